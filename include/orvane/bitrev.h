// include/orvane/bitrev.h: bit-order reversal by a table of reversed bytes.
#pragma once
#include <orvane/types.h>

extern "C" {
extern const u8 byte_rev_table[256];
u16 bitrev16(u16 x);
u32 bitrev32(u32 x);
}

static inline u8 bitrev8(u8 b) { return byte_rev_table[b]; }
