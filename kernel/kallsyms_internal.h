// The packed-name readers kernel/kallsyms.cpp shares with /proc/kallsyms.
#pragma once
#include <orvane/types.h>

extern "C" {
// Unpacks the entry at off (its type letter into type, the rest into out,
// either may be null); returns the offset of the next entry.
u32 ksym_unpack(u32 off, char *out, char *type);
// The packed offset of symbol pos, from its marker.
u32 ksym_offset_of(u32 pos);
}
