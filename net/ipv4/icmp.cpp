// ICMP: the messages this host receives (echo, timestamp, the errors the
// transport protocols hear about) and the errors and replies it sends,
// through one control socket per namespace, paced per destination.
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/skbuff.h>
#include <orvane/netdevice.h>
#include <orvane/inetdevice.h>
#include <orvane/hardirq.h>
#include <orvane/spinlock.h>
#include <orvane/timekeeping.h>
#include <orvane/jiffies.h>
#include <orvane/net.h>
#include <orvane/abi/if_ether.h>
#include <orvane/abi/socket.h>
#include <asm/checksum.h>
#include <net/net_namespace.h>
#include <net/sock.h>
#include <net/inet_sock.h>
#include <net/ip.h>
#include <net/icmp.h>
#include <net/protocol.h>
#include <net/inet_common.h>
#include <net/route.h>
#include <net/ip_fib.h>
#include <net/raw.h>
#include <net/xfrm.h>
#include <net/dualstack.h>
#include <net/snmp.h>

extern "C" const struct icmp_err icmp_err_convert[16] = {
	{ENETUNREACH, 0},  // network unreachable
	{EHOSTUNREACH, 0}, // host unreachable
	{ENOPROTOOPT, 1},  // protocol unreachable
	{ECONNREFUSED, 1}, // port unreachable
	{EMSGSIZE, 0},     // fragmentation needed
	{EOPNOTSUPP, 0},   // source route failed
	{ENETUNREACH, 1},  // destination network unknown
	{EHOSTDOWN, 1},    // destination host unknown
	{ENONET, 1},       // source host isolated
	{ENETUNREACH, 1},  // network administratively prohibited
	{EHOSTUNREACH, 1}, // host administratively prohibited
	{ENETUNREACH, 0},  // network unreachable for TOS
	{EHOSTUNREACH, 0}, // host unreachable for TOS
	{EHOSTUNREACH, 1}, // communication administratively prohibited
	{EHOSTUNREACH, 1}, // host precedence violation
	{EHOSTUNREACH, 1}, // precedence cut-off
};
EXPORT_SYMBOL(icmp_err_convert);

