/*
 * Maps private anonymous pages with MAP_32BIT and turns mmap's failure value into null; freeing
 * needs the same size.
 */
#include "low_alloc.h"
#include <sys/mman.h>

void *test_alloc_low(size_t size)
{
	void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
	return p == MAP_FAILED ? nullptr : p;
}

void test_free_low(void *p, size_t size)
{
	if (p)
		munmap(p, size);
}
