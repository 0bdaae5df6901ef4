// IDR and IDA: a tree of 32-slot layers with "full" bitmaps that let the
// search for the lowest free identifier skip whole full subtrees.
#include <orvane/bitops.h>
#include <orvane/idr.h>
#include <orvane/slab.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/kernel.h>

static struct kmem_cache *idr_layer_cache;

static_assert(sizeof(struct ida_leaf) == 128);

// Results of the slot search besides an identifier.
enum { IDR_NEED_TO_GROW = -3, IDR_NOMORE_SPACE = -2, IDR_NEED_MEMORY = -1 };

static inline int idr_rc_to_errno(int rc) { return rc == IDR_NEED_MEMORY ? -EAGAIN : -ENOSPC; }

// Ids below this fit a tree of `layers` levels.
static inline long idr_span(int layers) { return 1L << (IDR_BITS * layers); }

// First clear bit at or after n in a 32-bit full map, or 32.
static inline int idr_next_clear(u32 map, int n)
{
	if (n >= 32)
		return 32;
	u32 free = ~map & (~0u << n);
	return free ? __builtin_ctz(free) : 32;
}

static struct idr_layer *get_from_free_list(struct idr *idp)
{
	unsigned long flags;
	spin_lock_irqsave(&idp->lock, flags);
	struct idr_layer *p = idp->id_free;
	if (p) {
		idp->id_free = p->ary[0];
		idp->id_free_cnt--;
		p->ary[0] = nullptr;
	}
	spin_unlock_irqrestore(&idp->lock, flags);
	return p;
}

// A free layer for the tree, cleared here: the free list holds its layers
// as the slab gave them (most go back unused), linked through slot 0.
static struct idr_layer *take_layer(struct idr *idp)
{
	struct idr_layer *p = get_from_free_list(idp);
	if (p)
		memset(p, 0, sizeof(*p));
	return p;
}

static void __move_to_free_list(struct idr *idp, struct idr_layer *p)
{
	p->ary[0] = idp->id_free;
	idp->id_free = p;
	idp->id_free_cnt++;
}

static void idr_layer_rcu_free(struct rcu_callback *head)
{
	kmem_cache_free(idr_layer_cache, container_of(head, struct idr_layer, rcu_head));
}

// A layer that readers may have seen waits for a grace period.
static inline void free_layer(struct idr_layer *p) { call_rcu(&p->rcu_head, idr_layer_rcu_free); }

extern "C" int idr_pre_get(struct idr *idp, gfp_t gfp_mask)
{
	while (idp->id_free_cnt < IDR_FREE_MAX) {
		// The layers wanted are had first (which may sleep), in order,
		// then go on the list in one hold of its lock.
		struct idr_layer *first = nullptr, **end = &first;
		bool short_of_memory = false;
		for (int k = idp->id_free_cnt; k < IDR_FREE_MAX; k++) {
			auto *p = (struct idr_layer *)kmem_cache_alloc(idr_layer_cache, gfp_mask);
			if (!p) {
				short_of_memory = true;
				break;
			}
			*end = p;
			end = &p->ary[0];
		}
		*end = nullptr;
		unsigned long flags;
		spin_lock_irqsave(&idp->lock, flags);
		while (first) {
			struct idr_layer *next = first->ary[0];
			__move_to_free_list(idp, first);
			first = next;
		}
		spin_unlock_irqrestore(&idp->lock, flags);
		if (short_of_memory)
			return 0;
	}
	return 1;
}

// Drops layers left empty on the path of id, from pa[l] upwards: a search
// that ran out of memory takes back what it built, so no empty layer stays
// linked. Layers that were already there hold something and stop the climb.
static void idr_prune(struct idr *idp, struct idr_layer **pa, int l, int id)
{
	while (l < idp->layers && pa[l] && pa[l]->count == 0) {
		struct idr_layer *p = pa[l], *parent = pa[l + 1];
		if (parent) {
			rcu_assign_pointer(parent->ary[(id >> (IDR_BITS * (l + 1))) & IDR_MASK], nullptr);
			parent->count--;
		} else {
			rcu_assign_pointer(idp->top, nullptr);
			idp->layers = 0;
		}
		free_layer(p);
		l++;
	}
}

