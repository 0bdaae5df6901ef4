// In-kernel checks of the slab allocator on the board: objects of every
// size class (and page blocks above them) come and go and each class's
// counts end where they started; a cache with a constructor, a memory
// pool, and persistent mappings of high pages when the board has them.
#include <orvane/slab.h>
#include <orvane/mempool.h>
#include <orvane/highmem.h>
#include <orvane/mm.h>
#include <orvane/mmzone.h>
#include <orvane/page-flags.h>
#include <orvane/gfp.h>
#include <orvane/printk.h>
#include <orvane/ktest.h>
#include <orvane/errno.h>
#include <orvane/string.h>

namespace {

struct class_counts {
	int slabs, objects;
	u32 partial;
};

// Shrinking first leaves only slabs that hold live objects.
void snapshot(class_counts *c)
{
	for (int i = 1; i < KMALLOC_CLASSES; i++) {
		struct kmem_cache_lists *n = &kmalloc_caches[i].lists;
		kmem_cache_shrink(&kmalloc_caches[i]);
		spin_irqsave_guard g(&n->list_lock);
		c[i] = {atomic_read(&n->slab_count), atomic_read(&n->total_objects), n->partial_count};
	}
}

constexpr int PER_CLASS = 40; // more than one slab's worth in every class
constexpr size_t sizes[] = {8, 16, 32, 64, 96, 128, 192, 256, 512, 1024, 2048, 4096, 8192};

int check_classes()
{
	static void *objs[sizeof(sizes) / sizeof(sizes[0])][PER_CLASS];
	for (unsigned c = 0; c < sizeof(sizes) / sizeof(sizes[0]); c++) {
		for (int i = 0; i < PER_CLASS; i++) {
			size_t size = sizes[c] - (i & 1) * 7; // the class's top and just inside it
			char *p = (char *)kmalloc(size, GFP_KERNEL);
			size_t usable = ksize(p);
			if (!p || usable != sizes[c]) {
				printk(KERN_ERR "slab_check: kmalloc(%u) gave %p (%u usable, class %u, i %d)\n", (unsigned)size, p,
				       (unsigned)usable, (unsigned)sizes[c], i);
				return -ENOMEM;
			}
			memset(p, 0x40 + c, size);
			objs[c][i] = p;
		}
	}
	for (unsigned c = 0; c < sizeof(sizes) / sizeof(sizes[0]); c++) {
		for (int i = 0; i < PER_CLASS; i++) {
			const unsigned char *p = (const unsigned char *)objs[c][i];
			size_t size = sizes[c] - (i & 1) * 7;
			if (p[0] != 0x40 + c || p[size - 1] != 0x40 + c) {
				printk(KERN_ERR "slab_check: class %u object %d was overwritten\n", c, i);
				return -EINVAL;
			}
			kfree(p);
		}
	}
	void *big = kmalloc(8193, GFP_KERNEL);
	if (!big || ksize(big) != 16384)
		return -ENOMEM;
	kfree(big);
	return 0;
}

// A size the compiler cannot see, so kmalloc takes its run-time path.
size_t opaque(size_t n)
{
	volatile size_t v = n;
	return v;
}

struct kmem_cache *cache_of(const void *p) { return compound_head(virt_to_page(p))->slab; }

// A constant size goes to its class at compile time: the same class as the
// run-time path, around every class edge; kzalloc clears the whole object;
// a DMA request and the sizes outside the classes keep their own paths.
template <size_t N> int check_constant_size()
{
	char *v = (char *)kmalloc(opaque(N), GFP_KERNEL);
	char *c = (char *)kmalloc(N, GFP_KERNEL);
	int bad = !c || !v || cache_of(c) != cache_of(v) || ksize(c) != ksize(v) || ksize(c) < N;
	size_t usable = c ? ksize(c) : 0;
	if (c)
		memset(c, 0xa5, usable);
	kfree(c); // last freed, first allocated: kzalloc gets it back
	char *z = (char *)kzalloc(N, GFP_KERNEL);
	bad |= z != c;
	for (size_t i = 0; z && !bad && i < usable; i++)
		bad |= z[i] != 0;
	char *d = (char *)kmalloc(N, GFP_KERNEL | GFP_DMA);
	bad |= !d || cache_of(d) == cache_of(v) || !(cache_of(d)->flags & SLAB_CACHE_DMA);
	kfree(d);
	kfree(z);
	kfree(v);
	if (bad)
		printk(KERN_ERR "slab_check: constant size %u took the wrong class\n", (unsigned)N);
	return bad ? -EINVAL : 0;
}

int check_constant_sizes()
{
	int err = check_constant_size<1>() | check_constant_size<8>() | check_constant_size<9>() |
		  check_constant_size<33>() | check_constant_size<64>() | check_constant_size<65>() |
		  check_constant_size<96>() | check_constant_size<97>() | check_constant_size<128>() |
		  check_constant_size<129>() | check_constant_size<192>() | check_constant_size<193>() |
		  check_constant_size<2049>() | check_constant_size<8192>();
	if (kmalloc(0, GFP_KERNEL) != ZERO_SIZE_PTR)
		err = -EINVAL;
	void *big = kmalloc(8193, GFP_KERNEL);
	if (!big || PageSlab(virt_to_page(big)) || ksize(big) != 16384)
		err = -EINVAL;
	kfree(big);
	return err ? -EINVAL : 0;
}

int ctor_runs;
void ctor(void *p)
{
	ctor_runs++;
	*(u32 *)p = 0xc0ffee;
}

int check_cache_and_pool()
{
	struct kmem_cache *s = kmem_cache_create("slab_check", 72, 0, SLAB_HWCACHE_ALIGN, ctor);
	if (!s)
		return -ENOMEM;
	mempool *pool = mempool_create(4, mempool_alloc_slab, mempool_free_slab, s);
	if (!pool)
		return -ENOMEM;
	void *e[8];
	for (auto &x : e)
		x = mempool_alloc(pool, GFP_KERNEL);
	int bad = 0;
	for (auto x : e)
		bad |= !x || *(u32 *)x != 0xc0ffee || !kmem_ptr_validate(s, x);
	for (auto x : e)
		mempool_free(x, pool);
	mempool_destroy(pool);
	kmem_cache_destroy(s);
	if (bad || !ctor_runs) {
		printk(KERN_ERR "slab_check: cache objects were not constructed\n");
		return -EINVAL;
	}
	return 0;
}

// Writes through the persistent window and reads back through an atomic
// mapping of the same page.
int check_high_mappings()
{
	if (!contig_page_data.node_zones[ZONE_HIGHMEM].present_pages)
		return 0;
	struct page *pg = alloc_pages(GFP_HIGHUSER, 0);
	if (!pg || !PageHighMem(pg))
		return -ENOMEM;
	u32 *v = (u32 *)kmap(pg);
	if ((unsigned long)v < PKMAP_BASE || (unsigned long)v >= PKMAP_END || kmap(pg) != v)
		return -EINVAL;
	v[0] = 0x12345678;
	v[1023] = 0x9abcdef0;
	kunmap(pg);
	kunmap(pg);
	if (page_address(pg) != v)
		return -EINVAL;
	u32 *a = (u32 *)kmap_atomic(pg, KM_USER0);
	int ok = a[0] == 0x12345678 && a[1023] == 0x9abcdef0;
	kunmap_atomic(a, KM_USER0);
	__free_pages(pg, 0);
	if (!ok)
		printk(KERN_ERR "slab_check: the high page does not hold what was written\n");
	else
		printk(KERN_INFO "slab_check: high page mapped at %p\n", v);
	return ok ? 0 : -EINVAL;
}

} // namespace

