// asm/cache.h: L1 cache geometry of the e500 cores this kernel runs on.
#pragma once

#define L1_CACHE_SHIFT 5
#define L1_CACHE_BYTES 32
#define PAGE_LINES (4096 / L1_CACHE_BYTES)
#define SMP_CACHE_BYTES L1_CACHE_BYTES
