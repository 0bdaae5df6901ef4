// Fragments are put back together before tracking sees them: the tracker
// needs the transport header, which only the first fragment carries.
#include <net/netfilter/nf_conntrack_ipv4.h>
#include <orvane/netfilter.h>
#include <orvane/skbuff.h>
#include <orvane/hardirq.h>
#include <orvane/export.h>
#include <net/ip.h>

static unsigned int ipv4_defrag(unsigned int hooknum, struct skbuff *skb, const struct net_device *,
				const struct net_device *, nf_okfn_t)
{
	if (!ip_is_fragment(ip_hdr(skb)))
		return VERDICT_ACCEPT;

	// The engine keeps the fragment for a while: it no longer counts
	// against its sender's memory.
	skb_orphan(skb);
	local_bh_disable();
	int err = ip_defrag(skb, hooknum == NF_INET_PRE_ROUTING ? IP_DEFRAG_CONNTRACK_IN : IP_DEFRAG_CONNTRACK_OUT);
	local_bh_enable();
	if (err)
		return VERDICT_STOLEN;
	// The engine rewrote the length and fragment fields.
	ip_send_check(ip_hdr(skb));
	return VERDICT_ACCEPT;
}

static struct nf_hook_entry ipv4_defrag_ops[] = {
	{.hook = ipv4_defrag, .pf = NFPROTO_IPV4, .hooknum = NF_INET_PRE_ROUTING, .priority = -400},
	{.hook = ipv4_defrag, .pf = NFPROTO_IPV4, .hooknum = NF_INET_LOCAL_OUT, .priority = -400},
};

extern "C" void nf_defrag_ipv4_enable(void) {}
EXPORT_SYMBOL(nf_defrag_ipv4_enable);

extern "C" int nf_defrag_ipv4_init(void)
{
	return nf_register_hooks(ipv4_defrag_ops, sizeof(ipv4_defrag_ops) / sizeof(ipv4_defrag_ops[0]));
}

extern "C" void nf_defrag_ipv4_fini(void)
{
	nf_unregister_hooks(ipv4_defrag_ops, sizeof(ipv4_defrag_ops) / sizeof(ipv4_defrag_ops[0]));
}
