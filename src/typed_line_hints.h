// The hint lines on standard output about the typed line itself: which of
// its readings was read, when the line as typed did not open; and, before
// the failure line of a line that opened in no reading, what only a hint
// can say (nothing typed, no such process, a Windows path, "~/", a control
// byte).
#pragma once

#include <string>

#include "failure_line.h"

// The line did not open as typed, and reading did: which path was read.
void hint_for_read_as(const std::string& reading);

// The line opened neither as typed nor in any reading: at most one line
// for its slip, just before the failure line why.
void hint_for_typed_slip(const char* line, const failure& why);
