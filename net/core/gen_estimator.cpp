// Rate estimators: each samples a counting object's byte and packet
// counters on one of six periodic timers (250 ms << index) and keeps
// exponentially weighted averages of the rates, written to the object's
// rate estimate. A tree ordered by the counters' address finds the
// estimators of a pair for removal.
#include <net/gen_stats.h>
#include <net/sch_generic.h>
#include <orvane/rtnetlink.h>
#include <orvane/nlattr.h>
#include <orvane/rbtree.h>
#include <orvane/rcupdate.h>
#include <orvane/hardirq.h>
#include <orvane/spinlock.h>
#include <orvane/timer.h>
#include <orvane/jiffies.h>
#include <orvane/slab.h>
#include <orvane/kernel.h>
#include <orvane/errno.h>
#include <orvane/export.h>

namespace {

constexpr int EST_MAX_INTERVAL = 5;

struct gen_estimator {
	struct list_head list;
	struct qdisc_basic_stats *bstats; // null once the estimator is being removed
	struct qdisc_rate_est *rate_est;
	spinlock_t *stats_lock;
	u8 ewma_log;
	u64 avbps; // bytes per second << 5
	u32 avpps; // packets per second << 10
	u64 last_bytes;
	u32 last_packets;
	struct rbtree_node node;
	struct rcu_callback e_rcu;
};

struct gen_estimator_head {
	struct timer timer;
	struct list_head list;
};

gen_estimator_head elist[EST_MAX_INTERVAL + 1];
// Keeps a sampling run off counters that are being detached.
DEFINE_RWLOCK(est_lock);
struct rbtree_root est_root;

u32 est_period(int idx) { return (u32)((HZ / 4) << idx); }

void est_timer(unsigned long arg)
{
	int idx = (int)arg;
	rcu_read_guard rcu;
	struct gen_estimator *e;
	list_for_each_entry (e, &elist[idx].list, list) {
		spin_lock(e->stats_lock);
		read_lock(&est_lock);
		if (e->bstats) {
			u64 nbytes = e->bstats->bytes;
			u32 npackets = e->bstats->packets;
			u64 brate = (nbytes - e->last_bytes) << (7 - idx);
			e->last_bytes = nbytes;
			e->avbps += (brate >> e->ewma_log) - (e->avbps >> e->ewma_log);
			e->rate_est->bps = (u32)((e->avbps + 0xF) >> 5);

			u32 rate = (npackets - e->last_packets) << (12 - idx);
			e->last_packets = npackets;
			e->avpps += (rate >> e->ewma_log) - (e->avpps >> e->ewma_log);
			e->rate_est->pps = (e->avpps + 0x1FF) >> 10;
		}
		read_unlock(&est_lock);
		spin_unlock(e->stats_lock);
	}
	if (!list_empty(&elist[idx].list))
		mod_timer(&elist[idx].timer, jiffies + est_period(idx));
}

// Ordered by the counters' address, then by the rate estimate's.
bool est_before(const struct qdisc_basic_stats *b1, const struct qdisc_rate_est *r1,
		const struct qdisc_basic_stats *b2, const struct qdisc_rate_est *r2)
{
	if (b1 != b2)
		return (uintptr_t)b1 < (uintptr_t)b2;
	return (uintptr_t)r1 < (uintptr_t)r2;
}

void gen_add_node(struct gen_estimator *est)
{
	struct rbtree_node **p = &est_root.rb_node, *parent = nullptr;
	while (*p) {
		parent = *p;
		struct gen_estimator *e = rb_entry(parent, struct gen_estimator, node);
		if (est_before(est->bstats, est->rate_est, e->bstats, e->rate_est))
			p = &parent->rb_left;
		else
			p = &parent->rb_right;
	}
	rb_link_node(&est->node, parent, p);
	rb_insert_color(&est->node, &est_root);
}

struct gen_estimator *gen_find_node(const struct qdisc_basic_stats *bstats, const struct qdisc_rate_est *rate_est)
{
	struct rbtree_node *p = est_root.rb_node;
	while (p) {
		struct gen_estimator *e = rb_entry(p, struct gen_estimator, node);
		if (e->bstats == bstats && e->rate_est == rate_est)
			return e;
		p = est_before(bstats, rate_est, e->bstats, e->rate_est) ? p->rb_left : p->rb_right;
	}
	return nullptr;
}

void gen_free_estimator(struct rcu_callback *head)
{
	kfree(container_of(head, struct gen_estimator, e_rcu));
}

} // namespace

extern "C" {

int gen_new_estimator(struct qdisc_basic_stats *bstats, struct qdisc_rate_est *rate_est, spinlock_t *stats_lock,
		      struct nla *opt)
{
	if (nla_len(opt) < (int)sizeof(struct gnet_estimator))
		return -EINVAL;
	auto *parm = (const struct gnet_estimator *)nla_data(opt);
	if (parm->interval < -2 || parm->interval > 3)
		return -EINVAL;
	// The averages shift by the weight: a 32-bit shift or more has no meaning.
	if (parm->ewma_log >= 32)
		return -EINVAL;
	auto *est = (struct gen_estimator *)kzalloc(sizeof(struct gen_estimator), GFP_KERNEL);
	if (!est)
		return -ENOBUFS;

	int idx = parm->interval + 2;
	est->bstats = bstats;
	est->rate_est = rate_est;
	est->stats_lock = stats_lock;
	est->ewma_log = parm->ewma_log;
	est->last_bytes = bstats->bytes;
	est->avbps = (u64)rate_est->bps << 5;
	est->last_packets = bstats->packets;
	est->avpps = rate_est->pps << 10;

	// The sampling timer runs in a soft interrupt: the list changes
	// with bottom halves off.
	local_bh_disable();
	if (!elist[idx].timer.function) {
		INIT_LIST_HEAD(&elist[idx].list);
		setup_timer(&elist[idx].timer, est_timer, (unsigned long)idx);
	}
	if (list_empty(&elist[idx].list))
		mod_timer(&elist[idx].timer, jiffies + est_period(idx));
	list_add(&est->list, &elist[idx].list);
	gen_add_node(est);
	local_bh_enable();
	return 0;
}
EXPORT_SYMBOL(gen_new_estimator);

void gen_kill_estimator(struct qdisc_basic_stats *bstats, struct qdisc_rate_est *rate_est)
{
	struct gen_estimator *e;
	while ((e = gen_find_node(bstats, rate_est))) {
		rb_erase(&e->node, &est_root);
		write_lock_bh(&est_lock);
		e->bstats = nullptr;
		write_unlock_bh(&est_lock);
		local_bh_disable();
		list_del(&e->list);
		local_bh_enable();
		call_rcu(&e->e_rcu, gen_free_estimator);
	}
}
EXPORT_SYMBOL(gen_kill_estimator);

int gen_replace_estimator(struct qdisc_basic_stats *bstats, struct qdisc_rate_est *rate_est, spinlock_t *stats_lock,
			  struct nla *opt)
{
	gen_kill_estimator(bstats, rate_est);
	return gen_new_estimator(bstats, rate_est, stats_lock, opt);
}
EXPORT_SYMBOL(gen_replace_estimator);

bool gen_estimator_active(const struct qdisc_basic_stats *bstats, const struct qdisc_rate_est *rate_est)
{
	rtnl_assert_held("net/core/gen_estimator", 314);
	return gen_find_node(bstats, rate_est) != nullptr;
}
EXPORT_SYMBOL(gen_estimator_active);

}