// Walks down from the root to a free leaf slot at or above *starting_id,
// building missing layers; pa[l] is the layer at level l on the path.
static int sub_alloc(struct idr *idp, int *starting_id, struct idr_layer **pa)
{
	int id = *starting_id;
	struct idr_layer *p;
	int l;

restart:
	p = idp->top;
	l = idp->layers;
	pa[l--] = nullptr;
	for (;;) {
		int n = (id >> (IDR_BITS * l)) & IDR_MASK;
		int m = idr_next_clear(p->bitmap, n);
		if (m == IDR_SIZE) {
			// Nothing free under this layer: go to the next subtree above.
			l++;
			int oid = id;
			id = (int)(((long)id | (idr_span(l) - 1)) + 1);
			if (id >= idr_span(idp->layers)) {
				*starting_id = id;
				return IDR_NEED_TO_GROW;
			}
			p = pa[l];
			BUG_ON(!p);
			int sh = IDR_BITS * (l + 1);
			if (oid >> sh == id >> sh)
				continue;
			goto restart;
		}
		if (m != n) {
			int sh = IDR_BITS * l;
			id = ((id >> sh) ^ n ^ m) << sh;
		}
		if (id < 0 || (u32)id >= MAX_ID_BIT)
			return IDR_NOMORE_SPACE;
		if (l == 0)
			break;
		if (!p->ary[m]) {
			struct idr_layer *n_layer = take_layer(idp);
			if (!n_layer) {
				pa[l] = p;
				idr_prune(idp, pa, l, id);
				return IDR_NEED_MEMORY;
			}
			n_layer->layer = l - 1;
			rcu_assign_pointer(p->ary[m], n_layer);
			p->count++;
		}
		pa[l--] = p;
		p = p->ary[m];
	}
	pa[l] = p;
	return id;
}

static int idr_get_empty_slot(struct idr *idp, int starting_id, struct idr_layer **pa)
{
	int id = starting_id;
	unsigned long flags;

build_up:
	// Six levels hold ids below 2^30; nothing above can be placed.
	if (id < 0 || id >= idr_span(IDR_MAX_LEVEL))
		return IDR_NOMORE_SPACE;
	struct idr_layer *p = idp->top;
	int layers = idp->layers;
	if (!p) {
		p = take_layer(idp);
		if (!p)
			return IDR_NEED_MEMORY;
		p->layer = 0;
		layers = 1;
	}
	while (layers < IDR_MAX_LEVEL && id >= idr_span(layers)) {
		layers++;
		if (!p->count) {
			// Only a fresh root can be empty: it just moves up.
			p->layer++;
			continue;
		}
		struct idr_layer *n = take_layer(idp);
		if (!n) {
			// Return the unpublished new top layers to the free list.
			spin_lock_irqsave(&idp->lock, flags);
			for (n = p; p && p != idp->top; n = p) {
				p = p->ary[0];
				n->ary[0] = nullptr;
				n->bitmap = 0;
				n->count = 0;
				__move_to_free_list(idp, n);
			}
			spin_unlock_irqrestore(&idp->lock, flags);
			return IDR_NEED_MEMORY;
		}
		n->ary[0] = p;
		n->count = 1;
		n->layer = layers - 1;
		if (p->bitmap == IDR_FULL)
			n->bitmap |= 1;
		p = n;
	}
	rcu_assign_pointer(idp->top, p);
	idp->layers = layers;
	int v = sub_alloc(idp, &id, pa);
	if (v == IDR_NEED_TO_GROW)
		goto build_up;
	return v;
}

// Sets the full bit of the leaf slot and, while a layer fills up, its parent's.
static void idr_mark_full(struct idr_layer **pa, int id)
{
	struct idr_layer *p = pa[0];
	int l = 0;

	p->bitmap |= 1u << (id & IDR_MASK);
	while (p->bitmap == IDR_FULL) {
		if (!(p = pa[++l]))
			break;
		id >>= IDR_BITS;
		p->bitmap |= 1u << (id & IDR_MASK);
	}
}

