// include/net/netfilter/x_tables.h: the family-independent layer under the
// rule tables: registered matches, targets and tables per family, rule-set
// allocation and the atomic swap of a table's rules.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/mutex.h>
#include <orvane/spinlock.h>
#include <orvane/abi/ip_tables.h>
#include <orvane/netfilter.h>

struct net_namespace;
struct net_device;
struct skbuff;
struct module;

#define XT_MAX_FAMILIES 13
#define XT_CONTINUE 0xFFFFFFFFu
#define XT_VARIABLE_SIZE 0xFFFFFFFFu
#define XT_ALIGN(s) (((s) + 7u) & ~7u)

struct xt_match;
struct xt_target;

struct xt_match_args {
	const struct net_device *in, *out;
	const struct xt_match *match;
	const void *matchinfo;
	int fragoff;
	u32 thoff;
	u32 hooknum;
	u8 family;
	bool *hotdrop;
};

struct xt_target_args {
	const struct net_device *in, *out;
	const struct xt_target *target;
	const void *targinfo;
	u32 hooknum;
	u8 family;
};

struct xt_match_check_args {
	struct net_namespace *net;
	const char *table;
	const void *entryinfo;
	const struct xt_match *match;
	void *matchinfo;
	u32 hook_mask;
	u8 family;
};

struct xt_target_check_args {
	const char *table;
	const void *entryinfo;
	const struct xt_target *target;
	void *targinfo;
	u32 hook_mask;
	u8 family;
};

struct xt_match_destroy_args {
	struct net_namespace *net;
	const struct xt_match *match;
	void *matchinfo;
	u8 family;
};

struct xt_target_destroy_args {
	const struct xt_target *target;
	void *targinfo;
	u8 family;
};

struct xt_match {
	struct list_head list;
	char name[XT_EXTENSION_MAXNAMELEN];
	u8 revision;
	bool (*match)(const struct skbuff *skb, const struct xt_match_args *par);
	bool (*checkentry)(const struct xt_match_check_args *par);
	void (*destroy)(const struct xt_match_destroy_args *par);
	struct module *me;
	const char *table;
	u32 matchsize;
	u32 hooks;
	u16 proto;
	u16 family;
};

struct xt_target {
	struct list_head list;
	char name[XT_EXTENSION_MAXNAMELEN];
	u8 revision;
	unsigned int (*target)(struct skbuff *skb, const struct xt_target_args *par);
	bool (*checkentry)(const struct xt_target_check_args *par);
	void (*destroy)(const struct xt_target_destroy_args *par);
	struct module *me;
	const char *table;
	u32 targetsize;
	u32 hooks;
	u16 proto;
	u16 family;
};

// A table's rules: one allocation, the blob apart.
struct xt_rule_set {
	u32 size;
	u32 number;
	u32 initial_entries;
	u32 hook_entry[IP_RULE_NUMHOOKS];
	u32 underflow[IP_RULE_NUMHOOKS];
	void *entries;
};

struct xt_table {
	struct list_head list;
	u32 valid_hooks;
	struct xt_rule_set *private_;
	struct module *me;
	u8 af;
	char name[XT_TABLE_MAXNAMELEN];
};

// The lock of table walks (one processor): readers nest, the spinlock is
// held while any walk runs; counter writers take the spinlock itself.
struct xt_info_locks {
	spinlock_t lock;
	u8 readers;
};
extern struct xt_info_locks xt_info_locks;
void xt_info_rdlock_bh(void);
void xt_info_rdunlock_bh(void);

extern "C" {
int xt_register_match(struct xt_match *match);
void xt_unregister_match(struct xt_match *match);
int xt_register_matches(struct xt_match *match, unsigned int n);
void xt_unregister_matches(struct xt_match *match, unsigned int n);
int xt_register_target(struct xt_target *target);
void xt_unregister_target(struct xt_target *target);
int xt_register_targets(struct xt_target *target, unsigned int n);
void xt_unregister_targets(struct xt_target *target, unsigned int n);

// The extension with a reference on its owner, null, or an error pointer.
struct xt_match *xt_find_match(u8 af, const char *name, u8 revision);
struct xt_target *xt_find_target(u8 af, const char *name, u8 revision);
// As xt_find_target, loading "<prefix>t_<name>" on a miss; errors are null.
struct xt_target *xt_request_find_target(u8 af, const char *name, u8 revision);
// 1 when *err is final (best revision or error), 0 when a module load may help.
int xt_find_revision(u8 af, const char *name, u8 revision, int target, int *err);

int xt_check_match(struct xt_match_check_args *par, unsigned int size, u16 proto, bool inv_proto);
int xt_check_target(struct xt_target_check_args *par, unsigned int size, u16 proto, bool inv_proto);

struct xt_rule_set *xt_alloc_table_info(unsigned int size);
void xt_free_table_info(struct xt_rule_set *info);

// With the family mutex held and a module reference on success.
struct xt_table *xt_find_table_lock(struct net_namespace *net, u8 af, const char *name);
void xt_table_unlock(struct xt_table *table);

struct xt_rule_set *xt_replace_table(struct xt_table *table, unsigned int num_counters,
				     struct xt_rule_set *newinfo, int *error);
struct xt_table *xt_register_table(struct net_namespace *net, const struct xt_table *input_table,
				   struct xt_rule_set *bootstrap, struct xt_rule_set *newinfo);
void *xt_unregister_table(struct xt_table *table);

int xt_proto_init(struct net_namespace *net, u8 af);
void xt_proto_fini(struct net_namespace *net, u8 af);

// Start-up steps: the registry, then the built-in matches.
int xt_init(void);
int xt_tcpudp_init(void);
void xt_tcpudp_fini(void);
}
