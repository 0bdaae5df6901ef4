// net/netfilter/nf_internals.h: what the hook core, queueing and logging
// share inside the packet filter.
#pragma once
#include <orvane/netfilter.h>

extern "C" {
// Walks the hooks after *elemp (a list node of head, or head itself),
// skipping those below thresh; leaves *elemp on the hook that ended the
// walk. The verdict, VERDICT_ACCEPT at the end of the list.
unsigned int nf_iterate(struct list_head *head, struct skbuff *skb, unsigned int hook,
			const struct net_device *indev, const struct net_device *outdev,
			struct list_head **elemp, nf_okfn_t okfn, int thresh);

// Parks skb with the family's queue handler: 1 when it is consumed
// (queued, or dropped and freed), 0 when the hook's owner is going away
// and the caller keeps it.
int nf_queue(struct skbuff *skb, struct list_head *elem, u8 pf, unsigned int hook, struct net_device *indev,
	     struct net_device *outdev, nf_okfn_t okfn, unsigned int queuenum);

// The per-family listings: one record per family, the position its number.
struct seq_file;
static inline void *nf_family_seq_at(loff_t *pos) { return *pos < NF_MAX_FAMILIES ? pos : nullptr; }
static inline void *nf_family_seq_next(struct seq_file *, void *, loff_t *pos)
{
	++*pos;
	return nf_family_seq_at(pos);
}

// /proc/net/netfilter/nf_queue; 0 or -1.
int nf_queue_start(void);
// /proc/net/netfilter/nf_log and net.netfilter.nf_log.N; 0 or an error.
int nf_log_start(void);
}
