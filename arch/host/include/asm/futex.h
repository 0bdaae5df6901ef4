// asm/futex.h (host): a user futex word against the host's user-memory
// model (arch/host/futex.cpp).
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

// Stores newval in the aligned user word at uaddr when it holds expected;
// the caller has checked the address and disabled page faults. 0 with the
// value found in *found, or -EFAULT.
int arch_futex_cmpxchg_user(u32 __user *uaddr, u32 expected, u32 newval, u32 *found);
