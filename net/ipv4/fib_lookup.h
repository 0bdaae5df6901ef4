// net/ipv4/fib_lookup.h: what the FIB's own files share: route aliases,
// the table record and its operations (fib_hash.cpp), route information
// (fib_semantics.cpp), the tables of a namespace (fib_frontend.cpp) and
// the IPv4 rule family (fib_rules4.cpp).
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <net/ip_fib.h>

extern "C" {
struct skbuff;
struct netlink_dump_state;
struct seq_file;

// One route under a key; holds a tree reference on fa_info.
struct fib_alias {
	struct list_head fa_list;
	struct fib_info *fa_info;
	u8 fa_tos;
	u8 fa_type;
	u8 fa_scope;
	u8 fa_state; // FA_S_ACCESSED
};
#define FA_S_ACCESSED 0x01

struct fib_route_table {
	struct hlist_node tb_hlist; // the namespace's table hash
	u32 tb_id;
	int tb_default; // the default route select_default chose last, -1 none
	int (*tb_lookup)(struct fib_route_table *tb, const struct flow_key *flp, struct fib_lookup_result *res);
	int (*tb_insert)(struct fib_route_table *tb, struct fib_route_config *cfg);
	int (*tb_delete)(struct fib_route_table *tb, struct fib_route_config *cfg);
	int (*tb_dump)(struct fib_route_table *tb, struct skbuff *skb, struct netlink_dump_state *cb);
	int (*tb_flush)(struct fib_route_table *tb);
	void (*tb_select_default)(struct fib_route_table *tb, const struct flow_key *flp,
				  struct fib_lookup_result *res);
	unsigned char tb_data[]; // the hash table's zone directory
};

// Per route type: the error a lookup hitting it returns, and the smallest
// scope a route of the type may have.
struct fib_prop {
	int error;
	u8 scope;
};
extern const struct fib_prop fib_props[ROUTE_TYPE_MAX + 1];

// Route information (fib_semantics.cpp).
struct fib_info *fib_create_info(struct fib_route_config *cfg); // or an error pointer
void fib_release_info(struct fib_info *fi);
int fib_semantic_match(struct list_head *head, const struct flow_key *flp, struct fib_lookup_result *res,
		       int prefixlen);
int fib_nh_match(struct fib_route_config *cfg, struct fib_info *fi);
int fib_sync_down_dev(struct net_device *dev, int force);
int fib_sync_down_addr(struct net_namespace *net, __be32 local);
// The route message writer: the message length, or -EMSGSIZE (nothing left).
int fib_dump_info(struct skbuff *skb, u32 portid, u32 seq, int event, u32 tb_id, u8 type, u8 scope,
		  __be32 dst, int dst_len, u8 tos, struct fib_info *fi, unsigned int flags);
void rtmsg_fib(int event, __be32 key, struct fib_alias *fa, int dst_len, u32 tb_id,
	       const struct fib_route_config *cfg, unsigned int nlm_flags);

// Hash tables (fib_hash.cpp).
struct fib_route_table *fib_hash_table_create(u32 id);
// Releases every route of the table, its zones and the table itself.
void fib_hash_table_free(struct fib_route_table *tb);
void fib_hash_caches_init(void);
int fib_route_proc_init(struct net_namespace *net);
void fib_route_proc_exit(struct net_namespace *net);

// The namespace's tables (fib_frontend.cpp); id 0 means TABLE_MAIN.
struct fib_route_table *fib_table_by_id(struct net_namespace *net, u32 id);
struct fib_route_table *fib_table_get_or_create(struct net_namespace *net, u32 id);

// The IPv4 rule family (fib_rules4.cpp).
int fib4_rules_init(struct net_namespace *net);
void fib4_rules_exit(struct net_namespace *net);
}
