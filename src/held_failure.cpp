#include "held_failure.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "load_hints.h"
#include "texts.h"

own_header own_header_of(so_input* in, const Elf64_Ehdr& eh, const so_open_findings& found, held_failure* held)
{
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) {
        held->what = held_failure::kind::not_elf;
        held->f = failure{texts::kNotElf, errno};
        held->offer = look_into_archive(in, found.archives, texts::kArchiveHintNames);
        const archive_offer& offer = held->offer;
        if (offer.kind == archive_kind::damaged)
            held->f = failure{texts::kArchiveDamaged, EINVAL};
        const bool offers_paths = offer.kind == archive_kind::archive &&
                                  (offer.too_deep || !offer.libraries.empty() || !offer.archives.empty());
        return offers_paths ? own_header::other_file : own_header::gone;
    }
    if (eh.e_ident[EI_CLASS] != ELFCLASS64) {
        held->what = held_failure::kind::not_64_bit;
        held->f = failure{texts::kNot64Bit, errno};
        return eh.e_ident[EI_CLASS] == ELFCLASS32 ? own_header::other_file : own_header::gone;
    }
    return own_header::usable;
}

void hold_unplaced_array(const stand_ins& heads, held_failure* held)
{
    if (held->what != held_failure::kind::none || heads.file_layout_at == 0)
        return;
    held->what = held_failure::kind::unplaced;
    held->f = failure{texts::kSegmentsUnplaced, EINVAL};
}

void print_held_failure(so_input* in, const Elf64_Ehdr& eh, const held_failure& held, const stand_ins& heads,
                        const char* so_path)
{
    if (heads.file_layout_at != 0) {
        char at[32];
        std::snprintf(at, sizeof at, "%lx", static_cast<unsigned long>(heads.file_layout_at));
        for (const std::string_view part : {texts::kWipedFileLayoutHintBefore, std::string_view(at),
                                            texts::kWipedFileLayoutHintAfter})
            std::fwrite(part.data(), 1, part.size(), stdout);
    }
    if (held.what == held_failure::kind::section_table)
        hint_for_section_table_failure(in, eh);
    print_failure(held.f);
    if (held.what == held_failure::kind::not_elf)
        print_archive_hint(so_path, held.offer);
}
