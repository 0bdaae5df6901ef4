// include/orvane/crc-t10dif.h: the T10 data-integrity CRC-16 (0x8BB7,
// most significant bit first, initial value 0, no final inversion).
#pragma once
#include <orvane/types.h>

extern "C" u16 crc_t10dif(const unsigned char *buffer, size_t len);
