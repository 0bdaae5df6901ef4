// Slab caches: slabs of whole pages cut into equal slots, free slots linked
// through a word inside each free object, and one per-CPU free list that
// the common allocation and free touch with interrupts off and no lock.
#include "slab_internal.h"
#include <orvane/mm_types.h>
#include <orvane/page-flags.h>
#include <orvane/mmzone.h>
#include <orvane/bitops.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/irqflags.h>
#include <orvane/kernel.h>
#include <orvane/mutex.h>
#include <orvane/printk.h>
#include <orvane/rcupdate.h>
#include <orvane/string.h>

extern "C" {

LIST_HEAD(cache_list);
struct mutex cache_list_sem = {ATOMIC_INIT(1), __SPIN_LOCK_UNLOCKED(x), LIST_HEAD_INIT(cache_list_sem.waiters),
			       nullptr, &cache_list_sem};
enum slab_boot_phase slab_boot_state;
int slub_min_order;
int slub_max_order = 3;
int slub_min_objects;
int slub_nomerge;
u32 slub_debug;
const char *slub_debug_prefix;
int slub_debug_no_raise;
}

namespace {


// A directly mapped low-memory address, one that has a page record.
bool lowmem_addr_valid(const void *p)
{
	if ((unsigned long)p < (unsigned long)lowmem_virt(0))
		return false;
	unsigned long pfn = (unsigned long)(lowmem_phys(p) >> PAGE_SHIFT);
	return pfn_valid(pfn) && !is_highmem_idx(page_zonenum(pfn_to_page(pfn)));
}

void slab_pages_account(kmem_cache *s, struct page *page, long pages)
{
	zone_page_state_add(pages, page_zone(page),
			    (s->flags & SLAB_RECLAIM_ACCOUNT) ? NR_SLAB_RECLAIMABLE : NR_SLAB_UNRECLAIMABLE);
}

// Alignment rule shared by the sizing and the merge test.
int calc_alignment(u32 flags, int align, int size)
{
	if (flags & SLAB_HWCACHE_ALIGN) {
		int r = SLAB_CACHE_LINE;
		while (size <= r / 2)
			r /= 2;
		align = max(align, r);
	}
	if (align < 8)
		align = 8;
	return ALIGN(align, 4);
}

// Smallest order in [min order, highest] whose slab holds m objects and
// wastes at most 1/fraction of itself; highest + 1 when none does.
int slab_order(int size, int m, int highest, int fraction)
{
	if ((PAGE_SIZE << slub_min_order) / size > (unsigned long)MAX_OBJECTS)
		return slab_get_order((unsigned long)size * MAX_OBJECTS) - 1;
	int order = max(slub_min_order, fls((unsigned)(m * size - 1)) - PAGE_SHIFT);
	for (; order <= highest; order++) {
		unsigned long slab = PAGE_SIZE << order;
		if (slab < (unsigned long)m * size)
			continue;
		if (slab % size <= slab / fraction)
			break;
	}
	return order;
}

int cache_pick_order(int size)
{
	int m = slub_min_objects ? slub_min_objects : 4 * (fls(1) + 1);
	m = min<long>(m, (long)((PAGE_SIZE << slub_max_order) / size));
	for (; m > 1; m--) {
		for (int f = 16; f >= 4; f /= 2) {
			int o = slab_order(size, m, slub_max_order, f);
			if (o <= slub_max_order)
				return o;
		}
	}
	int o = slab_order(size, 1, slub_max_order, 1);
	if (o <= slub_max_order)
		return o;
	o = slab_order(size, 1, 15, 1);
	return o < 15 ? o : -ENOSYS;
}

// Sizing: the slot layout, the order and the shapes. 1 when a slab holds
// at least one object.
int cache_compute_layout(kmem_cache *s, int forced_order)
{
	u32 flags = s->flags;
	int size = ALIGN(s->object_size, 4);

	if ((flags & SLAB_POISON) && !(flags & SLAB_DESTROY_BY_RCU) && !s->ctor)
		s->flags |= SLAB_OBJECT_POISON;
	else
		s->flags &= ~SLAB_OBJECT_POISON;

	if ((flags & SLAB_RED_ZONE) && size == s->object_size)
		size += 4;
	s->used_bytes = size;

	if ((flags & (SLAB_DESTROY_BY_RCU | SLAB_POISON)) || s->ctor) {
		s->free_offset = size;
		size += FP_SIZE;
	}
	if (flags & SLAB_STORE_USER)
		size += TRACK_SIZE;
	if (flags & SLAB_RED_ZONE)
		size += 4;

	s->align = calc_alignment(flags, s->align, s->object_size);
	size = ALIGN(size, s->align);
	s->size = size;

	int order = forced_order >= 0 ? forced_order : cache_pick_order(size);
	if (order < 0)
		return 0;

	s->page_alloc_flags = 0;
	if (order)
		s->page_alloc_flags |= __GFP_COMP;
	if (flags & SLAB_CACHE_DMA)
		s->page_alloc_flags |= __GFP_DMA;
	if (flags & SLAB_RECLAIM_ACCOUNT)
		s->page_alloc_flags |= GFP_RECLAIMABLE;

	s->shape = make_shape(order, (unsigned)((PAGE_SIZE << order) / size));
	int min_order = slab_get_order(size);
	s->min_shape = make_shape(min_order, (unsigned)((PAGE_SIZE << min_order) / size));
	if (slab_shape_objects(s->shape) > slab_shape_objects(s->max_shape))
		s->max_shape = s->shape;
	return slab_shape_objects(s->shape) > 0;
}

bool debug_applies(const char *name)
{
	if (!slub_debug)
		return false;
	if (!slub_debug_prefix)
		return true;
	size_t n = strlen(slub_debug_prefix);
	return name && strncmp(name, slub_debug_prefix, n) == 0;
}

void add_partial(kmem_cache *s, struct page *page, bool tail)
{
	kmem_cache_lists *n = &s->lists;
	spin_lock(&n->list_lock);
	n->partial_count++;
	if (tail)
		list_add_tail(&page->lru, &n->partial);
	else
		list_add(&page->lru, &n->partial);
	spin_unlock(&n->list_lock);
}

void remove_partial(kmem_cache *s, struct page *page)
{
	kmem_cache_lists *n = &s->lists;
	spin_lock(&n->list_lock);
	list_del(&page->lru);
	n->partial_count--;
	spin_unlock(&n->list_lock);
}

// Only full debug slabs of a store_user cache are kept on the full list.
inline bool keeps_full_list(kmem_cache *s, struct page *page)
{
	return PageError(page) && (s->flags & SLAB_STORE_USER);
}

void full_list_update(kmem_cache *s, struct page *page, bool add)
{
	kmem_cache_lists *n = &s->lists;
	spin_lock(&n->list_lock);
	if (add)
		list_add(&page->lru, &n->full);
	else
		list_del(&page->lru);
	spin_unlock(&n->list_lock);
}

struct page *slab_make(kmem_cache *s, gfp_t flags)
{
	BUG_ON(flags & SLAB_BAD_GFP);
	flags &= SLAB_KEEP_GFP;
	flags |= s->page_alloc_flags;

