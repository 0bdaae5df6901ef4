// Stand-ins for siblings' symbols these tests link against.
#include <net/netfilter/nf_conntrack_l4proto.h>
#include <orvane/abi/in.h>

// TCP tracking's record: a tracker that opens on any segment.
static bool tcp_double_new(struct nf_conn *, const struct skbuff *, unsigned int) { return true; }
static int tcp_double_packet(struct nf_conn *, const struct skbuff *, unsigned int, enum ip_conntrack_info, u8,
			     unsigned int)
{
	return VERDICT_ACCEPT;
}
struct nf_conntrack_l4proto nf_conntrack_l4proto_tcp4 = {
	.l3proto = 2,
	.l4proto = IPPROTO_TCP,
	.pkt_to_tuple = nf_ct_ports_to_tuple,
	.invert_tuple = nf_ct_ports_invert,
	.packet = tcp_double_packet,
	.new_ = tcp_double_new,
	.print_tuple = nf_ct_ports_print,
	.name = "tcp",
};
