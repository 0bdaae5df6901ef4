// No address resolution yet: a packet whose destination is unknown cannot
// leave, so it is taken and freed.
#include <net/arp.h>
#include <orvane/skbuff.h>

extern "C" int arp_find(unsigned char *haddr, struct skbuff *skb)
{
	kfree_skb(skb);
	return 1;
}
