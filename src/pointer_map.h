// The one map of pointers in a library's data: place -> value, from the
// relocation regions the loader located (RELA addends, REL's and RELR's
// values at their places, Android's packed tables, and the symbol
// relocations as pointers to symbols). Made once per run, for the sections
// of the third report that read pointers. The relocation listing hands it
// the entries of the tables it walks, so that a large library's tables are
// read once; the map reads what no walk handed it.
#pragma once

#include "native_tables.h"
#include "soscan.h"

// The relocation types that make a pointer, by machine: the relative one,
// and the two that point at a symbol (absolute, GOT entry).
struct pointer_types {
    uint32_t relative, absolute, got;
};

class pointer_map {
public:
    explicit pointer_map(elf_parser_state* state);
    pointer_map(const pointer_map&) = delete;
    pointer_map& operator=(const pointer_map&) = delete;

    // One entry of a RELA or REL table (or of a packed stream of either),
    // in table order. Runs once per relocation of the library: the relative
    // ones, nearly all of a large library's, are taken here inline.
    void rela(uint64_t place, uint64_t info, uint64_t addend)
    {
        const uint32_t type = static_cast<uint32_t>(info);
        if (is(type, &pointer_types::relative))
            add({place, addend, 0});
        else if (is(type, &pointer_types::absolute) || is(type, &pointer_types::got))
            symbol_pointer(place, static_cast<uint32_t>(info >> 32), addend);
    }
    // A REL entry: the addend is the value at its place.
    void rel(uint64_t place, uint64_t info);

    // Every entry of every relocation table the loader located has been
    // handed in, table by table in their order.
    void tables_taken() { tables_taken_ = true; }

    // The pointers, sorted by place ascending, no place twice (the later
    // relocation of one place wins, as the dynamic linker applies them in
    // order), after the map has read what was not handed in (RELR; the
    // tables themselves when no walk took them). In a memory image (a dump,
    // a process image), where the relocations are applied, a value read at
    // its place is what memory holds less the image's run-time start, where
    // the image has one; a dump's that lies in none of its segments is left
    // out. Memory is proportional to the relocations the input holds; false
    // (and no pointers) without memory for them.
    bool finish();
    const known_pointers& pointers() const { return pointers_; }

    // A relative relocation whose value is the one at its place (REL, RELR).
    void relative_in_place(uint64_t place);

private:
    bool is(uint32_t type, uint32_t pointer_types::*which) const
    {
        return type != 0 && (type == first_.*which || type == second_.*which);
    }
    void add(const known_pointer& pointer)
    {
        if (pointers_.size() < pointers_.capacity())
            pointers_.push_back(pointer);
        else
            grow_and_add(pointer);
    }
    void grow_and_add(const known_pointer& pointer);
    void symbol_pointer(uint64_t place, uint32_t symbol, uint64_t addend);
    bool defined_symbol(uint32_t index, Elf64_Sym* symbol);
    bool value_at(uint64_t place, uint64_t* value);
    bool link_time(uint64_t* value) const;
    void read_tables();

    elf_parser_state* state_;
    known_pointers pointers_;
    bool memory_image_;
    bool out_of_memory_ = false;
    bool tables_taken_ = false;
    pointer_types first_, second_;
};