extern "C" int idr_get_new_above(struct idr *idp, void *ptr, int starting_id, int *id)
{
	struct idr_layer *pa[IDR_MAX_LEVEL + 1];
	int rv = idr_get_empty_slot(idp, starting_id, pa);
	if (rv < 0)
		return idr_rc_to_errno(rv);
	rcu_assign_pointer(pa[0]->ary[rv & IDR_MASK], (struct idr_layer *)ptr);
	pa[0]->count++;
	idr_mark_full(pa, rv);
	*id = rv;
	return 0;
}

extern "C" int idr_get_new(struct idr *idp, void *ptr, int *id)
{
	return idr_get_new_above(idp, ptr, 0, id);
}

static void idr_remove_warning(int id)
{
	printk(KERN_WARNING "idr_remove called for id=%d which is not allocated.\n", id);
	dump_stack();
}

// Clears the full bits down to the leaf of id and the slot itself, then
// frees layers that became empty on the way back up.
static bool sub_remove(struct idr *idp, int id)
{
	struct idr_layer **pa[IDR_MAX_LEVEL + 2];
	struct idr_layer ***paa = &pa[0];
	struct idr_layer *p = idp->top;
	int shift = (idp->layers - 1) * IDR_BITS;

	if (!p || id >= idr_span(idp->layers))
		return false;
	*paa = nullptr;
	*++paa = &idp->top;
	while (shift > 0 && p) {
		int n = (id >> shift) & IDR_MASK;
		p->bitmap &= ~(1u << n);
		*++paa = &p->ary[n];
		p = p->ary[n];
		shift -= IDR_BITS;
	}
	int n = id & IDR_MASK;
	if (!p || !(p->bitmap & (1u << n)))
		return false;

	p->bitmap &= ~(1u << n);
	rcu_assign_pointer(p->ary[n], nullptr);
	struct idr_layer *to_free = nullptr;
	while (*paa && !--((**paa)->count)) {
		if (to_free)
			free_layer(to_free);
		to_free = **paa;
		rcu_assign_pointer(**paa, nullptr);
		paa--;
	}
	if (!*paa)
		idp->layers = 0;
	if (to_free)
		free_layer(to_free);
	return true;
}

extern "C" void idr_remove(struct idr *idp, int id)
{
	id &= MAX_ID_MASK;
	if (!sub_remove(idp, id))
		idr_remove_warning(id);

	while (idp->top && idp->top->count == 1 && idp->layers > 1 && idp->top->ary[0]) {
		struct idr_layer *to_free = idp->top;
		rcu_assign_pointer(idp->top, to_free->ary[0]);
		idp->layers--;
		free_layer(to_free);
	}
	while (idp->id_free_cnt >= IDR_FREE_MAX) {
		struct idr_layer *p = get_from_free_list(idp);
		kmem_cache_free(idr_layer_cache, p);
	}
}

// Frees a subtree after walking it, children in identifier order first.
static void idr_free_subtree(struct idr_layer *p)
{
	if (p->layer > 0)
		for (int i = 0; i < IDR_SIZE; i++)
			if (p->ary[i])
				idr_free_subtree(p->ary[i]);
	free_layer(p);
}

extern "C" void idr_remove_all(struct idr *idp)
{
	struct idr_layer *p = idp->top;
	rcu_assign_pointer(idp->top, nullptr);
	if (p)
		idr_free_subtree(p);
	idp->layers = 0;
}

extern "C" void idr_destroy(struct idr *idp)
{
	while (idp->id_free_cnt) {
		struct idr_layer *p = get_from_free_list(idp);
		kmem_cache_free(idr_layer_cache, p);
	}
}

