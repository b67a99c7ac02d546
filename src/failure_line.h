// A failure as the one line that tells it, "错误: <text> (原因: <reason>)":
// what failed and the error number of why, both taken where the failure is
// known and carried up as one value to the one place that prints it. No
// step between reads or keeps errno for it.
#pragma once

struct failure {
    const char* text = nullptr;  // a failure text of texts.h; nullptr while nothing failed
    int error = 0;               // the reason's error number; 0 reads "Success"
};

// Writes the failure's line on standard error, after what standard output
// holds.
void print_failure(const failure& f);
