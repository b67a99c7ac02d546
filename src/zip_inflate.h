// Inflating a deflated entry (the record the central directory gives,
// zip_archive.h) into memory of its own, and what that asks of memory:
// every request is weighed against a budget before anything is allocated.
#pragma once

#include <cstdint>

#include "so_input.h"
#include "zip_archive.h"

// What inflating entry asks of memory: its inflated size, and its
// compressed bytes too unless archive already holds them in memory.
uint64_t zip_inflate_cost(const so_input* archive, const zip_entry& entry);

// Inflates a deflated entry into a new buffer of exactly entry.size bytes,
// checked against the entry's size and CRC-32; *out is freed with free().
// Refused before any allocation: a declared size beyond memory_budget
// (no_memory), or beyond what the compressed bytes can inflate to
// (inflate_failed).
zip_result zip_inflate(so_input* archive, const zip_entry& entry, uint64_t memory_budget, unsigned char** out);

// zip_inflate within the budget the system allows now, the result as a
// source of its own (in memory, which it owns). nullptr with *why set
// (no_memory also when the record cannot be had) on failure.
so_input* zip_open_inflated(so_input* archive, const zip_entry& entry, zip_result* why);

// Deflate expands by at most about 1032 to 1: false for a declared size
// that compressed_size bytes cannot inflate to.
bool zip_inflated_size_plausible(uint64_t size, uint64_t compressed_size);