// Depth-first walk over the non-null leaf slots from id on, with an explicit
// path; stops at the first non-zero answer of fn.
static int idr_walk(struct idr *idp, int id, int (*fn)(int id, void *p, void *data), void *data)
{
	struct idr_layer *pa[IDR_MAX_LEVEL + 1];
	int layers = idp->layers;
	struct idr_layer *top = rcu_dereference(idp->top);

	if (!top || id < 0)
		return 0;
	long max = idr_span(layers);
	int l = layers - 1;
	pa[l] = top;
	while (id < max) {
		struct idr_layer *p = pa[l];
		while (l > 0) {
			struct idr_layer *child = rcu_dereference(p->ary[(id >> (IDR_BITS * l)) & IDR_MASK]);
			if (!child)
				break;
			pa[--l] = p = child;
		}
		if (l == 0) {
			void *item = rcu_dereference(p->ary[id & IDR_MASK]);
			if (item) {
				int err = fn(id, item, data);
				if (err)
					return err;
			}
			id++;
		} else {
			// No layer below this slot: skip its whole span.
			id = (int)(((long)id | (idr_span(l) - 1)) + 1);
		}
		// Climb while id has left the span of the layer at level l.
		while (l < layers - 1 && !(id & (idr_span(l + 1) - 1)))
			l++;
	}
	return 0;
}

extern "C" int idr_for_each(struct idr *idp, int (*fn)(int id, void *p, void *data), void *data)
{
	return idr_walk(idp, 0, fn, data);
}

struct idr_next_found {
	int id;
	void *ptr;
};

static int idr_next_stop(int id, void *p, void *data)
{
	auto *f = (struct idr_next_found *)data;
	f->id = id;
	f->ptr = p;
	return 1;
}

extern "C" void *idr_next_entry(struct idr *idp, int *nextid)
{
	struct idr_next_found f = { 0, nullptr };
	if (!idr_walk(idp, *nextid, idr_next_stop, &f))
		return nullptr;
	*nextid = f.id;
	return f.ptr;
}

extern "C" void *idr_replace(struct idr *idp, void *ptr, int id)
{
	struct idr_layer *p = idp->top;
	if (!p)
		return ERR_PTR(-EINVAL);
	int n = (p->layer + 1) * IDR_BITS;
	id &= MAX_ID_MASK;
	if (p->layer >= IDR_MAX_LEVEL || id >= (1L << n))
		return ERR_PTR(-EINVAL);
	n -= IDR_BITS;
	while (n > 0 && p) {
		p = p->ary[(id >> n) & IDR_MASK];
		n -= IDR_BITS;
	}
	n = id & IDR_MASK;
	if (!p || !(p->bitmap & (1u << n)))
		return ERR_PTR(-ENOENT);
	void *old = p->ary[n];
	rcu_assign_pointer(p->ary[n], (struct idr_layer *)ptr);
	return old;
}

extern "C" void *idr_find(struct idr *idp, int id)
{
	struct idr_layer *p = rcu_dereference(idp->top);
	if (!p)
		return nullptr;
	BUG_ON(p->layer < 0 || p->layer >= IDR_MAX_LEVEL);
	int n = (p->layer + 1) * IDR_BITS;
	id &= MAX_ID_MASK;
	if (id >= (1L << n))
		return nullptr;
	while (n > 0 && p) {
		n -= IDR_BITS;
		// A layer whose number does not match its depth is a broken tree.
		BUG_ON(n != p->layer * IDR_BITS);
		p = rcu_dereference(p->ary[(id >> n) & IDR_MASK]);
	}
	return (void *)p;
}

extern "C" void idr_init(struct idr *idp)
{
	memset(idp, 0, sizeof(*idp));
	spin_lock_init(&idp->lock);
}

extern "C" void __init idr_cache_boot_init(void)
{
	idr_layer_cache = kmem_cache_create("idr_layer_cache", sizeof(struct idr_layer), 0, SLAB_PANIC, nullptr);
	BUG_ON(!idr_layer_cache);
}

// IDA: leaves of 992 identifier bits hang in the leaf slots of the tree.

// Keeps a leaf as the spare when there is none.
static void free_bitmap(struct ida *ida, struct ida_leaf *bitmap)
{
	unsigned long flags;
	spin_lock_irqsave(&ida->idr.lock, flags);
	if (!ida->free_bitmap) {
		ida->free_bitmap = bitmap;
		bitmap = nullptr;
	}
	spin_unlock_irqrestore(&ida->idr.lock, flags);
	kfree(bitmap);
}

