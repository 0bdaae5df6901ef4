// ICMP tracking: queries and their replies form a connection keyed by
// the identifier; error messages join the connection of the datagram they
// quote.
#include <net/netfilter/nf_conntrack_ipv4.h>
#include <orvane/netfilter.h>
#include <orvane/skbuff.h>
#include <orvane/seq_file.h>
#include <orvane/string.h>
#include <orvane/jiffies.h>
#include <net/net_namespace.h>
#include <orvane/sysctl.h>
#include <orvane/byteorder.h>
#include <orvane/abi/in.h>
#include <orvane/abi/icmp.h>
#include <net/ip.h>

// Supplies the callbacks by which the tracker follows ICMP. icmp_error sorts messages: malformed
// ones and the five error types end with a negated accept, and an error whose quoted datagram is
// tracked leaves with that connection attached to the packet. Other messages get a plain accept
// and are described by the tuple callbacks, with icmp_new deciding whether they may open a
// connection. icmp_packet restarts the timeout below, which the sysctl table of the IPv4 tracker
// also exposes.
unsigned int nf_ct_icmp_timeout = 30 * HZ;

// The reply type of a query type (each is the other's); -1: none.
static int icmp_reply_type(u8 type)
{
	switch (type) {
	case ICMP_ECHOREPLY:
		return ICMP_ECHO;
	case ICMP_ECHO:
		return ICMP_ECHOREPLY;
	case ICMP_TIMESTAMP:
		return ICMP_TIMESTAMPREPLY;
	case ICMP_TIMESTAMPREPLY:
		return ICMP_TIMESTAMP;
	case ICMP_INFO_REQUEST:
		return ICMP_INFO_REPLY;
	case ICMP_INFO_REPLY:
		return ICMP_INFO_REQUEST;
	case ICMP_ADDRESS:
		return ICMP_ADDRESSREPLY;
	case ICMP_ADDRESSREPLY:
		return ICMP_ADDRESS;
	default:
		return -1;
	}
}

static const u8 *icmp_header(const struct skbuff *skb, unsigned int dataoff, u8 buf[8])
{
	return (const u8 *)skb_header_pointer(skb, dataoff, 8, buf);
}

static bool icmp_pkt_to_tuple(const struct skbuff *skb, unsigned int dataoff, struct nf_conntrack_tuple *tuple)
{
	u8 buf[8];
	const u8 *hdr = icmp_header(skb, dataoff, buf);
	if (!hdr)
		return false;
	tuple->dst.u.icmp.type = hdr[0];
	tuple->dst.u.icmp.code = hdr[1];
	// The identifier is bytes 4 and 5 of the header and stays in network order; icmp_print_tuple
	// converts it for display.
	memcpy(&tuple->src.u.icmp.id, &hdr[4], 2);
	return true;
}

// Swaps the type and keeps identifier and code: an echo request (type 8) with id 7 becomes an echo
// reply (type 0) with id 7. A type without a partner cannot be inverted and yields false.
static bool icmp_invert_tuple(struct nf_conntrack_tuple *inverse, const struct nf_conntrack_tuple *orig)
{
	int reply = icmp_reply_type(orig->dst.u.icmp.type);
	if (reply < 0)
		return false;
	inverse->src.u.icmp.id = orig->src.u.icmp.id;
	inverse->dst.u.icmp.type = (u8)reply;
	inverse->dst.u.icmp.code = orig->dst.u.icmp.code;
	return true;
}

static int icmp_print_tuple(struct seq_file *s, const struct nf_conntrack_tuple *tuple)
{
	return seq_printf(s, "type=%u code=%u id=%u ", tuple->dst.u.icmp.type, tuple->dst.u.icmp.code,
			  be16_to_cpu(tuple->src.u.icmp.id));
}

static int icmp_packet(struct nf_conn *ct, const struct skbuff *skb, unsigned int, enum ip_conntrack_info ctinfo,
		       u8, unsigned int)
{
	// Each packet starts the full timeout again, so a steady ping keeps one connection alive.
	nf_ct_refresh_acct(ct, ctinfo, skb, nf_ct_icmp_timeout);
	return VERDICT_ACCEPT;
}

