// include/orvane/inet.h: addresses from text (net/core/utils.cpp), for
// configuration code and protocol helpers.
#pragma once
#include <orvane/types.h>

extern "C" {
// Up to four dotted decimal parts, unchecked; missing parts are 0.
__be32 in_aton(const char *str);
// Strict dotted IPv4 into 4 bytes; srclen < 0: up to the terminating zero.
// delim ends the address (-1: any unexpected character does). 1 on success,
// 0 on failure; dst is written only on success, *end (if end) always gets
// where parsing stopped.
int in4_pton(const char *src, int srclen, u8 *dst, int delim, const char **end);
// IPv6 text (one "::" at most, an IPv4 tail allowed) into 16 bytes, with
// the conventions of in4_pton.
int in6_pton(const char *src, int srclen, u8 *dst, int delim, const char **end);
}
