// include/orvane/sort.h: in-place heap sort.
#pragma once
#include <orvane/types.h>

// Heap sort is not stable: elements that compare equal may change order.
extern "C" void sort(void *base, size_t count, size_t size, int (*cmp)(const void *, const void *),
		     void (*swap)(void *, void *, int size));
