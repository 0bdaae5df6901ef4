// include/net/gen_stats.h: statistics dumps of traffic counting objects
// (net/core/gen_stats.cpp) and their rate estimators
// (net/core/gen_estimator.cpp).
#pragma once
#include <orvane/types.h>
#include <orvane/spinlock_types.h>
#include <orvane/abi/gen_stats.h>

extern "C" {
struct skbuff;
struct nla;
struct qdisc_basic_stats;
struct qdisc_rate_est;
struct qdisc_queue_stats;

// One dump in progress; the counting object's lock is held from start to
// finish (or to the first failure).
struct gnet_dump {
	spinlock_t *lock;
	struct skbuff *skb;
	struct nla *tail; // the container, or null
	int compat_tc_stats; // attribute type of the older record, 0: none
	int compat_xstats;   // attribute type of the application data there, 0: none
	void *xstats;
	int xstats_len;
	struct tc_stats tc_stats;
};

// Each answers 0, or -1 with the lock released (the buffer is full).
int gnet_stats_start_copy_compat(struct skbuff *skb, int type, int tc_stats_type, int xstats_type, spinlock_t *lock,
				 struct gnet_dump *d);
int gnet_stats_start_copy(struct skbuff *skb, int type, spinlock_t *lock, struct gnet_dump *d);
int gnet_stats_copy_basic(struct gnet_dump *d, struct qdisc_basic_stats *b);
int gnet_stats_copy_rate_est(struct gnet_dump *d, struct qdisc_rate_est *r);
int gnet_stats_copy_queue(struct gnet_dump *d, struct qdisc_queue_stats *q);
int gnet_stats_copy_app(struct gnet_dump *d, void *st, int len);
int gnet_stats_finish_copy(struct gnet_dump *d);

// Rate estimators: opt carries a struct gnet_estimator.
int gen_new_estimator(struct qdisc_basic_stats *bstats, struct qdisc_rate_est *rate_est, spinlock_t *stats_lock,
		      struct nla *opt);
void gen_kill_estimator(struct qdisc_basic_stats *bstats, struct qdisc_rate_est *rate_est);
int gen_replace_estimator(struct qdisc_basic_stats *bstats, struct qdisc_rate_est *rate_est, spinlock_t *stats_lock,
			  struct nla *opt);
// Called with the RTNL mutex held.
bool gen_estimator_active(const struct qdisc_basic_stats *bstats, const struct qdisc_rate_est *rate_est);
}