namespace {

// An ICMP message being sent: its header, what it quotes, its options.
struct icmp_out_params {
	struct {
		icmphdr icmph;
		__be32 times[3]; // timestamp replies
	} data;
	skbuff *skb;  // the offending or requesting packet
	int offset;   // where the quoted data starts in it
	int data_len; // bytes quoted
	int head_len; // 8, or 20 for a timestamp reply
	struct {
		ip_option_set opt;
		unsigned char data[MAX_IPOPTLEN];
	} replyopts;
};

struct icmp_handler {
	void (*handler)(skbuff *skb);
	short error; // the type is an error message
};

icmphdr *icmp_hdr(const skbuff *skb) { return (icmphdr *)skb_transport_header(skb); }

bool icmp_is_error(int type);

// ---- rate limit --------------------------------------------------------

// Types above 18, "fragmentation needed" and loopback routes are never
// limited; the others when the mask names them.
bool icmp_limited(net_namespace *net, dst *dst, int type, int code)
{
	if (type > NR_ICMP_TYPES)
		return false;
	if (type == ICMP_DEST_UNREACH && code == ICMP_FRAG_NEEDED)
		return false;
	if (dst->dev && (dst->dev->flags & IFF_LOOPBACK))
		return false;
	if ((1 << type) & net->ipv4.sysctl_icmp_ratemask)
		return !xrlim_allow(dst, net->ipv4.sysctl_icmp_ratelimit);
	return false;
}

// ---- control socket ----------------------------------------------------

// The namespace's control socket, locked; null when an ICMP send is
// already under way (an output path re-entering ICMP).
sock *icmp_xmit_lock(net_namespace *net) NO_THREAD_SAFETY_ANALYSIS // a try-lock the caller pairs with icmp_xmit_unlock
{
	sock *sk = net->ipv4.icmp_sk;
	local_bh_disable();
	if (!spin_trylock(&sk->lock.slock)) {
		local_bh_enable();
		return nullptr;
	}
	return sk;
}

void icmp_xmit_unlock(sock *sk) NO_THREAD_SAFETY_ANALYSIS // pairs with the try-lock of icmp_xmit_lock
{
	spin_unlock(&sk->lock.slock);
	local_bh_enable();
}

// ---- emit --------------------------------------------------------------

int icmp_copy_payload(void *from, char *to, int offset, int len, int odd, skbuff *skb)
{
	icmp_out_params *p = (icmp_out_params *)from;
	__wsum csum = skb_copy_and_csum_bits(p->skb, p->offset + offset, (u8 *)to, len, 0);
	skb->csum = csum_block_add(skb->csum, csum, odd);
	return 0;
}

// sk is the namespace's control socket, locked by the caller.
void icmp_emit(sock *sk, icmp_out_params *p, ipcm_cookie *ipc, ip_dst **rt)
{
	if (ip_append_datagram(sk, icmp_copy_payload, p, p->data_len + p->head_len, p->head_len, ipc, rt,
			       MSG_DONTWAIT) < 0) {
		ip_flush_datagram(sk);
		return;
	}
	skbuff *skb = skb_peek(&sk->write_queue);
	if (!skb) {
		ip_flush_datagram(sk);
		return;
	}
	__wsum csum = 0;
	for (skbuff *s = skb; s != (skbuff *)&sk->write_queue; s = s->next)
		csum = csum_add(csum, s->csum);
	icmphdr *h = icmp_hdr(skb);
	memcpy(h, &p->data, p->head_len);
	csum = csum_partial(h, p->head_len, csum);
	h->checksum = csum_fold(csum);
	skb->ip_summed = CHECKSUM_NONE;
	ip_push_datagram(sk);
}

// ---- reply (echo, timestamp) -------------------------------------------

void icmp_send_reply(icmp_out_params *p, skbuff *skb)
{
	ip_dst *rt = skb_ip_dst(skb);
	net_namespace *net = dev_net(rt->dst.dev);
	if (ip_options_reply(&p->replyopts.opt, skb))
		return;
	sock *sk = icmp_xmit_lock(net);
	if (!sk)
		return;
	ipv4_sock *inet = inet_sk(sk);
	p->data.icmph.checksum = 0;
	inet->tos = ip_hdr(skb)->tos;
	// The requester is the final destination, also behind a source route.
	__be32 daddr = rt->rt_src;
	ipcm_cookie ipc = {.addr = rt->rt_src, .oif = 0, .opt = nullptr};
	if (p->replyopts.opt.optlen) {
		ipc.opt = &p->replyopts.opt;
		if (ipc.opt->srr)
			daddr = p->replyopts.opt.faddr;
	}
	flow_key fl = {};
	fl.nl.ip4.daddr = daddr;
	fl.nl.ip4.saddr = rt->rt_spec_dst;
	fl.nl.ip4.tos = (u8)IPTOS_TOS(ip_hdr(skb)->tos);
	fl.proto = IPPROTO_ICMP;
	ip_dst *out = nullptr;
	if (ip_route_output_key(net, &out, &fl) == 0) {
		if (!icmp_limited(net, &out->dst, p->data.icmph.type, p->data.icmph.code))
			icmp_emit(sk, p, &ipc, &out);
		ip_rt_put(out);
	}
	icmp_xmit_unlock(sk);
}

// ---- receive handlers --------------------------------------------------

void icmp_handle_other(skbuff *skb) { inet_dualstack_handler(IPPROTO_ICMP, skb); }

void icmp_handle_unreach(skbuff *skb)
{
	net_namespace *net = dev_net(skb_ip_dst(skb)->dst.dev);
	if (!pskb_may_pull(skb, sizeof(iphdr))) {
		ICMP_INC_STATS_BH(net, ICMP_MIB_INERRORS);
		return;
	}
	icmphdr *icmph = icmp_hdr(skb);
	iphdr *iph = (iphdr *)skb->data;
	if (iph->ihl < 5) {
		ICMP_INC_STATS_BH(net, ICMP_MIB_INERRORS);
		return;
	}
	u32 info = 0;
	if (icmph->type == ICMP_DEST_UNREACH) {
		switch (icmph->code & 15) {
		case ICMP_FRAG_NEEDED:
			if (ipv4_config.no_pmtu_disc) {
				if (net_msg_warn && net_ratelimit())
					printk("<6>ICMP: %pI4: fragmentation needed and DF set.\n", &iph->daddr);
			} else {
				info = ip_route_frag_needed(net, iph, be16_to_cpu(icmph->un.frag.mtu), skb->dev);
				if (!info)
					return;
			}
			break;
		case ICMP_SR_FAILED:
			if (net_msg_warn && net_ratelimit())
				printk("<6>ICMP: %pI4: Source Route Failed.\n", &iph->daddr);
			break;
		default:
			break;
		}
		if (icmph->code > NR_ICMP_UNREACH)
			return;
	} else if (icmph->type == ICMP_PARAMETERPROB) {
		info = be32_to_cpu(icmph->un.gateway) >> 24;
	}

	// Errors about broadcasts are how smurf reflection looks.
	if (!net->ipv4.sysctl_icmp_ignore_bogus_error_responses &&
	    inet_addr_type(net, iph->daddr) == ROUTE_BROADCAST) {
		if (net_ratelimit())
			printk("<4>%pI4 sent an invalid ICMP type %u, code %u error to a broadcast: %pI4 on %s\n",
			       &ip_hdr(skb)->saddr, icmph->type, icmph->code, &iph->daddr, skb->dev->name);
		return;
	}

	if (!pskb_may_pull(skb, iph->ihl * 4 + 8))
		return;
	iph = (iphdr *)skb->data;
	int protocol = iph->protocol;
	raw_deliver_icmp_error(skb, protocol, info);
	rcu_read_lock();
	const inet_protocol_entry *ipprot = rcu_dereference(inet_protocol_table[protocol]);
	if (ipprot && ipprot->err_handler)
		ipprot->err_handler(skb, info);
	rcu_read_unlock();
}

void icmp_handle_redirect(skbuff *skb)
{
	if (skb->len < sizeof(iphdr)) {
		ICMP_INC_STATS_BH(dev_net(skb->dev), ICMP_MIB_INERRORS);
		return;
	}
	if (!pskb_may_pull(skb, sizeof(iphdr)))
		return;
	iphdr *iph = (iphdr *)skb->data;
	switch (icmp_hdr(skb)->code & 7) {
	case ICMP_REDIR_NET:
	case ICMP_REDIR_NETTOS:
		// Network redirects are taken as host redirects.
	case ICMP_REDIR_HOST:
	case ICMP_REDIR_HOSTTOS:
		ip_route_redirect(ip_hdr(skb)->saddr, iph->daddr, icmp_hdr(skb)->un.gateway, iph->saddr, skb->dev);
		break;
	default:
		break;
	}
}

void icmp_handle_echo(skbuff *skb)
{
	net_namespace *net = dev_net(skb_ip_dst(skb)->dst.dev);
	if (net->ipv4.sysctl_icmp_echo_ignore_all)
		return;
	icmp_out_params p;
	memset(&p, 0, sizeof(p));
	p.data.icmph = *icmp_hdr(skb);
	p.data.icmph.type = ICMP_ECHOREPLY;
	p.skb = skb;
	p.offset = 0;
	p.data_len = (int)skb->len;
	p.head_len = sizeof(icmphdr);
	icmp_send_reply(&p, skb);
}

// Milliseconds since midnight UT, big-endian.
__be32 icmp_time_now()
{
	timespec ts;
	getnstimeofday(&ts);
	return cpu_to_be32((u32)((ts.tv_sec % 86400) * 1000 + ts.tv_nsec / 1000000));
}

void icmp_handle_timestamp(skbuff *skb)
{
	if (skb->len < 4) {
		ICMP_INC_STATS_BH(dev_net(skb_ip_dst(skb)->dst.dev), ICMP_MIB_INERRORS);
		return;
	}
	icmp_out_params p;
	memset(&p, 0, sizeof(p));
	p.data.times[1] = icmp_time_now();
	p.data.times[2] = p.data.times[1];
	if (skb_copy_bits(skb, 0, &p.data.times[0], 4))
		return;
	p.data.icmph = *icmp_hdr(skb);
	p.data.icmph.type = ICMP_TIMESTAMPREPLY;
	p.data.icmph.code = 0;
	p.skb = skb;
	p.offset = 0;
	p.data_len = 0;
	p.head_len = sizeof(icmphdr) + 12;
	icmp_send_reply(&p, skb);
}

void icmp_handle_address_reply(skbuff *skb)
{
	ip_dst *rt = skb_ip_dst(skb);
	net_device *dev = skb->dev;
	if (skb->len < 4 || !(rt->rt_flags & RTCF_DIRECTSRC))
		return;
	__be32 mask;
	if (skb_copy_bits(skb, 0, &mask, 4))
		return;
	rcu_read_lock();
	in_device *idev = __in_dev_get_rcu(dev);
	if (idev && idev->ifa_list && IN_DEV_LOG_MARTIANS(idev) && IN_DEV_FORWARD(idev)) {
		ipv4_ifaddr *ifa = idev->ifa_list;
		while (ifa && !(mask == ifa->ifa_mask && inet_ifa_match(rt->rt_src, ifa)))
			ifa = ifa->ifa_next;
		if (!ifa && net_ratelimit())
			printk("<6>Wrong address mask %pI4 from %s/%pI4\n", &mask, dev->name, &rt->rt_src);
	}
	rcu_read_unlock();
}

void icmp_handle_nothing(skbuff *) {}

constexpr icmp_handler icmp_type_table[NR_ICMP_TYPES + 1] = {
	{icmp_handle_other, 0},		// echo reply
	{icmp_handle_other, 1},		// 1
	{icmp_handle_other, 1},		// 2
	{icmp_handle_unreach, 1},	// destination unreachable
	{icmp_handle_unreach, 1},	// source quench
	{icmp_handle_redirect, 1},	// redirect
	{icmp_handle_other, 1},		// 6
	{icmp_handle_other, 1},		// 7
	{icmp_handle_echo, 0},		// echo request
	{icmp_handle_other, 1},		// 9
	{icmp_handle_other, 1},		// 10
	{icmp_handle_unreach, 1},	// time exceeded
	{icmp_handle_unreach, 1},	// parameter problem
	{icmp_handle_timestamp, 0},	// timestamp request
	{icmp_handle_other, 0},		// timestamp reply
	{icmp_handle_other, 0},		// information request
	{icmp_handle_other, 0},		// information reply
	{icmp_handle_nothing, 0},	// address mask request: no answer
	{icmp_handle_address_reply, 0}, // address mask reply
};

bool icmp_is_error(int type) { return (unsigned int)type <= NR_ICMP_TYPES && icmp_type_table[type].error; }

// ---- receive -----------------------------------------------------------

namespace {

// Inbound policy: an error that came under an SA allowing ICMP is judged
// by the packet it quotes, as that packet's reply would be.
bool icmp_policy_accepts(skbuff *skb)
{
	if (xfrm4_policy_check(nullptr, XFRM_DIR_IN, skb))
		return true;
	sec_path *sp = skb->sp;
	if (!sp || sp->len <= 0 || !(sp->xvec[sp->len - 1]->props.flags & XFRM_SAFLAG_ICMP))
		return false;
	if (!pskb_may_pull(skb, sizeof(icmphdr) + sizeof(iphdr)))
		return false;
	int nhoff = skb_network_offset(skb);
	skb->network_header = skb->data + sizeof(icmphdr);
	bool ok = xfrm4_policy_check_reverse(nullptr, XFRM_DIR_IN, skb);
	skb->network_header = skb->data + nhoff;
	return ok;
}

} // namespace

int icmp_input(skbuff *skb)
{
	ip_dst *rt = skb_ip_dst(skb);
	net_namespace *net = dev_net(rt->dst.dev);

	if (!icmp_policy_accepts(skb)) {
		kfree_skb(skb);
		return 0;
	}
	ICMP_INC_STATS_BH(net, ICMP_MIB_INMSGS);

	switch (skb->ip_summed) {
	case CHECKSUM_COMPLETE:
		if (!csum_fold(skb->csum))
			break;
		[[fallthrough]];
	case CHECKSUM_NONE:
		skb->csum = 0;
		if (__skb_checksum_complete(skb))
			goto error;
		break;
	default:
		break;
	}

	if (!pskb_pull(skb, sizeof(icmphdr)))
		goto error;
	{
		icmphdr *icmph = icmp_hdr(skb);
		ICMPMSG_INC_STATS_BH(net, icmph->type);
		if (icmph->type > NR_ICMP_TYPES)
			goto error;

		if (rt->rt_flags & (RTCF_BROADCAST | RTCF_MULTICAST)) {
			// Echo and timestamp requests to a broadcast are how
			// amplification attacks look; only mask messages pass.
			if ((icmph->type == ICMP_ECHO || icmph->type == ICMP_TIMESTAMP) &&
			    net->ipv4.sysctl_icmp_echo_ignore_broadcasts)
				goto error;
			if (icmph->type != ICMP_ECHO && icmph->type != ICMP_TIMESTAMP &&
			    icmph->type != ICMP_ADDRESS && icmph->type != ICMP_ADDRESSREPLY)
				goto error;
		}

		if (skb_is_nonlinear(skb))
			ip_send_check(ip_hdr(skb));

		if (inet_dualstack_handler(IPPROTO_ICMP, skb))
			icmp_type_table[icmph->type].handler(skb);
	}
	kfree_skb(skb);
	return 0;
error:
	ICMP_INC_STATS_BH(net, ICMP_MIB_INERRORS);
	kfree_skb(skb);
	return 0;
}

} // namespace

