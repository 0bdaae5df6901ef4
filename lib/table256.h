// lib/table256.h: spells out the 256 entries of a table computed at compile
// time, for exported tables that must be plain arrays.
#pragma once

#define TABLE256_ROW(t, i) t[i], t[i + 1], t[i + 2], t[i + 3], t[i + 4], t[i + 5], t[i + 6], t[i + 7]
#define TABLE256_BLOCK(t, i) TABLE256_ROW(t, i), TABLE256_ROW(t, i + 8), TABLE256_ROW(t, i + 16), \
	TABLE256_ROW(t, i + 24)
#define TABLE256(t) TABLE256_BLOCK(t, 0x00), TABLE256_BLOCK(t, 0x20), TABLE256_BLOCK(t, 0x40), \
	TABLE256_BLOCK(t, 0x60), TABLE256_BLOCK(t, 0x80), TABLE256_BLOCK(t, 0xa0), TABLE256_BLOCK(t, 0xc0), \
	TABLE256_BLOCK(t, 0xe0)