// Only queries open a connection; a lone reply does not.
static bool icmp_new(struct nf_conn *ct, const struct skbuff *, unsigned int)
{
	switch (ct->tuplehash[IP_CT_DIR_ORIGINAL].tuple.dst.u.icmp.type) {
	case ICMP_ECHO:
	case ICMP_TIMESTAMP:
	case ICMP_INFO_REQUEST:
	case ICMP_ADDRESS:
		return true;
	default:
		return false;
	}
}

// An error quoting a datagram: the quoted datagram's connection, seen
// from the other side, is the one it belongs to.
static int icmp_error_message(struct net_namespace *net, struct skbuff *skb, unsigned int dataoff)
{
	struct nf_conntrack_tuple orig, inner;
	// The quoted IP header follows the 8-byte ICMP header: with dataoff 20 it starts at 28.
	if (!nf_ct_get_tuplepr(skb, dataoff + 8, NFPROTO_IPV4, &orig))
		return -VERDICT_ACCEPT;
	const struct nf_conntrack_l4proto *l4 = __nf_ct_l4proto_find(NFPROTO_IPV4, orig.dst.protonum);
	if (!nf_ct_invert_tuple(&inner, &orig, &nf_conntrack_l3proto_ipv4, l4))
		return -VERDICT_ACCEPT;

	enum ip_conntrack_info ctinfo = CTINFO_RELATED;
	struct nf_conntrack_tuple_hash *h = nf_conntrack_find_get(net, &inner);
	if (h) {
		// If A sent to B and the error quotes that packet, the inverted tuple is B to A. That
		// matches the reply side, so the error counts as travelling with the replies.
		if (h->tuple.dst.dir == IP_CT_DIR_REPLY)
			ctinfo = CTINFO_RELATED_REPLY;
		// The reference taken by the lookup passes to the packet, which is why there is no put
		// here.
		skb->nfct = &nf_ct_tuplehash_to_ctrack(h)->ct_general;
		skb->nfctinfo = ctinfo;
	}
	return -VERDICT_ACCEPT;
}

static int icmp_error(struct net_namespace *net, struct skbuff *skb, unsigned int dataoff, enum ip_conntrack_info *,
		      u8, unsigned int hooknum)
{
	u8 buf[8];
	const u8 *hdr = icmp_header(skb, dataoff, buf);
	if (!hdr) {
		nf_ct_log_invalid(net, IPPROTO_ICMP, NFPROTO_IPV4, skb, "nf_ct_icmp: short packet ");
		return -VERDICT_ACCEPT;
	}
	// The checksum is verified only on arrival from the network, and only while the namespace's
	// sysctl asks for it.
	if (net->ct.sysctl_checksum && hooknum == NF_INET_PRE_ROUTING && nf_ip_checksum(skb, hooknum, dataoff, 0)) {
		nf_ct_log_invalid(net, IPPROTO_ICMP, NFPROTO_IPV4, skb, "nf_ct_icmp: bad HW ICMP checksum ");
		return -VERDICT_ACCEPT;
	}
	u8 type = hdr[0];
	if (type > NR_ICMP_TYPES) {
		nf_ct_log_invalid(net, IPPROTO_ICMP, NFPROTO_IPV4, skb, "nf_ct_icmp: invalid ICMP type ");
		return -VERDICT_ACCEPT;
	}
	switch (type) {
	case ICMP_DEST_UNREACH:
	case ICMP_SOURCE_QUENCH:
	case ICMP_REDIRECT:
	case ICMP_TIME_EXCEEDED:
	case ICMP_PARAMETERPROB:
		return icmp_error_message(net, skb, dataoff);
	default:
		return VERDICT_ACCEPT;
	}
}

struct nf_conntrack_l4proto nf_conntrack_l4proto_icmp = {
	.l3proto = NFPROTO_IPV4,
	.l4proto = IPPROTO_ICMP,
	.pkt_to_tuple = icmp_pkt_to_tuple,
	.invert_tuple = icmp_invert_tuple,
	.packet = icmp_packet,
	.new_ = icmp_new,
	.error = icmp_error,
	.print_tuple = icmp_print_tuple,
	.name = "icmp",
};
