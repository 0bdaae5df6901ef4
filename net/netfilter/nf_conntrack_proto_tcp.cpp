// TCP tracking: a state table over the handshake and the teardown, and a
// check of every segment against the windows each side has announced, so
// that segments which do not belong to the connection are marked invalid.
#include <net/netfilter/nf_conntrack_l4proto.h>
#include <net/netfilter/nf_conntrack_tcp.h>
#include <net/tcp.h>
#include <orvane/sysctl.h>
#include <orvane/string.h>
#include <orvane/seq_file.h>
#include <orvane/vsprintf.h>
#include <orvane/byteorder.h>
#include <orvane/abi/in.h>

extern "C" {
unsigned int nf_ct_tcp_timeouts[TCP_CONNTRACK_MAX] = {
	0,           120 * HZ, 60 * HZ, 432000 * HZ, 120 * HZ, // NONE .. FIN_WAIT
	60 * HZ,     30 * HZ,  120 * HZ, 10 * HZ,    120 * HZ, // CLOSE_WAIT .. SYN_SENT2
};
unsigned int nf_ct_tcp_timeout_max_retrans = 300 * HZ;
unsigned int nf_ct_tcp_timeout_unacknowledged = 300 * HZ;
int nf_ct_tcp_loose = 1;
int nf_ct_tcp_be_liberal = 0;
int nf_ct_tcp_max_retrans = 3;
}

