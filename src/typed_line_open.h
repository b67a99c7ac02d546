// The typed line opened as it was meant, with what the run says about it:
// the reading read, or, when nothing opened, the hints before the failure
// line, the line itself and the paths offered after it.
#pragma once

#include "so_input_open.h"

// The library the typed line names, as typed or in the first reading of it
// that opens (which a hint then names), with *read_path the path read (the
// line, or found->read_as). nullptr after the failure line of the line as
// typed, its hints before it and what it offers to type after it.
so_input* open_typed_line(const char* line, bool cached, so_open_findings* found, const char** read_path);
