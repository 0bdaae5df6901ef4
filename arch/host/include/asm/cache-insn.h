// asm/cache-insn.h (host): the cache instructions become calls into a model
// that counts them, so tests can see which words were made visible.
#pragma once

extern "C" void host_icache_sync_word(void *addr);
static inline void icache_sync_word(void *addr) { host_icache_sync_word(addr); }
