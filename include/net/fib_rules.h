// include/net/fib_rules.h: the family-independent policy rule framework
// (net/core/fib_rules.cpp). Per namespace, each registered family keeps one
// ordered list of rules; a lookup walks it and the first matching rule's
// action decides which table answers. The framework keeps jump targets
// resolved while rules come and go, follows devices by name, and carries
// the routing-netlink rule messages; the family supplies matching, actions,
// its own attributes and its default rules.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/list.h>
#include <orvane/rcupdate.h>
#include <orvane/abi/if.h>
#include <orvane/abi/fib_rules.h>
#include <net/flow.h>

extern "C" {
struct net_namespace;
struct skbuff;
struct nla;
struct nla_policy;
struct module;

// The head of every family's rule record. Readers walk the list under the
// read side of RCU; writers hold RTNL.
struct policy_rule {
	struct list_head list;
	atomic_t refcnt;
	int ifindex;             // 0: any device; -1: the named device is absent
	char ifname[IFNAMSIZ];
	u32 mark;                // matches when (mark ^ flow mark) & mark_mask is 0
	u32 mark_mask;
	u32 pref;                // the sort key
	u32 flags;               // FIB_RULE_*
	u32 table;
	u8 action;               // FR_ACT_* or the family's own
	u32 target;              // the preference a jump goes to
	struct policy_rule *ctarget; // the resolved jump target, or NULL
	struct rcu_callback rcu;
	struct net_namespace *fr_net;
};

// What a lookup hands the family's action, and which rule decided.
struct policy_rule_lookup {
	void *result;            // the family's result record
	struct policy_rule *rule; // the deciding rule, one reference held
};

// One copy per family and namespace, made from the family's template by
// fib_rules_register.
struct policy_rule_methods {
	int family;
	struct list_head list;   // the namespace's rules_ops
	int rule_size;           // bytes of the family's rule record
	int addr_size;           // bytes of the family's addresses
	int unresolved_rules;
	int nr_goto_rules;
	int (*action)(struct policy_rule *rule, struct flow_key *fl, int flags, struct policy_rule_lookup *arg);
	int (*match)(struct policy_rule *rule, struct flow_key *fl, int flags);
	int (*configure)(struct policy_rule *rule, struct skbuff *skb, struct fib_rule_hdr *frh, struct nla **tb);
	int (*compare)(struct policy_rule *rule, struct fib_rule_hdr *frh, struct nla **tb);
	int (*fill)(struct policy_rule *rule, struct skbuff *skb, struct fib_rule_hdr *frh);
	u32 (*default_pref)(struct policy_rule_methods *ops);
	size_t (*nlmsg_payload)(struct policy_rule *rule);
	void (*flush_cache)(struct policy_rule_methods *ops);
	int nlgroup;
	const struct nla_policy *policy; // FRA_MAX + 1 entries
	struct list_head rules_list;
	struct module *owner;
	struct net_namespace *fro_net;
	struct rcu_callback rcu;
};

// A copy of tmpl for net, linked into its families; an error pointer on
// failure (-ENOMEM, -EINVAL for a template without its methods or with a
// rule smaller than the generic one, -EEXIST for a family net has).
struct policy_rule_methods *fib_rules_register(const struct policy_rule_methods *tmpl, struct net_namespace *net);
// Unlinks the family, drops its rules and frees it after a grace period.
void fib_rules_unregister(struct policy_rule_methods *ops);
// Unlinks every rule and drops the list's reference on it.
void fib_rules_cleanup_ops(struct policy_rule_methods *ops);
// Appends a rule that uses a table; only while the list is not yet visible.
[[nodiscard]] int fib_default_rule_add(struct policy_rule_methods *ops, u32 pref, u32 table, u32 flags);
// The deciding rule's action result (the rule recorded in arg with a
// reference), or -ESRCH when no rule decided.
int fib_rules_lookup(struct policy_rule_methods *ops, struct flow_key *fl, int flags, struct policy_rule_lookup *arg);
// Frees a rule whose last reference went (after a grace period).
void fib_rule_put_rcu(struct rcu_callback *head);
// Start-up: the rule messages, the per-namespace lists and the device
// notifier.
int fib_rules_init(void);
}

static inline void fib_rule_get(struct policy_rule *rule) { atomic_inc(&rule->refcnt); }
static inline void fib_rule_put(struct policy_rule *rule)
{
	if (atomic_dec_and_test(&rule->refcnt))
		call_rcu(&rule->rcu, fib_rule_put_rcu);
}
