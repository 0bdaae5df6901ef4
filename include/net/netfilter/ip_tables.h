// include/net/netfilter/ip_tables.h: the IPv4 rule tables: the walk of a
// packet through a table's chain, the loading of checked rule blobs and
// the tables' control socket options.
#pragma once
#include <net/netfilter/x_tables.h>

struct net_namespace;
struct net_device;
struct skbuff;

extern "C" {
// The hook verdict of the table's chain for hook.
unsigned int ipt_do_table(struct skbuff *skb, unsigned int hook, const struct net_device *in,
			  const struct net_device *out, struct xt_table *table);
// Registers a copy of table with the checked rules of repl, or an error.
struct xt_table *ipt_register_table(struct net_namespace *net, const struct xt_table *table,
				    const struct ip_rule_replace *repl);
void ipt_unregister_table(struct net_namespace *net, struct xt_table *table);
// A table's initial rules (ACCEPT at every valid hook): a replace record
// the caller frees, or null.
struct ip_rule_replace *ipt_alloc_initial_table(const struct xt_table *info);

// Start-up and exit of the engine: its extensions, /proc files and socket
// options.
int ip_tables_init(void);
void ip_tables_fini(void);
}
