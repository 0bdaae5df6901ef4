// asm/cache-insn.h: the cache instructions that C++ code issues inline, so
// that the patching logic above them also builds for the host (which has
// its own version of this header).
#pragma once

// Makes one freshly stored instruction word visible to instruction fetch.
static inline void icache_sync_word(void *addr)
{
	__asm__ __volatile__("dcbst 0,%0\n\tsync\n\ticbi 0,%0\n\tsync\n\tisync" ::"r"(addr) : "memory");
}
