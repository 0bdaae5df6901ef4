// asm/lock-check.h (host): the checking locks' combined tests in their
// plain form.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

static __always_inline u32 lock_check_xor(u32 m, u32 k) { return m ^ k; }
static __always_inline unsigned long lock_check_reuse(unsigned long v) { return v; }
