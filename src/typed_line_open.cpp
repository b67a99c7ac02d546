/*
 * Opens the typed line as meant and reports the outcome. On failure it prints the hints, the
 * failure line and the offered paths; on success it names the reading read, if any.
 */
#include "typed_line_open.h"

#include "load_hints.h"
#include "path_offers.h"
#include "typed_line_hints.h"

so_input* open_typed_line(const char* line, bool cached, so_open_findings* found, const char** read_path)
{
    failure why;
    so_input* in = so_input_open_as_meant(line, cached, found, &why);
    // The hints must print before print_failure and the offers after it, so the console shows them
    // in the order the texts describe.
    if (in == nullptr) {
        hint_for_unopened_path(line, why);
        hint_for_process_failure(why, *found);
        hint_for_typed_slip(line, why);
        print_failure(why);
        offer_for_unopened(line, why, *found);
        return nullptr;
    }
    if (found->read_as.empty()) {
        *read_path = line;
    } else {
        hint_for_read_as(found->read_as);
        *read_path = found->read_as.c_str();
    }
    return in;
}
