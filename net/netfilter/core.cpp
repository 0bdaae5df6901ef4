// The packet filter's hook core: per family and hook point an ordered list
// of hooks that the stacks run a packet through, the families' glue
// records, the connection-tracking indirections and the start-up of the
// whole core.
#include <orvane/netfilter.h>
#include <orvane/netdevice.h>
#include <orvane/skbuff.h>
#include <orvane/mutex.h>
#include <orvane/rcupdate.h>
#include <orvane/module.h>
#include <orvane/proc_fs.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <net/net_namespace.h>
#include "nf_internals.h"

extern "C" {

// Empty from the first instruction: the stacks test the lists inline, also
// for packets that come before the start-up.
#define NF_HOOK_HEAD(pf, h) LIST_HEAD_INIT(nf_hooks[pf][h])
#define NF_HOOK_ROW(pf)                                                                                       \
	{                                                                                                     \
		NF_HOOK_HEAD(pf, 0), NF_HOOK_HEAD(pf, 1), NF_HOOK_HEAD(pf, 2), NF_HOOK_HEAD(pf, 3),           \
			NF_HOOK_HEAD(pf, 4), NF_HOOK_HEAD(pf, 5), NF_HOOK_HEAD(pf, 6), NF_HOOK_HEAD(pf, 7)    \
	}
constinit struct list_head nf_hooks[NF_MAX_FAMILIES][NF_MAX_HOOKS] = {
	NF_HOOK_ROW(0), NF_HOOK_ROW(1), NF_HOOK_ROW(2), NF_HOOK_ROW(3),  NF_HOOK_ROW(4),
	NF_HOOK_ROW(5), NF_HOOK_ROW(6), NF_HOOK_ROW(7), NF_HOOK_ROW(8),  NF_HOOK_ROW(9),
	NF_HOOK_ROW(10), NF_HOOK_ROW(11), NF_HOOK_ROW(12),
};
#undef NF_HOOK_ROW
#undef NF_HOOK_HEAD
EXPORT_SYMBOL(nf_hooks);

static_assert(NF_MAX_HOOKS == 8, "nf_hooks rows are written out for eight hook points");

}

namespace {

constinit DEFINE_MUTEX(nf_hook_mutex);
constinit DEFINE_MUTEX(afinfo_mutex);

} // namespace

