/*
 * Gives g_soscan_tuning its starting values from the three ByDefault constants.
 */
#include "tuning.h"

soscan_tuning g_soscan_tuning = {kReadCacheByDefault, kDecodeCacheByDefault,
                                 kFileOrderReadsByDefault};