extern "C" int ida_pre_get(struct ida *ida, gfp_t gfp_mask)
{
	if (!idr_pre_get(&ida->idr, gfp_mask))
		return 0;
	if (!ida->free_bitmap) {
		auto *bitmap = (struct ida_leaf *)kmalloc(sizeof(struct ida_leaf), gfp_mask);
		if (!bitmap)
			return 0;
		free_bitmap(ida, bitmap);
	}
	return 1;
}

static inline int leaf_next_clear(const struct ida_leaf *b, int off)
{
	for (int w = off / 32; w < IDA_BITMAP_LONGS; w++) {
		u32 free = ~b->bitmap[w];
		if (w == off / 32)
			free &= ~0u << (off % 32);
		if (free)
			return w * 32 + __builtin_ctz(free);
	}
	return IDA_BITMAP_BITS;
}

// Keep an ida small: give back one pre-allocated layer per allocation. The
// spare leaf is not a layer: with no layer kept there is nothing to take,
// and no lock to take for it, so callers test id_free_cnt first.
static noinline void ida_give_back_layer(struct ida *ida)
{
	struct idr_layer *p = get_from_free_list(&ida->idr);
	if (p)
		kmem_cache_free(idr_layer_cache, p);
}

// The end of an allocation: the run of taken ids grows, and the ida gives
// back a layer it holds in advance.
static int ida_taken(struct ida *ida, int from, bool extends, int id, int *p_id)
{
	*p_id = id;
	if (!extends)
		ida->busy_from = from;
	// The top id leaves the run one short, which still holds.
	ida->busy_to = min(id, 0x7ffffffe) + 1;

	if (ida->idr.id_free_cnt)
		ida_give_back_layer(ida);
	return 0;
}

// The search through the tree, from leaf slot idr_id at bit offset.
static noinline int ida_get_walk(struct ida *ida, int from, bool extends, int idr_id, int offset, int *p_id)
{
	struct idr_layer *pa[IDR_MAX_LEVEL + 1];
	unsigned long flags;

	for (;;) {
		int t = idr_get_empty_slot(&ida->idr, idr_id, pa);
		if (t < 0)
			return idr_rc_to_errno(t);
		if ((u64)t * IDA_BITMAP_BITS >= MAX_ID_BIT)
			return -ENOSPC;
		if (t != idr_id)
			offset = 0;
		idr_id = t;

		auto *bitmap = (struct ida_leaf *)pa[0]->ary[idr_id & IDR_MASK];
		if (!bitmap) {
			spin_lock_irqsave(&ida->idr.lock, flags);
			bitmap = ida->free_bitmap;
			ida->free_bitmap = nullptr;
			spin_unlock_irqrestore(&ida->idr.lock, flags);
			if (!bitmap) {
				idr_prune(&ida->idr, pa, 0, idr_id);
				return -EAGAIN;
			}
			memset(bitmap, 0, sizeof(*bitmap));
			rcu_assign_pointer(pa[0]->ary[idr_id & IDR_MASK], (struct idr_layer *)bitmap);
			pa[0]->count++;
		}

		int bit = leaf_next_clear(bitmap, offset);
		if (bit == IDA_BITMAP_BITS) {
			idr_id++;
			offset = 0;
			continue;
		}
		u64 id = (u64)idr_id * IDA_BITMAP_BITS + bit;
		if (id >= MAX_ID_BIT)
			return -ENOSPC;
		bitmap->bitmap[bit / 32] |= 1u << (bit % 32);
		if (++bitmap->nr_busy == IDA_BITMAP_BITS)
			idr_mark_full(pa, idr_id);
		ida->last_leaf = bitmap;
		ida->last_leaf_id = idr_id;
		ida->last_leaf_base = idr_id * IDA_BITMAP_BITS;
		return ida_taken(ida, from, extends, (int)id, p_id);
	}
}

