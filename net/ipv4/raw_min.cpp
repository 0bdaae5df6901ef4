// No raw sockets yet: nobody takes a copy or hears of errors, and a
// router-alert registration cannot exist, so raw_receive only frees.
#include <net/raw.h>
#include <orvane/skbuff.h>

extern "C" int raw_deliver_local(struct skbuff *, int) { return 0; }

extern "C" void raw_deliver_icmp_error(struct skbuff *, int, u32) {}

extern "C" int raw_receive(struct sock *, struct skbuff *skb)
{
	kfree_skb(skb);
	return 1;
}
