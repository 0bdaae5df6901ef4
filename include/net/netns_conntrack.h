// include/net/netns_conntrack.h: the connection-tracking block of a network
// namespace (net/netfilter/nf_conntrack_core.cpp).
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/list.h>
#include <orvane/list_nulls.h>

extern "C" {
struct kmem_cache;
struct sysctl_table_header;

// Counters of one processor, in the order the statistics listing prints.
struct nf_ct_stat {
	u32 searched, found, new_, invalid, ignore, delete_, delete_list, insert, insert_failed, drop, early_drop,
		icmp_error, expect_new, expect_create, expect_delete;
};

struct nf_ct_netns {
	atomic_t count;        // allocated connections, confirmed or not
	atomic_t expect_count;
	struct hlist_nulls_head *hash;
	unsigned int htable_size;
	int hash_vmalloc;
	struct hlist_head *expect_hash;
	int expect_vmalloc;
	struct hlist_nulls_head unconfirmed; // nulls 2^30
	struct hlist_nulls_head dying;       // nulls 2^30 + 1
	struct nf_ct_stat *stat;             // one processor
	struct kmem_cache *nf_conntrack_cachep;
	char *slabname;
	int sysctl_events;
	unsigned int sysctl_events_retry_timeout;
	int sysctl_acct;
	int sysctl_checksum;
	unsigned int sysctl_log_invalid; // 255: every protocol
	struct sysctl_table_header *sysctl_header;
	struct sysctl_table_header *acct_sysctl_header;
	struct sysctl_table_header *event_sysctl_header;
};
}
