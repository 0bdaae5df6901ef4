// include/orvane/bcd.h: packed binary-coded decimal bytes, as clock chips
// keep them.
#pragma once

extern "C" {
unsigned bcd2bin(unsigned char val);
unsigned char bin2bcd(unsigned val);
}
