#include "hidden_records.h"
#include "hidden_sections.h"
#include "texts.h"

// Nothing is read for it yet: the section holds the line for none.
uint64_t write_local_functions(elf_parser_state* state)
{
    write_section_title(state->reports.stream[report_hidden], texts::kLocalFunctionHeading);
    write_nothing(state->reports.stream[report_hidden]);
    return 0;
}
