// include/orvane/err.h: error pointers carry -errno in the top 4095 addresses.
#pragma once
#include <orvane/compiler.h>
#include <orvane/errno.h>

// Carries an errno through a pointer return: ERR_PTR packs it, IS_ERR tests for it, PTR_ERR
// unpacks it. With 32-bit addresses -12 becomes 0xfffffff4, above the lower bound 0xfffff001.
static inline bool IS_ERR_VALUE(unsigned long x) { return x >= (unsigned long)-MAX_ERRNO; }
static inline void *ERR_PTR(long error) { return (void *)error; }
static inline long PTR_ERR(const void *ptr) { return (long)ptr; }
static inline bool IS_ERR(const void *ptr) { return unlikely(IS_ERR_VALUE((unsigned long)ptr)); }
static inline bool IS_ERR_OR_NULL(const void *ptr) { return !ptr || IS_ERR(ptr); }
template <typename T> static inline T *ERR_CAST(const void *ptr) { return (T *)ptr; }
// Null counts as success and gives 0.
static inline int PTR_ERR_OR_ZERO(const void *ptr) { return IS_ERR(ptr) ? (int)PTR_ERR(ptr) : 0; }
