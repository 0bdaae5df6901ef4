// lib/crc32.cpp: CRC-32 in both bit orders, a byte per table step and a
// word at a time over the aligned middle of the buffer.
//
// The word loop keeps the CRC in the byte order of the data words, so one
// XOR folds in four bytes. For the order that matches the processor's, that
// is the CRC itself; for the other, the CRC and the table are byte-swapped
// (on this big-endian processor, the reflected CRC), which turns the update
// into its mirror image and gives the same result as the bytewise definition.
#include <orvane/crc32.h>
#include <orvane/byteorder.h>
#include <orvane/export.h>

static constexpr u32 POLY_BE = 0x04c11db7;
static constexpr u32 POLY_LE = 0xedb88320; // bit-reversed

struct crc_table {
	u32 v[256];
};

static constexpr crc_table make_table(bool reflected, bool swapped)
{
	crc_table t{};
	for (u32 i = 0; i < 256; i++) {
		u32 c;
		if (reflected) {
			c = i;
			for (int k = 0; k < 8; k++)
				c = (c & 1) ? (c >> 1) ^ POLY_LE : c >> 1;
		} else {
			c = i << 24;
			for (int k = 0; k < 8; k++)
				c = (c & 0x80000000u) ? (c << 1) ^ POLY_BE : c << 1;
		}
		t.v[i] = swapped ? swab32(c) : c;
	}
	return t;
}

#ifdef __ORVANE_BIG_ENDIAN
static constexpr bool native_le = false;
#else
static constexpr bool native_le = true;
#endif

// Each table in the form its word loop uses.
static constexpr crc_table crc32table_le = make_table(true, !native_le);
static constexpr crc_table crc32table_be = make_table(false, native_le);

// One byte through the CRC held in the processor's order: a right-shifting
// step when the low byte comes first in memory, a left-shifting one otherwise.
template <bool shift_right> static inline u32 step(const crc_table &t, u32 crc, u8 byte)
{
	if (shift_right)
		return t.v[(crc ^ byte) & 0xff] ^ (crc >> 8);
	return t.v[((crc >> 24) ^ byte) & 0xff] ^ (crc << 8);
}

template <bool shift_right> static u32 crc_words(const crc_table &t, u32 crc, const unsigned char *p, size_t len)
{
	while (len && ((unsigned long)p & 3)) {
		crc = step<shift_right>(t, crc, *p++);
		len--;
	}
	for (; len >= 4; len -= 4, p += 4) {
		u32 w;
		__builtin_memcpy(&w, p, 4); // aligned: one load
		crc ^= w;
		crc = step<shift_right>(t, crc, 0);
		crc = step<shift_right>(t, crc, 0);
		crc = step<shift_right>(t, crc, 0);
		crc = step<shift_right>(t, crc, 0);
	}
	while (len--)
		crc = step<shift_right>(t, crc, *p++);
	return crc;
}

extern "C" {

u32 crc32_le(u32 crc, const unsigned char *p, size_t len)
{
	return le32_to_cpu(crc_words<native_le>(crc32table_le, cpu_to_le32(crc), p, len));
}
EXPORT_SYMBOL(crc32_le);

u32 crc32_be(u32 crc, const unsigned char *p, size_t len)
{
	return be32_to_cpu(crc_words<native_le>(crc32table_be, cpu_to_be32(crc), p, len));
}
EXPORT_SYMBOL(crc32_be);

}
