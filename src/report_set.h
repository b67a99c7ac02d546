// The reports of one run, replaced together or not at all. Each is written
// to a temporary file beside it; only when every one has closed whole are
// they renamed over the reports, so a run that fails on the way (storage
// full, a write lost at close, a rename refused) leaves the reports of the
// run before it as they were, and removes what it wrote.
//
// The temporary file of a report has a fixed name, ".NAME.tmp" in the
// report's directory: the open empties one left by a run that was killed,
// so at most one per report ever exists and none needs to be looked for
// (a look through the shared storage for names of a pattern would be slow
// there, and could remove a file that is not ours). The dot keeps it out of
// the file managers' lists meanwhile.
#pragma once

#include <cstddef>

#include "failure_line.h"
#include "report_stream.h"

// The reports of a run, in the order they are created, renamed and told of.
enum report_index : size_t { report_normal, report_error, report_hidden, report_count };

// A report: its path, and the failure texts for it.
struct report_kind {
    const char* path;
    const char* create_failed;  // a temporary file could not be made
    const char* write_failed;   // bytes were lost, or the report not put in place
};

// Plain data, valid zeroed: the record that holds it is cleared with memset.
struct report_set {
    report_stream* stream[report_count];    // open from create to close; else nullptr
    char* path[report_count];               // the report's path, copied (malloc'd) until the discard
    char* temp_path[report_count];          // while its file exists (malloc'd); else nullptr
    const char* write_failed[report_count];
};

// The temporary file's path for a report path (malloc'd; nullptr with
// ENOMEM).
char* report_temp_path(const char* path);

// Opens a temporary file for each report in order, as report_open opens a
// file, after checking that a report already there may be written. The
// paths are copied. On the first that fails, removes those made and
// returns false with that report's failure (its create text and errno).
bool report_set_create(report_set* set, const report_kind (&kinds)[report_count], failure* why);

// Closes every stream. True when each reached its file whole; else false,
// with lost[i] the failure of each that did not (its write text and the
// first error), error 0 for the others.
bool report_set_close(report_set* set, failure (&lost)[report_count]);

// Renames each closed temporary file over its report, in order. False at
// the first rename that fails, with lost[i] its failure (its write text and
// the rename's errno); *replaced then tells whether an earlier one had
// already been put in place. The rest are left for report_set_discard.
bool report_set_commit(report_set* set, failure (&lost)[report_count], bool* replaced);

// report_set_close, then, when every report is whole, report_set_commit:
// what a run that has written its reports does with them.
bool report_set_save(report_set* set, failure (&lost)[report_count], bool* replaced);

// Closes what is still open and removes every temporary file not put in
// place; the set then holds nothing. Safe on a zeroed set, and twice.
void report_set_discard(report_set* set);

// Whether a write's error says the storage is full (no space, or the
// user's quota used up).
bool storage_full(int error);
