// lib/int_sqrt.cpp: the integer square root, one result bit per step.
#include <orvane/bitops.h>
#include <orvane/export.h>

extern "C" unsigned long int_sqrt(unsigned long x)
{
	unsigned long op = x, res = 0;
	// The trial bit starts at the highest even bit of the word.
	unsigned long one = 1UL << (BITS_PER_LONG - 2);
	while (one > op)
		one >>= 2;
	while (one) {
		if (op >= res + one) {
			op -= res + one;
			res += 2 * one;
		}
		res >>= 1;
		one >>= 2;
	}
	return res;
}
EXPORT_SYMBOL(int_sqrt);
