// Packet queueing: a hook's VERDICT_QUEUE parks the packet with the
// family's queue handler, which later hands it back with its own verdict;
// the hook walk then resumes after the queueing hook.
#include <orvane/netfilter.h>
#include <orvane/netdevice.h>
#include <orvane/skbuff.h>
#include <orvane/slab.h>
#include <orvane/mutex.h>
#include <orvane/rcupdate.h>
#include <orvane/module.h>
#include <orvane/hardirq.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/byteorder.h>
#include <orvane/abi/if_ether.h>
#include "nf_internals.h"

namespace {

// Maps each family to at most one queue handler, changed under this mutex and read under RCU.
// nf_queue splits oversized packets and nf_queue_one wraps each resulting packet in an entry that
// pins the hook's module and the devices, then gives it to the handler. The handler owns the entry
// until it passes it to nf_reinject, which drops those references, acts on the verdict, resumes
// the hook walk where needed and frees the entry. A packet may be queued again during that walk,
// under a new entry.
constinit DEFINE_MUTEX(queue_handler_mutex);
// Read under RCU on the packet path.
constinit const struct nf_queue_handler *queue_handler[NF_MAX_FAMILIES];

// One packet (no segments) to the handler.
int nf_queue_one(struct skbuff *skb, struct nf_hook_entry *elem, u8 pf, unsigned int hook,
		 struct net_device *indev, struct net_device *outdev, nf_okfn_t okfn, unsigned int queuenum)
{
	rcu_read_guard rcu;
	const struct nf_queue_handler *qh = rcu_dereference(queue_handler[pf]);
	const struct nf_afinfo *afinfo = rcu_dereference(nf_afinfo[pf]);
	struct nf_queued_packet *entry = nullptr;
	// Without a handler (or glue, or memory) a queued packet is dropped.
	if (qh && afinfo)
		entry = (struct nf_queued_packet *)kmalloc(sizeof(*entry) + afinfo->route_key_size, GFP_ATOMIC);
	if (!entry) {
		kfree_skb(skb);
		return 1;
	}
	*entry = {};
	entry->skb = skb;
	entry->elem = elem;
	entry->pf = pf;
	entry->hook = hook;
	entry->indev = indev;
	entry->outdev = outdev;
	entry->okfn = okfn;
	// Pinned before the devices are held, so this exit has just the entry to free. It is the one
	// case that returns 0 and leaves skb with the caller.
	if (!try_module_get(elem->owner)) {
		kfree(entry);
		return 0;
	}
	if (indev)
		dev_hold(indev);
	if (outdev)
		dev_hold(outdev);
	if (afinfo->saveroute)
		afinfo->saveroute(skb, entry);
	// From a non-negative return on, the handler owns entry and skb and may already have
	// reinjected them, so neither may be touched here. On a negative return everything taken above
	// is undone.
	if (qh->outfn(entry, queuenum) < 0) {
		nf_queue_entry_release_refs(entry);
		kfree_skb(skb);
		kfree(entry);
	}
	return 1;
}

void *nf_queue_seq_start(struct seq_file *, loff_t *pos) { return nf_family_seq_at(pos); }

void nf_queue_seq_stop(struct seq_file *, void *) {}

int nf_queue_seq_show(struct seq_file *m, void *v)
{
	loff_t pf = *(loff_t *)v;
	// Keeps the handler, and thus its name, in place while the line is printed; the listing takes
	// no mutex.
	rcu_read_guard rcu;
	const struct nf_queue_handler *qh = rcu_dereference(queue_handler[pf]);
	seq_printf(m, "%2lld %s\n", (long long)pf, qh ? qh->name : "NONE");
	return 0;
}

constinit const struct seq_iter_ops nf_queue_seq_ops = {
	.start = nf_queue_seq_start,
	.stop = nf_queue_seq_stop,
	.next = nf_family_seq_next,
	.show = nf_queue_seq_show,
};

int nf_queue_open(struct inode *, struct file *file) { return seq_open(file, &nf_queue_seq_ops); }

constinit const struct file_operations nf_queue_fops = {
	.owner = THIS_MODULE,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = nf_queue_open,
	.release = seq_release,
};

} // namespace

