// The settings tables copy themselves with this; the real one would bring
// the user-page code along, which the test harness's fakes stand for.
#include "kheaders_prep.h"
#include <orvane/slab.h>
#include <cstring>

extern "C" void *kmemdup(const void *src, size_t len, gfp_t gfp)
{
	void *p = kmalloc(len, gfp);
	if (p)
		memcpy(p, src, len);
	return p;
}
