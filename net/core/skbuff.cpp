// Socket buffers: records from two caches, data areas from the general
// allocator with the shared info behind them, clones that share the area,
// private copies, reshaping, and the locked packet queues.
#include <orvane/skbuff.h>
#include <orvane/netdevice.h>
#include <orvane/net.h>
#include <orvane/slab.h>
#include <orvane/gfp.h>
#include <orvane/mm.h>
#include <orvane/pagemap.h>
#include <orvane/page-flags.h>
#include <orvane/highmem.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/kernel.h>
#include <orvane/init.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <asm/checksum.h>
#include <net/dst.h>
#include <net/xfrm.h>
#include <orvane/netfilter.h>
#include <net/sock.h>
#include <net/skb_walk.h>

extern "C" {

// Manages packets as two objects: a record counted by users, and a data area whose trailing shared
// info counts its views in dataref. Cloning adds a record over the same area, while copying builds
// a new linear area. Pulling or trimming fragments first gives a cloned packet a private area
// through pskb_expand_head, which moves the data and so invalidates pointers callers kept. The
// last user's free drops the head state, then the view of the data, then the record. Queue
// functions wrap the unlocked list helpers in the list's lock. skb_init must run before the first
// allocation.
struct kmem_cache *skbuff_head_cache;
// Objects here are whole pairs, so neither record of a pair may be freed to a cache alone.
struct kmem_cache *skbuff_fclone_cache;

// A fast-clone pair: the record TCP transmits, the companion its clone
// takes, and the count of the two in use.
struct skb_fclone_pair {
	struct skbuff orig;
	// skb_clone finds this record as skb + 1 and fclone_pair_of steps back by one, so the two must
	// stay adjacent and in this order.
	struct skbuff clone;
	// 1 after allocation, 2 while the companion is in use; whichever record brings it to 0 frees
	// the pair.
	atomic_t fclone_ref;
};

// Relies on fclone still marking a companion as such, so call it before changing that field.
static struct skb_fclone_pair *fclone_pair_of(struct skbuff *skb)
{
	if (skb->fclone == SKB_FCLONE_CLONE)
		skb--;
	return container_of(skb, struct skb_fclone_pair, orig);
}

// skb_put and skb_push call this before moving any pointer, so the dump shows the state that could
// not take the request.
static void skb_panic(const struct skbuff *skb, unsigned int sz, void *here, const char *what)
{
	printk("<0>%s: text:%p len:%d put:%d head:%p data:%p tail:%#lx end:%#lx dev:%s\n", what, here, skb->len,
	       sz, skb->head, skb->data, (unsigned long)skb->tail, (unsigned long)skb->end,
	       skb->dev ? skb->dev->name : "<NULL>");
	BUG();
}

// The frags entries keep their old contents; nr_frags of 0 keeps them from being read.
static void skb_reset_shinfo(struct skb_shared_info *shinfo)
{
	atomic_set(&shinfo->dataref, 1);
	shinfo->nr_frags = 0;
	shinfo->gso_size = 0;
	shinfo->gso_segs = 0;
	shinfo->gso_type = 0;
	shinfo->ip6_frag_id = 0;
	shinfo->tx_flags = 0;
	shinfo->frag_list = nullptr;
	memset(&shinfo->hwtstamps, 0, sizeof(shinfo->hwtstamps));
}

struct skbuff *__alloc_skb(unsigned int size, gfp_t gfp_mask, int fclone, int node)
{
	struct kmem_cache *cache = fclone ? skbuff_fclone_cache : skbuff_head_cache;
	// A DMA zone request applies to the data area alone, not to the record.
	auto *skb = (struct skbuff *)kmem_cache_alloc(cache, gfp_mask & ~__GFP_DMA);
	if (!skb)
		return nullptr;
	// Rounding up may leave more tail room than was asked for. The shared info starts right at the
	// rounded end.
	size = SKB_DATA_ALIGN(size);
	auto *data = (unsigned char *)kmalloc(size + sizeof(struct skb_shared_info), gfp_mask);
	if (!data) {
		kmem_cache_free(cache, skb);
		return nullptr;
	}
	// Clearing stops short of tail, so tail and what lies behind it hold stale cache contents
	// until assigned.
	memset(skb, 0, offsetof(struct skbuff, tail));
	skb->truesize = size + sizeof(struct skbuff);
	atomic_set(&skb->users, 1);
	skb->head = skb->data = skb->tail = data;
	skb->end = data + size;
	skb_reset_shinfo(skb_shinfo(skb));
	skb->opaque_tag_b = 0;
	if (fclone) {
		auto *pair = container_of(skb, struct skb_fclone_pair, orig);
		skb->fclone = SKB_FCLONE_ORIG;
		atomic_set(&pair->fclone_ref, 1);
		// This mark is what lets skb_clone take the companion without allocating.
		pair->clone.fclone = SKB_FCLONE_UNAVAILABLE;
	}
	return skb;
}
EXPORT_SYMBOL(__alloc_skb);

// The pad is requested on top of length and then reserved as headroom, so the caller still has
// length bytes to fill.
struct skbuff *__netdev_alloc_skb(struct net_device *dev, unsigned int length, gfp_t gfp_mask)
{
	struct skbuff *skb = __alloc_skb(length + NET_SKB_PAD, gfp_mask, 0, -1);
	if (skb) {
		skb_reserve(skb, NET_SKB_PAD);
		skb->dev = dev;
	}
	return skb;
}
EXPORT_SYMBOL(__netdev_alloc_skb);

struct skbuff *dev_alloc_skb(unsigned int length) { return __netdev_alloc_skb(nullptr, length, GFP_ATOMIC); }
EXPORT_SYMBOL(dev_alloc_skb);

struct page *__netdev_alloc_page(struct net_device *dev, gfp_t gfp_mask) { return alloc_pages(gfp_mask, 0); }
EXPORT_SYMBOL(__netdev_alloc_page);

// Drops one reference per member; next is read first because the member may be gone after its
// free.
static void skb_drop_list(struct skbuff **listp)
{
	struct skbuff *list = *listp;
	*listp = nullptr;
	while (list) {
		struct skbuff *next = list->next;
		kfree_skb(list);
		list = next;
	}
}

// Needed when a second shared info points at the same chain, since each of them will later drop
// every member once.
static void skb_clone_fraglist(struct skbuff *skb)
{
	for (struct skbuff *list = skb_shinfo(skb)->frag_list; list; list = list->next)
		skb_get(list);
}

// Drops this view's hold on the data area; the last view frees it.
static void skb_release_data(struct skbuff *skb)
{
	// A nohdr view holds a count in both halves of dataref; one subtraction removes the two
	// together.
	int amount = skb->nohdr ? (1 << SKB_DATAREF_SHIFT) + 1 : 1;
	// A packet never cloned is the only view, so the counter is not touched. Otherwise a non-zero
	// rest means another view still needs the pages and the area.
	if (skb->cloned && atomic_sub_return(amount, &skb_shinfo(skb)->dataref))
		return;
	struct skb_shared_info *shinfo = skb_shinfo(skb);
	for (int i = 0; i < shinfo->nr_frags; i++)
		put_page(shinfo->frags[i].page);
	if (shinfo->frag_list)
		skb_drop_list(&shinfo->frag_list);
	kfree(skb->head);
}

void nf_reset(struct skbuff *skb)
{
	if (skb->nfct) {
		nf_conntrack_put(skb->nfct);
		skb->nfct = nullptr;
	}
	if (skb->nfct_reasm) {
		kfree_skb(skb->nfct_reasm);
		skb->nfct_reasm = nullptr;
	}
}

// The destructor pointer is not cleared here. Code that reuses the record has to reset it, as
// skb_recycle_check and __skb_clone do, or it would run twice.
void skb_release_head_state(struct skbuff *skb)
{
	if (skb->dst) {
		dst_release(skb->dst);
		skb->dst = nullptr;
	}
	if (skb->sp) {
		secpath_put(skb->sp);
		skb->sp = nullptr;
	}
	if (skb->destructor)
		skb->destructor(skb);
	nf_reset(skb);
}

// fclone alone decides which cache the record goes back to.
static void kfree_skbmem(struct skbuff *skb)
{
	switch (skb->fclone) {
	case SKB_FCLONE_UNAVAILABLE:
		kmem_cache_free(skbuff_head_cache, skb);
		break;
	case SKB_FCLONE_ORIG: {
		struct skb_fclone_pair *pair = fclone_pair_of(skb);
		if (atomic_dec_and_test(&pair->fclone_ref))
			kmem_cache_free(skbuff_fclone_cache, pair);
		break;
	}
	case SKB_FCLONE_CLONE: {
		// The pair is located first, because the next statement removes the mark that
		// fclone_pair_of needs. That mark must in turn change before the count drops, after which
		// the pair may already be freed.
		struct skb_fclone_pair *pair = fclone_pair_of(skb);
		// The companion slot is free again for the next clone.
		skb->fclone = SKB_FCLONE_UNAVAILABLE;
		if (atomic_dec_and_test(&pair->fclone_ref))
			kmem_cache_free(skbuff_fclone_cache, pair);
		break;
	}
	}
}

// The record goes last, since releasing the data still reads its head, cloned and nohdr fields.
void __kfree_skb(struct skbuff *skb)
{
	skb_release_head_state(skb);
	skb_release_data(skb);
	kfree_skbmem(skb);
}
EXPORT_SYMBOL(__kfree_skb);

void kfree_skb(struct skbuff *skb)
{
	if (!skb)
		return;
	// A count of 1 means the caller is the sole holder, so the atomic decrement can be skipped.
	if (atomic_read(&skb->users) != 1 && !atomic_dec_and_test(&skb->users))
		return;
	__kfree_skb(skb);
}
EXPORT_SYMBOL(kfree_skb);

void consume_skb(struct skbuff *skb) { kfree_skb(skb); }
EXPORT_SYMBOL(consume_skb);

// Returns 1 with the packet reset as if newly allocated with NET_SKB_PAD of headroom, or 0 with it
// untouched. Paged, paired, shared, cloned or too small buffers are refused.
int skb_recycle_check(struct skbuff *skb, int skb_size)
{
	if (skb_is_nonlinear(skb) || skb->fclone != SKB_FCLONE_UNAVAILABLE)
		return 0;
	if (skb->end - skb->head < (long)SKB_DATA_ALIGN(skb_size + NET_SKB_PAD))
		return 0;
	if (skb_shared(skb) || skb_cloned(skb))
		return 0;
	skb_release_head_state(skb);
	skb_reset_shinfo(skb_shinfo(skb));
	// head and end lie beyond the cleared range; the lines below rebuild data and tail from head.
	memset(skb, 0, offsetof(struct skbuff, tail));
	skb->data = skb->head + NET_SKB_PAD;
	skb->tail = skb->data;
	return 1;
}
EXPORT_SYMBOL(skb_recycle_check);

// The header state every clone and copy takes over, references included.
void __copy_skb_header(struct skbuff *n, const struct skbuff *old)
{
	n->tstamp = old->tstamp;
	// Copied without taking a reference, unlike dst, sp, nfct and nfct_reasm.
	n->dev = old->dev;
	n->transport_header = old->transport_header;
	n->network_header = old->network_header;
	n->mac_header = old->mac_header;
	n->dst = old->dst ? dst_clone(old->dst) : nullptr;
	n->sp = old->sp ? secpath_get(old->sp) : nullptr;
	memcpy(n->cb, old->cb, sizeof(old->cb));
	n->csum = old->csum;
	n->local_df = old->local_df;
	n->pkt_type = old->pkt_type;
	n->ip_summed = old->ip_summed;
	n->queue_mapping = old->queue_mapping;
	n->priority = old->priority;
	n->hdr_flag_a = old->hdr_flag_a;
	n->protocol = old->protocol;
	n->mark = old->mark;
	n->iif = old->iif;
	n->nfct = old->nfct;
	n->nfctinfo = old->nfctinfo;
	if (n->nfct)
		nf_conntrack_get(n->nfct);
	n->nfct_reasm = old->nfct_reasm ? skb_get(old->nfct_reasm) : nullptr;
	n->hdr_flag_b = old->hdr_flag_b;
	n->vlan_tci = old->vlan_tci;
	n->vrfid = old->vrfid;
	n->opaque_tag_a = old->opaque_tag_a;
	n->opaque_tag_b = old->opaque_tag_b;
}

// Makes n a view of skb's data area. n's fclone state is kept.
static struct skbuff *__skb_clone(struct skbuff *n, struct skbuff *skb)
{
	// Carried across the memset because kfree_skbmem picks the cache by it; losing it would send
	// the record to the wrong one.
	unsigned fclone = n->fclone;
	memset(n, 0, offsetof(struct skbuff, tail));
	n->fclone = fclone;
	__copy_skb_header(n, skb);
	n->len = skb->len;
	n->data_len = skb->data_len;
	n->mac_len = skb->mac_len;
	n->hdr_len = skb->nohdr ? skb_headroom(skb) : skb->hdr_len;
	n->cloned = 1;
	n->nohdr = 0;
	// The source keeps its destructor; copying it would run the owner's release once per record.
	n->destructor = nullptr;
	n->clone_mark = skb->clone_mark;
	n->tail = skb->tail;
	n->end = skb->end;
	n->head = skb->head;
	n->data = skb->data;
	n->truesize = skb->truesize;
	atomic_set(&n->users, 1);
	atomic_inc(&skb_shinfo(skb)->dataref);
	// Both records are now marked, so either one's release goes through dataref. The mark stays
	// after the other view has gone; the count then decides.
	skb->cloned = 1;
	return n;
}

// Uses the companion of a fast-clone record while it is free, which needs no allocation and cannot
// fail; otherwise takes a record from the head cache.
struct skbuff *skb_clone(struct skbuff *skb, gfp_t gfp_mask)
{
	struct skbuff *n;
	if (skb->fclone == SKB_FCLONE_ORIG && (skb + 1)->fclone == SKB_FCLONE_UNAVAILABLE) {
		n = skb + 1;
		n->fclone = SKB_FCLONE_CLONE;
		atomic_inc(&fclone_pair_of(skb)->fclone_ref);
	} else {
		n = (struct skbuff *)kmem_cache_alloc(skbuff_head_cache, gfp_mask);
		if (!n)
			return nullptr;
		n->fclone = SKB_FCLONE_UNAVAILABLE;
	}
	return __skb_clone(n, skb);
}
EXPORT_SYMBOL(skb_clone);

// Turns dst into a clone of src in place. Its old state and data are released first, and its own
// fclone is kept so that it returns to the cache it came from.
struct skbuff *skb_morph(struct skbuff *dst, struct skbuff *src)
{
	skb_release_head_state(dst);
	skb_release_data(dst);
	return __skb_clone(dst, src);
}
EXPORT_SYMBOL(skb_morph);

// A copy's header state: its header positions follow the data to the new
// area.
static void copy_skb_header(struct skbuff *n, const struct skbuff *old)
{
	// With old data at 1000, new data at 5000 and a network header at 986, the offset is 4000 and
	// the header moves to 4986. Unset headers stay null.
	long offset = n->data - old->data;
	__copy_skb_header(n, old);
	if (n->transport_header)
		n->transport_header += offset;
	if (n->network_header)
		n->network_header += offset;
	if (n->mac_header)
		n->mac_header += offset;
	skb_shinfo(n)->gso_size = skb_shinfo(old)->gso_size;
	skb_shinfo(n)->gso_segs = skb_shinfo(old)->gso_segs;
	skb_shinfo(n)->gso_type = skb_shinfo(old)->gso_type;
}

int skb_copy_bits(const struct skbuff *skb, int offset, void *to, int len)
{
	// A negative offset reaches into the headroom, which the copy routines use. Subtracting len
	// instead of adding it to offset avoids overflow.
	if (offset < -skb_headroom(skb) || len < 0 || offset > (int)skb->len - len)
		return -EFAULT;
	auto *out = (u8 *)to;
	auto op = [out](u8 *p, int n, int done) {
		memcpy(out + done, p, n);
		return 0;
	};
	return skb_walk<false>(skb, offset, len, 0, op);
}
EXPORT_SYMBOL(skb_copy_bits);

struct skbuff *skb_copy(const struct skbuff *skb, gfp_t gfp_mask)
{
	int headerlen = skb_headroom(skb);
	// Room for the old area plus the paged bytes, as the copy is fully linear: a 512-byte area
	// with 1000 paged bytes asks for 1512.
	unsigned int size = (skb->end - skb->head) + skb->data_len;
	struct skbuff *n = alloc_skb(size, gfp_mask);
	if (!n)
		return nullptr;
	skb_reserve(n, headerlen);
	skb_put(n, skb->len);
	// Starts at the old head, so headers already pulled off are copied too. A failure would mean
	// the lengths are inconsistent.
	BUG_ON(skb_copy_bits(skb, -headerlen, n->head, headerlen + skb->len));
	copy_skb_header(n, skb);
	return n;
}
EXPORT_SYMBOL(skb_copy);

// Only the linear part becomes private; pages and fragment-list members are shared by reference.
// The headroom keeps its size, but its bytes are not copied.
struct skbuff *pskb_copy(struct skbuff *skb, gfp_t gfp_mask)
{
	struct skbuff *n = alloc_skb(skb->end - skb->head, gfp_mask);
	if (!n)
		return nullptr;
	skb_reserve(n, skb_headroom(skb));
	skb_put(n, skb_headlen(skb));
	memcpy(n->data, skb->data, n->len);
	n->truesize += skb->data_len;
	n->data_len = skb->data_len;
	// skb_put counted only the linear bytes, so the full length is set here.
	n->len = skb->len;
	struct skb_shared_info *from = skb_shinfo(skb), *to = skb_shinfo(n);
	for (int i = 0; i < from->nr_frags; i++) {
		to->frags[i] = from->frags[i];
		get_page(to->frags[i].page);
	}
	to->nr_frags = from->nr_frags;
	if (from->frag_list) {
		to->frag_list = from->frag_list;
		skb_clone_fraglist(n);
	}
	copy_skb_header(n, skb);
	return n;
}
EXPORT_SYMBOL(pskb_copy);

struct skbuff *skb_copy_expand(const struct skbuff *skb, int newheadroom, int newtailroom, gfp_t gfp_mask)
{
	struct skbuff *n = alloc_skb(newheadroom + skb->len + newtailroom, gfp_mask);
	if (!n)
		return nullptr;
	int oldheadroom = skb_headroom(skb);
	int head_copy_len = oldheadroom, head_copy_off = 0;
	// Copies the headroom bytes nearest the data. Growing from 32 to 64 copies all 32 to offset 32
	// of the new area; shrinking to 16 copies just the last 16 to offset 0.
	if (newheadroom <= head_copy_len)
		head_copy_len = newheadroom;
	else
		head_copy_off = newheadroom - head_copy_len;
	skb_reserve(n, newheadroom);
	skb_put(n, skb->len);
	BUG_ON(skb_copy_bits(skb, -head_copy_len, n->head + head_copy_off, skb->len + head_copy_len));
	copy_skb_header(n, skb);
	// csum shares its word with csum_start: only a partial sum has one.
	if (n->ip_summed == CHECKSUM_PARTIAL)
		n->csum_start += newheadroom - oldheadroom;
	return n;
}
EXPORT_SYMBOL(skb_copy_expand);

// Moves the packet to a private area with nhead more bytes in front and ntail behind. The record
// is changed in place, so it must have one user; clones keep the old area. On -ENOMEM nothing has
// changed. truesize is not adjusted.
int pskb_expand_head(struct skbuff *skb, int nhead, int ntail, gfp_t gfp_mask)
{
	BUG_ON(nhead < 0);
	BUG_ON(skb_shared(skb));
	// A negative extra tail gives back tail room; the data must still fit.
	BUG_ON((long)(skb->end - skb->head) + nhead + ntail < (long)(skb->tail - skb->head) + nhead);
	u32 size = SKB_DATA_ALIGN((u32)(skb->end - skb->head) + nhead + ntail);
	auto *data = (unsigned char *)kmalloc(size + sizeof(struct skb_shared_info), gfp_mask);
	if (!data)
		return -ENOMEM;
	memcpy(data + nhead, skb->head, skb->tail - skb->head);
	memcpy(data + size, skb_shinfo(skb), sizeof(struct skb_shared_info));
	auto *shinfo = (struct skb_shared_info *)(data + size);
	// These references must be taken before the old area is released: if this was its last view,
	// that release drops the pages and members the new shared info points at.
	for (int i = 0; i < shinfo->nr_frags; i++)
		get_page(shinfo->frags[i].page);
	for (struct skbuff *list = shinfo->frag_list; list; list = list->next)
		skb_get(list);
	skb_release_data(skb);

	long off = (data + nhead) - skb->head;
	skb->head = data;
	skb->data += off;
	skb->tail += off;
	skb->end = data + size;
	if (skb->transport_header)
		skb->transport_header += off;
	if (skb->network_header)
		skb->network_header += off;
	if (skb->mac_header)
		skb->mac_header += off;
	// csum_start counts from head, not from an address, so it grows by nhead alone.
	if (skb->ip_summed == CHECKSUM_PARTIAL)
		skb->csum_start += nhead;
	// The new area has a single view, whatever the old one had.
	skb->cloned = 0;
	skb->hdr_len = 0;
	skb->nohdr = 0;
	skb->clone_mark = 0;
	atomic_set(&shinfo->dataref, 1);
	return 0;
}
EXPORT_SYMBOL(pskb_expand_head);

// The result is always a separate packet. With enough headroom it is a pskb_copy; otherwise a
// clone whose shared area is at once replaced by a larger private one.
struct skbuff *skb_realloc_headroom(struct skbuff *skb, unsigned int headroom)
{
	int delta = (int)headroom - skb_headroom(skb);
	if (delta <= 0)
		return pskb_copy(skb, GFP_ATOMIC);
	struct skbuff *skb2 = skb_clone(skb, GFP_ATOMIC);
	if (skb2 && pskb_expand_head(skb2, SKB_DATA_ALIGN(delta), 0, GFP_ATOMIC)) {
		kfree_skb(skb2);
		skb2 = nullptr;
	}
	return skb2;
}
EXPORT_SYMBOL(skb_realloc_headroom);

// Moves delta bytes from the fragments to the end of the linear part and returns the new tail, or
// null when memory runs out. The data may have moved, so callers must reload header pointers.
unsigned char *__pskb_pull_tail(struct skbuff *skb, int delta)
{
	// A positive value is the missing tail room: 20 bytes free and a delta of 60 leave 40 short,
	// and 40 + 128 are requested.
	int eat = (skb->tail + delta) - skb->end;
	if (eat > 0 || skb_cloned(skb)) {
		if (pskb_expand_head(skb, 0, eat > 0 ? eat + 128 : 0, GFP_ATOMIC))
			return nullptr;
	}
	// The bytes are copied while the fragments are still intact; the rest of the function only
	// removes what was copied.
	BUG_ON(skb_copy_bits(skb, skb_headlen(skb), skb->tail, delta));

	struct skb_shared_info *shinfo = skb_shinfo(skb);
	if (shinfo->frag_list) {
		// Counts without changing anything how much of delta lies beyond the page fragments.
		eat = delta;
		for (int i = 0; i < shinfo->nr_frags && eat > 0; i++)
			eat -= shinfo->frags[i].size;
		if (eat > 0) {
			// The rest comes from the fragment list.
			struct skbuff *list = shinfo->frag_list, *clone = nullptr, *insp = nullptr;
			for (;;) {
				BUG_ON(!list);
				// Members consumed whole are only stepped over here, so a failure further on still
				// finds the list linked.
				if ((int)list->len <= eat) {
					eat -= list->len;
					list = list->next;
					insp = list;
					if (!eat)
						break;
					continue;
				}
				// Another holder still sees a shared member, so its clone is shortened and takes
				// its place. insp then points past the original, which the loop below drops.
				if (skb_shared(list)) {
					clone = skb_clone(list, GFP_ATOMIC);
					if (!clone)
						return nullptr;
					insp = list->next;
					list = clone;
				} else {
					insp = list;
				}
				if (!pskb_pull(list, eat)) {
					kfree_skb(clone);
					return nullptr;
				}
				break;
			}
			while ((list = shinfo->frag_list) != insp) {
				shinfo->frag_list = list->next;
				kfree_skb(list);
			}
			if (clone) {
				clone->next = list;
				shinfo->frag_list = clone;
			}
		}
	}

	eat = delta;
	int k = 0;
	// Closes gaps while consuming. With fragments of 100 and 300 and a delta of 250, the first
	// page is put, and the second moves to slot 0 with its offset raised by 150 and 150 bytes
	// left.
	for (int i = 0; i < shinfo->nr_frags; i++) {
		if ((int)shinfo->frags[i].size <= eat) {
			put_page(shinfo->frags[i].page);
			eat -= shinfo->frags[i].size;
		} else {
			shinfo->frags[k] = shinfo->frags[i];
			if (eat) {
				shinfo->frags[k].page_offset += eat;
				shinfo->frags[k].size -= eat;
				eat = 0;
			}
			k++;
		}
	}
	shinfo->nr_frags = k;
	// The total length is unchanged: the bytes only pass from the paged count to the linear part.
	skb->tail += delta;
	skb->data_len -= delta;
	return skb->tail;
}
EXPORT_SYMBOL(__pskb_pull_tail);

unsigned char *skb_put(struct skbuff *skb, unsigned int len)
{
	// With paged data present, bytes added at tail would land in the middle of the packet.
	BUG_ON(skb_is_nonlinear(skb));
	if (len > (unsigned int)(skb->end - skb->tail))
		skb_panic(skb, len, __builtin_return_address(0), "skb_over_panic");
	return __skb_put(skb, len);
}
EXPORT_SYMBOL(skb_put);

unsigned char *skb_push(struct skbuff *skb, unsigned int len)
{
	if (len > (unsigned int)(skb->data - skb->head))
		skb_panic(skb, len, __builtin_return_address(0), "skb_under_panic");
	return __skb_push(skb, len);
}
EXPORT_SYMBOL(skb_push);

// A pull longer than the packet gives null and changes nothing, unlike skb_push, which stops the
// system.
unsigned char *skb_pull(struct skbuff *skb, unsigned int len)
{
	return len > skb->len ? nullptr : __skb_pull(skb, len);
}
EXPORT_SYMBOL(skb_pull);

unsigned char *skb_pull_rcsum(struct skbuff *skb, unsigned int len)
{
	BUG_ON(len > skb->len);
	skb->len -= len;
	BUG_ON(skb->len < skb->data_len);
	// Adding the complement subtracts the removed bytes from the one's complement sum, so csum
	// keeps covering what remains.
	if (skb->ip_summed == CHECKSUM_COMPLETE)
		skb->csum = csum_add(skb->csum, ~csum_partial(skb->data, len, 0));
	return skb->data += len;
}
EXPORT_SYMBOL(skb_pull_rcsum);

void skb_trim(struct skbuff *skb, unsigned int len)
{
	if (skb->len <= len)
		return;
	if (WARN_ON(skb->data_len))
		return;
	__skb_trim(skb, len);
}
EXPORT_SYMBOL(skb_trim);

// Cuts the packet to len wherever that falls: linear part, page fragments or fragment list. A
// cloned area is made private first, because fragment sizes and the list are edited in place.
int ___pskb_trim(struct skbuff *skb, unsigned int len)
{
	int err;
	if (skb_cloned(skb) && (err = pskb_expand_head(skb, 0, 0, GFP_ATOMIC)))
		return err;
	struct skb_shared_info *shinfo = skb_shinfo(skb);
	int nfrags = shinfo->nr_frags, i = 0;
	unsigned int offset = skb_headlen(skb);
	struct skbuff **fragp, *frag;
	if (offset >= len)
		goto drop_pages;
	for (; i < nfrags; i++) {
		// With 100 linear bytes, fragments of 200 and 300 and a len of 350, the first ends at 300
		// and is kept; the second is cut to 350 - 300 = 50.
		unsigned int end = offset + shinfo->frags[i].size;
		if (end < len) {
			offset = end;
			continue;
		}
		shinfo->frags[i++].size = len - offset;
		goto drop_pages;
	}
	// The length ends in the fragment list.
	for (fragp = &shinfo->frag_list; (frag = *fragp) != nullptr; fragp = &frag->next) {
		unsigned int end = offset + frag->len;
		// Members passed on the way are replaced when shared too, since the next pointer that may
		// be cut belongs to them.
		if (skb_shared(frag)) {
			struct skbuff *nfrag = skb_clone(frag, GFP_ATOMIC);
			if (!nfrag)
				return -ENOMEM;
			nfrag->next = frag->next;
			kfree_skb(frag);
			frag = nfrag;
			*fragp = frag;
		}
		if (end < len) {
			offset = end;
			continue;
		}
		if (end > len && (err = pskb_trim(frag, len - offset)))
			return err;
		if (frag->next)
			skb_drop_list(&frag->next);
		break;
	}
	goto done;
drop_pages:
	// The length ends in the linear part or in the fragments: what lies
	// beyond goes.
	shinfo->nr_frags = i;
	for (; i < nfrags; i++)
		put_page(shinfo->frags[i].page);
	if (shinfo->frag_list)
		skb_drop_list(&shinfo->frag_list);
done:
	// In the example above data_len goes from 500 to 500 - (600 - 350) = 250. A cut within the
	// linear part leaves no paged data and moves tail back.
	if (len > skb_headlen(skb)) {
		skb->data_len -= skb->len - len;
		skb->len = len;
	} else {
		skb->len = len;
		skb->data_len = 0;
		skb->tail = skb->data + len;
	}
	return 0;
}
EXPORT_SYMBOL(___pskb_trim);

// Zeroes pad bytes behind the data without adding them to len. On failure the packet is freed, so
// the caller must not touch it again.
int skb_pad(struct skbuff *skb, int pad)
{
	int err;
	if (!skb_cloned(skb) && skb_tailroom(skb) >= pad) {
		memset(skb->data + skb->len, 0, pad);
		return 0;
	}
	// Room must hold the paged bytes as well as the pad: 100 paged, a pad of 20 and 50 free bytes
	// need 70 more.
	int ntail = skb->data_len + pad - (skb->end - skb->tail);
	if (ntail > 0 || skb_cloned(skb)) {
		err = pskb_expand_head(skb, 0, ntail > 0 ? ntail : 0, GFP_ATOMIC);
		if (err)
			goto free_skb;
	}
	err = skb_linearize(skb);
	if (err)
		goto free_skb;
	memset(skb->data + skb->len, 0, pad);
	return 0;
free_skb:
	kfree_skb(skb);
	return err;
}
EXPORT_SYMBOL(skb_pad);

bool skb_partial_csum_set(struct skbuff *skb, u16 start, u16 off)
{
	int headlen = skb_headlen(skb);
	// The two-byte checksum field must lie in the linear part. With 54 linear bytes and start 34,
	// offset 16 passes as 50 <= 52, while offset 20 gives 54 and is refused.
	if (start > headlen || start + off > headlen - 2) {
		if (net_ratelimit())
			printk("<4>bad partial csum: csum=%u/%u len=%u\n", start, off, headlen);
		return false;
	}
	skb->ip_summed = CHECKSUM_PARTIAL;
	skb->csum_start = skb_headroom(skb) + start;
	skb->csum_offset = off;
	return true;
}
EXPORT_SYMBOL(skb_partial_csum_set);

// Takes over the caller's page reference. Slots have to be filled in ascending order, because
// nr_frags becomes i + 1.
void skb_add_rx_frag(struct skbuff *skb, int i, struct page *page, int off, int size)
{
	struct skb_frag *frag = &skb_shinfo(skb)->frags[i];
	frag->page = page;
	frag->page_offset = off;
	frag->size = size;
	skb_shinfo(skb)->nr_frags = i + 1;
	skb->len += size;
	skb->data_len += size;
	skb->truesize += size;
}
EXPORT_SYMBOL(skb_add_rx_frag);

void __skb_warn_lro_forwarding(const struct skbuff *skb)
{
	if (net_ratelimit())
		printk("<4>%s: received packets cannot be forwarded while LRO is enabled\n",
		       skb->dev ? skb->dev->name : "");
}
EXPORT_SYMBOL(__skb_warn_lro_forwarding);

// The bytes of the linear part and the page fragments.
static int skb_pagelen(const struct skbuff *skb)
{
	int len = skb_headlen(skb);
	for (int i = 0; i < skb_shinfo(skb)->nr_frags; i++)
		len += skb_shinfo(skb)->frags[i].size;
	return len;
}

// Makes all data writable in place, with tailbits of room in the last buffer. Returns the number
// of linear buffers and stores the last in trailer, or returns -ENOMEM, possibly after some
// members were already replaced.
int skb_cow_data(struct skbuff *skb, int tailbits, struct skbuff **trailer)
{
	// For a cloned packet without pages this pulls 0 bytes, yet still gives it a private area.
	if ((skb_cloned(skb) || skb_shinfo(skb)->nr_frags) &&
	    !__pskb_pull_tail(skb, skb_pagelen(skb) - skb_headlen(skb)))
		return -ENOMEM;
	if (!skb_has_frags(skb)) {
		if (skb_tailroom(skb) < tailbits &&
		    pskb_expand_head(skb, 0, tailbits - skb_tailroom(skb) + 128, GFP_ATOMIC))
			return -ENOMEM;
		*trailer = skb;
		return 1;
	}
	int elt = 1;
	bool copyflag = false;
	struct skbuff *skb1, **skb_p = &skb_shinfo(skb)->frag_list;
	while ((skb1 = *skb_p) != nullptr) {
		int ntail = 0;
		// Once one member is shared, the rest are copied too.
		if (skb_shared(skb1))
			copyflag = true;
		bool paged = skb_shinfo(skb1)->nr_frags || skb_has_frags(skb1);
		// Only the last member carries the trailer, so only that one needs extra room.
		if (!skb1->next && tailbits && (paged || skb_tailroom(skb1) < tailbits))
			ntail = tailbits + 128;
		if (copyflag || skb_cloned(skb1) || ntail || paged) {
			struct skbuff *skb2 = ntail ? skb_copy_expand(skb1, skb_headroom(skb1), ntail, GFP_ATOMIC)
						    : skb_copy(skb1, GFP_ATOMIC);
			if (!skb2)
				return -ENOMEM;
			// The copy takes over the sender's write ownership.
			if (skb1->sk)
				skb_set_owner_w(skb2, skb1->sk);
			skb2->next = skb1->next;
			*skb_p = skb2;
			kfree_skb(skb1);
			skb1 = skb2;
		}
		elt++;
		*trailer = skb1;
		// Taken from the member now linked, so a later replacement is hooked into the new chain.
		skb_p = &skb1->next;
	}
	return elt;
}
EXPORT_SYMBOL(skb_cow_data);

}