extern "C" {

int nf_register_queue_handler(u8 pf, const struct nf_queue_handler *qh)
{
	if (pf >= NF_MAX_FAMILIES)
		return -EINVAL;
	mutex_guard g(&queue_handler_mutex);
	// Registering the same handler twice gives -EEXIST, a slot held by another one -EBUSY; in both
	// cases the slot is unchanged.
	if (queue_handler[pf] == qh)
		return -EEXIST;
	if (queue_handler[pf])
		return -EBUSY;
	rcu_assign_pointer(queue_handler[pf], qh);
	return 0;
}
EXPORT_SYMBOL(nf_register_queue_handler);

int nf_unregister_queue_handler(u8 pf, const struct nf_queue_handler *qh)
{
	if (pf >= NF_MAX_FAMILIES)
		return -EINVAL;
	{
		mutex_guard g(&queue_handler_mutex);
		// An empty slot counts as success, while another handler's slot is refused and kept.
		if (queue_handler[pf] && queue_handler[pf] != qh)
			return -EINVAL;
		rcu_assign_pointer(queue_handler[pf], nullptr);
	}
	// After this no nf_queue_one is still inside the old handler's outfn. Entries it has already
	// accepted are not touched here.
	synchronize_rcu();
	return 0;
}
EXPORT_SYMBOL(nf_unregister_queue_handler);

void nf_unregister_queue_handlers(const struct nf_queue_handler *qh)
{
	{
		mutex_guard g(&queue_handler_mutex);
		for (auto &slot : queue_handler)
			if (slot == qh)
				rcu_assign_pointer(slot, nullptr);
	}
	synchronize_rcu();
}
EXPORT_SYMBOL(nf_unregister_queue_handlers);

void nf_queue_entry_release_refs(struct nf_queued_packet *entry)
{
	// Undoes exactly what nf_queue_one took and frees neither the entry nor its skb; those remain
	// the caller's job.
	if (entry->indev)
		dev_put(entry->indev);
	if (entry->outdev)
		dev_put(entry->outdev);
	module_put(entry->elem->owner);
}
EXPORT_SYMBOL(nf_queue_entry_release_refs);

int nf_queue(struct skbuff *skb, struct list_head *elem, u8 pf, unsigned int hook, struct net_device *indev,
	     struct net_device *outdev, nf_okfn_t okfn, unsigned int queuenum)
{
	struct nf_hook_entry *reg = list_entry(elem, struct nf_hook_entry, list);
	if (!skb_shinfo(skb)->gso_size)
		return nf_queue_one(skb, reg, pf, hook, indev, outdev, okfn, queuenum);

	// A handler sees wire-sized packets: each segment is queued on its own.
	if (pf == NFPROTO_IPV4)
		skb->protocol = cpu_to_be16(ETH_P_IP);
	else if (pf == NFPROTO_IPV6)
		skb->protocol = cpu_to_be16(ETH_P_IPV6);
	struct skbuff *segs = skb_gso_segment(skb, 0);
	// The segments replace the original, which is freed even if segmentation failed; the caller is
	// then told the packet is consumed.
	kfree_skb(skb);
	if (IS_ERR_OR_NULL(segs))
		return 1;
	while (segs) {
		// Read before queueing, since nf_queue_one may free the segment or hand it away.
		struct skbuff *next = segs->next;
		segs->next = nullptr;
		// A declined segment is freed here, because the original is gone and a return of 0 would
		// make the caller go on with a freed packet.
		if (!nf_queue_one(segs, reg, pf, hook, indev, outdev, okfn, queuenum))
			kfree_skb(segs);
		segs = next;
	}
	return 1;
}

void nf_reinject(struct nf_queued_packet *entry, unsigned int verdict)
{
	struct skbuff *skb = entry->skb;
	struct list_head *elem = &entry->elem->list;
	// Opened before the references are dropped: the hook entry and the devices are still used
	// below, and from then on only RCU covers them.
	rcu_read_guard rcu;
	nf_queue_entry_release_refs(entry);

	// Repeat: the queueing hook itself runs again.
	if (verdict == VERDICT_REPEAT) {
		// nf_iterate starts after the given node, so stepping back one makes the queueing hook
		// next. For the first hook this is the list head, which nf_iterate accepts.
		elem = elem->prev;
		verdict = VERDICT_ACCEPT;
	}
	// The handler may have altered the packet, so its route is checked again before the walk goes
	// on; a failure, or a family without glue, turns into a drop.
	if (verdict == VERDICT_ACCEPT) {
		const struct nf_afinfo *afinfo = rcu_dereference(nf_afinfo[entry->pf]);
		if (!afinfo || (afinfo->reroute && afinfo->reroute(skb, entry) < 0))
			verdict = VERDICT_DROP;
	}
	struct list_head *head = &nf_hooks[entry->pf][entry->hook];
	// Other verdicts act at once without running further hooks: a stop goes straight to okfn, a
	// drop to kfree_skb.
	bool walk = verdict == VERDICT_ACCEPT;
	for (;;) {
		if (walk)
			verdict = nf_iterate(head, skb, entry->hook, entry->indev, entry->outdev, &elem, entry->okfn,
					     NF_IP_PRI_FIRST);
		switch (verdict & VERDICT_MASK) {
		case VERDICT_ACCEPT:
		case VERDICT_STOP:
			local_bh_disable();
			entry->okfn(skb);
			local_bh_enable();
			break;
		case VERDICT_STOLEN:
			break;
		case VERDICT_QUEUE:
			// Declined: on with the walk after that hook.
			if (!nf_queue(skb, elem, entry->pf, entry->hook, entry->indev, entry->outdev, entry->okfn,
				      verdict >> VERDICT_QUEUE_SHIFT)) {
				walk = true;
				// Continues the outer loop, while the breaks leave the switch and reach the break
				// that ends the loop.
				continue;
			}
			break;
		default:
			kfree_skb(skb);
			break;
		}
		break;
	}
	// Freed last, as the walk and okfn take their arguments from it.
	kfree(entry);
}
EXPORT_SYMBOL(nf_reinject);

int nf_queue_start(void)
{
	return proc_create("nf_queue", 0444, proc_net_netfilter, &nf_queue_fops) ? 0 : -1;
}

}
