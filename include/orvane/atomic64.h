// include/orvane/atomic64.h: 64-bit atomic counters. The processor has no
// 64-bit atomic instructions, so each operation runs under one of a few
// hashed spinlocks with interrupts off.
#pragma once
#include <orvane/types.h>

extern "C" {
typedef struct atomic64 {
	s64 counter; // big-endian: the high word first
} atomic64_t;

s64 atomic64_read(const atomic64_t *v);
void atomic64_set(atomic64_t *v, s64 i);
void atomic64_add(s64 a, atomic64_t *v);
s64 atomic64_add_return(s64 a, atomic64_t *v);
void atomic64_sub(s64 a, atomic64_t *v);
s64 atomic64_sub_return(s64 a, atomic64_t *v);
// Returns the old value.
s64 atomic64_xchg(atomic64_t *v, s64 n);
s64 atomic64_cmpxchg(atomic64_t *v, s64 o, s64 n);
// Decrements unless the result would be negative; returns the result either way.
s64 atomic64_dec_if_positive(atomic64_t *v);
// Adds a unless the counter is u; returns 1 when it added.
int atomic64_add_unless(atomic64_t *v, s64 a, s64 u);
}

#define ATOMIC64_INIT(i) { (i) }
static inline void atomic64_inc(atomic64_t *v) { atomic64_add(1, v); }
static inline void atomic64_dec(atomic64_t *v) { atomic64_sub(1, v); }
static inline s64 atomic64_inc_return(atomic64_t *v) { return atomic64_add_return(1, v); }
static inline s64 atomic64_dec_return(atomic64_t *v) { return atomic64_sub_return(1, v); }
#define atomic64_inc_not_zero(v) atomic64_add_unless((v), 1, 0)