	unsigned order = slab_shape_order(s->shape);
	unsigned objects = slab_shape_objects(s->shape);
	struct page *page = alloc_pages((flags | __GFP_NOWARN | __GFP_NORETRY) & ~__GFP_NOFAIL, order);
	if (!page) {
		order = slab_shape_order(s->min_shape);
		objects = slab_shape_objects(s->min_shape);
		page = alloc_pages(order ? flags : flags & ~__GFP_COMP, order);
		if (!page)
			return nullptr;
	}

	page->objects = (u16)objects;
	slab_pages_account(s, page, 1L << order);
	atomic_inc(&s->lists.slab_count);
	atomic_add((int)objects, &s->lists.total_objects);

	page->slab = s;
	// Nobody else sees the new block yet: its flags take one plain store.
	bool debug = s->flags & SLAB_DEBUG_SLAB_FLAGS;
	page->flags |= 1u << PG_slab | (debug ? 1u << PG_error : 0);

	// The request names no high memory (SLAB_BAD_GFP): the linear map's.
	char *start = (char *)lowmem_virt((phys_addr_t)page_to_pfn(page) << PAGE_SHIFT);
	if (s->flags & SLAB_POISON)
		memset(start, POISON_SLAB, PAGE_SIZE << order);

	u32 fpo = s->percpu.free_ptr_offset;
	u32 size = (u32)s->size;
	char *last = start + (objects - 1) * size;
	if (!debug && !s->ctor) {
		// The common slab: only the chain of free pointers to write, four
		// links a step.
		char *p = start;
		for (unsigned n = (objects - 1) / 4; n; n--, p += 4 * size) {
			char *q = p + size, *r = q + size, *t = r + size;
			set_fp(p, fpo, q);
			set_fp(q, fpo, r);
			set_fp(r, fpo, t);
			set_fp(t, fpo, t + size);
		}
		for (; p != last; p += size)
			set_fp(p, fpo, p + size);
	} else {
		for (char *p = start;; p += size) {
			if (debug)
				slot_debug_setup(s, page, p);
			if (s->ctor)
				s->ctor(p);
			if (p == last)
				break;
			set_fp(p, fpo, p + size);
		}
	}
	set_fp(last, fpo, nullptr);
	page->freelist = start;
	page->inuse = 0;
	return page;
}

void slab_release(kmem_cache *s, struct page *page)
{
	unsigned order = slab_order_of(page);
	if (PageError(page))
		slab_release_check(s, page);
	ClearPageError(page);
	slab_pages_account(s, page, -(1L << order));
	__ClearPageSlab(page);
	reset_page_mapcount(page);
	__free_pages(page, order);
}

void slab_rcu_release(struct rcu_callback *h)
{
	struct page *page = container_of(h, struct page, rcu_head);
	slab_release(page->slab, page);
}

void slab_discard(kmem_cache *s, struct page *page)
{
	atomic_dec(&s->lists.slab_count);
	atomic_sub(page->objects, &s->lists.total_objects);
	if (s->flags & SLAB_DESTROY_BY_RCU) {
		call_rcu(&page->rcu_head, slab_rcu_release);
	} else {
		slab_release(s, page);
	}
}

// Deactivates the CPU slab; entered with its slab lock held, which it drops.
void cpu_slab_release(kmem_cache *s)
{
	kmem_cache_percpu *c = &s->percpu;
	struct page *page = c->page;
	u32 fpo = c->free_ptr_offset;
	bool tail = true;

	while (c->freelist) {
		void *obj = c->freelist;
		c->freelist = get_fp(obj, fpo);
		set_fp(obj, fpo, page->freelist);
		page->freelist = obj;
		page->inuse--;
		tail = false;
	}
	cpu_slab_set(c, nullptr);
	ClearPageActive(page);

	if (page->inuse) {
		if (page->freelist)
			add_partial(s, page, tail);
		else if (keeps_full_list(s, page))
			full_list_update(s, page, true);
		slab_unlock(page);
	} else if (partial_count_unlocked(&s->lists) < s->min_partial) {
		add_partial(s, page, true);
		slab_unlock(page);
	} else {
		slab_unlock(page);
		slab_discard(s, page);
	}
}

void cpu_slab_flush(kmem_cache *s)
{
	unsigned long flags;
	local_irq_save(flags);
	if (s->percpu.page) {
		slab_lock(s->percpu.page);
		cpu_slab_release(s);
	}
	local_irq_restore(flags);
}

struct page *partial_take(kmem_cache *s)
{
	kmem_cache_lists *n = &s->lists;
	if (!partial_count_unlocked(n))
		return nullptr;
	spin_lock(&n->list_lock);
	struct page *found = nullptr;
	struct page *page;
	list_for_each_entry(page, &n->partial, lru) {
		if (slab_trylock(page)) {
			list_del(&page->lru);
			n->partial_count--;
			SetPageActive(page);
			found = page;
			break;
		}
	}
	spin_unlock(&n->list_lock);
	return found;
}

// Slow path of the allocation, with interrupts off.
void *cache_alloc_refill(kmem_cache *s, gfp_t flags, void *caller)
{
	kmem_cache_percpu *c = &s->percpu;
	u32 fpo = c->free_ptr_offset;
	flags &= ~__GFP_ZERO;
	struct page *page = c->page;

	if (page) {
		slab_lock(page);
		goto load;
	}
new_slab:
	page = partial_take(s);
	if (page) {
		cpu_slab_set(c, page);
		goto load;
	}
	if (flags & __GFP_WAIT)
		local_irq_enable();
	page = slab_make(s, flags);
	if (flags & __GFP_WAIT)
		local_irq_disable();
	if (!page) {
		if (!(flags & __GFP_NOWARN))
			report_out_of_memory(s, flags, -1);
		return nullptr;
	}
	// An interrupt may have installed a CPU slab meanwhile.
	if (c->page) {
		slab_lock(c->page);
		cpu_slab_release(s);
	}
	// Locked and frozen with one plain store: nobody else sees it yet.
	page->flags |= 1u << PG_locked | 1u << PG_active;
	cpu_slab_set(c, page);

load: {
	void *obj = page->freelist;
	if (!obj) {
		// The common case: every object handed out and none come back.
		// The slab goes to no list (as cpu_slab_release leaves a full
		// one); a debug slab takes the full path for its full list.
		if (!c->freelist && page->inuse && !PageError(page)) {
			cpu_slab_set(c, nullptr);
			slab_unlock_inactive(page);
		} else {
			cpu_slab_release(s);
		}
		goto new_slab;
	}
	if (PageError(page)) {
		// Debug slab: objects go one at a time, each through this path
		// and its checks; a damaged slab is left marked full.
		if (!debug_check_alloc(s, page, obj, caller)) {
			cpu_slab_release(s);
			goto new_slab;
		}
		page->inuse++;
		page->freelist = get_fp(obj, fpo);
		cpu_slab_mark_debug(c);
		slab_unlock(page);
		return obj;
	}
	c->freelist = get_fp(obj, fpo);
	page->inuse = page->objects;
	page->freelist = nullptr;
	c->node_id = 0;
	slab_unlock(page);
	return obj;
}
}

void cache_free_locked(kmem_cache *s, struct page *page, void *obj, void *caller)
{
	u32 fpo = s->percpu.free_ptr_offset;
	slab_lock(page);
	if (PageError(page) && !debug_check_free(s, page, obj, caller)) {
		slab_unlock(page);
		return;
	}
	void *prior = page->freelist;
	set_fp(obj, fpo, prior);
	page->freelist = obj;
	page->inuse--;

	if (PageActive(page)) {
		slab_unlock(page);
		return;
	}
	// A full debug slab of a store_user cache sits on the full list: it
	// leaves that list before it joins another or goes away.
	if (!prior && keeps_full_list(s, page))
		full_list_update(s, page, false);
	if (!page->inuse) {
		if (prior)
			remove_partial(s, page);
		slab_unlock(page);
		slab_discard(s, page);
		return;
	}
	if (!prior)
		add_partial(s, page, true);
	slab_unlock(page);
}

} // namespace

