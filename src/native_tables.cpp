// Stand-in for the table search until it lands: enough of it for the third
// report's own tests.
#include "native_tables.h"

#include "jni_names.h"

namespace {

constexpr size_t kStringLimit = 256;

const known_pointer* at(const std::vector<known_pointer>& p, size_t i, uint64_t place)
{
    return i < p.size() && p[i].place == place ? &p[i] : nullptr;
}

bool entry_at(const std::vector<known_pointer>& p, size_t i, native_table_reader& reader, native_entry* e)
{
    const known_pointer* name = &p[i];
    const known_pointer* sig = at(p, i + 1, name->place + 8);
    const known_pointer* fn = sig ? at(p, i + 2, name->place + 16) : nullptr;
    if (fn == nullptr || name->symbol != 0 || sig->symbol != 0)
        return false;
    if (!reader.string_at(name->address, kStringLimit, &e->name) || !is_java_identifier(e->name))
        return false;
    if (!reader.string_at(sig->address, kStringLimit, &e->signature) || !is_method_descriptor(e->signature))
        return false;
    e->symbol = fn->symbol;
    e->target = fn->address;
    e->symbol_name.clear();
    if (fn->symbol != 0)
        return reader.imported_symbol(fn->symbol, &e->symbol_name);
    return reader.executable(fn->address);
}

}  // namespace

std::vector<native_entry> find_native_tables(const std::vector<known_pointer>& pointers,
                                             native_table_reader& reader)
{
    std::vector<native_entry> out;
    size_t i = 0;
    while (i < pointers.size()) {
        native_entry e;
        if (!entry_at(pointers, i, reader, &e)) {
            ++i;
            continue;
        }
        const uint64_t table = pointers[i].place;
        unsigned index = 0;
        do {
            e.table_place = table;
            e.index = index++;
            out.push_back(e);
            i += 3;
        } while (i < pointers.size() && pointers[i].place == table + 24 * index && entry_at(pointers, i, reader, &e));
    }
    return out;
}
