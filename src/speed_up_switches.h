// The three speed-ups of the reading and decoding, each of which can be
// turned off: at build time (the defaults below), or at run time by a test
// or a fuzz target that checks the fast paths against the plain ones. None
// of them changes a byte of the reports.
#pragma once

struct speed_up_switches {
    // Reads of the shared object through a cache of file blocks.
    bool read_cache;
    // Each distinct instruction decoded once: a bounded table from the 4
    // bytes a preview decodes to its texts.
    bool decode_cache;
    // The listings read their tables in large pieces and the preview bytes
    // of a batch of records in file order, reads of neighbours shared.
    bool file_order_reads;
};

#ifdef SOSCAN_NO_READ_CACHE
inline constexpr bool kReadCacheByDefault = false;
#else
inline constexpr bool kReadCacheByDefault = true;
#endif
#ifdef SOSCAN_NO_DECODE_CACHE
inline constexpr bool kDecodeCacheByDefault = false;
#else
inline constexpr bool kDecodeCacheByDefault = true;
#endif
#ifdef SOSCAN_NO_FILE_ORDER_READS
inline constexpr bool kFileOrderReadsByDefault = false;
#else
inline constexpr bool kFileOrderReadsByDefault = true;
#endif

// Read by elf_parser_init when it opens the input and sets up the record.
extern speed_up_switches g_speed_ups;
