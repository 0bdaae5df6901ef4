// The perf core's and the profiler core's calls the monitor code makes,
// recorded, and the task, stack and address-space set-up the walks need.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <orvane/perf_event.h>
#include <orvane/sched.h>
#include <orvane/mm_types.h>

struct overflow_call {
	struct perf_event *event;
	u64 period;
	struct trap_frame *regs;
};
extern std::vector<overflow_call> fake_overflows;
extern int fake_overflow_answer; // what perf_handle_overflow returns
extern unsigned fake_page_refreshes;

struct ext_sample {
	unsigned long pc;
	unsigned long event;
	int is_kernel;
	bool irqs_on; // external interrupts were enabled while it was logged
};
extern std::vector<ext_sample> fake_samples;
extern std::vector<unsigned long> fake_traces;
extern std::vector<std::string> fake_profilefs_files; // "dir/name" or "name"
extern int fake_profilefs_fail_at; // creation number that fails, -1 none
extern int fake_pagefault_depth;   // pagefault_disable nesting now
extern unsigned fake_pagefault_sections;

void neighbours_reset();

// An 8 KB kernel stack at an address that fits the frames' 32-bit words.
struct low_stack {
	u8 *base;
	void *map;
	low_stack();
	~low_stack();
	u32 addr(unsigned off) const { return (u32)(uintptr_t)(base + off); }
	u32 &word(unsigned off) { return *(u32 *)(base + off); }
};

// A file-backed or anonymous area for the user stack printer.
struct fake_area {
	unsigned long start, end;
	const char *path; // null: anonymous
};
extern std::vector<fake_area> fake_areas;
extern unsigned fake_pmcs_enables;
