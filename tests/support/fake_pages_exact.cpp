// Exact-size page allocations for programs without the page allocator:
// page-aligned host memory, zeroed on request, with a switch to make them
// fail.
#include "fake_pages_exact.h"
#include <cstdlib>
#include <cstring>
#include <orvane/gfp.h>

extern "C" {
int fake_pages_exact_fail;
int fake_pages_exact_calls;
int fake_pages_exact_zeroed;

void *alloc_pages_exact(size_t size, gfp_t gfp_mask)
{
	fake_pages_exact_calls++;
	fake_pages_exact_zeroed = (gfp_mask & __GFP_ZERO) != 0;
	if (fake_pages_exact_fail || !size)
		return nullptr;
	size_t len = (size + 4095) & ~(size_t)4095;
	void *p = std::aligned_alloc(4096, len);
	// Not-zeroed pages hold garbage, as real ones may.
	if (p)
		std::memset(p, (gfp_mask & __GFP_ZERO) ? 0 : 0xa5, len);
	return p;
}

void free_pages_exact(void *virt, size_t) { std::free(virt); }
}
