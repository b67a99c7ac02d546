// The hint lines the loader writes about its input, each one line on
// standard output just before the failure line it explains. Each reads
// what the opener found and the failure it explains, never errno: the
// failure line's reason was taken where the step failed.
#pragma once

#include <elf.h>

#include <cstdint>

#include "failure_line.h"
#include "so_input_open.h"

// The path did not open (ENOENT), or names no image of the process (a
// name with quotes or a trailing space is looked for, and not found, as
// typed): says so when the same path without surrounding quotes, or
// without trailing spaces and tabs, would open (for ARCHIVE!/ENTRY: when
// its archive's directory, or those of the stored archives inside it, hold
// the entry). The path itself is still taken byte for byte.
void hint_for_unopened_path(const char* path, const failure& why);

// The typed line was longer than the path read from it: says that it was
// cut, and what to do. Whether the cut path opens or not, what it names is
// not what was typed.
void hint_for_cut_path();

// A report could not be created: says that the terminal app needs storage
// permission when the reason is EACCES or EPERM, that storage is read-only
// for EROFS, that the report directory does not exist for ENOENT, and that
// storage is full for ENOSPC or EDQUOT.
void hint_for_report_create(const failure& why);

// The section table did not load: says that the file may be a memory dump
// (whose section table was never loaded, so is not in it) and that a copy
// with the section table's header fields zeroed would be read through the
// dynamic segment, when it would (in whichever layout); only while the
// header still names a section table that could be zeroed.
void hint_for_section_table_failure(so_input* in, const Elf64_Ehdr& eh);

// For the hint after a complete run: whether the dynamic segment names the
// tables a usable section table lacks, and how many symbols it counts.
bool tables_in_dynamic_segment(so_input* in, const Elf64_Ehdr& eh, uint64_t* count);

// /proc/PID/maps!/NAME (or /proc/PID/maps) did not open: that reading
// another app's memory needs root (EACCES, EPERM); that a mapping of that
// name has no ELF header; that the look-up stopped at its bound; or, for
// two images of the name, the paths that name each. All of it from what
// the open found, and the failure it ended in.
void hint_for_process_failure(const failure& why, const so_open_findings& found);

// A process image did not load: says that the process has exited, when
// it has (its memory reads as empty).
void hint_for_process_gone(so_input* in);

// For /proc/PID/maps itself, which is no ELF file: the failure line, then,
// on standard error, the paths of the process's ELF images to type, each
// with its start address: the app's own first, then the system's, up to
// kProcessMapsHintNames, and how many more there are. When the process has
// exited by the end of the listing, in place of the list the hint that
// says so, before the failure line. process is the maps file as the opener
// parsed it.
void hint_for_process_maps(const process_path& process, const failure& not_elf);
