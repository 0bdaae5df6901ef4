// fake_dmapool.h: controls of the host stand-in for DMA pools, which
// serves each block from the host's aligned allocator (the real pools sit
// in the allocators' library, which the USB programs do not link).
#pragma once

struct dma_pool;

extern "C" {
// The pool that served the last dma_pool_alloc.
extern struct dma_pool *fake_dmapool_last;
// Pools live and blocks out now.
extern int fake_dmapool_pools;
extern int fake_dmapool_blocks;
// Fails the nth dma_pool_create from now (1: the next); 0: never.
extern int fake_dmapool_fail_create;
}