static noinline int ida_get_search(struct ida *ida, int starting_id, int *p_id)
{
	if (starting_id < 0)
		return -ENOSPC;
	// The search finds the lowest free id at or above from, so everything
	// from there to the id it returns is taken.
	int from = starting_id;
	bool extends = starting_id >= ida->busy_from && starting_id <= ida->busy_to;
	if (extends)
		starting_id = max(starting_id, ida->busy_to);
	int idr_id = starting_id / IDA_BITMAP_BITS;
	int offset = starting_id % IDA_BITMAP_BITS;
	if (struct ida_leaf *leaf = ida->last_leaf; leaf && idr_id == ida->last_leaf_id &&
						    leaf->nr_busy + 1 < IDA_BITMAP_BITS) {
		// The tree walk would find this leaf (it is not full) and
		// search it from offset; an id that fills it, or none found in
		// it, takes the walk, which marks the tree or moves on.
		int bit = leaf_next_clear(leaf, offset);
		u64 id = (u64)idr_id * IDA_BITMAP_BITS + bit;
		if (bit < IDA_BITMAP_BITS && id < MAX_ID_BIT) {
			leaf->bitmap[bit / 32] |= 1u << (bit % 32);
			leaf->nr_busy++;
			return ida_taken(ida, from, extends, (int)id, p_id);
		}
	}
	return ida_get_walk(ida, from, extends, idr_id, offset, p_id);
}

// ida_get_new_above's quick take once more, with the layer given back that
// its form in line leaves to this call, then the search.
extern "C" int ida_get_new_above_slow(struct ida *ida, int starting_id, int *p_id)
{
	if (ida_next_take(ida, starting_id, p_id)) {
		if (ida->idr.id_free_cnt)
			ida_give_back_layer(ida);
		return 0;
	}
	return ida_get_search(ida, starting_id, p_id);
}

// One id for ida_get_new_above_n, out of line so that its frame stays small.
static noinline int ida_get_one(struct ida *ida, int starting_id, int *p_id)
{
	return ida_get_new_above(ida, starting_id, p_id);
}

// The layers the ida holds in advance given back as k allocations one at a
// time would, one each while it holds any: in one hold of the lock.
static noinline void ida_give_back_layers(struct ida *ida, u32 k)
{
	struct idr *idp = &ida->idr;
	struct idr_layer *list = nullptr;
	unsigned long flags;
	spin_lock_irqsave(&idp->lock, flags);
	for (; k && idp->id_free; k--) {
		struct idr_layer *p = idp->id_free;
		idp->id_free = p->ary[0];
		idp->id_free_cnt--;
		p->ary[0] = list;
		list = p;
	}
	spin_unlock_irqrestore(&idp->lock, flags);
	while (list) {
		struct idr_layer *next = list->ary[0];
		list->ary[0] = nullptr;
		kmem_cache_free(idr_layer_cache, list);
		list = next;
	}
}

// The quick form of ida_get_new_above for up to n ids after the run, in
// the last leaf: the free stretch from the run's end, a word at a time,
// short of the id that would fill the leaf (that one takes the search,
// which marks the tree). The ids the calls one at a time would give, in
// order; how many (0: nothing changed).
static __always_inline u32 ida_run_take(struct ida *ida, int starting_id, u32 n, int *ids)
{
	struct ida_leaf *leaf = ida->last_leaf;
	int id = ida->busy_to;
	u32 off = (u32)(id - ida->last_leaf_base);
	if (!(leaf && starting_id >= ida->busy_from && starting_id <= id && off < IDA_BITMAP_BITS &&
	      leaf->nr_busy + 1 < IDA_BITMAP_BITS && id < 0x7fffffff - IDA_BITMAP_BITS))
		return 0;
	u32 want = min(min(n, IDA_BITMAP_BITS - off), (u32)(IDA_BITMAP_BITS - 1 - leaf->nr_busy));
	u32 done = 0;
	while (done < want) {
		u32 o = off + done, shift = o % 32;
		u32 k = min(want - done, 32 - shift);
		u32 *word = &leaf->bitmap[o / 32];
		u32 mask = u32_bit_run(shift, k);
		if (u32 taken = *word & mask) {
			// The free bits up to the first taken one, then no further.
			k = (u32)__builtin_ctz(taken) - shift;
			if (k)
				*word |= u32_bit_run(shift, k);
			done += k;
			break;
		}
		*word |= mask;
		done += k;
	}
	leaf->nr_busy += (int)done;
	ida->busy_to = id + (int)done;
	for (u32 j = 0; j < done; j++)
		ids[j] = id + (int)j;
	return done;
}

