// include/net/checksum.h: the transports' pseudo-header sum, and checksum
// updates after a header field is rewritten (net/core/utils.cpp).
#pragma once
#include <orvane/types.h>
#include <asm/checksum.h>
#include <orvane/byteorder.h>

extern "C" {
struct skbuff;

// The 32-bit field from became to: adjust the checksum at sum (and the
// packet's receive sum when the field is part of the pseudo-header).
void inet_proto_csum_replace4(__sum16 *sum, struct skbuff *skb, __be32 from, __be32 to, int pseudohdr);
}

// The unfolded sum of the IPv4 pseudo header (addresses, protocol,
// length) added to sum.
static inline __wsum inet_pseudo_sum(__be32 saddr, __be32 daddr, u32 len, u8 proto, __wsum sum)
{
	struct {
		__be32 saddr;
		__be32 daddr;
		u8 zero;
		u8 proto;
		__be16 len;
	} ph = {saddr, daddr, 0, proto, cpu_to_be16((u16)len)};
	static_assert(sizeof(ph) == 12);
	return csum_partial(&ph, (int)sizeof(ph), sum);
}
