// Minimal stand-ins for what sibling files define; deleted once those land.
#include <net/netfilter/nf_conntrack_extend.h>
#include <net/netfilter/nf_conntrack_helper.h>
#include <net/netfilter/nf_conntrack_ipv4.h>
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <cstring>

static nf_ct_ext_kind *ext_kinds[NF_CT_EXT_NUM];

extern "C" {
// Extension registry: a kind per id.
int nf_ct_extend_register(nf_ct_ext_kind *kind)
{
	if (ext_kinds[kind->id])
		return -EBUSY;
	ext_kinds[kind->id] = kind;
	return 0;
}
// Forgets the kind.
void nf_ct_extend_unregister(nf_ct_ext_kind *kind) { ext_kinds[kind->id] = nullptr; }
// Grows the area into a new block, moving the present kinds' blocks as the tracker does.
void *__nf_ct_ext_add(nf_conn *ct, nf_ct_ext_id id, gfp_t gfp)
{
	nf_ct_ext_kind *kind = ext_kinds[id];
	if (!kind || (ct->ext && ct->ext->offset[id]))
		return nullptr;
	unsigned int used = ct->ext ? ct->ext->len : sizeof(nf_ct_ext);
	unsigned int off = (used + 7) & ~7u;
	auto *n = (nf_ct_ext *)kzalloc(off + kind->len, gfp);
	if (!n)
		return nullptr;
	if (ct->ext) {
		memcpy(n, ct->ext, ct->ext->len);
		for (int i = 0; i < NF_CT_EXT_NUM; i++)
			if (n->offset[i] && ext_kinds[i] && ext_kinds[i]->move)
				ext_kinds[i]->move((char *)n + n->offset[i], (char *)ct->ext + n->offset[i]);
		kfree(ct->ext);
	}
	n->offset[id] = (u8)off;
	n->len = (u8)(off + kind->len);
	ct->ext = n;
	return (char *)n + off;
}
// Runs the present kinds' destroy functions.
void __nf_ct_ext_destroy(nf_conn *ct)
{
	for (int i = 0; i < NF_CT_EXT_NUM; i++)
		if (ct->ext && ct->ext->offset[i] && ext_kinds[i] && ext_kinds[i]->destroy)
			ext_kinds[i]->destroy(ct);
}
// Accounting has nothing to set up here.
int nf_ct_acct_net_start(net_namespace *) { return 0; }
// Nothing to undo.
void nf_ct_acct_net_stop(net_namespace *) {}
// IPv4 tracking's presence call.
int need_ipv4_conntrack(int value) { return value; }
// Every checksum is good.
__sum16 nf_ip_checksum(skbuff *, unsigned int, unsigned int, u8) { return 0; }
// The hook IPv4 tracking owns.
int (*nf_nat_seq_adjust_hook)(skbuff *skb, nf_conn *ct, ip_conntrack_info ctinfo) = nullptr;
// The hook the TFTP helper owns.
unsigned int (*nf_nat_tftp_hook)(skbuff *skb, ip_conntrack_info ctinfo, nf_conntrack_expect *exp) = nullptr;
// Every expectation is accepted.
int nf_ct_expect_related_report(nf_conntrack_expect *, u32, int) { return 0; }
}