// What the fast paths read of the layout, set again whenever it changes.
static void cache_percpu_layout(kmem_cache *s)
{
	s->percpu.free_ptr_offset = (u32)s->free_offset;
	s->percpu.object_size = (u32)s->object_size;
	s->percpu.clear_lines = slab_clear_lines_for(s);
}

void slab_cpu_flush(kmem_cache *s) { cpu_slab_flush(s); }

namespace {

// The merge search's index: for each size, in steps of four bytes, the
// first cache of that size in list order. Caches join the list at its head
// only, so the index follows by taking those newer than the newest it has
// seen; a removal or a size change starts it again. Too many sizes for the
// table, and the search walks the whole list.
constexpr unsigned MERGE_SLOTS = 256;
struct merge_slot {
	u32 key;
	struct kmem_cache *first;
};
struct merge_slot merge_slots[MERGE_SLOTS];
unsigned merge_used;
// The newest cache indexed, or the list head itself: nothing yet.
struct list_head *merge_newest;
bool merge_overflow;

inline u32 merge_key(long size) { return (u32)size >> 2; }

struct merge_slot *merge_probe(u32 key)
{
	unsigned i = (key * 2654435761u) >> 24;
	while (merge_slots[i].first && merge_slots[i].key != key)
		i = (i + 1) % MERGE_SLOTS;
	return &merge_slots[i];
}

// Brings the index up to the list; false when it cannot hold every size.
bool merge_index_sync(void)
{
	if (merge_overflow)
		return false;
	if (!merge_newest) {
		memset(merge_slots, 0, sizeof(merge_slots));
		merge_used = 0;
		merge_newest = &cache_list;
	}
	// Oldest first, so that of one size the newest stays.
	for (struct list_head *p = merge_newest->prev; p != &cache_list; p = p->prev) {
		struct kmem_cache *c = list_entry(p, struct kmem_cache, cache_link);
		struct merge_slot *m = merge_probe(merge_key(c->size));
		if (!m->first) {
			if (++merge_used > MERGE_SLOTS * 3 / 4) {
				merge_overflow = true;
				return false;
			}
			m->key = merge_key(c->size);
		}
		m->first = c;
	}
	merge_newest = cache_list.next;
	return true;
}

// A cache left the list or changed its size.
void merge_index_reset(void)
{
	merge_newest = nullptr;
	merge_overflow = false;
}

} // namespace

