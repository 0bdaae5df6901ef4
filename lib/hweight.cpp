// lib/hweight.cpp: population counts by parallel addition, no tables.
#include <orvane/bitops.h>
#include <orvane/export.h>

extern "C" {

unsigned int hweight32(unsigned int w)
{
	unsigned int r = w - ((w >> 1) & 0x55555555u);
	r = (r & 0x33333333u) + ((r >> 2) & 0x33333333u);
	r = (r + (r >> 4)) & 0x0f0f0f0fu;
	r = r + (r >> 8);
	return (r + (r >> 16)) & 0xff;
}
EXPORT_SYMBOL(hweight32);

unsigned int hweight16(unsigned int w)
{
	unsigned int r = (w & 0x5555) + ((w >> 1) & 0x5555);
	r = (r & 0x3333) + ((r >> 2) & 0x3333);
	r = (r & 0x0f0f) + ((r >> 4) & 0x0f0f);
	return (r & 0x00ff) + ((r >> 8) & 0x00ff);
}
EXPORT_SYMBOL(hweight16);

unsigned int hweight8(unsigned int w)
{
	unsigned int r = (w & 0x55) + ((w >> 1) & 0x55);
	r = (r & 0x33) + ((r >> 2) & 0x33);
	return (r & 0x0f) + ((r >> 4) & 0x0f);
}
EXPORT_SYMBOL(hweight8);

// Two 32-bit halves: on the 32-bit processor that avoids 64-bit arithmetic.
unsigned long hweight64(u64 w)
{
	return hweight32((unsigned int)(w >> 32)) + hweight32((unsigned int)w);
}
EXPORT_SYMBOL(hweight64);

}
