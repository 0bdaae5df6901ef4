// asm/kmalloc.h: a kmalloc of constant size goes to its size class's cache
// directly (orvane/slab.h), so the call does not look the class up.
#pragma once

#define ARCH_KMALLOC_CONSTANT_CLASS 1