extern "C" const struct inet_protocol_entry icmp_protocol = {
	.handler = icmp_input,
	.err_handler = nullptr,
	.gso_send_check = nullptr,
	.gso_segment = nullptr,
	.gro_receive = nullptr,
	.gro_complete = nullptr,
	.flags = INET_PROTO_NOPOLICY | INET_PROTO_NETNS_OK,
};

extern "C" int xrlim_allow(struct dst *dst, int timeout)
{
	unsigned long now = jiffies;
	unsigned long token = dst->rate_tokens;
	token += now - dst->rate_last;
	dst->rate_last = now;
	if (token > (unsigned long)(6 * timeout))
		token = 6 * timeout;
	int rc = 0;
	if (token >= (unsigned long)timeout) {
		token -= timeout;
		rc = 1;
	}
	dst->rate_tokens = (u32)token;
	return rc;
}
EXPORT_SYMBOL(xrlim_allow);

extern "C" void icmp_count_out(struct net_namespace *net, unsigned char type)
{
	// Raw sockets count from process context, the control socket's
	// sends with bottom halves off: each into its own copy.
	if (in_softirq()) {
		ICMPMSG_INC_STATS_BH(net, ICMPMSG_MIB_OUT + type);
		ICMP_INC_STATS_BH(net, ICMP_MIB_OUTMSGS);
	} else {
		SNMP_INC_STATS_USER(net->ipv4.mib.icmpmsg_statistics, ICMPMSG_MIB_OUT + type);
		ICMP_INC_STATS(net, ICMP_MIB_OUTMSGS);
	}
}

