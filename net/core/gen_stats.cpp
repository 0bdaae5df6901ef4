// Statistics dumps: a counting object's counters as netlink attributes in
// a container, with an optional copy in the older fixed record; the
// object's lock is held from the start of the dump to its finish.
#include <net/gen_stats.h>
#include <net/sch_generic.h>
#include <orvane/skbuff.h>
#include <orvane/nlattr.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/export.h>

namespace {

// The dump's lock is taken in the start call and given back by the finish
// or by the first put that fails.
int gnet_stats_copy(struct gnet_dump *d, int type, const void *buf, int size) NO_THREAD_SAFETY_ANALYSIS
{
	if (nla_put(d->skb, type, size, buf)) {
		spin_unlock_bh(d->lock);
		return -1;
	}
	return 0;
}

} // namespace

extern "C" {

int gnet_stats_start_copy_compat(struct skbuff *skb, int type, int tc_stats_type, int xstats_type, spinlock_t *lock,
				 // takes the lock the finish (or a failing put) releases
				 struct gnet_dump *d) NO_THREAD_SAFETY_ANALYSIS
{
	memset(d, 0, sizeof(*d));
	spin_lock_bh(lock);
	d->lock = lock;
	d->skb = skb;
	if (type)
		d->tail = (struct nla *)skb->tail;
	d->compat_tc_stats = tc_stats_type;
	d->compat_xstats = xstats_type;
	if (d->tail)
		return gnet_stats_copy(d, type, nullptr, 0);
	return 0;
}
EXPORT_SYMBOL(gnet_stats_start_copy_compat);

int gnet_stats_start_copy(struct skbuff *skb, int type, spinlock_t *lock, struct gnet_dump *d)
{
	return gnet_stats_start_copy_compat(skb, type, 0, 0, lock, d);
}
EXPORT_SYMBOL(gnet_stats_start_copy);

int gnet_stats_copy_basic(struct gnet_dump *d, struct qdisc_basic_stats *b)
{
	if (d->compat_tc_stats) {
		d->tc_stats.bytes = b->bytes;
		d->tc_stats.packets = b->packets;
	}
	if (!d->tail)
		return 0;
	struct gnet_stats_basic sb = {.bytes = b->bytes, .packets = b->packets, .pad = 0};
	return gnet_stats_copy(d, TCA_STATS_BASIC, &sb, sizeof(sb));
}
EXPORT_SYMBOL(gnet_stats_copy_basic);

int gnet_stats_copy_rate_est(struct gnet_dump *d, struct qdisc_rate_est *r)
{
	if (d->compat_tc_stats) {
		d->tc_stats.bps = r->bps;
		d->tc_stats.pps = r->pps;
	}
	if (!d->tail)
		return 0;
	struct gnet_stats_rate_est est = {.bps = r->bps, .pps = r->pps};
	return gnet_stats_copy(d, TCA_STATS_RATE_EST, &est, sizeof(est));
}
EXPORT_SYMBOL(gnet_stats_copy_rate_est);

int gnet_stats_copy_queue(struct gnet_dump *d, struct qdisc_queue_stats *q)
{
	if (d->compat_tc_stats) {
		d->tc_stats.drops = q->drops;
		d->tc_stats.qlen = q->qlen;
		d->tc_stats.backlog = q->backlog;
		d->tc_stats.overlimits = q->overlimits;
	}
	if (!d->tail)
		return 0;
	struct gnet_stats_queue qs = {
		.qlen = q->qlen,
		.backlog = q->backlog,
		.drops = q->drops,
		.requeues = q->requeues,
		.overlimits = q->overlimits,
	};
	return gnet_stats_copy(d, TCA_STATS_QUEUE, &qs, sizeof(qs));
}
EXPORT_SYMBOL(gnet_stats_copy_queue);

int gnet_stats_copy_app(struct gnet_dump *d, void *st, int len)
{
	if (d->compat_xstats) {
		d->xstats = st;
		d->xstats_len = len;
	}
	if (!d->tail)
		return 0;
	return gnet_stats_copy(d, TCA_STATS_APP, st, len);
}
EXPORT_SYMBOL(gnet_stats_copy_app);

// Releases the lock the start took.
int gnet_stats_finish_copy(struct gnet_dump *d) NO_THREAD_SAFETY_ANALYSIS
{
	if (d->tail)
		d->tail->nla_len = (u16)(d->skb->tail - (unsigned char *)d->tail);
	if (d->compat_tc_stats && gnet_stats_copy(d, d->compat_tc_stats, &d->tc_stats, sizeof(d->tc_stats)))
		return -1;
	if (d->compat_xstats && d->xstats && gnet_stats_copy(d, d->compat_xstats, d->xstats, d->xstats_len))
		return -1;
	spin_unlock_bh(d->lock);
	return 0;
}
EXPORT_SYMBOL(gnet_stats_finish_copy);

}
