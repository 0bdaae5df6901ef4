// Host stand-in for the slab allocator: every allocation is a malloc, so
// AddressSanitizer sees overruns and leaks.
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <orvane/types.h>
#include <orvane/gfp.h>

extern "C" {
struct kmem_cache {
	const char *name;
	size_t size;
	size_t align;
	void (*ctor)(void *);
};

// Tests set this to make the next allocations fail.
int fake_slab_fail_after = -1;
// Sees the size of each allocation as it is asked for (tests pick which
// to fail).
void (*fake_slab_on_alloc)(size_t size);
// The flags of the allocation the hook is seeing (whether it may sleep).
gfp_t fake_slab_gfp;

static bool should_fail(size_t size, gfp_t flags)
{
	fake_slab_gfp = flags;
	if (fake_slab_on_alloc)
		fake_slab_on_alloc(size);
	if (fake_slab_fail_after < 0)
		return false;
	if (fake_slab_fail_after == 0)
		return true;
	fake_slab_fail_after--;
	return false;
}

void *kmalloc(size_t size, gfp_t flags)
{
	if (should_fail(size, flags))
		return nullptr;
	void *p = std::malloc(size ? size : 1);
	if (p && (flags & __GFP_ZERO))
		std::memset(p, 0, size);
	return p;
}
void *kzalloc(size_t size, gfp_t flags) { return kmalloc(size, flags | __GFP_ZERO); }
// The entry the kernel's own helpers (mm/util.cpp) allocate through.
void *kmalloc_caller_tracked(size_t size, gfp_t flags, void *) { return kmalloc(size, flags); }
// Sees each block just before it goes (tests check it was wiped).
void (*fake_slab_on_kfree)(const void *p, size_t size);

void kfree(const void *p)
{
	if (p && fake_slab_on_kfree)
		fake_slab_on_kfree(p, malloc_usable_size(const_cast<void *>(p)));
	std::free(const_cast<void *>(p));
}
size_t ksize(const void *p) { return p ? malloc_usable_size(const_cast<void *>(p)) : 0; }
void *krealloc(const void *p, size_t size, gfp_t flags)
{
	if (should_fail(size, flags))
		return nullptr;
	return std::realloc(const_cast<void *>(p), size ? size : 1);
}

struct kmem_cache *kmem_cache_create(const char *name, size_t size, size_t align, unsigned long,
				     void (*ctor)(void *))
{
	auto *c = static_cast<kmem_cache *>(std::calloc(1, sizeof(kmem_cache)));
	c->name = name;
	c->size = size;
	c->align = align < alignof(max_align_t) ? alignof(max_align_t) : align;
	c->ctor = ctor;
	return c;
}
void kmem_cache_destroy(struct kmem_cache *c) { std::free(c); }
const char *kmem_cache_name(struct kmem_cache *c) { return c->name; }
void *kmem_cache_alloc(struct kmem_cache *c, gfp_t flags)
{
	if (should_fail(c->size, flags))
		return nullptr;
	void *p = std::aligned_alloc(c->align, (c->size + c->align - 1) / c->align * c->align);
	if (p && c->ctor)
		c->ctor(p);
	if (p && (flags & __GFP_ZERO))
		std::memset(p, 0, c->size);
	return p;
}
void *kmem_cache_zalloc(struct kmem_cache *c, gfp_t flags) { return kmem_cache_alloc(c, flags | __GFP_ZERO); }
void kmem_cache_free(struct kmem_cache *, void *p) { std::free(p); }
// Objects come from malloc here, so any live pointer passes.
int kmem_ptr_validate(struct kmem_cache *, const void *p) { return p != nullptr; }
}