namespace {

// The route an error about skb_in leaves by when IPsec has the last word:
// the reply to the offending flow, reversed, may need the SA the offending
// packet came under. first is the plain (or already transformed) route or
// null; the result is the route to send on, or null to send nothing.
ip_dst *icmp_reverse_route(net_namespace *net, skbuff *skb_in, ip_dst *first, u8 tos)
{
	flow_key fl;
	if (xfrm_decode_session_reverse(skb_in, &fl, AF_INET))
		return first;
	ip_dst *rt = nullptr;
	if (inet_addr_type(net, fl.nl.ip4.saddr) == ROUTE_LOCAL) {
		if (__ip_route_output_key(net, &rt, &fl))
			return first;
	} else {
		// Routed as if it came in where replies to its source leave.
		flow_key towards = {};
		towards.nl.ip4.daddr = fl.nl.ip4.saddr;
		ip_dst *via;
		if (__ip_route_output_key(net, &via, &towards))
			return first;
		dst *saved = skb_in->dst;
		skb_in->dst = nullptr;
		int err = ip_route_input(skb_in, fl.nl.ip4.daddr, fl.nl.ip4.saddr, IPTOS_TOS(tos), via->dst.dev);
		ip_rt_put(via);
		rt = skb_ip_dst(skb_in);
		skb_in->dst = saved;
		if (err || !rt) {
			if (rt)
				ip_rt_put(rt);
			return first;
		}
	}
	dst *d = &rt->dst;
	int err = xfrm_lookup(net, &d, &fl, nullptr, XFRM_LKUP_ICMP);
	if (!err) {
		if (first)
			ip_rt_put(first);
		return (ip_dst *)d;
	}
	if (err == -EPERM) {
		if (first)
			ip_rt_put(first);
		return nullptr;
	}
	return first;
}

} // namespace

