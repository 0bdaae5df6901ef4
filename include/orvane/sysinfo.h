// include/orvane/sysinfo.h: the record of the sysinfo system call.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/syscalls.h>

extern "C" {
// 64 bytes, as user space reads them.
struct sysinfo {
	s32 uptime;
	u32 loads[3]; // 16-bit fractions
	u32 totalram, freeram, sharedram, bufferram;
	u32 totalswap, freeswap;
	u16 procs;
	u16 pad;
	u32 totalhigh, freehigh;
	u32 mem_unit;
	char reserved[8];
};
static_assert(sizeof(struct sysinfo) == 64);

// Fills the record with the uptime, loads, thread count, memory and swap.
void sysinfo_fill(struct sysinfo *info);
}
