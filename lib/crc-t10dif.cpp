// lib/crc-t10dif.cpp: the T10 data-integrity CRC-16, a byte per step.
#include <orvane/crc-t10dif.h>
#include <orvane/export.h>

// Computes a 16-bit CRC, most significant bit first, using a table built at compile time with one
// entry per byte value; the CRC starts at zero, so an empty buffer gives 0.
struct t10_table {
	u16 v[256];
};

static constexpr t10_table make_table()
{
	t10_table t{};
	for (unsigned i = 0; i < 256; i++) {
		unsigned c = i << 8;
		for (int k = 0; k < 8; k++)
			c = (c & 0x8000) ? (c << 1) ^ 0x8bb7 : c << 1;
		t.v[i] = (u16)c;
	}
	return t;
}

static constexpr t10_table t10dif_table = make_table();

extern "C" u16 crc_t10dif(const unsigned char *buffer, size_t len)
{
	u16 crc = 0;
	for (size_t i = 0; i < len; i++)
		crc = (u16)((crc << 8) ^ t10dif_table.v[((crc >> 8) ^ buffer[i]) & 0xff]);
	return crc;
}
EXPORT_SYMBOL(crc_t10dif);
