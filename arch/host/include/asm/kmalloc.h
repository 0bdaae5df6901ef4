// asm/kmalloc.h (host): every kmalloc is a call. Most test programs link the
// slab stand-in of tests/support, which has no size classes to go to.
#pragma once

#define ARCH_KMALLOC_CONSTANT_CLASS 0
