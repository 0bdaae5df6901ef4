// asm/host-cpu.h (host): what the host models of the e500 cache and
// per-core set-up routines record, for the tests to inspect.
#pragma once

extern "C" {
struct cpu_spec;

struct host_cpu_model {
	unsigned icache_word_syncs;      // words made visible after a store
	unsigned icache_range_flushes;   // __flush_icache_range calls
	unsigned long last_flush_start;
	unsigned long last_flush_end;
	unsigned setup_e500_calls;
	unsigned setup_e500mc_calls;
	unsigned long last_setup_offset;
	struct cpu_spec *last_setup_spec;
};

extern struct host_cpu_model host_cpu;
void host_cpu_reset(void);
}