extern "C" void icmp_send(struct skbuff *skb_in, int type, int code, __be32 info)
{
	ip_dst *rt = skb_ip_dst(skb_in);
	if (!rt)
		return;
	net_namespace *net = dev_net(rt->dst.dev);

	// Nothing about a packet that is not wholly ours to answer.
	iphdr *iph = ip_hdr(skb_in);
	if ((u8 *)iph < skb_in->head || (u8 *)(iph + 1) > skb_in->tail)
		return;
	if (skb_in->pkt_type != PACKET_HOST)
		return;
	if (rt->rt_flags & (RTCF_BROADCAST | RTCF_MULTICAST))
		return;
	if (iph->frag_off & cpu_to_be16(IP_OFFSET))
		return;
	if (icmp_is_error(type) && iph->protocol == IPPROTO_ICMP) {
		u8 inner;
		if (skb_copy_bits(skb_in, (int)((u8 *)iph - skb_in->data) + iph->ihl * 4, &inner, 1))
			return;
		if (inner > NR_ICMP_TYPES || icmp_is_error(inner))
			return;
	}

	sock *sk = icmp_xmit_lock(net);
	if (!sk)
		return;

	__be32 saddr = iph->daddr;
	if (!(rt->rt_flags & RTCF_LOCAL)) {
		net_device *dev = nullptr;
		if (rt->fl.iif && net->ipv4.sysctl_icmp_errors_use_inbound_ifaddr)
			dev = dev_get_by_index(net, rt->fl.iif);
		if (dev) {
			saddr = inet_select_addr(dev, 0, SCOPE_LINK);
			dev_put(dev);
		} else {
			saddr = 0;
		}
	}
	u8 tos = icmp_is_error(type) ? (u8)((iph->tos & IPTOS_TOS_MASK) | 0xc0) : iph->tos;

	icmp_out_params p;
	memset(&p, 0, sizeof(p));
	ip_dst *out = nullptr;
	if (ip_options_reply(&p.replyopts.opt, skb_in))
		goto out_unlock;
	p.data.icmph.type = (u8)type;
	p.data.icmph.code = (u8)code;
	p.data.icmph.un.gateway = info;
	p.data.icmph.checksum = 0;
	p.skb = skb_in;
	p.offset = skb_network_offset(skb_in);
	inet_sk(sk)->tos = tos;
	{
		ipcm_cookie ipc = {.addr = iph->saddr, .oif = 0, .opt = &p.replyopts.opt};
		flow_key fl = {};
		fl.nl.ip4.daddr = p.replyopts.opt.srr ? p.replyopts.opt.faddr : iph->saddr;
		fl.nl.ip4.saddr = saddr;
		fl.nl.ip4.tos = (u8)IPTOS_TOS(tos);
		fl.proto = IPPROTO_ICMP;
		fl.uli.icmp.type = (u8)type;
		fl.uli.icmp.code = (u8)code;
		if (__ip_route_output_key(net, &out, &fl))
			goto out_unlock;
		dst *d = &out->dst;
		ip_dst *plain = out;
		int err = xfrm_lookup(net, &d, &fl, nullptr, 0);
		out = (ip_dst *)d;
		if (err && err != -EPERM)
			goto out_unlock;
		// A refused route (released by the lookup) still lets the
		// reverse lookup find one.
		if (err || out == plain)
			out = icmp_reverse_route(net, skb_in, err ? nullptr : out, tos);
		if (!out)
			goto out_unlock;
		if (icmp_limited(net, &out->dst, type, code))
			goto out_release;
		int room = (int)dst_metric(&out->dst, RTAX_MTU);
		if (room > 576)
			room = 576;
		room -= sizeof(iphdr) + p.replyopts.opt.optlen + sizeof(icmphdr);
		p.data_len = (int)skb_in->len - p.offset;
		if (p.data_len > room)
			p.data_len = room;
		p.head_len = sizeof(icmphdr);
		icmp_emit(sk, &p, &ipc, &out);
	}
out_release:
	ip_rt_put(out);
out_unlock:
	icmp_xmit_unlock(sk);
}
EXPORT_SYMBOL(icmp_send);