extern "C" int slab_check(void)
{
	class_counts before[KMALLOC_CLASSES], after[KMALLOC_CLASSES];
	snapshot(before);
	if (int err = check_classes())
		return err;
	if (int err = check_cache_and_pool())
		return err;
	if (int err = check_high_mappings())
		return err;
	snapshot(after);
	for (int i = 1; i < KMALLOC_CLASSES; i++) {
		if (before[i].slabs != after[i].slabs || before[i].objects != after[i].objects ||
		    before[i].partial != after[i].partial) {
			printk(KERN_ERR "slab_check: %s: %d slabs %d objects, were %d and %d\n", kmalloc_caches[i].name,
			       after[i].slabs, after[i].objects, before[i].slabs, before[i].objects);
			return -EINVAL;
		}
	}
	printk(KERN_INFO "slab_check: %d size classes back where they started\n", KMALLOC_CLASSES - 1);
	// Last: its DMA requests make the DMA classes, whose records stay.
	return check_constant_sizes();
}
KTEST(slab_check);

// A name in /sys/kernel/slab passes on: a merged cache's link gives way to
// a later cache's own directory of that name, and a destroyed cache's
// directory to its re-creation (each add fails on a name still taken).
// Late: the directories come with the late start-up calls.
extern "C" int slab_names(void)
{
	bool bad = false;
	for (int round = 0; round < 2 && !bad; round++) {
		struct kmem_cache *m = kmem_cache_create("slab_check_name", 40, 0, 0, nullptr);
		struct kmem_cache *own = kmem_cache_create("slab_check_name", 40, 0, 0, ctor);
		bad = !m || !own || !own->dir_kobject.sd || strcmp(kobject_name(&own->dir_kobject), "slab_check_name");
		if (own)
			kmem_cache_destroy(own);
		if (m)
			kmem_cache_destroy(m);
	}
	if (bad)
		printk(KERN_ERR "slab_check: a cache's name stayed taken in /sys/kernel/slab\n");
	return bad ? -EEXIST : 0;
}
KTEST_LATE(slab_names);

// Caches made before /sys/kernel/slab exists get their entries in the
// start-up sweep, which drops an entry of a cache's name as each later
// add does: an unmergeable cache of a mergeable one's name takes the name
// from its link, and a cache merged into another under a taken name takes
// it for its link (tests/guest/slab_sweep.test reads the set).
extern "C" int slab_sweep(void)
{
	struct kmem_cache *m = kmem_cache_create("slab_sweep_a", 40, 0, 0, nullptr);
	struct kmem_cache *own = kmem_cache_create("slab_sweep_a", 40, 0, 0, ctor);
	struct kmem_cache *other = kmem_cache_create("slab_sweep_b", 72, 0, 0, ctor);
	struct kmem_cache *merged = kmem_cache_create("slab_sweep_b", 72, 0, 0, nullptr);
	if (!m || !own || !other || !merged)
		return -ENOMEM;
	return 0;
}
KTEST(slab_sweep);
