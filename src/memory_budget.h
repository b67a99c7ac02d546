// How much memory a run may take for an inflated archive entry: a share of
// what the system has available now, not of what the device has in all. On
// a phone the system kills a process that takes much more than is
// available, with no failure line at all.
#pragma once

#include <cstdint>
#include <string_view>

// Half of the memory available now: /proc/meminfo's MemAvailable, or where
// that cannot be read, the free and buffer memory sysinfo reports.
uint64_t inflate_memory_budget();

// MemAvailable of a /proc/meminfo text, in bytes; UINT64_MAX when the text
// has no such line.
uint64_t mem_available_from_meminfo(std::string_view meminfo);
