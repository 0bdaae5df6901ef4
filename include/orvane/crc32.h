// include/orvane/crc32.h: CRC-32 (polynomial 0x04C11DB7) in both bit orders.
// No inversion inside: callers start from the value they need (usually all
// ones) and invert the result themselves.
#pragma once
#include <orvane/types.h>

extern "C" {
// Reflected, least significant bit first: Ethernet, gzip.
u32 crc32_le(u32 crc, const unsigned char *p, size_t len);
// Most significant bit first.
u32 crc32_be(u32 crc, const unsigned char *p, size_t len);
}
