#include <cerrno>

#include "hidden_records.h"
#include "hidden_sections.h"
#include "pointer_map.h"

void write_hidden_report(elf_parser_state* state, pointer_map* map, const char* so_path, std::string_view notes)
{
    report_stream* rs = state->reports.stream[report_hidden];
    write_hidden_header(rs, *state, so_path, notes);
    // Without memory for the pointers, the report is not whole: its close
    // fails as a write that failed would, and so does the run.
    if (!map->finish() && rs->first_error == 0)
        rs->first_error = ENOMEM;
    const known_pointers& pointers = map->pointers();
    report_counts& counts = state->counts;
    counts.initializers = write_initializers(state, pointers);
    counts.jni_natives = write_jni_natives(state, pointers);
    counts.import_slots = write_import_slots(state);
    counts.weak_functions = write_weak_functions(state);
    counts.variables = write_exported_variables(state);
    counts.local_functions = write_local_functions(state);
}
