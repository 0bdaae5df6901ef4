// Host models of the e500 cache maintenance and per-core set-up routines:
// they do what can be done on the host (zeroing, copying) and count the
// rest, so the code above them can be tested.
#include <asm/host-cpu.h>
#include <orvane/types.h>
#include <cstring>

extern "C" {
struct host_cpu_model host_cpu;

void host_cpu_reset(void)
{
	host_cpu = {};
}

void host_icache_sync_word(void *addr)
{
	host_cpu.icache_word_syncs++;
}

void __flush_icache_range(unsigned long start, unsigned long end)
{
	host_cpu.icache_range_flushes++;
	host_cpu.last_flush_start = start;
	host_cpu.last_flush_end = end;
}

void flush_instruction_cache(void) {}
void clean_dcache_range(unsigned long start, unsigned long end) {}
void flush_dcache_range(unsigned long start, unsigned long end) {}
void invalidate_dcache_range(unsigned long start, unsigned long end) {}
void flush_dcache_icache_page(void *addr) {}

void clear_pages(void *page, int order)
{
	std::memset(page, 0, 4096UL << order);
}

void copy_page(void *to, const void *from)
{
	std::memcpy(to, from, 4096);
}

void atomic_mask_clear(unsigned long mask, unsigned long *addr)
{
	__atomic_fetch_and(addr, ~mask, __ATOMIC_SEQ_CST);
}

void atomic_mask_set(unsigned long mask, unsigned long *addr)
{
	__atomic_fetch_or(addr, mask, __ATOMIC_SEQ_CST);
}

u64 mulhdu(u64 a, u64 b)
{
	return (u64)(((unsigned __int128)a * b) >> 64);
}

void cpu_setup_e500(unsigned long offset, struct cpu_spec *spec)
{
	host_cpu.setup_e500_calls++;
	host_cpu.last_setup_offset = offset;
	host_cpu.last_setup_spec = spec;
}

void cpu_setup_e500mc(unsigned long offset, struct cpu_spec *spec)
{
	host_cpu.setup_e500mc_calls++;
	host_cpu.last_setup_offset = offset;
	host_cpu.last_setup_spec = spec;
}
}
