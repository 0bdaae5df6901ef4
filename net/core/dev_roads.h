// net/core/dev_roads.h: what the receive and transmit roads share inside
// the device core.
#pragma once
#include <orvane/atomic.h>
#include <orvane/skbuff.h>
#include <orvane/timekeeping.h>

extern "C" {
// Users of packet time stamps (net_enable_timestamp).
extern atomic_t netstamp_needed;
}

// The current time while anyone wants stamps, else none.
static inline void net_timestamp(struct skbuff *skb)
{
	if (atomic_read(&netstamp_needed) > 0)
		skb->tstamp = ktime_get_real();
	else
		skb->tstamp = ktime_t{0, 0};
}
