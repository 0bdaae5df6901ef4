// Before the receive road there is no backlog to hold a device's packets
// and no NAPI context on any device: a packet handed to the road is
// dropped, and the handler lists stay empty.
#include <orvane/netdevice.h>
#include <orvane/skbuff.h>
#include <orvane/bug.h>

extern "C" {
struct softnet_data softnet_data;
struct list_head ptype_all = LIST_HEAD_INIT(ptype_all);
struct list_head ptype_base[16];
DEFINE_SPINLOCK(ptype_lock);

void dev_flush_backlog(struct net_device *) {}
void netif_napi_del(struct napi_context *) { BUG(); }
int netif_rx(struct skbuff *skb)
{
	kfree_skb(skb);
	return NET_RX_DROP;
}
int netif_rx_ni(struct skbuff *skb) { return netif_rx(skb); }
int process_backlog(struct napi_context *, int) { return 0; }
void net_rx_action(struct softirq_action *) {}
}
