// lib/bitrev.cpp: reversing the bits of a value is reversing its bytes and
// the bits within each byte, one table lookup per byte.
#include <orvane/bitrev.h>
#include <orvane/export.h>
#include "table256.h"

struct rev_table {
	u8 v[256];
};

static constexpr rev_table make_rev_table()
{
	rev_table t{};
	for (unsigned b = 0; b < 256; b++) {
		unsigned r = 0;
		for (unsigned i = 0; i < 8; i++)
			if (b & (1u << i))
				r |= 0x80u >> i;
		t.v[b] = (u8)r;
	}
	return t;
}

static constexpr rev_table rev = make_rev_table();

extern "C" {

constinit const u8 byte_rev_table[256] = {
	TABLE256(rev.v)
};
EXPORT_SYMBOL(byte_rev_table);

u16 bitrev16(u16 x)
{
	return (u16)((byte_rev_table[x & 0xff] << 8) | byte_rev_table[x >> 8]);
}
EXPORT_SYMBOL(bitrev16);

u32 bitrev32(u32 x)
{
	return ((u32)bitrev16((u16)x) << 16) | bitrev16((u16)(x >> 16));
}
EXPORT_SYMBOL(bitrev32);

}
