// Allocation by size: fixed caches up to 8192 bytes, whole compound blocks
// above; the start-up that makes the caches, and its boot options.
#include "slab_internal.h"
#include <orvane/mm_types.h>
#include <orvane/page-flags.h>
#include <orvane/bitops.h>
#include <orvane/bug.h>
#include <orvane/export.h>
#include <orvane/kernel.h>
#include <orvane/kstrtox.h>
#include <orvane/mutex.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>

extern "C" {
struct kmem_cache kmalloc_caches[KMALLOC_CLASSES];
EXPORT_SYMBOL(kmalloc_caches);
}

namespace {

struct kmem_cache *kmalloc_dma_caches[KMALLOC_CLASSES];

// The classes of sizes 1 to 192, by (size - 1) / 8.
#define KC(i) &kmalloc_caches[kmalloc_index((i) * 8 + 8)]
constinit struct kmem_cache *const small_classes[24] = {
	KC(0), KC(1), KC(2), KC(3), KC(4), KC(5), KC(6), KC(7), KC(8), KC(9), KC(10), KC(11),
	KC(12), KC(13), KC(14), KC(15), KC(16), KC(17), KC(18), KC(19), KC(20), KC(21), KC(22), KC(23),
};
#undef KC

static_assert(kmalloc_class_size(13) == KMALLOC_MAX_CLASS_SIZE);

// A class's name: prefix and the (positive) size in decimal, as "%d"
// prints it, in an allocation of the name's size. One for each class at boot: no formatter.
static char *kmalloc_class_name(const char *prefix, size_t len, int size, gfp_t gfp)
{
	char digits[10];
	size_t n = (size_t)(put_decimal(digits, (u32)size) - digits);
	auto *name = (char *)kmalloc(len + n + 1, gfp);
	if (name) {
		memcpy(name, prefix, len);
		memcpy(name + len, digits, n);
		name[len + n] = '\0';
	}
	return name;
}

// Out of line: the DMA classes are made on first use, which must not load
// the common path with its saved registers.
noinline struct kmem_cache *kmalloc_dma_class(int index, gfp_t flags)
{
	struct kmem_cache *s = kmalloc_dma_caches[index];
	if (s)
		return s;
	// Without may-sleep only a lock nobody holds will do.
	if (!(flags & __GFP_WAIT) && atomic_read(&cache_list_sem.lock_count) != 1)
		return nullptr;
	mutex_lock(&cache_list_sem);
	s = kmalloc_dma_caches[index];
	if (s) {
		mutex_unlock(&cache_list_sem);
		return s;
	}
	gfp_t gfp = flags & ~__GFP_DMA;
	int size = kmalloc_caches[index].object_size;
	char *name = kmalloc_class_name("kmalloc_dma-", 12, size, gfp);
	s = (struct kmem_cache *)kmalloc(sizeof(*s), gfp);
	unsigned long cflags = SLAB_CACHE_DMA | (slab_boot_state >= slab_boot_phase::sysfs ? SLAB_SYSFS_DEFERRED : 0);
	if (!name || !s || !cache_setup(s, gfp, name, (size_t)size, 8, cflags, nullptr)) {
		kfree(s);
		kfree(name);
		mutex_unlock(&cache_list_sem);
		return nullptr;
	}
	list_add(&s->cache_link, &cache_list);
	kmalloc_dma_caches[index] = s;
	mutex_unlock(&cache_list_sem);
	// The directory needs process context: the shared work queue makes it.
	if (cflags & SLAB_SYSFS_DEFERRED)
		cache_dir_defer();
	return s;
}

struct kmem_cache *kmalloc_class_of(size_t size, gfp_t flags)
{
	if (likely(size - 1 < 192 && !(flags & __GFP_DMA)))
		return small_classes[(size - 1) / 8];
	if (!size)
		return (struct kmem_cache *)ZERO_SIZE_PTR;
	int index = kmalloc_index(size);
	if (unlikely(flags & __GFP_DMA))
		return kmalloc_dma_class(index, flags);
	return &kmalloc_caches[index];
}

inline unsigned block_order(struct page *page) { return PageHead(page) ? (unsigned)(unsigned long)page[1].lru.prev : 0; }

noinline void kfree_pages(struct page *page)
{
	BUG_ON(!PageCompound(page));
	__free_pages(page, block_order(page));
}

// Larger than the biggest class: whole pages.
noinline void *kmalloc_pages(size_t size, gfp_t flags)
{
	if (size > (PAGE_SIZE << 14))
		return nullptr;
	struct page *page = alloc_pages((flags | __GFP_COMP) & gfp_allowed, (unsigned)slab_get_order(size));
	return page ? page_address(page) : nullptr;
}

// Everything but a normal class with an object on the processor's list:
// the start-up, size 0, whole pages, the DMA classes and the refill.
noinline void *kmalloc_slow(size_t size, gfp_t flags, void *caller)
{
	// Before the size classes exist there is nothing to allocate from.
	if (unlikely(slab_boot_state < slab_boot_phase::up))
		return nullptr;
	if (unlikely(size > KMALLOC_MAX_CLASS_SIZE))
		return kmalloc_pages(size, flags);
	struct kmem_cache *s = kmalloc_class_of(size, flags);
	if (ZERO_OR_NULL_PTR(s))
		return s;
	return cache_alloc_core(s, flags, caller);
}

// The class of a size the fast path serves (a normal class), else null.
__always_inline struct kmem_cache *kmalloc_fast_class(size_t size, gfp_t flags)
{
	if (likely(size - 1 < KMALLOC_MAX_CLASS_SIZE && !(flags & __GFP_DMA)))
		return size <= 192 ? small_classes[(size - 1) / 8] : &kmalloc_caches[fls((unsigned)(size - 1))];
	return nullptr;
}

// The allocation, inline in each entry point: a size of a normal class
// finds it without a call, and its object comes off the processor's list.
// Before the start-up the classes' lists are empty (static zeroes), so the
// fast path fails and the slow one answers; it needs no test of its own.
// The fast path's object, or null when the slow path has to run.
__always_inline void *kmalloc_fast(size_t size, gfp_t flags)
{
	struct kmem_cache *s = kmalloc_fast_class(size, flags);
	return likely(s) ? cache_alloc_fast(s, flags) : nullptr;
}

__always_inline void *kmalloc_inline(size_t size, gfp_t flags, void *caller)
{
	if (void *obj = kmalloc_fast(size, flags); likely(obj))
		return obj;
	return kmalloc_slow(size, flags, caller);
}

} // namespace

