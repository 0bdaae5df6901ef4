// Host stand-in for exact page-count allocations, for programs that link
// code which asks for them without the page allocator: plain zeroed
// page-aligned blocks.
#include <orvane/gfp.h>
#include <cstdlib>
#include <cstring>

extern "C" {
void *alloc_pages_exact(size_t size, gfp_t)
{
	size_t rounded = (size + 4095) & ~(size_t)4095;
	void *p = aligned_alloc(4096, rounded ? rounded : 4096);
	if (p)
		memset(p, 0, rounded);
	return p;
}
void free_pages_exact(void *virt, size_t) { free(virt); }
}
