// include/net/route.h: the IPv4 route-cache entry. A dst specialised for
// one IPv4 destination; the entry holds the peer record of that
// destination once something needs it (IP identification, reassembly, TCP).
#pragma once
#include <orvane/types.h>
#include <net/dst.h>

extern "C" {
struct inet_peer;

// The fields the peer records use; the route cache's own (flow key,
// device, generation id, flags, type, source and gateway addresses) join
// when the cache does.
struct ip_dst {
	struct dst dst;
	__be32 rt_dst;
	// Counted; bound once, dropped when the entry is destroyed.
	struct inet_peer *peer;
};
}