extern "C" void *kmalloc_caller_tracked(size_t size, gfp_t flags, void *caller)
{
	return kmalloc_inline(size, flags, caller);
}
EXPORT_SYMBOL(kmalloc_caller_tracked);

extern "C" void *kmalloc_node_caller_tracked(size_t size, gfp_t flags, int node, void *caller)
{
	return kmalloc_caller_tracked(size, flags, caller);
}
EXPORT_SYMBOL(kmalloc_node_caller_tracked);

extern "C" noinline void *__kmalloc(size_t size, gfp_t flags)
{
	return kmalloc_inline(size, flags, __builtin_return_address(0));
}
EXPORT_SYMBOL(__kmalloc);

extern "C" noinline void *(kmalloc)(size_t size, gfp_t flags)
{
	return kmalloc_inline(size, flags, __builtin_return_address(0));
}
EXPORT_SYMBOL(kmalloc);

extern "C" noinline void *(kzalloc)(size_t size, gfp_t flags)
{
	struct kmem_cache *s = kmalloc_fast_class(size, flags);
	void *obj = likely(s) ? cache_pop(s) : nullptr;
	if (unlikely(!obj))
		return kmalloc_slow(size, flags | __GFP_ZERO, __builtin_return_address(0));
	return slab_object_clear(s, obj);
}
EXPORT_SYMBOL(kzalloc);

extern "C" noinline void kfree(const void *p)
{
	if (ZERO_OR_NULL_PTR(p))
		return;
	struct page *page = slab_page_of(p);
	if (unlikely(!PageSlab(page))) {
		kfree_pages(page);
		return;
	}
	if (unlikely(!cache_push(page->slab, page, const_cast<void *>(p))))
		cache_free_core(page->slab, page, const_cast<void *>(p), __builtin_return_address(0));
}
EXPORT_SYMBOL(kfree);

extern "C" size_t ksize(const void *p)
{
	if (ZERO_OR_NULL_PTR(p))
		return 0;
	struct page *page = slab_page_of(p);
	if (!PageSlab(page)) {
		WARN_ON(!PageCompound(page));
		return PAGE_SIZE << block_order(page);
	}
	struct kmem_cache *s = page->slab;
	if (s->flags & (SLAB_RED_ZONE | SLAB_POISON))
		return (size_t)s->object_size;
	if (s->flags & (SLAB_DESTROY_BY_RCU | SLAB_STORE_USER))
		return (size_t)s->used_bytes;
	return (size_t)s->size;
}
EXPORT_SYMBOL(ksize);

extern "C" void *krealloc(const void *p, size_t size, gfp_t flags)
{
	if (!size) {
		kfree(p);
		return ZERO_SIZE_PTR;
	}
	size_t have = ksize(p);
	if (have >= size)
		return const_cast<void *>(p);
	void *n = kmalloc_caller_tracked(size, flags, __builtin_return_address(0));
	if (n && !ZERO_OR_NULL_PTR(p)) {
		memcpy(n, p, have);
		kfree(p);
	}
	return n;
}
EXPORT_SYMBOL(krealloc);

