// Allocation by size before the page allocator and slab caches exist: a
// first-fit list over a fixed pool in the image's uninitialised data, with
// neighbours merged on free. Good enough for start-up; the slab allocator
// replaces it.
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/spinlock.h>
#include <orvane/kernel.h>

namespace {

// Serves kmalloc and its relatives from one static pool, cut into chunks that each begin with a
// header. Free chunks are linked in ascending address order, which lets kfree find both neighbours
// in one walk and join them. The first kmalloc lays out the pool under pool_lock, which also
// guards the list. The kmem_cache calls are a thin layer that remembers a size and a constructor
// and takes its objects from the same pool.
struct chunk {
	size_t size;        // bytes including this header
	struct chunk *next; // next free chunk by address; unused while allocated
};

constexpr size_t POOL_SIZE = 4u << 20;
constexpr size_t ALIGNMENT = 16;
// Rounded up so that the bytes after a header are aligned like the header itself; chunk sizes stay
// multiples of 16 for the same reason.
constexpr size_t HEADER = ALIGN(sizeof(chunk), ALIGNMENT);

alignas(ALIGNMENT) unsigned char pool[POOL_SIZE];
chunk *free_list;
bool pool_ready;
DEFINE_SPINLOCK(pool_lock);

void pool_init()
{
	free_list = reinterpret_cast<chunk *>(pool);
	free_list->size = POOL_SIZE;
	free_list->next = nullptr;
	pool_ready = true;
}

chunk *header_of(const void *p) { return reinterpret_cast<chunk *>((unsigned char *)p - HEADER); }

} // namespace

struct kmem_cache {
	const char *name;
	size_t size;
	void (*ctor)(void *);
};

extern "C" void *kmalloc(size_t size, gfp_t flags)
{
	if (size > POOL_SIZE)
		return nullptr;
	// A request for 20 bytes needs 32 + 16 = 48. The bound checked above keeps this sum from
	// wrapping.
	size_t need = ALIGN(size, ALIGNMENT) + HEADER;
	void *p = nullptr;
	{
		spin_irqsave_guard g(&pool_lock);
		if (!pool_ready)
			pool_init();
		for (chunk **pp = &free_list; *pp; pp = &(*pp)->next) {
			chunk *c = *pp;
			if (c->size < need)
				continue;
			// Split only when the rest can hold a header and 16 bytes. With need 48, a chunk of 64
			// would leave just 16, so the caller gets all 64 and ksize reports 48.
			if (c->size - need >= HEADER + ALIGNMENT) {
				chunk *rest = reinterpret_cast<chunk *>((unsigned char *)c + need);
				rest->size = c->size - need;
				rest->next = c->next;
				*pp = rest;
				c->size = need;
			} else {
				*pp = c->next;
			}
			p = (unsigned char *)c + HEADER;
			break;
		}
	}
	if (p && (flags & __GFP_ZERO))
		memset(p, 0, size);
	return p;
}

extern "C" void kfree(const void *p)
{
	if (!p)
		return;
	chunk *c = header_of(p);
	spin_irqsave_guard g(&pool_lock);
	chunk **pp = &free_list;
	while (*pp && *pp < c)
		pp = &(*pp)->next;
	c->next = *pp;
	*pp = c;
	// Merge with the following chunk, then with the preceding one.
	if (c->next && (unsigned char *)c + c->size == (unsigned char *)c->next) {
		c->size += c->next->size;
		c->next = c->next->next;
	}
	if (pp != &free_list) {
		// pp is the address of the predecessor's next field, so the predecessor is found without a
		// second walk. The list head is not inside a chunk, hence the test above.
		chunk *prev = container_of(pp, chunk, next);
		if ((unsigned char *)prev + prev->size == (unsigned char *)c) {
			prev->size += c->size;
			prev->next = c->next;
		}
	}
}

extern "C" size_t ksize(const void *p) { return p ? header_of(p)->size - HEADER : 0; }
extern "C" void *kzalloc(size_t size, gfp_t flags) { return kmalloc(size, flags | __GFP_ZERO); }
extern "C" void *kcalloc(size_t n, size_t size, gfp_t flags)
{
	if (size && n > (size_t)-1 / size)
		return nullptr;
	return kzalloc(n * size, flags);
}
extern "C" void *krealloc(const void *p, size_t size, gfp_t flags)
{
	if (p && ksize(p) >= size)
		return const_cast<void *>(p);
	void *n = kmalloc(size, flags);
	if (n && p) {
		// The old room is smaller than size here, so copying all of it fits. If kmalloc failed,
		// the old block stays with the caller.
		memcpy(n, p, ksize(p));
		kfree(p);
	}
	return n;
}

extern "C" struct kmem_cache *kmem_cache_create(const char *name, size_t size, size_t align, unsigned long flags,
						void (*ctor)(void *))
{
	auto *c = static_cast<kmem_cache *>(kzalloc(sizeof(kmem_cache), GFP_KERNEL));
	if (c) {
		c->name = name;
		c->size = size;
		c->ctor = ctor;
	}
	return c;
}
extern "C" void kmem_cache_destroy(struct kmem_cache *c) { kfree(c); }
extern "C" void *kmem_cache_alloc(struct kmem_cache *c, gfp_t flags)
{
	void *p = kmalloc(c->size, flags & ~__GFP_ZERO);
	if (p && c->ctor)
		c->ctor(p);
	if (p && (flags & __GFP_ZERO))
		memset(p, 0, c->size);
	return p;
}
extern "C" void *kmem_cache_zalloc(struct kmem_cache *c, gfp_t flags) { return kmem_cache_alloc(c, flags | __GFP_ZERO); }
extern "C" void kmem_cache_free(struct kmem_cache *c, void *p) { kfree(p); }
