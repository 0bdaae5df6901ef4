// include/orvane/zlib.h: zlib as the image builds it, with no C library
// behind it (work areas come from the caller).
#pragma once
#define Z_SOLO 1
#include <zlib/zlib.h>
