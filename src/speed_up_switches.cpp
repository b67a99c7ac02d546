/*
 * Defines the one record of speed-up switches, each starting at its build-time default.
 */
#include "speed_up_switches.h"

speed_up_switches g_speed_ups = {kReadCacheByDefault, kDecodeCacheByDefault,
                                 kFileOrderReadsByDefault};