static void kmalloc_class_open(int index)
{
	struct kmem_cache *s = &kmalloc_caches[index];
	int size = (int)kmalloc_class_size(index);
	if (!cache_setup(s, 0, "kmalloc", (size_t)size, 8, 0, nullptr))
		panic("Creation of kmalloc slab %s size=%d failed.\n", "kmalloc", size);
	list_add(&s->cache_link, &cache_list);
}

extern "C" void slub_boot_init(void)
{
	slab_boot_state = slab_boot_phase::partial;
	kmalloc_class_open(1);
	kmalloc_class_open(2);
	for (int i = 3; i < KMALLOC_CLASSES; i++)
		kmalloc_class_open(i);
	slab_boot_state = slab_boot_phase::up;

	for (int i = 3; i < KMALLOC_CLASSES; i++) {
		char *name = kmalloc_class_name("kmalloc-", 8, kmalloc_caches[i].object_size, 0);
		if (name)
			kmalloc_caches[i].name = name;
	}
	kmalloc_caches[1].name = "kmalloc-96";
	kmalloc_caches[2].name = "kmalloc-192";

	printk(KERN_INFO "SLUB: Genslabs=%d, HWalign=%d, Order=%d-%d, MinObjects=%d, CPUs=%d, Nodes=%d\n",
	       KMALLOC_CLASSES - 1, SLAB_CACHE_LINE, slub_min_order, slub_max_order, slub_min_objects, 1, 1);
}

extern "C" void slab_late_init_stub(void) {}

// Boot options.

static int option_int(const char *s)
{
	if (*s == '=')
		s++;
	return (int)simple_strtol(s, nullptr, 0);
}

extern "C" int slub_min_order_setup(const char *s)
{
	slub_min_order = option_int(s);
	return 1;
}

extern "C" int slub_max_order_setup(const char *s)
{
	slub_max_order = min(option_int(s), 14);
	return 1;
}

extern "C" int slub_min_objects_setup(const char *s)
{
	slub_min_objects = option_int(s);
	return 1;
}

extern "C" int slub_nomerge_setup(const char *s)
{
	slub_nomerge = 1;
	return 1;
}

extern "C" int slub_debug_setup(const char *s)
{
	slub_debug = SLAB_DEBUG_DEFAULT;
	if (*s++ != '=' || !*s)
		return 1;
	if (*s == ',') {
		slub_debug_prefix = s + 1;
		return 1;
	}
	if (*s == 'o' || *s == 'O') {
		slub_debug_no_raise = 1;
		return 1;
	}
	slub_debug = 0;
	if (*s == '-')
		return 1;
	for (; *s && *s != ','; s++) {
		switch (*s | 0x20) {
		case 'f': slub_debug |= SLAB_DEBUG_FREE; break;
		case 'z': slub_debug |= SLAB_RED_ZONE; break;
		case 'p': slub_debug |= SLAB_POISON; break;
		case 'u': slub_debug |= SLAB_STORE_USER; break;
		case 't': slub_debug |= SLAB_TRACE; break;
		default: printk(KERN_ERR "slub_debug option '%c' unknown. skipped\n", *s);
		}
	}
	if (*s == ',')
		slub_debug_prefix = s + 1;
	return 1;
}

// The command line's slab options, before the start-up. The words are
// copied: slub_debug keeps a pointer to its name prefix.
extern "C" void slab_boot_options(const char *cmdline)
{
	static char words[512];
	struct option {
		const char *name; // with its "=" when it takes a value
		int (*handler)(const char *rest);
		bool exact;       // the whole word, nothing after the name
	};
	static constexpr option options[] = {
		{"slub_min_order=", slub_min_order_setup, false},
		{"slub_max_order=", slub_max_order_setup, false},
		{"slub_min_objects=", slub_min_objects_setup, false},
		{"slub_nomerge", slub_nomerge_setup, true},
		{"slub_debug", slub_debug_setup, false},
	};
	if (!cmdline)
		return;
	strlcpy(words, cmdline, sizeof(words));
	for (char *p = words; *p;) {
		while (*p == ' ')
			p++;
		char *word = p;
		while (*p && *p != ' ')
			p++;
		if (*p)
			*p++ = 0;
		for (const auto &o : options) {
			size_t n = strlen(o.name);
			if (strncmp(word, o.name, n) || (o.exact && word[n]))
				continue;
			// The handlers see the rest of the word after the bare name.
			o.handler(word + (o.name[n - 1] == '=' ? n - 1 : n));
			break;
		}
	}
}