extern "C" int icmp_net_init(struct net_namespace *net)
{
	// A raw socket input never finds; it lives in net without keeping it
	// alive.
	sock *sk;
	int err = inet_ctl_sock_create(&sk, PF_INET, SOCK_RAW, IPPROTO_ICMP, net);
	if (err)
		return err;
	sk->sndbuf = 131424;
	inet_sk(sk)->pmtudisc = IP_PMTUDISC_DONT;
	net->ipv4.icmp_sk = sk;

	net->ipv4.sysctl_icmp_echo_ignore_all = 0;
	net->ipv4.sysctl_icmp_echo_ignore_broadcasts = 1;
	net->ipv4.sysctl_icmp_ignore_bogus_error_responses = 1;
	net->ipv4.sysctl_icmp_errors_use_inbound_ifaddr = 0;
	net->ipv4.sysctl_icmp_ratelimit = 1 * HZ;
	net->ipv4.sysctl_icmp_ratemask = 0x1818;
	return 0;
}

extern "C" void icmp_net_exit(struct net_namespace *net)
{
	sock *sk = net->ipv4.icmp_sk;
	net->ipv4.icmp_sk = nullptr;
	sk_release_kernel(sk);
}

namespace {
constinit pernet_methods icmp_net_ops = {
	.list = {},
	.init = icmp_net_init,
	.exit = icmp_net_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};
} // namespace

extern "C" void icmp_setup(void)
{
	if (register_pernet_subsys(&icmp_net_ops))
		panic("Failed to create the ICMP control socket.\n");
}
