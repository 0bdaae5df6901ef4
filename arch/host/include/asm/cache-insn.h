// asm/cache-insn.h (host): the cache instructions become calls into a model
// that counts them, so tests can see which words were made visible.
#pragma once

extern "C" void host_icache_sync_word(void *addr);
static inline void icache_sync_word(void *addr) { host_icache_sync_word(addr); }

// The line clear is a plain fill of the same bytes.
template <unsigned long From, unsigned long To> static inline void cache_lines_zero(void *base)
{
	static_assert(From % 32 == 0 && To % 32 == 0 && From < To, "whole lines");
	__builtin_memset((char *)base + From, 0, To - From);
}
