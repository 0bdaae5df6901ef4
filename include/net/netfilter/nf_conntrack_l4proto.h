// include/net/netfilter/nf_conntrack_l4proto.h: layer-3 and layer-4
// trackers and their registry (net/netfilter/nf_conntrack_proto.cpp), the
// generic trackers and UDP's (nf_conntrack_proto_udp.cpp).
#pragma once
#include <net/netfilter/nf_conntrack.h>

#define AF_MAX_CT 37 // layer-3 slots: families 0 to 36

extern "C" {
struct seq_file;
struct module;
struct sysctl_table;
struct sysctl_table_header;
struct sysctl_path_entry;

struct nf_conntrack_l3proto {
	u16 l3proto;
	const char *name;
	bool (*pkt_to_tuple)(const struct skbuff *skb, unsigned int nhoff, struct nf_conntrack_tuple *tuple);
	bool (*invert_tuple)(struct nf_conntrack_tuple *inverse, const struct nf_conntrack_tuple *orig);
	int (*print_tuple)(struct seq_file *s, const struct nf_conntrack_tuple *tuple);
	// VERDICT_ACCEPT to track, with the data offset and protocol.
	int (*get_l4proto)(const struct skbuff *skb, unsigned int nhoff, unsigned int *dataoff, u8 *protonum);
	// Serialisation, for a message interface this system does not have.
	int (*tuple_to_nlattr)(struct skbuff *skb, const struct nf_conntrack_tuple *t);
	int (*nlattr_tuple_size)(void);
	int (*nlattr_to_tuple)(const void *tb[], struct nf_conntrack_tuple *t);
	const void *nla_policy;
	int nla_size;
	struct sysctl_table_header *ctl_table_header;
	const struct sysctl_path_entry *ctl_table_path;
	struct sysctl_table *ctl_table;
	struct module *me;
};

struct nf_conntrack_l4proto {
	u16 l3proto;
	u8 l4proto;
	bool (*pkt_to_tuple)(const struct skbuff *skb, unsigned int dataoff, struct nf_conntrack_tuple *tuple);
	bool (*invert_tuple)(struct nf_conntrack_tuple *inverse, const struct nf_conntrack_tuple *orig);
	// A verdict; a negative one asks the core to count the packet invalid.
	int (*packet)(struct nf_conn *ct, const struct skbuff *skb, unsigned int dataoff, enum ip_conntrack_info ctinfo,
		      u8 pf, unsigned int hooknum);
	bool (*new_)(struct nf_conn *ct, const struct skbuff *skb, unsigned int dataoff);
	void (*destroy)(struct nf_conn *ct);
	int (*error)(struct net_namespace *net, struct skbuff *skb, unsigned int dataoff, enum ip_conntrack_info *ctinfo,
		     u8 pf, unsigned int hooknum);
	int (*print_tuple)(struct seq_file *s, const struct nf_conntrack_tuple *tuple);
	int (*print_conntrack)(struct seq_file *s, const struct nf_conn *ct);
	// Serialisation slots: only the registration checks look at them.
	int (*to_nlattr)(struct skbuff *skb, void *nla, struct nf_conn *ct);
	int (*from_nlattr)(const void *tb[], struct nf_conn *ct);
	int (*nlattr_size)(void);
	int (*tuple_to_nlattr)(struct skbuff *skb, const struct nf_conntrack_tuple *t);
	int (*nlattr_tuple_size)(void);
	int (*nlattr_to_tuple)(const void *tb[], struct nf_conntrack_tuple *t);
	const void *nla_policy;
	int nla_size;
	struct sysctl_table_header **ctl_table_header; // shared between families
	struct sysctl_table *ctl_table;
	unsigned int *ctl_table_users;
	const char *name;
	struct module *me;
};

extern struct nf_conntrack_l3proto *nf_ct_l3protos[AF_MAX_CT];
extern struct nf_conntrack_l3proto nf_conntrack_l3proto_generic;
extern struct nf_conntrack_l4proto nf_ct_generic_tracker;
extern struct nf_conntrack_l4proto nf_conntrack_l4proto_udp4;
extern struct nf_conntrack_l4proto nf_conntrack_l4proto_udp6;
extern struct nf_conntrack_l4proto nf_conntrack_l4proto_tcp4; // the TCP tracker's
extern struct nf_conntrack_l4proto nf_conntrack_l4proto_tcp6;
extern unsigned int nf_conntrack_generic_timeout;
extern unsigned int nf_conntrack_udp_timeout;
extern unsigned int nf_conntrack_udp_timeout_stream;

int nf_conntrack_l3proto_register(struct nf_conntrack_l3proto *proto);
void nf_conntrack_l3proto_unregister(struct nf_conntrack_l3proto *proto);
int nf_conntrack_l4proto_register(struct nf_conntrack_l4proto *proto);
void nf_conntrack_l4proto_unregister(struct nf_conntrack_l4proto *proto);
struct nf_conntrack_l4proto *__nf_ct_l4proto_find(u16 l3proto, u8 l4proto);
struct nf_conntrack_l3proto *nf_ct_l3proto_find_get(u16 l3proto);
void nf_ct_l3proto_put(struct nf_conntrack_l3proto *p);
void nf_ct_l3proto_module_put(u16 l3proto);
int nf_ct_l3proto_try_module_get(u16 l3proto);
int print_tuple(struct seq_file *s, const struct nf_conntrack_tuple *tuple,
		const struct nf_conntrack_l3proto *l3proto, const struct nf_conntrack_l4proto *l4proto);
int nf_conntrack_proto_start(void);
void nf_conntrack_proto_fini(void);
// The port tuple TCP and UDP share: the first two words of the header.
bool nf_ct_ports_to_tuple(const struct skbuff *skb, unsigned int dataoff, struct nf_conntrack_tuple *tuple);
bool nf_ct_ports_invert(struct nf_conntrack_tuple *inverse, const struct nf_conntrack_tuple *orig);
int nf_ct_ports_print(struct seq_file *s, const struct nf_conntrack_tuple *tuple);
// Logs text for an invalid packet of protocol through family pf's logger
// when net's "nf_conntrack_log_invalid" names the protocol or is 255
// (rate limited).
void nf_ct_log_invalid(struct net_namespace *net, u8 protonum, u8 pf, const struct skbuff *skb, const char *text);
}

static inline struct nf_conntrack_l3proto *__nf_ct_l3proto_find(u16 l3proto)
{
	if (l3proto >= AF_MAX_CT)
		return &nf_conntrack_l3proto_generic;
	return READ_ONCE(nf_ct_l3protos[l3proto]);
}
