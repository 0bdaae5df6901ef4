// include/orvane/bitops.h: single-bit operations on unsigned long words, bit
// searches, population counts and the integer square root. Bit i of a
// bitmap is bit i % BITS_PER_LONG of word i / BITS_PER_LONG.
#pragma once
#include <orvane/kernel.h>

#define BIT_WORD(nr) ((nr) / BITS_PER_LONG)
#define BIT_MASK(nr) (1UL << ((nr) % BITS_PER_LONG))
#define BITS_TO_LONGS(nr) DIV_ROUND_UP(nr, BITS_PER_LONG)

// Bits [shift, shift + n) of a 32-bit word (0 < n, shift + n <= 32): the
// run a word-at-a-time pass over a bitmap sets, clears or tests.
static inline u32 u32_bit_run(unsigned int shift, unsigned int n)
{
	return (n == 32 ? ~0u : (1u << n) - 1) << shift;
}

// The atomic forms are safe against interrupt handlers touching the same
// word; the __ forms are for bitmaps the caller already serialises.
static inline void set_bit(unsigned long nr, volatile unsigned long *addr)
{
	__atomic_fetch_or(addr + BIT_WORD(nr), BIT_MASK(nr), __ATOMIC_SEQ_CST);
}
static inline void clear_bit(unsigned long nr, volatile unsigned long *addr)
{
	__atomic_fetch_and(addr + BIT_WORD(nr), ~BIT_MASK(nr), __ATOMIC_SEQ_CST);
}
static inline void change_bit(unsigned long nr, volatile unsigned long *addr)
{
	__atomic_fetch_xor(addr + BIT_WORD(nr), BIT_MASK(nr), __ATOMIC_SEQ_CST);
}
static inline bool test_and_set_bit(unsigned long nr, volatile unsigned long *addr)
{
	return __atomic_fetch_or(addr + BIT_WORD(nr), BIT_MASK(nr), __ATOMIC_SEQ_CST) & BIT_MASK(nr);
}
static inline bool test_and_clear_bit(unsigned long nr, volatile unsigned long *addr)
{
	return __atomic_fetch_and(addr + BIT_WORD(nr), ~BIT_MASK(nr), __ATOMIC_SEQ_CST) & BIT_MASK(nr);
}
static inline bool test_and_change_bit(unsigned long nr, volatile unsigned long *addr)
{
	return __atomic_fetch_xor(addr + BIT_WORD(nr), BIT_MASK(nr), __ATOMIC_SEQ_CST) & BIT_MASK(nr);
}
static inline void __set_bit(unsigned long nr, unsigned long *addr) { addr[BIT_WORD(nr)] |= BIT_MASK(nr); }
static inline void __clear_bit(unsigned long nr, unsigned long *addr) { addr[BIT_WORD(nr)] &= ~BIT_MASK(nr); }
static inline void __change_bit(unsigned long nr, unsigned long *addr) { addr[BIT_WORD(nr)] ^= BIT_MASK(nr); }
static inline bool test_bit(unsigned long nr, const volatile unsigned long *addr)
{
	return (addr[BIT_WORD(nr)] >> (nr % BITS_PER_LONG)) & 1;
}

// Index of the lowest set bit of a non-zero word: isolate it, then count the
// zeros above it.
static inline unsigned long __ffs(unsigned long w) { return BITS_PER_LONG - 1 - __builtin_clzl(w & -w); }
// Index of the highest set bit of a non-zero word.
static inline unsigned long __fls(unsigned long w) { return BITS_PER_LONG - 1 - __builtin_clzl(w); }
// The lowest clear bit of a word that has one.
static inline unsigned long ffz(unsigned long w) { return __ffs(~w); }
// 1-based position of the highest set bit; 0 for 0.
static inline int fls(unsigned int x) { return x ? 32 - __builtin_clz(x) : 0; }
static inline int fls64(u64 x) { return x ? 64 - __builtin_clzll(x) : 0; }

// Rotations; the count is taken modulo the width, so 0 is the identity.
static constexpr u32 rol32(u32 w, unsigned s) { return (w << (s & 31)) | (w >> ((32 - s) & 31)); }
static constexpr u32 ror32(u32 w, unsigned s) { return (w >> (s & 31)) | (w << ((32 - s) & 31)); }

extern "C" {
unsigned long find_next_bit(const unsigned long *addr, unsigned long size, unsigned long offset);
unsigned long find_next_zero_bit(const unsigned long *addr, unsigned long size, unsigned long offset);
// Little-endian bitmaps: bit i in byte i / 8, whatever the processor's order.
unsigned long generic_find_next_le_bit(const unsigned long *addr, unsigned long size, unsigned long offset);
unsigned long generic_find_next_zero_le_bit(const unsigned long *addr, unsigned long size, unsigned long offset);
// The highest set bit below size, or size when there is none.
unsigned long find_last_bit(const unsigned long *addr, unsigned long size);

unsigned int hweight8(unsigned int w);
unsigned int hweight16(unsigned int w);
unsigned int hweight32(unsigned int w);
unsigned long hweight64(u64 w);

// The integer square root, rounded down.
unsigned long int_sqrt(unsigned long x);
}

static inline unsigned long find_first_bit(const unsigned long *addr, unsigned long size)
{
	return find_next_bit(addr, size, 0);
}
static inline unsigned long find_first_zero_bit(const unsigned long *addr, unsigned long size)
{
	return find_next_zero_bit(addr, size, 0);
}
static inline unsigned long hweight_long(unsigned long w)
{
	return sizeof(w) == 4 ? hweight32((unsigned int)w) : hweight64(w);
}

#define for_each_set_bit(bit, addr, size) \
	for ((bit) = find_first_bit((addr), (size)); (bit) < (size); (bit) = find_next_bit((addr), (size), (bit) + 1))