extern "C" {

// ---- Hook lists ----

int nf_register_hook(struct nf_hook_entry *reg)
{
	int err = mutex_lock_interruptible(&nf_hook_mutex);
	if (err)
		return err;
	struct list_head *head = &nf_hooks[reg->pf][reg->hooknum];
	struct list_head *pos = head;
	struct nf_hook_entry *elem;
	// Before the first strictly greater priority: equal ones keep their
	// registration order.
	list_for_each_entry (elem, head, list) {
		if (reg->priority < elem->priority) {
			pos = &elem->list;
			break;
		}
	}
	// Readers walk without the mutex: the entry is whole before it shows.
	__atomic_thread_fence(__ATOMIC_RELEASE);
	list_add_tail(&reg->list, pos);
	mutex_unlock(&nf_hook_mutex);
	return 0;
}
EXPORT_SYMBOL(nf_register_hook);

void nf_unregister_hook(struct nf_hook_entry *reg)
{
	mutex_lock(&nf_hook_mutex);
	// A reader standing on the entry still finds its way on through next.
	__list_del_entry(&reg->list);
	reg->list.prev = LIST_POISON2;
	mutex_unlock(&nf_hook_mutex);
	synchronize_net();
}
EXPORT_SYMBOL(nf_unregister_hook);

int nf_register_hooks(struct nf_hook_entry *reg, unsigned int n)
{
	for (unsigned int i = 0; i < n; i++) {
		int err = nf_register_hook(&reg[i]);
		if (err) {
			nf_unregister_hooks(reg, i);
			return err;
		}
	}
	return 0;
}
EXPORT_SYMBOL(nf_register_hooks);

void nf_unregister_hooks(struct nf_hook_entry *reg, unsigned int n)
{
	for (unsigned int i = 0; i < n; i++)
		nf_unregister_hook(&reg[i]);
}
EXPORT_SYMBOL(nf_unregister_hooks);

unsigned int nf_iterate(struct list_head *head, struct skbuff *skb, unsigned int hook,
			const struct net_device *indev, const struct net_device *outdev,
			struct list_head **elemp, nf_okfn_t okfn, int thresh)
{
	for (*elemp = rcu_dereference((*elemp)->next); *elemp != head; *elemp = rcu_dereference((*elemp)->next)) {
		struct nf_hook_entry *elem = list_entry(*elemp, struct nf_hook_entry, list);
		if (elem->priority < thresh)
			continue;
		unsigned int verdict = elem->hook(hook, skb, indev, outdev, okfn);
		if (verdict == VERDICT_ACCEPT)
			continue;
		if (verdict != VERDICT_REPEAT)
			return verdict;
		// One step back, so the loop's step lands on this hook again.
		*elemp = (*elemp)->prev;
	}
	return VERDICT_ACCEPT;
}

int nf_hook_slow(u8 pf, unsigned int hook, struct skbuff *skb, struct net_device *indev,
		 struct net_device *outdev, nf_okfn_t okfn, int thresh)
{
	rcu_read_guard rcu;
	struct list_head *head = &nf_hooks[pf][hook];
	struct list_head *elem = head;
	for (;;) {
		unsigned int verdict = nf_iterate(head, skb, hook, indev, outdev, &elem, okfn, thresh);
		if (verdict == VERDICT_ACCEPT || verdict == VERDICT_STOP)
			return 1;
		if (verdict == VERDICT_DROP) {
			kfree_skb(skb);
			return -EPERM;
		}
		if ((verdict & VERDICT_MASK) == VERDICT_QUEUE) {
			// Declined (the hook's owner is leaving): the walk goes on
			// after the queueing hook.
			if (!nf_queue(skb, elem, pf, hook, indev, outdev, okfn, verdict >> VERDICT_QUEUE_SHIFT))
				continue;
		}
		// Stolen, queued, or a verdict the hook made up: the packet is its.
		return 0;
	}
}
EXPORT_SYMBOL(nf_hook_slow);

// ---- Family glue ----

constinit const struct nf_afinfo *nf_afinfo[NF_MAX_FAMILIES];
EXPORT_SYMBOL(nf_afinfo);

int nf_register_afinfo(const struct nf_afinfo *afinfo)
{
	int err = mutex_lock_interruptible(&afinfo_mutex);
	if (err)
		return err;
	rcu_assign_pointer(nf_afinfo[afinfo->family], afinfo);
	mutex_unlock(&afinfo_mutex);
	return 0;
}
EXPORT_SYMBOL(nf_register_afinfo);

void nf_unregister_afinfo(const struct nf_afinfo *afinfo)
{
	mutex_lock(&afinfo_mutex);
	rcu_assign_pointer(nf_afinfo[afinfo->family], nullptr);
	mutex_unlock(&afinfo_mutex);
	synchronize_rcu();
}
EXPORT_SYMBOL(nf_unregister_afinfo);

// ---- Connection tracking, reached without linking to it ----

void (*ip_ct_attach)(struct skbuff *nskb, struct skbuff *skb) = nullptr;
EXPORT_SYMBOL(ip_ct_attach);
void (*nf_ct_destroy)(struct nf_conntrack *ct) = nullptr;
EXPORT_SYMBOL(nf_ct_destroy);
s16 (*nf_ct_nat_offset)(const struct nf_conn *ct, int dir, u32 seq) = nullptr;
EXPORT_SYMBOL(nf_ct_nat_offset);

void nf_ct_attach(struct skbuff *nskb, struct skbuff *skb)
{
	rcu_read_guard rcu;
	void (*attach)(struct skbuff *, struct skbuff *) = rcu_dereference(ip_ct_attach);
	if (skb->nfct && attach)
		attach(nskb, skb);
}
EXPORT_SYMBOL(nf_ct_attach);

void nf_conntrack_destroy(struct nf_conntrack *ct)
{
	rcu_read_guard rcu;
	void (*destroy)(struct nf_conntrack *) = rcu_dereference(nf_ct_destroy);
	// Set for as long as any tracked packet exists.
	BUG_ON(!destroy);
	destroy(ct);
}
EXPORT_SYMBOL(nf_conntrack_destroy);

// ---- Writable packet heads ----

int skb_make_writable(struct skbuff *skb, unsigned int len)
{
	if (len > skb->len)
		return 0;
	if (!skb_cloned(skb)) {
		if (len <= skb_headlen(skb))
			return 1;
	} else if (!skb_header_cloned(skb) && skb_headroom(skb) + len <= skb->hdr_len) {
		// Only the record is a clone; its header area is ours to write.
		return 1;
	}
	unsigned int pull = len <= skb_headlen(skb) ? 0 : len - skb_headlen(skb);
	return __pskb_pull_tail(skb, (int)pull) ? 1 : 0;
}
EXPORT_SYMBOL(skb_make_writable);

// ---- Start-up ----

constinit struct proc_dir_entry *proc_net_netfilter;
EXPORT_SYMBOL(proc_net_netfilter);

void netfilter_core_init(void)
{
	for (auto &family : nf_hooks)
		for (struct list_head &head : family)
			INIT_LIST_HEAD(&head);
	proc_net_netfilter = proc_mkdir("netfilter", init_net.proc_net);
	if (!proc_net_netfilter)
		panic("cannot create netfilter proc entry");
	if (nf_queue_start() < 0)
		panic("cannot initialize nf_queue");
	if (nf_log_start() < 0)
		panic("cannot initialize nf_log");
}

}
