// lib/lcm.cpp: least common multiple.
#include <orvane/gcd.h>
#include <orvane/export.h>

extern "C" unsigned long lcm(unsigned long a, unsigned long b)
{
	// Dividing before multiplying keeps every lcm that fits a word exact;
	// a * b first would overflow for, say, two equal large values.
	if (a && b)
		return a / gcd(a, b) * b;
	return b ? b : a;
}
EXPORT_SYMBOL(lcm);
