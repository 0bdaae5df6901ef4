// lib/sort.cpp: in-place heap sort. No allocation and no recursion, so it is
// safe on small kernel stacks and in any context.
#include <orvane/sort.h>
#include <orvane/export.h>

static void u32_swap(void *a, void *b, int size)
{
	u32 t = *(u32 *)a;
	*(u32 *)a = *(u32 *)b;
	*(u32 *)b = t;
}

static void generic_swap(void *a, void *b, int size)
{
	char *x = (char *)a, *y = (char *)b;
	for (int i = 0; i < size; i++) {
		char t = x[i];
		x[i] = y[i];
		y[i] = t;
	}
}

// Moves element `root` down the heap held in elements [0, n).
static void sift_down(char *base, size_t root, size_t n, size_t size, int (*cmp)(const void *, const void *),
		      void (*swap)(void *, void *, int))
{
	for (;;) {
		size_t child = 2 * root + 1;
		if (child >= n)
			return;
		if (child + 1 < n && cmp(base + child * size, base + (child + 1) * size) < 0)
			child++;
		if (cmp(base + root * size, base + child * size) >= 0)
			return;
		swap(base + root * size, base + child * size, (int)size);
		root = child;
	}
}

extern "C" void sort(void *base, size_t count, size_t size, int (*cmp)(const void *, const void *),
		     void (*swap)(void *, void *, int size))
{
	char *b = (char *)base;
	if (count < 2 || size == 0)
		return;
	if (!swap)
		// Word swaps only where every element is word aligned.
		swap = (size == 4 && ((unsigned long)base & 3) == 0) ? u32_swap : generic_swap;

	for (size_t i = count / 2; i-- > 0;)
		sift_down(b, i, count, size, cmp, swap);
	for (size_t last = count - 1; last > 0; last--) {
		swap(b, b + last * size, (int)size);
		sift_down(b, 0, last, size, cmp, swap);
	}
}
EXPORT_SYMBOL(sort);
