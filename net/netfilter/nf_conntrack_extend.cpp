// The extension area of a connection: one block per kind behind a small
// header, grown by reallocation while the connection is unconfirmed (no
// other path sees it then). Kinds that every connection is likely to need
// ask for room in each first allocation, so they rarely move the area.
#include <net/netfilter/nf_conntrack_extend.h>
#include <orvane/kernel.h>
#include <orvane/mutex.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/bug.h>
#include <orvane/errno.h>

static struct nf_ct_ext_kind *nf_ct_ext_types[NF_CT_EXT_NUM];
static DEFINE_MUTEX(nf_ct_ext_type_mutex);

// The area's header size, which every block follows.
static constexpr unsigned int EXT_HEADER = sizeof(struct nf_ct_ext);
// Offsets and the length are bytes: an area never grows past this.
static constexpr unsigned int EXT_MAX = 255;

// Where the block of t goes in a new area.
static unsigned int first_offset(const struct nf_ct_ext_kind *t)
{
	unsigned int header = EXT_HEADER;
	return ALIGN(header, (unsigned int)t->align);
}

extern "C" void nf_ct_ext_free_rcu(struct rcu_callback *head) { kfree(container_of(head, struct nf_ct_ext, rcu)); }

// Calls fn(kind, id) for every kind present in ext that is still registered.
template <typename F> static void each_present_kind(const struct nf_ct_ext *ext, F fn)
{
	for (int i = 0; i < NF_CT_EXT_NUM; i++) {
		if (!ext->offset[i])
			continue;
		rcu_read_lock();
		struct nf_ct_ext_kind *t = rcu_dereference(nf_ct_ext_types[i]);
		if (t)
			fn(t, i);
		rcu_read_unlock();
	}
}

extern "C" void __nf_ct_ext_destroy(struct nf_conn *ct)
{
	if (!ct->ext)
		return;
	each_present_kind(ct->ext, [ct](struct nf_ct_ext_kind *t, int) {
		if (t->destroy)
			t->destroy(ct);
	});
}

static void *ext_create(struct nf_ct_ext **ext, enum nf_ct_ext_id id, gfp_t gfp)
{
	rcu_read_lock();
	struct nf_ct_ext_kind *t = rcu_dereference(nf_ct_ext_types[id]);
	BUG_ON(!t);
	unsigned int off = first_offset(t);
	unsigned int len = off + t->len;
	unsigned int alloc_size = t->alloc_size;
	rcu_read_unlock();
	*ext = (struct nf_ct_ext *)kzalloc(alloc_size, gfp);
	if (!*ext)
		return nullptr;
	(*ext)->offset[id] = (u8)off;
	(*ext)->len = (u8)len;
	return (char *)*ext + off;
}

extern "C" void *__nf_ct_ext_add(struct nf_conn *ct, enum nf_ct_ext_id id, gfp_t gfp)
{
	// A confirmed connection's area may be read by other paths.
	if (WARN_ON(nf_ct_is_confirmed(ct)))
		return nullptr;
	if (!ct->ext)
		return ext_create(&ct->ext, id, gfp);
	struct nf_ct_ext *old = ct->ext;
	if (old->offset[id])
		return nullptr;

	rcu_read_lock();
	struct nf_ct_ext_kind *t = rcu_dereference(nf_ct_ext_types[id]);
	BUG_ON(!t);
	unsigned int newoff = ALIGN((unsigned int)old->len, (unsigned int)t->align);
	unsigned int newlen = newoff + t->len;
	rcu_read_unlock();
	if (newlen > EXT_MAX)
		return nullptr;

	// The old area stays whole until readers of a moved one are done.
	struct nf_ct_ext *n = old;
	if (ksize(old) < newlen) {
		n = (struct nf_ct_ext *)kmalloc(newlen, gfp);
		if (!n)
			return nullptr;
		memcpy(n, old, old->len);
		each_present_kind(old, [n, old](struct nf_ct_ext_kind *k, int i) {
			if (k->move)
				k->move((char *)n + old->offset[i], (char *)old + old->offset[i]);
		});
		call_rcu(&old->rcu, nf_ct_ext_free_rcu);
		ct->ext = n;
	}
	n->offset[id] = (u8)newoff;
	n->len = (u8)newlen;
	memset((char *)n + newoff, 0, newlen - newoff);
	return (char *)n + newoff;
}

// The first allocation for t: its own block, then room for every other
// kind that asks for it; with counts as registered.
static unsigned int first_alloc_size(const struct nf_ct_ext_kind *t, const struct nf_ct_ext_kind *with)
{
	unsigned int size = first_offset(t) + t->len;
	for (int j = 0; j < NF_CT_EXT_NUM; j++) {
		const struct nf_ct_ext_kind *o = with && j == with->id ? with : nf_ct_ext_types[j];
		if (!o || o == t || !(o->flags & NF_CT_EXT_F_PREALLOC))
			continue;
		size = ALIGN(size, (unsigned int)o->align) + o->len;
	}
	return size;
}

extern "C" int nf_ct_extend_register(struct nf_ct_ext_kind *type)
{
	BUG_ON(type->id >= NF_CT_EXT_NUM || !type->align);
	mutex_guard guard(&nf_ct_ext_type_mutex);
	if (nf_ct_ext_types[type->id])
		return -EBUSY;
	bool prealloc = type->flags & NF_CT_EXT_F_PREALLOC;
	if (first_alloc_size(type, type) > EXT_MAX)
		return -EINVAL;
	for (int i = 0; prealloc && i < NF_CT_EXT_NUM; i++)
		if (nf_ct_ext_types[i] && first_alloc_size(nf_ct_ext_types[i], type) > EXT_MAX)
			return -EINVAL;
	type->alloc_size = (u8)first_alloc_size(type, type);
	// Only a preallocated kind changes the others' first allocations.
	for (int i = 0; prealloc && i < NF_CT_EXT_NUM; i++)
		if (nf_ct_ext_types[i])
			nf_ct_ext_types[i]->alloc_size = (u8)first_alloc_size(nf_ct_ext_types[i], type);
	rcu_assign_pointer(nf_ct_ext_types[type->id], type);
	return 0;
}

extern "C" void nf_ct_extend_unregister(struct nf_ct_ext_kind *type)
{
	{
		mutex_guard guard(&nf_ct_ext_type_mutex);
		rcu_assign_pointer(nf_ct_ext_types[type->id], nullptr);
		for (int i = 0; (type->flags & NF_CT_EXT_F_PREALLOC) && i < NF_CT_EXT_NUM; i++)
			if (nf_ct_ext_types[i])
				nf_ct_ext_types[i]->alloc_size = (u8)first_alloc_size(nf_ct_ext_types[i], nullptr);
	}
	// Areas moved away from still hold the kind's blocks until freed.
	rcu_barrier();
}
