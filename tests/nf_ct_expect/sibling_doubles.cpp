// Doubles of the extension area's functions. They define every symbol of
// net/netfilter/nf_conntrack_ext_min.cpp, so that stand-in (which never
// allocates) is not pulled out of the network archive into this program.
#include <net/netfilter/nf_conntrack_extend.h>
#include <orvane/slab.h>
#include <cstring>

static struct nf_ct_ext_kind *kinds[NF_CT_EXT_NUM];

extern "C" {
// Registers a kind: 0, or -EBUSY when its id is taken.
int nf_ct_extend_register(struct nf_ct_ext_kind *kind)
{
	if (kinds[kind->id])
		return -EBUSY;
	kind->alloc_size = kind->len;
	kinds[kind->id] = kind;
	return 0;
}
// Forgets a kind.
void nf_ct_extend_unregister(struct nf_ct_ext_kind *kind) { kinds[kind->id] = nullptr; }
// Grows the area by a zeroed block, moving what is there (kmalloc: the core kfrees ct->ext).
void *__nf_ct_ext_add(struct nf_conn *ct, enum nf_ct_ext_id id, gfp_t gfp)
{
	struct nf_ct_ext_kind *k = kinds[id];
	if (!k || (ct->ext && ct->ext->offset[id]))
		return nullptr;
	unsigned int old_len = ct->ext ? ct->ext->len : sizeof(struct nf_ct_ext);
	unsigned int off = (old_len + k->align - 1) / k->align * k->align;
	auto *ext = (struct nf_ct_ext *)kzalloc(off + k->len, gfp);
	if (!ext)
		return nullptr;
	if (ct->ext) {
		memcpy(ext, ct->ext, old_len);
		for (int i = 0; i < NF_CT_EXT_NUM; i++)
			if (ext->offset[i] && kinds[i] && kinds[i]->move)
				kinds[i]->move((char *)ext + ext->offset[i], (char *)ct->ext + ext->offset[i]);
		kfree(ct->ext);
	}
	ext->offset[id] = (u8)off;
	ext->len = (u8)(off + k->len);
	ct->ext = ext;
	return (char *)ext + off;
}
// Runs the present kinds' destroy functions.
void __nf_ct_ext_destroy(struct nf_conn *ct)
{
	for (int i = 0; ct->ext && i < NF_CT_EXT_NUM; i++)
		if (ct->ext->offset[i] && kinds[i] && kinds[i]->destroy)
			kinds[i]->destroy(ct);
}
// Accounting's per-namespace set-up: nothing to set up here.
int nf_ct_acct_net_start(struct net_namespace *) { return 0; }
// Accounting's per-namespace clean-up.
void nf_ct_acct_net_stop(struct net_namespace *) {}
}
