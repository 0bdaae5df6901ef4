// include/net/checksum.h: transport checksum updates after a header field
// is rewritten (net/core/utils.cpp).
#pragma once
#include <orvane/types.h>
#include <asm/checksum.h>

extern "C" {
struct skbuff;

// The 32-bit field from became to: adjust the checksum at sum (and the
// packet's receive sum when the field is part of the pseudo-header).
void inet_proto_csum_replace4(__sum16 *sum, struct skbuff *skb, __be32 from, __be32 to, int pseudohdr);
}
