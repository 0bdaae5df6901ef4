// IPv4 header options: parsed once per received packet (and per socket
// that sets them) into the option record of the control block; the record
// then drives source routing, the options of sent and forwarded headers,
// the options echoed in replies and their reduction in fragments.
//
// Offsets in a record count from the start of the IP header; a socket's
// options stand behind an imagined 20-byte header.
#include <net/icmp.h>
#include <net/ip.h>
#include <net/ip_fib.h>
#include <net/net_namespace.h>
#include <net/route.h>
#include <orvane/abi/capability.h>
#include <orvane/abi/if_ether.h>
#include <orvane/abi/rtnetlink.h>
#include <orvane/byteorder.h>
#include <orvane/capability.h>
#include <orvane/errno.h>
#include <orvane/net.h>
#include <orvane/netdevice.h>
#include <orvane/printk.h>
#include <orvane/skbuff.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/time.h>
#include <orvane/timekeeping.h>
#include <orvane/uaccess.h>

#define IPHDR_LEN ((int)sizeof(struct iphdr))

extern "C" {

// Milliseconds since midnight UT, as timestamp options carry them.
static __be32 ip_options_midtime(void)
{
	struct timespec tv;
	getnstimeofday(&tv);
	return cpu_to_be32((u32)((tv.tv_sec % 86400) * MSEC_PER_SEC + tv.tv_nsec / NSEC_PER_MSEC));
}

static struct net_namespace *skb_route_net(const struct skbuff *skb)
{
	return dev_net(skb->dst ? skb->dst->dev : skb->dev);
}

// The checks record route and timestamps share: one of each, a length of
// at least minlen, a pointer past the header bytes and, unless the option
// is full, room for a 4-byte slot at the pointer. The faulty byte, or null.
static unsigned char *ip_options_slot_fault(u8 seen, unsigned char *optptr, int optlen, int minlen)
{
	if (seen)
		return optptr;
	if (optlen < minlen)
		return optptr + 1;
	if (optptr[2] < minlen + 1)
		return optptr + 2;
	if (optptr[2] <= optlen && optptr[2] + 3 > optlen)
		return optptr + 2;
	return nullptr;
}

int ip_options_parse(struct net_namespace *net, struct ip_option_set *opt, struct skbuff *skb)
{
	unsigned char *base; // the first option byte
	unsigned char *pp_ptr = nullptr;
	struct ip_dst *rt = nullptr;

	if (skb) {
		rt = skb_ip_dst(skb);
		base = skb_network_header(skb) + IPHDR_LEN;
		opt->optlen = (u8)(ip_hdrlen(skb) - IPHDR_LEN);
	} else {
		base = ip_option_data(opt);
	}

	unsigned char *optptr = base;
	int l = opt->optlen;
	while (l > 0) {
		if (*optptr == IPOPT_END) {
			// Whatever follows the end is padding: make it so.
			for (optptr++, l--; l > 0; optptr++, l--) {
				if (*optptr) {
					*optptr = IPOPT_END;
					opt->is_changed = 1;
				}
			}
			break;
		}
		if (*optptr == IPOPT_NOOP) {
			l--;
			optptr++;
			continue;
		}
		if (l < 2) {
			pp_ptr = optptr;
			goto error;
		}
		int optlen = optptr[1];
		if (optlen < 2 || optlen > l) {
			pp_ptr = optptr;
			goto error;
		}
		u8 here = (u8)(optptr - base + IPHDR_LEN);

		switch (*optptr) {
		case IPOPT_SSRR:
		case IPOPT_LSRR:
			if (optlen < 3) {
				pp_ptr = optptr + 1;
				goto error;
			}
			if (optptr[2] < 4) {
				pp_ptr = optptr + 2;
				goto error;
			}
			if (opt->srr) {
				pp_ptr = optptr;
				goto error;
			}
			if (!skb) {
				// A socket's route names its hops from the first: that one
				// goes into the header's destination, the rest move up.
				if (optptr[2] != 4 || optlen < 7 || ((optlen - 3) & 3)) {
					pp_ptr = optptr + 1;
					goto error;
				}
				memcpy(&opt->faddr, &optptr[3], 4);
				if (optlen > 7)
					memmove(&optptr[3], &optptr[7], optlen - 7);
			}
			opt->is_strictroute = (optptr[0] == IPOPT_SSRR);
			opt->srr = here;
			break;

		case IPOPT_RR:
			pp_ptr = ip_options_slot_fault(opt->rr, optptr, optlen, 3);
			if (pp_ptr)
				goto error;
			if (optptr[2] <= optlen) {
				if (rt) {
					memcpy(&optptr[optptr[2] - 1], &rt->rt_spec_dst, 4);
					opt->is_changed = 1;
				}
				optptr[2] += 4;
				opt->rr_needaddr = 1;
			}
			opt->rr = here;
			break;

		case IPOPT_TIMESTAMP:
			pp_ptr = ip_options_slot_fault(opt->ts, optptr, optlen, 4);
			if (pp_ptr)
				goto error;
			if (optptr[2] <= optlen) {
				unsigned char *timeptr = nullptr;
				switch (optptr[3] & 0xf) {
				case IPOPT_TS_TSONLY:
					if (skb)
						timeptr = &optptr[optptr[2] - 1];
					opt->ts_needtime = 1;
					optptr[2] += 4;
					break;
				case IPOPT_TS_TSANDADDR:
					if (optptr[2] + 7 > optlen) {
						pp_ptr = optptr + 2;
						goto error;
					}
					if (rt) {
						memcpy(&optptr[optptr[2] - 1], &rt->rt_spec_dst, 4);
						timeptr = &optptr[optptr[2] + 3];
					}
					opt->ts_needaddr = 1;
					opt->ts_needtime = 1;
					optptr[2] += 8;
					break;
				case IPOPT_TS_PRESPEC: {
					if (optptr[2] + 7 > optlen) {
						pp_ptr = optptr + 2;
						goto error;
					}
					__be32 addr;
					memcpy(&addr, &optptr[optptr[2] - 1], 4);
					// Not one of ours: the slot is another hop's.
					if (inet_addr_type(net, addr) == ROUTE_UNICAST)
						break;
					if (skb)
						timeptr = &optptr[optptr[2] + 3];
					opt->ts_needtime = 1;
					optptr[2] += 8;
					break;
				}
				default:
					pp_ptr = optptr + 3;
					goto error;
				}
				if (timeptr) {
					__be32 midtime = ip_options_midtime();
					memcpy(timeptr, &midtime, 4);
					opt->is_changed = 1;
				}
			} else {
				// Full: count the hop in the overflow nibble.
				unsigned int overflow = optptr[3] >> 4;
				if (overflow == 15) {
					pp_ptr = optptr + 3;
					goto error;
				}
				if (skb) {
					optptr[3] = (u8)((optptr[3] & 0xf) | ((overflow + 1) << 4));
					opt->is_changed = 1;
				}
			}
			opt->ts = here;
			break;

		case IPOPT_RA:
			if (optlen < 4) {
				pp_ptr = optptr + 1;
				goto error;
			}
			if (optptr[2] == 0 && optptr[3] == 0)
				opt->router_alert = here;
			break;

		case IPOPT_CIPSO:
			// Labelled security is not supported: refused from anyone.
			pp_ptr = optptr;
			goto error;

		default:
			if (!skb && !capable(CAP_NET_RAW)) {
				pp_ptr = optptr;
				goto error;
			}
			break;
		}
		l -= optlen;
		optptr += optlen;
	}
	return 0;

error:
	if (skb) {
		u32 pointer = (u32)(pp_ptr - skb_network_header(skb));
		icmp_send(skb, ICMP_PARAMETERPROB, 0, cpu_to_be32(pointer << 24));
	}
	return -EINVAL;
}

static struct ip_option_set *ip_options_alloc(int optlen)
{
	return (struct ip_option_set *)kzalloc(sizeof(struct ip_option_set) + ((optlen + 3) & ~3), GFP_KERNEL);
}

// Pads and checks a socket's new options, then puts them in the slot.
static int ip_options_install(struct net_namespace *net, struct ip_option_set **optp, struct ip_option_set *opt,
			      int optlen)
{
	unsigned char *data = ip_option_data(opt);
	while (optlen & 3)
		data[optlen++] = IPOPT_END;
	opt->optlen = (u8)optlen;
	if (optlen && ip_options_parse(net, opt, nullptr)) {
		kfree(opt);
		return -EINVAL;
	}
	kfree(*optp);
	*optp = opt;
	return 0;
}

int ip_options_set_kernel(struct net_namespace *net, struct ip_option_set **optp, unsigned char *data, int optlen)
{
	// The record counts option bytes in one byte; a header holds 40.
	if (optlen < 0 || optlen > MAX_IPOPTLEN)
		return -EINVAL;
	struct ip_option_set *opt = ip_options_alloc(optlen);
	if (!opt)
		return -ENOMEM;
	if (optlen)
		memcpy(ip_option_data(opt), data, (size_t)optlen);
	return ip_options_install(net, optp, opt, optlen);
}

int ip_options_set_user(struct net_namespace *net, struct ip_option_set **optp, unsigned char __user *data,
			int optlen)
{
	if (optlen < 0 || optlen > MAX_IPOPTLEN)
		return -EINVAL;
	struct ip_option_set *opt = ip_options_alloc(optlen);
	if (!opt)
		return -ENOMEM;
	if (optlen && copy_from_user(ip_option_data(opt), data, (unsigned long)optlen)) {
		kfree(opt);
		return -EFAULT;
	}
	return ip_options_install(net, optp, opt, optlen);
}

void ip_options_write(struct skbuff *skb, struct ip_option_set *opt, __be32 daddr, struct ip_dst *rt, int is_frag)
{
	unsigned char *iph = skb_network_header(skb);
	struct ip_option_set *cb = &IPCB(skb)->opt;

	memcpy(cb, opt, sizeof(struct ip_option_set));
	memcpy(iph + IPHDR_LEN, ip_option_data(opt), opt->optlen);

	// The route's last slot is the final destination.
	if (cb->srr)
		memcpy(iph + cb->srr + iph[cb->srr + 1] - 4, &daddr, 4);

	if (!is_frag) {
		if (cb->rr_needaddr)
			ip_route_get_source(iph + cb->rr + iph[cb->rr + 2] - 5, rt);
		if (cb->ts_needaddr)
			ip_route_get_source(iph + cb->ts + iph[cb->ts + 2] - 9, rt);
		if (cb->ts_needtime) {
			__be32 midtime = ip_options_midtime();
			memcpy(iph + cb->ts + iph[cb->ts + 2] - 5, &midtime, 4);
		}
		return;
	}
	// Later fragments do not carry the options that record the path.
	if (cb->rr) {
		memset(iph + cb->rr, IPOPT_NOOP, iph[cb->rr + 1]);
		cb->rr = 0;
		cb->rr_needaddr = 0;
	}
	if (cb->ts) {
		memset(iph + cb->ts, IPOPT_NOOP, iph[cb->ts + 1]);
		cb->ts = 0;
		cb->ts_needaddr = cb->ts_needtime = 0;
	}
}

int ip_options_reply(struct ip_option_set *dopt, struct skbuff *skb)
{
	struct ip_option_set *sopt = &IPCB(skb)->opt;
	unsigned char *sptr = skb_network_header(skb);
	unsigned char *dptr = ip_option_data(dopt);
	int optlen, soffset;

	memset(dopt, 0, sizeof(struct ip_option_set));
	if (sopt->optlen == 0)
		return 0;

	if (sopt->rr) {
		optlen = sptr[sopt->rr + 1];
		soffset = sptr[sopt->rr + 2];
		dopt->rr = (u8)(dopt->optlen + IPHDR_LEN);
		memcpy(dptr, sptr + sopt->rr, optlen);
		if (sopt->rr_needaddr && soffset <= optlen) {
			if (soffset + 3 > optlen)
				return -EINVAL;
			dptr[2] = (u8)(soffset + 4);
			dopt->rr_needaddr = 1;
		}
		dptr += optlen;
		dopt->optlen += optlen;
	}
	if (sopt->ts) {
		optlen = sptr[sopt->ts + 1];
		soffset = sptr[sopt->ts + 2];
		dopt->ts = (u8)(dopt->optlen + IPHDR_LEN);
		memcpy(dptr, sptr + sopt->ts, optlen);
		if (soffset <= optlen) {
			if (sopt->ts_needaddr) {
				if (soffset + 3 > optlen)
					return -EINVAL;
				dopt->ts_needaddr = 1;
				soffset += 4;
			}
			if (sopt->ts_needtime) {
				if (soffset + 3 > optlen)
					return -EINVAL;
				if ((dptr[3] & 0xf) != IPOPT_TS_PRESPEC) {
					dopt->ts_needtime = 1;
					soffset += 4;
				} else if (soffset + 7 <= optlen) {
					// The reply stamps only a slot that names this host.
					__be32 addr;
					memcpy(&addr, dptr + soffset - 1, 4);
					if (inet_addr_type(skb_route_net(skb), addr) != ROUTE_UNICAST) {
						dopt->ts_needtime = 1;
						soffset += 8;
					}
				}
			}
			dptr[2] = (u8)soffset;
		}
		dptr += optlen;
		dopt->optlen += optlen;
	}
	if (sopt->srr) {
		unsigned char *start = sptr + sopt->srr;
		__be32 faddr = 0;
		int doffset = 0;

		optlen = start[1];
		soffset = start[2];
		if (soffset > optlen)
			soffset = optlen + 1;
		soffset -= 4;
		if (soffset > 3) {
			// Back the way the packet came: the last hop first.
			memcpy(&faddr, &start[soffset - 1], 4);
			for (soffset -= 4, doffset = 4; soffset > 3; soffset -= 4, doffset += 4)
				memcpy(&dptr[doffset - 1], &start[soffset - 1], 4);
			// A route whose first hop is the sender itself loses that hop.
			if (memcmp(&ip_hdr(skb)->saddr, &start[soffset + 3], 4) == 0)
				doffset -= 4;
		}
		if (doffset > 3) {
			dopt->faddr = faddr;
			dptr[0] = start[0];
			dptr[1] = (u8)(doffset + 3);
			dptr[2] = 4;
			dptr += doffset + 3;
			dopt->srr = (u8)(dopt->optlen + IPHDR_LEN);
			dopt->optlen += doffset + 3;
			dopt->is_strictroute = sopt->is_strictroute;
		}
	}
	if (sopt->cipso) {
		optlen = sptr[sopt->cipso + 1];
		dopt->cipso = (u8)(dopt->optlen + IPHDR_LEN);
		memcpy(dptr, sptr + sopt->cipso, optlen);
		dptr += optlen;
		dopt->optlen += optlen;
	}
	while (dopt->optlen & 3) {
		*dptr++ = IPOPT_END;
		dopt->optlen++;
	}
	return 0;
}

void ip_options_strip_uncopied(struct skbuff *skb)
{
	struct ip_option_set *opt = &IPCB(skb)->opt;
	unsigned char *optptr = skb_network_header(skb) + IPHDR_LEN;
	int l = opt->optlen;

	while (l > 0) {
		if (*optptr == IPOPT_END)
			break;
		if (*optptr == IPOPT_NOOP) {
			l--;
			optptr++;
			continue;
		}
		if (l < 2)
			break;
		int optlen = optptr[1];
		if (optlen < 2 || optlen > l)
			break;
		if (!IPOPT_COPIED(*optptr))
			memset(optptr, IPOPT_NOOP, optlen);
		l -= optlen;
		optptr += optlen;
	}
	opt->ts = 0;
	opt->rr = 0;
	opt->rr_needaddr = 0;
	opt->ts_needaddr = 0;
	opt->ts_needtime = 0;
}

void ip_options_user_form(struct ip_option_set *opt)
{
	unsigned char *data = ip_option_data(opt) - IPHDR_LEN;

	if (opt->srr) {
		unsigned char *p = data + opt->srr;
		memmove(p + 7, p + 3, p[1] - 7);
		memcpy(p + 3, &opt->faddr, 4);
	}
	if (opt->rr_needaddr) {
		unsigned char *p = data + opt->rr;
		p[2] -= 4;
		memset(&p[p[2] - 1], 0, 4);
	}
	if (opt->ts) {
		unsigned char *p = data + opt->ts;
		if (opt->ts_needtime) {
			p[2] -= 4;
			memset(&p[p[2] - 1], 0, 4);
			if ((p[3] & 0xf) == IPOPT_TS_PRESPEC)
				p[2] -= 4;
		}
		if (opt->ts_needaddr) {
			p[2] -= 4;
			memset(&p[p[2] - 1], 0, 4);
		}
	}
}

int ip_options_source_route_input(struct skbuff *skb)
{
	struct ip_option_set *opt = &IPCB(skb)->opt;
	if (!opt->srr)
		return 0;

	struct iphdr *iph = ip_hdr(skb);
	struct ip_dst *rt = skb_ip_dst(skb);
	if (skb->pkt_type != PACKET_HOST)
		return -EINVAL;
	if (rt->rt_type == ROUTE_UNICAST) {
		if (!opt->is_strictroute)
			return 0;
		icmp_send(skb, ICMP_PARAMETERPROB, 0, cpu_to_be32(16u << 24));
		return -EINVAL;
	}
	if (rt->rt_type != ROUTE_LOCAL)
		return -EINVAL;

	unsigned char *optptr = skb_network_header(skb) + opt->srr;
	int srrspace = optptr[1], srrptr;
	for (srrptr = optptr[2]; srrptr <= srrspace; srrptr += 4) {
		if (srrptr + 3 > srrspace) {
			icmp_send(skb, ICMP_PARAMETERPROB, 0, cpu_to_be32((u32)(opt->srr + 2) << 24));
			return -EINVAL;
		}
		__be32 nexthop;
		memcpy(&nexthop, &optptr[srrptr - 1], 4);

		// The hop is routed as if it were the destination; the old route
		// stays until the new one is accepted.
		struct dst *orefdst = skb->dst;
		skb->dst = nullptr;
		int err = ip_route_input(skb, nexthop, iph->saddr, iph->tos, skb->dev);
		struct ip_dst *rt2 = skb_ip_dst(skb);
		if (err || !rt2 || (rt2->rt_type != ROUTE_UNICAST && rt2->rt_type != ROUTE_LOCAL)) {
			ip_rt_put(rt2);
			skb->dst = orefdst;
			return -EINVAL;
		}
		dst_release(orefdst);
		if (rt2->rt_type != ROUTE_LOCAL)
			break;
		// Another of our own addresses: the walk goes on from there.
		iph->daddr = nexthop;
		opt->is_changed = 1;
	}
	if (srrptr <= srrspace) {
		opt->srr_is_hit = 1;
		opt->is_changed = 1;
	}
	return 0;
}

void ip_options_forward(struct skbuff *skb)
{
	struct ip_option_set *opt = &IPCB(skb)->opt;
	struct ip_dst *rt = skb_ip_dst(skb);
	unsigned char *raw = skb_network_header(skb);

	if (opt->rr_needaddr) {
		unsigned char *optptr = raw + opt->rr;
		ip_route_get_source(&optptr[optptr[2] - 5], rt);
		opt->is_changed = 1;
	}
	if (opt->srr_is_hit) {
		unsigned char *optptr = raw + opt->srr;
		int srrspace = optptr[1], srrptr;
		for (srrptr = optptr[2]; srrptr + 3 <= srrspace; srrptr += 4) {
			if (memcmp(&rt->rt_dst, &optptr[srrptr - 1], 4) == 0)
				break;
		}
		if (srrptr + 3 <= srrspace) {
			opt->is_changed = 1;
			ip_route_get_source(&optptr[srrptr - 1], rt);
			ip_hdr(skb)->daddr = rt->rt_dst;
			optptr[2] = (u8)(srrptr + 4);
		} else if (net_ratelimit()) {
			printk("<2>ip_forward(): Argh! Destination lost!\n");
		}
	}
	if (opt->ts_needaddr) {
		unsigned char *optptr = raw + opt->ts;
		ip_route_get_source(&optptr[optptr[2] - 9], rt);
		opt->is_changed = 1;
	}
	if (opt->is_changed) {
		opt->is_changed = 0;
		ip_send_check(ip_hdr(skb));
	}
}
}
