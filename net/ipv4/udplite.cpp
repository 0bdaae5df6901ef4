// net/ipv4/udplite.cpp: UDP-Lite (protocol 136) over the UDP code: its
// table, protocol record, protocol-table and switch entries, and
// /proc/net/udplite.
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/abi/in.h>
#include <orvane/abi/socket.h>
#include <net/inet_common.h>
#include <net/net_namespace.h>
#include <net/protocol.h>
#include <net/sock.h>
#include <net/udp.h>
#include "udp_impl.h"

// Carries UDP-Lite as a thin layer over the shared UDP code, which is handed this table so that
// UDP-Lite sockets are looked up apart from UDP's. udplite4_register prepares the table before it
// registers anything that can reach it. From then on packets and ICMP errors come in through the
// protocol entry, socket calls through udplite_prot, and the /proc listing reads the same table.
struct udp_hash_table udplite_table;
EXPORT_SYMBOL(udplite_table);

namespace {

int udplite_rcv(struct skbuff *skb) { return udp_lib_rcv(skb, &udplite_table, IPPROTO_UDPLITE); }
void udplite_err(struct skbuff *skb, u32 info) { udp_lib_err(skb, info, &udplite_table); }

// Both protocols share their socket operations, so this mark is what sets a UDP-Lite socket apart.
// The assignment replaces the whole field, dropping any other bit.
int udplite_sk_init(struct sock *sk)
{
	udp_info(sk)->pcflag = UDPLITE_BIT;
	return 0;
}

constinit const struct inet_protocol_entry udplite_protocol = {
	.handler = udplite_rcv,
	.err_handler = udplite_err,
	.gso_send_check = nullptr,
	.gso_segment = nullptr,
	.gro_receive = nullptr,
	.gro_complete = nullptr,
	.flags = INET_PROTO_NOPOLICY | INET_PROTO_NETNS_OK,
};

} // namespace

extern "C" {

constinit struct proto udplite_prot = udp_proto_record("UDP-Lite", &udplite_table, udplite_sk_init);
EXPORT_SYMBOL(udplite_prot);

} // extern "C"

namespace {

struct inet_switch_entry udplite4_protosw = {
	.list = {},
	.type = SOCK_DGRAM,
	.protocol = IPPROTO_UDPLITE,
	.prot = &udplite_prot,
	.ops = &inet_dgram_ops,
	.capability = -1,
	.no_check = 0,
	.flags = INET_PROTOSW_PERMANENT,
};

struct udp_seq_afinfo udplite4_seq_afinfo = {.name = "udplite", .family = AF_INET, .table = &udplite_table};

int udplite4_proc_init_net(struct net_namespace *net) { return udp_proc_register(net, &udplite4_seq_afinfo); }
void udplite4_proc_exit_net(struct net_namespace *net) { udp_proc_unregister(net, &udplite4_seq_afinfo); }

constinit pernet_methods udplite4_net_ops = {
	.list = {},
	.init = udplite4_proc_init_net,
	.exit = udplite4_proc_exit_net,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

} // namespace

extern "C" void udplite4_register(void)
{
	udp_table_init(&udplite_table);
	if (proto_register(&udplite_prot, 1))
		goto out_register_err;
	// A failure here must undo proto_register, so it enters the labels one step earlier and falls
	// through to the shared message.
	if (inet_add_protocol(&udplite_protocol, IPPROTO_UDPLITE) < 0)
		goto out_unregister_proto;
	inet_register_protosw(&udplite4_protosw);
	// A failed /proc listing is only logged; the protocol stays registered and usable without it.
	if (register_pernet_subsys(&udplite4_net_ops))
		printk("<3>%s: Cannot register /proc!\n", "udplite4_register");
	return;

out_unregister_proto:
	proto_unregister(&udplite_prot);
out_register_err:
	printk("<2>%s: Cannot add UDP-Lite protocol.\n", "udplite4_register");
}