// ida_get_new_above_n a stretch at a time: the quick form where it can
// serve, ida_get_new_above where not.
extern "C" int ida_get_new_above_n_runs(struct ida *ida, int starting_id, int *ids, unsigned int n,
					 unsigned int *got)
{
	unsigned int i = 0;
	while (i < n) {
		if (u32 k = ida_run_take(ida, starting_id, n - i, &ids[i])) {
			i += k;
			if (ida->idr.id_free_cnt)
				ida_give_back_layers(ida, k);
			continue;
		}
		int rc = ida_get_one(ida, starting_id, &ids[i]);
		if (rc) {
			*got = i;
			return rc;
		}
		i++;
	}
	*got = n;
	return 0;
}

extern "C" void ida_remove(struct ida *ida, int id)
{
	struct idr_layer *p = ida->idr.top;
	int shift = (ida->idr.layers - 1) * IDR_BITS;
	int idr_id = id / IDA_BITMAP_BITS;
	int offset = id % IDA_BITMAP_BITS;

	if (id < 0 || !p || idr_id >= idr_span(ida->idr.layers))
		goto err;
	if (id >= ida->busy_from && id < ida->busy_to)
		ida->busy_to = id;
	while (shift > 0 && p) {
		int n = (idr_id >> shift) & IDR_MASK;
		p->bitmap &= ~(1u << n);
		p = p->ary[n];
		shift -= IDR_BITS;
	}
	if (!p)
		goto err;
	{
		int n = idr_id & IDR_MASK;
		p->bitmap &= ~(1u << n);
		auto *bitmap = (struct ida_leaf *)p->ary[n];
		if (!bitmap || !(bitmap->bitmap[offset / 32] & (1u << (offset % 32))))
			goto err;
		bitmap->bitmap[offset / 32] &= ~(1u << (offset % 32));
		if (--bitmap->nr_busy == 0) {
			// idr_remove wants the slot's bit set, as for a full leaf slot.
			p->bitmap |= 1u << n;
			idr_remove(&ida->idr, idr_id);
			if (ida->last_leaf == bitmap)
				ida->last_leaf = nullptr;
			free_bitmap(ida, bitmap);
		}
	}
	return;
err:
	printk(KERN_WARNING "ida_remove called for id=%d which is not allocated.\n", id);
}

// Leaves still in the tree are the ida's own memory, not users' pointers.
static int ida_free_leaf(int id, void *p, void *data)
{
	kfree(p);
	return 0;
}

extern "C" void ida_destroy(struct ida *ida)
{
	idr_for_each(&ida->idr, ida_free_leaf, nullptr);
	idr_remove_all(&ida->idr);
	idr_destroy(&ida->idr);
	kfree(ida->free_bitmap);
	ida->free_bitmap = nullptr;
	ida->busy_from = ida->busy_to = 0;
	ida->last_leaf = nullptr;
}

extern "C" void ida_init(struct ida *ida)
{
	memset(ida, 0, sizeof(*ida));
	idr_init(&ida->idr);
}

static DEFINE_SPINLOCK(simple_ida_lock);

extern "C" int ida_simple_get(struct ida *ida, unsigned int start, unsigned int end, gfp_t gfp_mask)
{
	unsigned int max;
	int ret, id;

	BUG_ON((int)start < 0);
	BUG_ON((int)end < 0);
	if (end == 0) {
		max = 0x80000000u;
	} else {
		BUG_ON(end <= start);
		max = end - 1;
	}
	for (;;) {
		if (!ida_pre_get(ida, gfp_mask))
			return -ENOMEM;
		spin_lock(&simple_ida_lock);
		ret = ida_get_new_above(ida, (int)start, &id);
		if (!ret) {
			if ((unsigned int)id > max) {
				ida_remove(ida, id);
				ret = -ENOSPC;
			} else {
				ret = id;
			}
		}
		spin_unlock(&simple_ida_lock);
		if (ret != -EAGAIN)
			return ret;
	}
}

extern "C" void ida_simple_remove(struct ida *ida, unsigned int id)
{
	BUG_ON((int)id < 0);
	spin_lock(&simple_ida_lock);
	ida_remove(ida, (int)id);
	spin_unlock(&simple_ida_lock);
}
