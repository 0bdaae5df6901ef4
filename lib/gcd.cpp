// lib/gcd.cpp: Euclid's algorithm.
#include <orvane/gcd.h>
#include <orvane/export.h>

// Replaces the pair by divisor and remainder until nothing remains: 18, 12 becomes 12, 6 and gives
// 6.
extern "C" unsigned long gcd(unsigned long a, unsigned long b)
{
	if (a < b) {
		unsigned long t = a;
		a = b;
		b = t;
	}
	// Guards the division below; gcd(0, 0) is 0.
	if (!b)
		return a;
	unsigned long r;
	while ((r = a % b) != 0) {
		a = b;
		b = r;
	}
	return b;
}
EXPORT_SYMBOL(gcd);
