// UDP tracking: the port tuple TCP shares, no state, a short timeout
// until traffic has gone both ways and a longer one for a stream.
#include <net/netfilter/nf_conntrack_l4proto.h>
#include <orvane/sysctl.h>
#include <orvane/string.h>
#include <orvane/seq_file.h>
#include <orvane/net.h>
#include <orvane/byteorder.h>
#include <orvane/abi/in.h>

// Reads UDP ports into connection tuples, checks each datagram's header and renews its
// connection's timeout. One set of functions serves both trackers, which udp_tracker fills in and
// which differ only in the family number. The two timeouts are shared by both and writable through
// the sysctl table, and udp_packet reads them afresh for each packet, so a new value reaches a
// connection with its next packet.
extern "C" unsigned int nf_conntrack_udp_timeout = 30 * HZ;
// Held in jiffies; proc_dointvec_jiffies converts to and from seconds at the sysctl file.
extern "C" unsigned int nf_conntrack_udp_timeout_stream = 180 * HZ;

extern "C" bool nf_ct_ports_to_tuple(const struct skbuff *skb, unsigned int dataoff, struct nf_conntrack_tuple *tuple)
{
	// The header may sit outside the linear part; 8 bytes or nothing.
	u8 buf[8];
	// Yields a pointer into the packet or to buf, so hdr must not outlive this function.
	const u8 *hdr = (const u8 *)skb_header_pointer(skb, dataoff, sizeof(buf), buf);
	if (!hdr)
		return false;
	// The ports stay in network byte order, and memcpy copes with a header at an odd address.
	memcpy(&tuple->src.u.all, &hdr[0], 2);
	memcpy(&tuple->dst.u.all, &hdr[2], 2);
	return true;
}

extern "C" bool nf_ct_ports_invert(struct nf_conntrack_tuple *inverse, const struct nf_conntrack_tuple *orig)
{
	// The two tuples must be distinct objects: in place, this line would overwrite the source port
	// before the next one reads it.
	inverse->src.u.all = orig->dst.u.all;
	inverse->dst.u.all = orig->src.u.all;
	return true;
}

extern "C" int nf_ct_ports_print(struct seq_file *s, const struct nf_conntrack_tuple *tuple)
{
	return seq_printf(s, "sport=%hu dport=%hu ", be16_to_cpu(tuple->src.u.all), be16_to_cpu(tuple->dst.u.all));
}

static int udp_packet(struct nf_conn *ct, const struct skbuff *skb, unsigned int, enum ip_conntrack_info ctinfo, u8,
		      unsigned int)
{
	// Direction plays no part: after a reply, packets either way get the stream timeout.
	if (ct->status & CT_SEEN_REPLY) {
		nf_ct_refresh_acct(ct, ctinfo, skb, nf_conntrack_udp_timeout_stream);
		nf_ct_set_status(ct, CT_ASSURED);
	} else {
		nf_ct_refresh_acct(ct, ctinfo, skb, nf_conntrack_udp_timeout);
	}
	return VERDICT_ACCEPT;
}

// UDP has no handshake, so any packet may open a connection.
static bool udp_new(struct nf_conn *, const struct skbuff *, unsigned int) { return true; }

static int udp_error(struct net_namespace *net, struct skbuff *skb, unsigned int dataoff, enum ip_conntrack_info *,
		     u8 pf, unsigned int hooknum)
{
	u8 buf[8];
	const u8 *hdr = (const u8 *)skb_header_pointer(skb, dataoff, sizeof(buf), buf);
	if (!hdr) {
		nf_ct_log_invalid(net, IPPROTO_UDP, pf, skb, "nf_ct_udp: short packet ");
		// The minus sign sets this result apart from the plain VERDICT_ACCEPT a good packet gets.
		return -VERDICT_ACCEPT;
	}
	// Cannot wrap: 8 bytes were just found at dataoff.
	unsigned int udplen = skb->len - dataoff;
	unsigned int len = get_unaligned_be16(&hdr[4]);
	// With 20 bytes present, a length field of 28 or 7 is refused, while 12 passes and leaves 8
	// trailing bytes.
	if (len > udplen || len < sizeof(buf)) {
		nf_ct_log_invalid(net, IPPROTO_UDP, pf, skb, "nf_ct_udp: truncated/malformed packet ");
		return -VERDICT_ACCEPT;
	}
	// A zero checksum field means the sender computed none.
	if (!hdr[6] && !hdr[7])
		return VERDICT_ACCEPT;
	// The order matters: pf is bounded before it indexes nf_afinfo, and the entry is tested before
	// its checksum is called. A family without an entry skips the check and is accepted.
	if (net->ct.sysctl_checksum && hooknum == NF_INET_PRE_ROUTING && pf < NF_MAX_FAMILIES && nf_afinfo[pf] &&
	    nf_afinfo[pf]->checksum(skb, hooknum, dataoff, IPPROTO_UDP)) {
		nf_ct_log_invalid(net, IPPROTO_UDP, pf, skb, "nf_ct_udp: bad UDP checksum ");
		return -VERDICT_ACCEPT;
	}
	return VERDICT_ACCEPT;
}

static struct sysctl_table udp_sysctl_table[] = {
	{0, "nf_conntrack_udp_timeout", &nf_conntrack_udp_timeout, sizeof(unsigned int), 0644, nullptr, nullptr,
	 proc_dointvec_jiffies, nullptr, nullptr, nullptr},
	{0, "nf_conntrack_udp_timeout_stream", &nf_conntrack_udp_timeout_stream, sizeof(unsigned int), 0644, nullptr,
	 nullptr, proc_dointvec_jiffies, nullptr, nullptr, nullptr},
	{},
};
// Both families' trackers share the table, so it appears once.
static struct sysctl_table_header *udp_sysctl_header;
static unsigned int udp_sysctl_users;

// One family's tracker; both share the functions and the table.
static constexpr struct nf_conntrack_l4proto udp_tracker(u16 family)
{
	// Members not named stay null, among them print_conntrack, which ct_print tests before
	// calling.
	return {
		.l3proto = family,
		.l4proto = IPPROTO_UDP,
		.pkt_to_tuple = nf_ct_ports_to_tuple,
		.invert_tuple = nf_ct_ports_invert,
		.packet = udp_packet,
		.new_ = udp_new,
		.error = udp_error,
		.print_tuple = nf_ct_ports_print,
		.ctl_table_header = &udp_sysctl_header,
		.ctl_table = udp_sysctl_table,
		.ctl_table_users = &udp_sysctl_users,
		.name = "udp",
	};
}

struct nf_conntrack_l4proto nf_conntrack_l4proto_udp4 = udp_tracker(2);
struct nf_conntrack_l4proto nf_conntrack_l4proto_udp6 = udp_tracker(10);
