// Host stand-in for the high-memory page test: the host has no high memory.
#include "kheaders_prep.h"
#include <orvane/page-flags.h>

extern "C" __attribute__((weak)) bool PageHighMem(const struct page *) { return false; }