// Runs op under the queue lock with interrupts saved.
template <typename Op>
static struct skbuff *queue_locked(struct skbuff_head *list, Op op)
{
	// Saving the interrupt state lets callers use these with interrupts already off.
	u32 flags;
	spin_lock_irqsave(&list->lock, flags);
	struct skbuff *skb = op();
	spin_unlock_irqrestore(&list->lock, flags);
	return skb;
}

extern "C" {

void skb_queue_head(struct skbuff_head *list, struct skbuff *newsk)
{
	queue_locked(list, [&] {
		__skb_queue_head(list, newsk);
		return newsk;
	});
}
EXPORT_SYMBOL(skb_queue_head);

void skb_queue_tail(struct skbuff_head *list, struct skbuff *newsk)
{
	queue_locked(list, [&] {
		__skb_queue_tail(list, newsk);
		return newsk;
	});
}
EXPORT_SYMBOL(skb_queue_tail);

struct skbuff *skb_dequeue(struct skbuff_head *list)
{
	return queue_locked(list, [&] { return __skb_dequeue(list); });
}
EXPORT_SYMBOL(skb_dequeue);

struct skbuff *skb_dequeue_tail(struct skbuff_head *list)
{
	return queue_locked(list, [&] { return __skb_dequeue_tail(list); });
}
EXPORT_SYMBOL(skb_dequeue_tail);

// skb must be on this very list; the lock taken is the list's, and membership is not checked.
void skb_unlink(struct skbuff *skb, struct skbuff_head *list)
{
	queue_locked(list, [&] {
		__skb_unlink(skb, list);
		return skb;
	});
}
EXPORT_SYMBOL(skb_unlink);

void skb_append(struct skbuff *old, struct skbuff *newsk, struct skbuff_head *list)
{
	queue_locked(list, [&] {
		__skb_queue_after(list, old, newsk);
		return newsk;
	});
}
EXPORT_SYMBOL(skb_append);

void skb_insert(struct skbuff *old, struct skbuff *newsk, struct skbuff_head *list)
{
	queue_locked(list, [&] {
		__skb_queue_before(list, old, newsk);
		return newsk;
	});
}
EXPORT_SYMBOL(skb_insert);

// The lock is taken anew for each packet, so destructors run with it released.
void skb_queue_purge(struct skbuff_head *list)
{
	struct skbuff *skb;
	while ((skb = skb_dequeue(list)) != nullptr)
		kfree_skb(skb);
}
EXPORT_SYMBOL(skb_queue_purge);

// SLAB_PANIC makes a failed creation fatal, so the results are not checked.
void skb_init(void)
{
	skbuff_head_cache = kmem_cache_create("skbuff_head_cache", sizeof(struct skbuff), 0,
					      SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	skbuff_fclone_cache = kmem_cache_create("skbuff_fclone_cache", sizeof(struct skb_fclone_pair), 0,
						SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
}
}
