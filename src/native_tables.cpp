#include "native_tables.h"

#include "jni_names.h"

#include <utility>

namespace {

constexpr uint64_t kEntryBytes = 24;

// The strings the search has read, by address, in a fixed number of slots,
// two ways to a set, the one used longer ago replaced: a table's entries
// share signatures ("()V"), the triple at p + 8 reads the string at p + 8
// again as its name, and an entry's signature never takes the slot of the
// name just looked at. A slot keeps a string's bytes only when it is a name
// or a signature, so the cache holds at most 4096 strings of at most 4 KiB
// whatever the input. A read that failed at one limit is not tried again at
// that limit or below.
class string_cache {
public:
    explicit string_cache(native_table_reader& reader) : reader_(reader) {}

    // The name at `address`, or nullptr when no Java identifier within the
    // name limit is there.
    const std::string* name_at(uint64_t address)
    {
        const slot* s = look(address, lean() ? kLeanNativeNameBytes : kMaxNativeNameBytes);
        return s != nullptr && s->identifier ? &s->text : nullptr;
    }
    // The signature at `address`, or nullptr when no method descriptor
    // within the signature limit is there.
    const std::string* signature_at(uint64_t address)
    {
        const slot* s = look(address, lean() ? kLeanNativeSignatureBytes : kMaxNativeSignatureBytes);
        return s != nullptr && s->descriptor ? &s->text : nullptr;
    }

private:
    static constexpr size_t kSlots = 4096;

    struct slot {
        bool used = false;
        uint64_t last_use = 0;
        uint64_t address = 0;
        bool read = false;  // the string was read within `limit`
        size_t limit = 0;   // the limit it was read or failed at
        size_t length = 0;
        bool identifier = false;
        bool descriptor = false;
        std::string text;  // kept only for a name or a signature
    };

    bool lean() const { return charged_ > kStringReadBudget; }

    // The slot of the string at `address` read within `limit`, or nullptr
    // when none is there: a string read within a larger limit answers for
    // the smaller one only when it fits in it.
    const slot* look(uint64_t address, size_t limit)
    {
        if (slots_.empty())
            slots_.resize(kSlots);  // a library without a candidate entry pays nothing
        const size_t set = (address ^ (address >> 12) ^ (address >> 24)) % (kSlots / 2);
        slot* ways = &slots_[2 * set];
        const int hit = ways[0].used && ways[0].address == address ? 0
                        : ways[1].used && ways[1].address == address ? 1 : -1;
        slot& s = hit >= 0 ? ways[hit] : ways[ways[0].last_use <= ways[1].last_use ? 0 : 1];
        s.last_use = ++uses_;
        if (hit < 0 || (!s.read && s.limit < limit))
            fill(&s, address, limit);
        else if (s.read)
            charged_ += s.length + 1;  // each use is written out again: a shared long string costs each time
        return s.read && s.length <= limit ? &s : nullptr;
    }

    void fill(slot* s, uint64_t address, size_t limit)
    {
        s->used = true;
        s->address = address;
        s->limit = limit;
        s->read = reader_.string_at(address, limit, &scratch_) && scratch_.size() <= limit;
        s->length = s->read ? scratch_.size() : 0;
        charged_ += s->read ? s->length + 1 : limit;
        s->identifier = s->read && s->length <= kMaxNativeNameBytes && is_java_identifier(scratch_);
        s->descriptor = s->read && is_method_descriptor(scratch_);
        if (s->identifier || s->descriptor)
            s->text = scratch_;
        else
            std::string().swap(s->text);
        scratch_.clear();
    }

    native_table_reader& reader_;
    std::vector<slot> slots_;
    std::string scratch_;  // the reader's answer, kept in a slot only when it is wanted
    uint64_t charged_ = 0;
    uint64_t uses_ = 0;
};

// The entry whose name pointer is pointers[i], when pointers[i + 1] and
// pointers[i + 2] follow it in one 24-byte entry and all three hold.
bool entry_at(const known_pointers& pointers, size_t i, native_table_reader& reader,
              string_cache& strings, native_entry* out)
{
    const known_pointer& name = pointers[i];
    const known_pointer& signature = pointers[i + 1];
    const known_pointer& function = pointers[i + 2];
    if (name.place > UINT64_MAX - kEntryBytes || signature.place != name.place + 8 || function.place != name.place + 16)
        return false;
    if (name.symbol != 0 || signature.symbol != 0)
        return false;
    // The function first: it costs no string read, and a vtable's triples
    // fail no sooner on their names.
    std::string symbol_name;
    if (function.symbol != 0 ? !reader.imported_symbol(function.symbol, &symbol_name)
                             : !reader.executable(function.address))
        return false;
    // One byte of each string before either is read whole: the pointers of
    // a vtable run point at code, whose bytes seldom begin both.
    unsigned char first;
    if (!reader.first_byte(name.address, &first) || !may_begin_java_identifier(first))
        return false;
    if (!reader.first_byte(signature.address, &first) || first != kMethodDescriptorStart)
        return false;
    const std::string* method = strings.name_at(name.address);
    if (method == nullptr)
        return false;
    const std::string* descriptor = strings.signature_at(signature.address);
    if (descriptor == nullptr)
        return false;
    out->name = *method;  // still there: the signature's look takes the other way of its set
    out->signature = *descriptor;
    out->target = function.symbol != 0 ? 0 : function.address;
    out->symbol = function.symbol;
    out->symbol_name = std::move(symbol_name);
    return true;
}

}  // namespace

void each_native_entry(const known_pointers& pointers, native_table_reader& reader,
                       const std::function<void(native_entry&&)>& take)
{
    string_cache strings(reader);
    bool in_table = false;
    uint64_t table_place = 0, next_place = 0;
    unsigned index = 0;
    native_entry entry;  // one record for all: most triples are no entry
    for (size_t i = 0; i + 2 < pointers.size(); ++i) {
        const uint64_t place = pointers[i].place;
        if (in_table && place < next_place)
            continue;  // inside the entry just taken
        if (!entry_at(pointers, i, reader, strings, &entry)) {
            if (in_table && place >= next_place)
                in_table = false;
            continue;
        }
        if (!in_table || place != next_place) {
            table_place = place;
            index = 0;
        } else {
            ++index;
        }
        in_table = true;
        next_place = place + kEntryBytes;
        entry.table_place = table_place;
        entry.index = index;
        take(std::move(entry));
    }
}

std::vector<native_entry> find_native_tables(const known_pointers& pointers,
                                             native_table_reader& reader)
{
    std::vector<native_entry> entries;
    each_native_entry(pointers, reader, [&](native_entry&& entry) { entries.push_back(std::move(entry)); });
    return entries;
}
