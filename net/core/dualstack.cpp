// The dual-stack diverter: modules that run their own protocol stacks
// register a callback and are offered the packets the kernel does not
// want (and a few kinds first), tagged with the VRF id of the namespace
// they arrived in, until one takes them.
#include <net/dualstack.h>
#include <net/net_namespace.h>
#include <orvane/netdevice.h>
#include <orvane/skbuff.h>
#include <orvane/byteorder.h>
#include <orvane/mutex.h>
#include <orvane/rcupdate.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/export.h>

namespace {

// Newest first. Readers walk it under read-side protection only.
struct dualstack_diverter *dualstack_list;
DEFINE_MUTEX(dualstack_mutex);

// The LLC/SNAP header of the router's own frames: DSAP and SSAP 0xaa,
// control 3, OUI 02:5a:c3, protocol id 0x2000.
constexpr u8 dualstack_snap[8] = {0xaa, 0xaa, 0x03, 0x02, 0x5a, 0xc3, 0x20, 0x00};

int dualstack_llc_rcv(struct skbuff *skb, struct net_device *dev, struct packet_handler *pt,
		      struct net_device *orig_dev)
{
	u8 hdr[sizeof(dualstack_snap)];

	// The kernel has no other use for such frames: the answer is ignored.
	if (!skb_copy_bits(skb, 0, hdr, sizeof(hdr)) && !memcmp(hdr, dualstack_snap, sizeof(hdr)))
		inet_dualstack_handler(DUALSTACK_PROTO_OTHER, skb);
	kfree_skb(skb);
	return 0;
}

struct packet_handler dualstack_llc_handler = {
	.type = cpu_to_be16(ETH_P_802_2),
	.func = dualstack_llc_rcv,
};

} // namespace

extern "C" {

int register_dualstack_diverter(struct dualstack_diverter *d)
{
	mutex_lock(&dualstack_mutex);
	// A second registration of the same record would loop the list.
	for (struct dualstack_diverter *p = dualstack_list; p; p = p->next) {
		if (p == d) {
			mutex_unlock(&dualstack_mutex);
			return -EEXIST;
		}
	}
	bool first = !dualstack_list;
	d->next = dualstack_list;
	rcu_assign_pointer(dualstack_list, d);
	if (first)
		dev_add_pack(&dualstack_llc_handler);
	mutex_unlock(&dualstack_mutex);
	return 0;
}

int deregister_dualstack_diverter(struct dualstack_diverter *d)
{
	struct dualstack_diverter **pp;

	mutex_lock(&dualstack_mutex);
	for (pp = &dualstack_list; *pp && *pp != d; pp = &(*pp)->next)
		;
	if (!*pp) {
		mutex_unlock(&dualstack_mutex);
		return -ENOENT;
	}
	// d keeps its link, so a reader standing on it goes on to the next.
	WRITE_ONCE(*pp, d->next);
	if (!dualstack_list)
		__dev_remove_pack(&dualstack_llc_handler);
	mutex_unlock(&dualstack_mutex);
	synchronize_net();
	return 0;
}

int inet_dualstack_handler(u32 protocol, struct skbuff *skb)
{
	if (!skb->dev)
		return 1;
	skb->vrfid = (u8)dev_net(skb->dev)->vrfid;

	rcu_read_lock();
	for (struct dualstack_diverter *d = rcu_dereference(dualstack_list); d; d = rcu_dereference(d->next)) {
		if (d->divert(protocol, skb) == 0) {
			rcu_read_unlock();
			return 0;
		}
	}
	rcu_read_unlock();
	return 1;
}

EXPORT_SYMBOL(register_dualstack_diverter);
EXPORT_SYMBOL(deregister_dualstack_diverter);
EXPORT_SYMBOL(inet_dualstack_handler);
}
