// include/orvane/netfilter.h: the connection-tracking reference a socket
// buffer holds (packet filtering).
#pragma once

extern "C" {
struct nf_conntrack;

void nf_conntrack_get(struct nf_conntrack *ct);
// Drops one reference; the last one destroys the entry.
void nf_conntrack_put(struct nf_conntrack *ct);
}

// Packet-filter hooks on the IPv4 and ARP paths.
#include <orvane/types.h>

#define NFPROTO_IPV4 2
#define NFPROTO_ARP 3

enum nf_inet_hooks {
	NF_INET_PRE_ROUTING,
	NF_INET_LOCAL_IN,
	NF_INET_FORWARD,
	NF_INET_LOCAL_OUT,
	NF_INET_POST_ROUTING,
	NF_INET_NUMHOOKS
};
#define NF_ARP_IN 0
#define NF_ARP_OUT 1
#define NF_ARP_FORWARD 2
#define NF_IP_PRI_FIRST (-0x7fffffff - 1)

extern "C" {
struct skbuff;
struct net_device;

typedef int (*nf_okfn_t)(struct skbuff *skb);
// True when no hook is registered at (pf, hook): callers then continue
// themselves.
bool nf_hooks_empty(u8 pf, unsigned int hook);
// Runs the hooks at or above thresh: 1 when the caller must call okfn,
// else the verdict's result (the packet was taken, queued or freed).
int nf_hook_slow(u8 pf, unsigned int hook, struct skbuff *skb, struct net_device *indev,
		 struct net_device *outdev, nf_okfn_t okfn, int thresh);
}

static inline int NF_HOOK_THRESH(u8 pf, unsigned int hook, struct skbuff *skb, struct net_device *in,
				 struct net_device *out, nf_okfn_t okfn, int thresh)
{
	if (nf_hooks_empty(pf, hook))
		return okfn(skb);
	int ret = nf_hook_slow(pf, hook, skb, in, out, okfn, thresh);
	return ret == 1 ? okfn(skb) : ret;
}
static inline int NF_HOOK(u8 pf, unsigned int hook, struct skbuff *skb, struct net_device *in,
			  struct net_device *out, nf_okfn_t okfn)
{
	return NF_HOOK_THRESH(pf, hook, skb, in, out, okfn, NF_IP_PRI_FIRST);
}

// The packet filter's socket-option ranges: an option of a family's level
// that the family itself does not know goes to the range that claims it.
// 0 or a negative error; -ENOPROTOOPT when no range claims the option.
// The get form takes the buffer's length and leaves the bytes written.
#include <orvane/io_buf.h>
extern "C" {
struct sock;
int nf_setsockopt(struct sock *sk, u8 pf, int optname, const_io_buf optval, unsigned int optlen);
int nf_getsockopt(struct sock *sk, u8 pf, int optname, io_buf optval, int *len);
}