int slab_resize(kmem_cache *s, int forced_order)
{
	s->free_offset = 0;
	int ok = cache_compute_layout(s, forced_order);
	cache_percpu_layout(s);
	mutex_lock(&cache_list_sem);
	merge_index_reset();
	mutex_unlock(&cache_list_sem);
	return ok;
}

extern "C" int slab_get_order(unsigned long size)
{
	int order = 0;
	while (order < 20 && (PAGE_SIZE << order) < size)
		order++;
	return order;
}

extern "C" int slab_ready(void) { return slab_boot_state >= slab_boot_phase::up; }
EXPORT_SYMBOL(slab_ready);

extern "C" int cache_setup(struct kmem_cache *s, gfp_t gfpflags, const char *name, size_t size, size_t align,
			   unsigned long flags, void (*ctor)(void *))
{
	memset(s, 0, sizeof(*s));
	s->name = name;
	s->ctor = ctor;
	s->object_size = (s32)size;
	s->align = (s32)align;
	s->flags = (u32)flags;
	if (debug_applies(name))
		s->flags |= slub_debug;

	bool ok = size <= (PAGE_SIZE << 15) && cache_compute_layout(s, -1);
	if (ok && slub_debug_no_raise && slab_get_order(s->size) > slab_get_order(s->object_size)) {
		s->flags &= ~SLAB_METADATA_FLAGS;
		s->free_offset = 0;
		s->align = (s32)align;
		ok = cache_compute_layout(s, -1);
	}
	if (!ok) {
		if (flags & SLAB_PANIC)
			panic("Cannot create slab %s size=%lu realsize=%u order=%u offset=%u flags=%lx\n", name,
			      (unsigned long)size, (unsigned)s->size, slab_shape_order(s->shape),
			      (unsigned)s->free_offset, flags);
		return 0;
	}

	int lg = fls((u32)s->size) - 1;
	s->min_partial = (u32)clamp(lg, 5, 10);
	s->users = 1;
	spin_lock_init(&s->lists.list_lock);
	INIT_LIST_HEAD(&s->lists.partial);
	INIT_LIST_HEAD(&s->lists.full);
	INIT_LIST_HEAD(&s->cache_link);
	s->percpu.node_id = 0;
	cache_percpu_layout(s);
	return 1;
}

