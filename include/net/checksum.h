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

// A checksum over data whose 32-bit field from became to (no pseudo
// header, no device completion: the IPv4 header's).
static inline void csum_replace4(__sum16 *sum, __be32 from, __be32 to)
{
	*sum = csum_fold(csum_add(csum_add(~(__wsum)*sum, ~(__wsum)from), (__wsum)to));
}

// The same for a 16-bit field.
static inline void csum_replace2(__sum16 *sum, __be16 from, __be16 to)
{
	*sum = csum_fold(csum_add(csum_sub(~(__wsum)(u16)*sum, (__wsum)(u16)from), (__wsum)(u16)to));
}

// inet_proto_csum_replace4 for a 16-bit field.
static inline void inet_proto_csum_replace2(__sum16 *sum, struct skbuff *skb, __be16 from, __be16 to,
					    int pseudohdr)
{
	inet_proto_csum_replace4(sum, skb, (__be32)(u16)from, (__be32)(u16)to, pseudohdr);
}
