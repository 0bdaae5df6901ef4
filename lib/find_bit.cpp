// lib/find_bit.cpp: bit searches a word at a time.
#include <orvane/bitops.h>
#include <orvane/byteorder.h>
#include <orvane/export.h>

namespace {

// The native word holding bits [k * BITS_PER_LONG, (k + 1) * BITS_PER_LONG)
// of a bitmap, whatever order it is stored in. `invert` turns the search for
// a clear bit into a search for a set one.
enum class order { native, le };

template <order O> unsigned long load(const unsigned long *addr, unsigned long k)
{
	unsigned long w = addr[k];
	if constexpr (O == order::le) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
		w = sizeof(w) == 4 ? swab32((u32)w) : (unsigned long)swab64(w);
#endif
	}
	return w;
}

template <order O, bool invert>
unsigned long find_next(const unsigned long *addr, unsigned long size, unsigned long offset)
{
	if (offset >= size)
		return size;
	unsigned long last = (size - 1) / BITS_PER_LONG;
	unsigned long k = offset / BITS_PER_LONG;
	unsigned long w = load<O>(addr, k);
	if (invert)
		w = ~w;
	w &= ~0UL << (offset % BITS_PER_LONG);
	for (;;) {
		if (k == last) {
			// Tail bits beyond size are not part of the bitmap.
			if (size % BITS_PER_LONG)
				w &= ~0UL >> (BITS_PER_LONG - size % BITS_PER_LONG);
			return w ? k * BITS_PER_LONG + __ffs(w) : size;
		}
		if (w)
			return k * BITS_PER_LONG + __ffs(w);
		w = load<O>(addr, ++k);
		if (invert)
			w = ~w;
	}
}

} // namespace

extern "C" {

unsigned long find_next_bit(const unsigned long *addr, unsigned long size, unsigned long offset)
{
	return find_next<order::native, false>(addr, size, offset);
}
EXPORT_SYMBOL(find_next_bit);

unsigned long find_next_zero_bit(const unsigned long *addr, unsigned long size, unsigned long offset)
{
	return find_next<order::native, true>(addr, size, offset);
}
EXPORT_SYMBOL(find_next_zero_bit);

unsigned long generic_find_next_le_bit(const unsigned long *addr, unsigned long size, unsigned long offset)
{
	return find_next<order::le, false>(addr, size, offset);
}
EXPORT_SYMBOL(generic_find_next_le_bit);

unsigned long generic_find_next_zero_le_bit(const unsigned long *addr, unsigned long size, unsigned long offset)
{
	return find_next<order::le, true>(addr, size, offset);
}
EXPORT_SYMBOL(generic_find_next_zero_le_bit);

unsigned long find_last_bit(const unsigned long *addr, unsigned long size)
{
	if (!size)
		return 0;
	unsigned long k = (size - 1) / BITS_PER_LONG;
	unsigned long w = addr[k];
	if (size % BITS_PER_LONG)
		w &= ~0UL >> (BITS_PER_LONG - size % BITS_PER_LONG);
	for (;;) {
		if (w)
			return k * BITS_PER_LONG + __fls(w);
		if (k == 0)
			return size;
		w = addr[--k];
	}
}
EXPORT_SYMBOL(find_last_bit);

}