static struct kmem_cache *cache_find_merge_target(size_t size, size_t align, unsigned long flags, const char *name,
						  void (*ctor)(void *))
{
	if (slub_nomerge || (flags & SLAB_NEVER_MERGE) || ctor)
		return nullptr;
	long s = ALIGN((long)size, 4L);
	long a = calc_alignment((u32)flags, (int)align, (int)s);
	s = ALIGN(s, a);
	if (debug_applies(name))
		flags |= slub_debug;

	// s is a multiple of four: a size within [s, s + 3] is one key. The
	// caches before the first of that key in list order are all ruled out
	// by size, so the walk starts there.
	struct kmem_cache *c;
	struct list_head *from = cache_list.next;
	if (merge_index_sync()) {
		struct merge_slot *m = merge_probe(merge_key(s));
		if (!m->first)
			return nullptr;
		from = &m->first->cache_link;
	}
	// The size, which rules out most, is the one test of the loop's common
	// path (one unsigned compare for both its ends).
	for (c = list_entry(from, struct kmem_cache, cache_link); &c->cache_link != &cache_list;
	     c = list_entry(c->cache_link.next, struct kmem_cache, cache_link)) {
		if ((unsigned long)((long)c->size - s) >= 4)
			continue;
		if ((c->flags & SLAB_NEVER_MERGE) || c->ctor)
			continue;
		if ((c->flags & SLAB_MERGE_SAME) != (flags & SLAB_MERGE_SAME))
			continue;
		if (c->size % a)
			continue;
		return c;
	}
	return nullptr;
}