namespace {

const char *const tcp_state_names[TCP_CONNTRACK_MAX] = {
	"NONE",	      "SYN_SENT", "SYN_RECV", "ESTABLISHED", "FIN_WAIT",
	"CLOSE_WAIT", "LAST_ACK", "TIME_WAIT", "CLOSE",	      "SYN_SENT2",
};

constexpr u8 TH_FIN = 0x01, TH_SYN = 0x02, TH_RST = 0x04, TH_ACK = 0x10, TH_URG = 0x20;

// Segment index into the table, by flag precedence.
enum { SEG_SYN, SEG_SYNACK, SEG_FIN, SEG_ACK, SEG_RST, SEG_NONE, SEG_MAX };

constexpr u8 sSS = TCP_CONNTRACK_SYN_SENT, sSR = TCP_CONNTRACK_SYN_RECV,
	     sES = TCP_CONNTRACK_ESTABLISHED, sFW = TCP_CONNTRACK_FIN_WAIT, sCW = TCP_CONNTRACK_CLOSE_WAIT,
	     sLA = TCP_CONNTRACK_LAST_ACK, sTW = TCP_CONNTRACK_TIME_WAIT, sCL = TCP_CONNTRACK_CLOSE,
	     sS2 = TCP_CONNTRACK_SYN_SENT2, sIV = TCP_CONNTRACK_INVALID, sIG = TCP_CONNTRACK_IGNORE;

// New state by direction, segment index and old state.
const u8 tcp_conntracks[2][SEG_MAX][TCP_CONNTRACK_MAX] = {
	{
		//          sNO  sSS  sSR  sES  sFW  sCW  sLA  sTW  sCL  sS2
		/* syn */ {sSS, sSS, sIG, sIG, sIG, sIG, sIG, sSS, sSS, sS2},
		/* s+a */ {sIV, sIV, sIG, sIG, sIG, sIG, sIG, sIG, sIG, sSR},
		/* fin */ {sIV, sIV, sFW, sFW, sLA, sLA, sLA, sTW, sCL, sIV},
		/* ack */ {sES, sIV, sES, sES, sCW, sCW, sTW, sTW, sCL, sIV},
		/* rst */ {sIV, sCL, sCL, sCL, sCL, sCL, sCL, sCL, sCL, sCL},
		/* none */ {sIV, sIV, sIV, sIV, sIV, sIV, sIV, sIV, sIV, sIV},
	},
	{
		/* syn */ {sIV, sS2, sIV, sIV, sIV, sIV, sIV, sIV, sIV, sS2},
		/* s+a */ {sIV, sSR, sSR, sIG, sIG, sIG, sIG, sIG, sIG, sSR},
		/* fin */ {sIV, sIV, sFW, sFW, sLA, sLA, sLA, sTW, sCL, sIV},
		/* ack */ {sIV, sIG, sSR, sES, sCW, sCW, sTW, sTW, sCL, sIG},
		/* rst */ {sIV, sCL, sCL, sCL, sCL, sCL, sCL, sCL, sCL, sCL},
		/* none */ {sIV, sIV, sIV, sIV, sIV, sIV, sIV, sIV, sIV, sIV},
	},
};

// The flag combinations a segment may carry (ECE, CWR and PSH aside).
constexpr u8 TCP_FLAG_MASK = TH_URG | TH_ACK | TH_RST | TH_SYN | TH_FIN;
constexpr bool valid_flags(u8 f)
{
	switch (f) {
	case TH_SYN:
	case TH_SYN | TH_URG:
	case TH_SYN | TH_ACK:
	case TH_RST:
	case TH_RST | TH_ACK:
	case TH_FIN | TH_ACK:
	case TH_FIN | TH_ACK | TH_URG:
	case TH_ACK:
	case TH_ACK | TH_URG:
		return true;
	default:
		return false;
	}
}

// The parts of a segment the tracker looks at.
struct tcp_seg {
	u32 seq, ack;
	u16 win;
	u8 flags;
	unsigned int optlen;
	u8 opts[40];
	u32 len; // payload, plus one each for SYN and FIN
};

// The header may sit outside the linear part; false when it is not whole.
bool read_segment(const struct skbuff *skb, unsigned int dataoff, struct tcp_seg *seg)
{
	u8 buf[20];
	const u8 *hdr = (const u8 *)skb_header_pointer(skb, dataoff, sizeof(buf), buf);
	if (!hdr)
		return false;
	unsigned int doff = (hdr[12] >> 4) * 4;
	if (doff < sizeof(buf) || doff > skb->len - dataoff)
		return false;
	seg->optlen = doff - sizeof(buf);
	if (seg->optlen && skb_copy_bits(skb, dataoff + sizeof(buf), seg->opts, seg->optlen) < 0)
		return false;
	seg->seq = get_unaligned_be32(&hdr[4]);
	seg->ack = get_unaligned_be32(&hdr[8]);
	seg->flags = hdr[13];
	seg->win = get_unaligned_be16(&hdr[14]);
	seg->len = skb->len - dataoff - doff + !!(seg->flags & TH_SYN) + !!(seg->flags & TH_FIN);
	return true;
}

unsigned int seg_index(u8 flags)
{
	if (flags & TH_RST)
		return SEG_RST;
	if (flags & TH_SYN)
		return flags & TH_ACK ? SEG_SYNACK : SEG_SYN;
	if (flags & TH_FIN)
		return SEG_FIN;
	if (flags & TH_ACK)
		return SEG_ACK;
	return SEG_NONE;
}

// Steps through the option area: the option at *at, its kind and length;
// false at the end, at a bad length or at an option that does not fit.
bool next_option(const struct tcp_seg &seg, unsigned int *at, u8 *kind, u8 *len)
{
	while (*at < seg.optlen) {
		*kind = seg.opts[*at];
		if (*kind == 0)
			return false;
		if (*kind == 1) {
			++*at;
			continue;
		}
		if (*at + 1 >= seg.optlen)
			return false;
		*len = seg.opts[*at + 1];
		return *len >= 2 && *len <= seg.optlen - *at;
	}
	return false;
}

constexpr u8 OPT_WINDOW = 3, OPT_SACK_PERM = 4, OPT_SACK = 5;

// A side's window scale and SACK permission, from its SYN.
void parse_options(const struct tcp_seg &seg, struct ip_ct_tcp_state *state)
{
	state->td_scale = state->flags = 0;
	u8 kind, len;
	for (unsigned int at = 0; next_option(seg, &at, &kind, &len); at += len) {
		if (kind == OPT_SACK_PERM && len == 2) {
			state->flags |= CT_TCP_FLAG_SACK_PERM;
		} else if (kind == OPT_WINDOW && len == 3) {
			state->td_scale = seg.opts[at + 2] > 14 ? 14 : seg.opts[at + 2];
			state->flags |= CT_TCP_FLAG_WINDOW_SCALE;
		}
	}
}

// Raises *sack to the highest right edge of the segment's SACK blocks.
void scan_sack(const struct tcp_seg &seg, u32 *sack)
{
	// Two no-ops and a timestamp: the usual layout, and no blocks.
	if (seg.optlen == 12 && get_unaligned_be32(seg.opts) == 0x0101080a)
		return;
	u8 kind, len;
	for (unsigned int at = 0; next_option(seg, &at, &kind, &len); at += len) {
		if (kind != OPT_SACK || len < 10 || (len - 2) % 8)
			continue;
		for (unsigned int b = at + 2; b < at + len; b += 8) {
			u32 right = get_unaligned_be32(&seg.opts[b + 4]);
			if (after(right, *sack))
				*sack = right;
		}
		return;
	}
}

// Whether the segment lies in the windows; updates them when it does. On
// a refusal *why says which bound failed (logged after the lock goes).
bool tcp_in_window(const struct nf_conn *ct, struct ip_ct_tcp *state, int dir, unsigned int index,
		   const struct tcp_seg &seg, u8 pf, const char **why)
{
	struct ip_ct_tcp_state *sender = &state->seen[dir], *receiver = &state->seen[!dir];
	u32 seq = seg.seq, ack = seg.ack, sack = seg.ack, end = seg.seq + seg.len;
	u32 win = seg.win;
	bool syn = seg.flags & TH_SYN, has_ack = seg.flags & TH_ACK, rst = seg.flags & TH_RST;
	*why = nullptr;

	if (receiver->flags & CT_TCP_FLAG_SACK_PERM)
		scan_sack(seg, &sack);
	// Sequence numbers NAT moved: the acknowledgement refers to the
	// receiver's unmoved stream.
	s16 (*nat_offset)(const struct nf_conn *, int, u32) = READ_ONCE(nf_ct_nat_offset);
	if (pf == NFPROTO_IPV4 && nat_offset) {
		s16 off = nat_offset(ct, !dir, ack - 1);
		ack -= off;
		sack -= off;
	}

	if (sender->td_maxwin == 0) {
		if (syn) {
			// A SYN-ACK, or the reply side's SYN in a simultaneous open.
			sender->td_end = sender->td_maxend = end;
			sender->td_maxwin = win ? win : 1;
			parse_options(seg, sender);
			if (!(sender->flags & receiver->flags & CT_TCP_FLAG_WINDOW_SCALE))
				sender->td_scale = receiver->td_scale = 0;
			if (!has_ack)
				return true;
		} else {
			// Picked up in the middle.
			sender->td_end = end;
			sender->td_maxwin = win ? win : 1;
			sender->td_maxend = end + sender->td_maxwin;
		}
	} else if (((state->state == TCP_CONNTRACK_SYN_SENT && dir == IP_CT_DIR_ORIGINAL) ||
		    (state->state == TCP_CONNTRACK_SYN_RECV && dir == IP_CT_DIR_REPLY)) &&
		   after(end, sender->td_end)) {
		// A new SYN reusing the connection.
		sender->td_end = sender->td_maxend = end;
		sender->td_maxwin = win ? win : 1;
		parse_options(seg, sender);
	}

	if (!has_ack || (rst && ack == 0))
		ack = sack = receiver->td_end; // nothing acknowledged (or a broken stack's RST)
	if (seq == end && (!rst || (seq == 0 && state->state == TCP_CONNTRACK_SYN_SENT)))
		seq = end = sender->td_end; // no payload

	u32 floor = sender->td_maxwin > 66000 ? sender->td_maxwin : 66000;
	bool seq_upper = before(seq, sender->td_maxend + 1);
	bool seq_lower = after(end, sender->td_end - receiver->td_maxwin - 1);
	bool ack_upper = before(sack, receiver->td_end + 1);
	bool ack_lower = after(sack, receiver->td_end - floor - 1);

	if (seq_upper && seq_lower && ack_upper && ack_lower) {
		if (!syn)
			win <<= sender->td_scale;
		u32 swin = win + (sack - ack);
		if (sender->td_maxwin < swin)
			sender->td_maxwin = swin;
		if (after(end, sender->td_end)) {
			sender->td_end = end;
			sender->flags |= CT_TCP_FLAG_DATA_UNACKNOWLEDGED;
		}
		if (has_ack) {
			if (!(sender->flags & CT_TCP_FLAG_MAXACK_SET)) {
				sender->td_maxack = ack;
				sender->flags |= CT_TCP_FLAG_MAXACK_SET;
			} else if (after(ack, sender->td_maxack)) {
				sender->td_maxack = ack;
			}
		}
		if (after(end, sender->td_maxend))
			receiver->td_maxwin += end - sender->td_maxend;
		if (after(sack + win, receiver->td_maxend - 1)) {
			receiver->td_maxend = sack + win;
			if (win == 0)
				receiver->td_maxend++;
		}
		if (ack == receiver->td_end)
			receiver->flags &= ~CT_TCP_FLAG_DATA_UNACKNOWLEDGED;
		// The same ACK again from the same side counts a retransmission.
		if (index == SEG_ACK) {
			if (state->last_dir == dir && state->last_seq == seq && state->last_ack == ack &&
			    state->last_end == end && state->last_win == seg.win) {
				if (state->retrans < 255)
					state->retrans++;
			} else {
				state->last_dir = (u8)dir;
				state->last_seq = seq;
				state->last_ack = ack;
				state->last_end = end;
				state->last_win = seg.win;
				state->retrans = 0;
			}
		}
		return true;
	}

	if ((sender->flags & CT_TCP_FLAG_BE_LIBERAL) || nf_ct_tcp_be_liberal)
		return true;
	*why = !seq_upper   ? "SEQ is over the upper bound (over the window of the receiver)"
	       : !seq_lower ? "SEQ is under the lower bound (already ACKed data retransmitted)"
	       : !ack_upper ? "ACK is over the upper bound (ACKed data not seen yet)"
	       : !ack_lower ? "ACK is under the lower bound (possible overly delayed ACK)"
			    : "BUG";
	return false;
}

int tcp_error(struct net_namespace *net, struct skbuff *skb, unsigned int dataoff, enum ip_conntrack_info *, u8 pf,
	      unsigned int hooknum)
{
	u8 buf[20];
	const u8 *hdr = (const u8 *)skb_header_pointer(skb, dataoff, sizeof(buf), buf);
	if (!hdr) {
		nf_ct_log_invalid(net, IPPROTO_TCP, pf, skb, "nf_ct_tcp: short packet ");
		return -VERDICT_ACCEPT;
	}
	unsigned int doff = (hdr[12] >> 4) * 4;
	if (doff < sizeof(buf) || doff > skb->len - dataoff) {
		nf_ct_log_invalid(net, IPPROTO_TCP, pf, skb, "nf_ct_tcp: truncated/malformed packet ");
		return -VERDICT_ACCEPT;
	}
	// Locally generated packets are not checked.
	if (net->ct.sysctl_checksum && hooknum == NF_INET_PRE_ROUTING && pf < NF_MAX_FAMILIES && nf_afinfo[pf] &&
	    nf_afinfo[pf]->checksum(skb, hooknum, dataoff, IPPROTO_TCP)) {
		nf_ct_log_invalid(net, IPPROTO_TCP, pf, skb, "nf_ct_tcp: bad TCP checksum ");
		return -VERDICT_ACCEPT;
	}
	if (!valid_flags(hdr[13] & TCP_FLAG_MASK)) {
		nf_ct_log_invalid(net, IPPROTO_TCP, pf, skb, "nf_ct_tcp: invalid TCP flag combination ");
		return -VERDICT_ACCEPT;
	}
	return VERDICT_ACCEPT;
}

bool tcp_new(struct nf_conn *ct, const struct skbuff *skb, unsigned int dataoff)
{
	struct tcp_seg seg;
	if (!read_segment(skb, dataoff, &seg))
		return false;
	u8 new_state = tcp_conntracks[IP_CT_DIR_ORIGINAL][seg_index(seg.flags)][TCP_CONNTRACK_NONE];
	if (new_state >= TCP_CONNTRACK_MAX)
		return false;
	struct ip_ct_tcp *tcp = &ct->proto.tcp;
	struct ip_ct_tcp_state *orig = &tcp->seen[0], *reply = &tcp->seen[1];
	orig->td_end = seg.seq + seg.len;
	orig->td_maxwin = seg.win ? seg.win : 1;
	if (new_state == TCP_CONNTRACK_SYN_SENT) {
		orig->td_maxend = orig->td_end;
		parse_options(seg, orig);
		reply->flags = 0;
	} else {
		if (!nf_ct_tcp_loose)
			return false;
		// Picked up in the middle: the windows are unknown, so relax them.
		orig->td_maxend = orig->td_end + orig->td_maxwin;
		orig->td_scale = 0;
		orig->flags = reply->flags = CT_TCP_FLAG_SACK_PERM | CT_TCP_FLAG_BE_LIBERAL;
	}
	reply->td_end = reply->td_maxend = reply->td_maxwin = 0;
	reply->td_scale = 0;
	tcp->state = TCP_CONNTRACK_NONE;
	tcp->last_index = SEG_NONE;
	return true;
}

int tcp_packet(struct nf_conn *ct, const struct skbuff *skb, unsigned int dataoff, enum ip_conntrack_info ctinfo,
	       u8 pf, unsigned int)
{
	struct net_namespace *net = nf_ct_net(ct);
	struct tcp_seg seg;
	if (!read_segment(skb, dataoff, &seg))
		return -VERDICT_ACCEPT;
	int dir = CTINFO2DIR(ctinfo);
	unsigned int index = seg_index(seg.flags);
	const char *why;

	spin_lock_bh(&ct->lock);
	struct ip_ct_tcp *tcp = &ct->proto.tcp;
	u8 old_state = tcp->state;
	u8 new_state = tcp_conntracks[dir][index][old_state];
	switch (new_state) {
	case TCP_CONNTRACK_SYN_SENT:
		if (old_state < TCP_CONNTRACK_TIME_WAIT)
			break;
		// A SYN on a closed or closing connection: reopened when one side
		// began the close or this side reset it; the hooks then run again
		// and create a fresh connection.
		if (((tcp->seen[0].flags | tcp->seen[1].flags) & CT_TCP_FLAG_CLOSE_INIT) ||
		    (tcp->last_dir == dir && tcp->last_index == SEG_RST)) {
			spin_unlock_bh(&ct->lock);
			if (nf_ct_kill(ct))
				return -VERDICT_REPEAT;
			return VERDICT_DROP;
		}
		[[fallthrough]];
	case TCP_CONNTRACK_IGNORE:
		// A SYN-ACK answering a SYN we ignored: both ends are out of our
		// step. Drop it and let the client's retransmitted SYN start clean.
		if (index == SEG_SYNACK && tcp->last_index == SEG_SYN && tcp->last_dir != dir &&
		    seg.ack == tcp->last_end) {
			spin_unlock_bh(&ct->lock);
			nf_ct_log_invalid(net, IPPROTO_TCP, pf, skb, "nf_ct_tcp: killing out of sync session ");
			nf_ct_kill(ct);
			return VERDICT_DROP;
		}
		tcp->last_index = (u8)index;
		tcp->last_dir = (u8)dir;
		tcp->last_seq = seg.seq;
		tcp->last_end = seg.seq + seg.len;
		spin_unlock_bh(&ct->lock);
		nf_ct_log_invalid(net, IPPROTO_TCP, pf, skb, "nf_ct_tcp: invalid packet ignored ");
		return VERDICT_ACCEPT;
	case TCP_CONNTRACK_INVALID:
		spin_unlock_bh(&ct->lock);
		nf_ct_log_invalid(net, IPPROTO_TCP, pf, skb, "nf_ct_tcp: invalid state ");
		return -VERDICT_ACCEPT;
	case TCP_CONNTRACK_CLOSE:
		if (index != SEG_RST)
			break;
		if ((tcp->seen[!dir].flags & CT_TCP_FLAG_MAXACK_SET) && before(seg.seq, tcp->seen[!dir].td_maxack)) {
			spin_unlock_bh(&ct->lock);
			nf_ct_log_invalid(net, IPPROTO_TCP, pf, skb, "nf_ct_tcp: invalid RST ");
			return -VERDICT_ACCEPT;
		}
		// A RST answering a SYN or ACK let through as ignored lies
		// outside the windows we know.
		if ((((ct->status & CT_SEEN_REPLY) && tcp->last_index == SEG_SYN) ||
		     (!(ct->status & CT_ASSURED) && tcp->last_index == SEG_ACK)) &&
		    seg.ack == tcp->last_end)
			goto in_window;
		break;
	default:
		break;
	}

	if (!tcp_in_window(ct, tcp, dir, index, seg, pf, &why)) {
		spin_unlock_bh(&ct->lock);
		char text[128];
		snprintf(text, sizeof(text), "nf_ct_tcp: %s ", why);
		nf_ct_log_invalid(net, IPPROTO_TCP, pf, skb, text);
		return -VERDICT_ACCEPT;
	}
in_window:
	tcp->last_index = (u8)index;
	tcp->last_dir = (u8)dir;
	tcp->state = new_state;
	if (old_state != new_state && new_state == TCP_CONNTRACK_FIN_WAIT)
		tcp->seen[dir].flags |= CT_TCP_FLAG_CLOSE_INIT;

	unsigned int timeout = nf_ct_tcp_timeouts[new_state];
	if ((int)tcp->retrans >= nf_ct_tcp_max_retrans && timeout > nf_ct_tcp_timeout_max_retrans)
		timeout = nf_ct_tcp_timeout_max_retrans;
	else if (((tcp->seen[0].flags | tcp->seen[1].flags) & CT_TCP_FLAG_DATA_UNACKNOWLEDGED) &&
		 timeout > nf_ct_tcp_timeout_unacknowledged)
		timeout = nf_ct_tcp_timeout_unacknowledged;
	spin_unlock_bh(&ct->lock);

	if (!(ct->status & CT_SEEN_REPLY)) {
		// Reset before any reply: nothing is left to track.
		if (seg.flags & TH_RST) {
			__nf_ct_kill_acct(ct, ctinfo, skb, 1);
			return VERDICT_ACCEPT;
		}
	} else if (!(ct->status & CT_ASSURED) &&
		   (old_state == TCP_CONNTRACK_SYN_RECV || old_state == TCP_CONNTRACK_ESTABLISHED) &&
		   new_state == TCP_CONNTRACK_ESTABLISHED) {
		nf_ct_set_status(ct, CT_ASSURED);
	}
	nf_ct_refresh_acct(ct, ctinfo, skb, timeout);
	return VERDICT_ACCEPT;
}

int tcp_print_conntrack(struct seq_file *s, const struct nf_conn *ct)
{
	struct nf_conn *c = const_cast<struct nf_conn *>(ct);
	spin_lock_bh(&c->lock);
	u8 state = c->proto.tcp.state;
	spin_unlock_bh(&c->lock);
	return seq_printf(s, "%s ", state < TCP_CONNTRACK_MAX ? tcp_state_names[state] : "?");
}

#define TCP_TIMEOUT_ENTRY(name, var)                                                                       \
	{0, name, &(var), sizeof(unsigned int), 0644, nullptr, nullptr, proc_dointvec_jiffies, nullptr, nullptr, \
	 nullptr}
#define TCP_INT_ENTRY(name, var) \
	{0, name, &(var), sizeof(int), 0644, nullptr, nullptr, proc_dointvec, nullptr, nullptr, nullptr}

struct sysctl_table tcp_sysctl_table[] = {
	TCP_TIMEOUT_ENTRY("nf_conntrack_tcp_timeout_syn_sent", nf_ct_tcp_timeouts[TCP_CONNTRACK_SYN_SENT]),
	TCP_TIMEOUT_ENTRY("nf_conntrack_tcp_timeout_syn_recv", nf_ct_tcp_timeouts[TCP_CONNTRACK_SYN_RECV]),
	TCP_TIMEOUT_ENTRY("nf_conntrack_tcp_timeout_established", nf_ct_tcp_timeouts[TCP_CONNTRACK_ESTABLISHED]),
	TCP_TIMEOUT_ENTRY("nf_conntrack_tcp_timeout_fin_wait", nf_ct_tcp_timeouts[TCP_CONNTRACK_FIN_WAIT]),
	TCP_TIMEOUT_ENTRY("nf_conntrack_tcp_timeout_close_wait", nf_ct_tcp_timeouts[TCP_CONNTRACK_CLOSE_WAIT]),
	TCP_TIMEOUT_ENTRY("nf_conntrack_tcp_timeout_last_ack", nf_ct_tcp_timeouts[TCP_CONNTRACK_LAST_ACK]),
	TCP_TIMEOUT_ENTRY("nf_conntrack_tcp_timeout_time_wait", nf_ct_tcp_timeouts[TCP_CONNTRACK_TIME_WAIT]),
	TCP_TIMEOUT_ENTRY("nf_conntrack_tcp_timeout_close", nf_ct_tcp_timeouts[TCP_CONNTRACK_CLOSE]),
	TCP_TIMEOUT_ENTRY("nf_conntrack_tcp_timeout_max_retrans", nf_ct_tcp_timeout_max_retrans),
	TCP_TIMEOUT_ENTRY("nf_conntrack_tcp_timeout_unacknowledged", nf_ct_tcp_timeout_unacknowledged),
	TCP_INT_ENTRY("nf_conntrack_tcp_loose", nf_ct_tcp_loose),
	TCP_INT_ENTRY("nf_conntrack_tcp_be_liberal", nf_ct_tcp_be_liberal),
	TCP_INT_ENTRY("nf_conntrack_tcp_max_retrans", nf_ct_tcp_max_retrans),
	{},
};
// Both families' trackers share the table, so it appears once.
struct sysctl_table_header *tcp_sysctl_header;
unsigned int tcp_sysctl_users;

// One family's tracker; both share the functions and the table.
constexpr struct nf_conntrack_l4proto tcp_tracker(u16 family)
{
	return {
		.l3proto = family,
		.l4proto = IPPROTO_TCP,
		.pkt_to_tuple = nf_ct_ports_to_tuple,
		.invert_tuple = nf_ct_ports_invert,
		.packet = tcp_packet,
		.new_ = tcp_new,
		.error = tcp_error,
		.print_tuple = nf_ct_ports_print,
		.print_conntrack = tcp_print_conntrack,
		.ctl_table_header = &tcp_sysctl_header,
		.ctl_table = tcp_sysctl_table,
		.ctl_table_users = &tcp_sysctl_users,
		.name = "tcp",
	};
}

} // namespace

struct nf_conntrack_l4proto nf_conntrack_l4proto_tcp4 = tcp_tracker(2);
struct nf_conntrack_l4proto nf_conntrack_l4proto_tcp6 = tcp_tracker(10);
