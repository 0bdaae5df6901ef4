// include/net/netns_ipsec.h: the IPsec part of a network namespace: the
// association database (net/xfrm/xfrm_state.cpp), the policy database and
// its settings (net/xfrm/xfrm_policy.cpp) and the configuration socket
// (net/xfrm/xfrm_user.cpp).
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/workqueue.h>
#include <orvane/wait.h>
#include <net/dst.h>

extern "C" {
struct sock;
struct sysctl_table_header;

// Policy slots: the three directions, then the socket slots dir + 3.
#define XFRM_POLICY_SLOTS 6

struct xfrm_policy_hash {
	struct hlist_head *table;
	unsigned int hmask; // buckets - 1
};

struct netns_ipsec {
	// Associations; one mask for the three tables.
	struct list_head state_all; // newest first; walk cursors sit in it
	struct hlist_head *state_bydst;
	struct hlist_head *state_bysrc;
	struct hlist_head *state_byspi;
	unsigned int state_hmask;
	unsigned int state_num;
	struct work state_hash_work;
	struct hlist_head state_gc_list; // dead associations, through bydst
	struct work state_gc_work;
	struct waitqueue_head km_waitq; // output lookups waiting for an acquire

	// Policies.
	struct list_head policy_all; // newest first; walk cursors sit in it
	struct hlist_head *policy_byidx;
	unsigned int policy_idx_hmask;
	struct hlist_head policy_inexact[XFRM_POLICY_SLOTS];
	struct xfrm_policy_hash policy_bydst[XFRM_POLICY_SLOTS];
	unsigned int policy_count[XFRM_POLICY_SLOTS];
	struct work policy_hash_work;

	// Bundle entry operations, copies of the registered families'.
	struct dst_methods xfrm4_dst_ops;
	struct dst_methods xfrm6_dst_ops;

	// The configuration socket: the live one for sending, and the one
	// kept for release.
	struct sock *nlsk;
	struct sock *nlsk_stash;

	// net/core settings.
	u32 sysctl_aevent_etime;  // "xfrm_aevent_etime", 10
	u32 sysctl_aevent_rseqth; // "xfrm_aevent_rseqth", 2
	int sysctl_larval_drop;   // "xfrm_larval_drop", 1
	u32 sysctl_acq_expires;   // "xfrm_acq_expires", 30 s
	struct sysctl_table_header *sysctl_hdr;
};
}