extern "C" struct kmem_cache *kmem_cache_create(const char *name, size_t size, size_t align, unsigned long flags,
						void (*ctor)(void *))
{
	if (WARN_ON(!name))
		return nullptr;
	struct kmem_cache *s;
	mutex_lock(&cache_list_sem);
	s = cache_find_merge_target(size, align, flags, name, ctor);
	if (s) {
		s->users++;
		s->object_size = max(s->object_size, (s32)size);
		cache_percpu_layout(s);
		s->used_bytes = max(s->used_bytes, (s32)ALIGN(size, (size_t)4));
		mutex_unlock(&cache_list_sem);
		if (!cache_dir_alias(s, name))
			return s;
		mutex_lock(&cache_list_sem);
		s->users--;
		mutex_unlock(&cache_list_sem);
		goto fail;
	}
	s = (struct kmem_cache *)kmalloc(sizeof(*s), GFP_KERNEL);
	if (s) {
		if (cache_setup(s, GFP_KERNEL, name, size, align, flags, ctor)) {
			list_add(&s->cache_link, &cache_list);
			mutex_unlock(&cache_list_sem);
			if (!cache_dir_add(s))
				return s;
			mutex_lock(&cache_list_sem);
			list_del(&s->cache_link);
			merge_index_reset();
			mutex_unlock(&cache_list_sem);
			kfree(s);
			goto fail;
		}
		kfree(s);
	}
	mutex_unlock(&cache_list_sem);
fail:
	if (flags & SLAB_PANIC)
		panic("Cannot create slabcache %s\n", name);
	return nullptr;
}
EXPORT_SYMBOL(kmem_cache_create);

extern "C" void kmem_cache_destroy(struct kmem_cache *s)
{
	mutex_lock(&cache_list_sem);
	if (--s->users) {
		mutex_unlock(&cache_list_sem);
		return;
	}
	list_del(&s->cache_link);
	merge_index_reset();
	mutex_unlock(&cache_list_sem);

	cpu_slab_flush(s);
	kmem_cache_lists *n = &s->lists;
	{
		spin_irqsave_guard g(&n->list_lock);
		struct page *page, *tmp;
		list_for_each_entry_safe(page, tmp, &n->partial, lru) {
			if (page->inuse) {
				report_leaked_objects(s, page, "Objects remaining on kmem_cache_close()");
				continue;
			}
			list_del(&page->lru);
			n->partial_count--;
			spin_unlock(&n->list_lock);
			slab_discard(s, page);
			spin_lock(&n->list_lock);
		}
	}
	bool leaked = partial_count_unlocked(n) || atomic_read(&n->slab_count);
	if (leaked) {
		printk(KERN_ERR "SLUB %s: %s called for cache that still has objects.\n", s->name,
		       "kmem_cache_destroy");
		dump_stack();
	}
	if (s->flags & SLAB_DESTROY_BY_RCU)
		rcu_barrier();
	// Its remaining slabs still point at the record, so a leaking cache
	// keeps it, and its directory, which shows what was left; the size
	// classes are static and never get here. A cache with a directory
	// goes with the directory's last reference.
	if (leaked)
		return;
	if (s->dir_kobject.state & KOBJ_STATE_INITIALIZED)
		cache_dir_remove(s);
	else
		kfree(s);
}
EXPORT_SYMBOL(kmem_cache_destroy);

// Out of line: inlined into the entry points, its saved registers would
// load their fast paths.
extern "C" noinline void *cache_alloc_core(struct kmem_cache *s, gfp_t gfpflags, void *caller)
{
	// A size class asked for by a constant size before the start-up is
	// still an empty record: null, as kmalloc answers then.
	if (unlikely(slab_boot_state < slab_boot_phase::up))
		return nullptr;
	gfpflags &= gfp_allowed;
	unsigned long flags;
	local_irq_save(flags);
	kmem_cache_percpu *c = &s->percpu;
	void *obj = c->freelist;
	if (likely(obj))
		c->freelist = get_fp(obj, c->free_ptr_offset);
	else
		obj = cache_alloc_refill(s, gfpflags, caller);
	local_irq_restore(flags);
	if (obj && (gfpflags & __GFP_ZERO))
		slab_object_clear(s, obj);
	return obj;
}

extern "C" noinline void cache_free_core(struct kmem_cache *s, struct page *page, void *obj, void *caller)
{
	unsigned long flags;
	local_irq_save(flags);
	kmem_cache_percpu *c = &s->percpu;
	if (likely(page == c->page && c->node_id >= 0)) {
		set_fp(obj, c->free_ptr_offset, c->freelist);
		c->freelist = obj;
	} else {
		cache_free_locked(s, page, obj, caller);
	}
	local_irq_restore(flags);
}

extern "C" noinline void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags)
{
	if (void *obj = cache_alloc_fast(s, flags); likely(obj))
		return obj;
	return cache_alloc_core(s, flags, __builtin_return_address(0));
}
EXPORT_SYMBOL(kmem_cache_alloc);

extern "C" noinline void *kmem_cache_zalloc(struct kmem_cache *s, gfp_t flags)
{
	void *obj = cache_pop(s);
	if (unlikely(!obj))
		return cache_alloc_core(s, flags | __GFP_ZERO, __builtin_return_address(0));
	return slab_object_clear(s, obj);
}
EXPORT_SYMBOL(kmem_cache_zalloc);

extern "C" noinline void kmem_cache_free(struct kmem_cache *s, void *obj)
{
	struct page *page = cache_push_from_page(s, slab_object_page(obj), obj);
	if (unlikely(page))
		cache_free_core(s, compound_head(page), obj, __builtin_return_address(0));
}
EXPORT_SYMBOL(kmem_cache_free);

extern "C" int kmem_cache_shrink(struct kmem_cache *s)
{
	unsigned nlists = slab_shape_objects(s->max_shape);
	auto *by_inuse = (struct list_head *)kmalloc(sizeof(struct list_head) * nlists, GFP_KERNEL);
	if (!by_inuse)
		return -ENOMEM;

	cpu_slab_flush(s);
	kmem_cache_lists *n = &s->lists;
	if (partial_count_unlocked(n)) {
		for (unsigned i = 0; i < nlists; i++)
			INIT_LIST_HEAD(&by_inuse[i]);
		spin_irqsave_guard g(&n->list_lock);
		struct page *page, *tmp;
		list_for_each_entry_safe(page, tmp, &n->partial, lru) {
			if (!page->inuse && slab_trylock(page)) {
				list_del(&page->lru);
				n->partial_count--;
				slab_unlock(page);
				slab_discard(s, page);
			} else {
				// A partial slab has a free object, so inuse < objects <= nlists.
				list_move(&page->lru, &by_inuse[page->inuse]);
			}
		}
		for (int i = (int)nlists - 1; i >= 0; i--)
			list_splice_tail(&by_inuse[i], &n->partial);
	}
	kfree(by_inuse);
	return 0;
}
EXPORT_SYMBOL(kmem_cache_shrink);

extern "C" unsigned int kmem_cache_size(struct kmem_cache *s) { return (unsigned)s->object_size; }
EXPORT_SYMBOL(kmem_cache_size);

extern "C" const char *kmem_cache_name(struct kmem_cache *s) { return s->name; }
EXPORT_SYMBOL(kmem_cache_name);

extern "C" int kmem_ptr_validate(struct kmem_cache *s, const void *p)
{
	unsigned long addr = (unsigned long)p;
	// A page whose record is not written yet holds no object, and its
	// record's zone is not to be read: asked before the zone is.
	if (memmap_unit_unwritten((unsigned long)(lowmem_phys(p) >> PAGE_SHIFT)))
		return 0;
	if (!lowmem_addr_valid(p))
		return 0;
	struct page *page = compound_head(virt_to_page(p));
	if (!PageSlab(page) || page->slab != s)
		return 0;
	unsigned long start = (unsigned long)page_address(page);
	if (addr < start || addr >= start + (unsigned long)page->objects * s->size)
		return 0;
	return (addr - start) % s->size == 0;
}
EXPORT_SYMBOL(kmem_ptr_validate);
