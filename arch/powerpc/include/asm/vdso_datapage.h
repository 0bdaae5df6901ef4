// asm/vdso_datapage.h: the page the kernel shares read-only with every
// program after the vDSO's text: the time fields the time keeping keeps
// current, the system-call map and the cache block sizes. User code reads
// it; the layout is fixed. Readers retry while the update count is odd or
// changed under them.
#pragma once

// Byte offsets, for the vDSO's own code as much as for the kernel.
#define VDSO_TB_ORIG_STAMP 0x00
#define VDSO_TB_TICKS_PER_SEC 0x08
#define VDSO_TB_TO_XS 0x10
#define VDSO_STAMP_XSEC 0x18
#define VDSO_TB_UPDATE_COUNT 0x20
#define VDSO_TZ_MINUTESWEST 0x24
#define VDSO_TZ_DSTTIME 0x28
#define VDSO_WTOM_CLOCK_SEC 0x2c
#define VDSO_WTOM_CLOCK_NSEC 0x30
#define VDSO_STAMP_XTIME_SEC 0x34
#define VDSO_STAMP_XTIME_NSEC 0x38
#define VDSO_STAMP_SEC_FRACTION 0x3c
#define VDSO_SYSCALL_MAP 0x40
#define VDSO_DCACHE_BLOCK_SIZE 0x6c
#define VDSO_ICACHE_BLOCK_SIZE 0x70
#define VDSO_DCACHE_LOG_BLOCK_SIZE 0x74
#define VDSO_ICACHE_LOG_BLOCK_SIZE 0x78

// The calls the map covers, and its words.
#define VDSO_SYSCALL_COUNT 327
#define VDSO_SYSCALL_MAP_WORDS 11

#ifndef __ASSEMBLY__
#include <orvane/types.h>


extern "C" {
struct vdso_data {
	u64 tb_orig_stamp;  // time base at the last update
	u64 tb_ticks_per_sec;
	u64 tb_to_xs;       // time-base ticks to 2^-20 s, as a 0.64 fraction
	u64 stamp_xsec;     // wall time at tb_orig_stamp in 2^-20 s
	u32 tb_update_count; // odd while an update is in progress
	u32 tz_minuteswest;
	u32 tz_dsttime;
	s32 wtom_clock_sec; // wall to monotonic
	s32 wtom_clock_nsec;
	s32 stamp_xtime_sec; // wall time at the last update
	s32 stamp_xtime_nsec;
	u32 stamp_sec_fraction; // its nanoseconds as a 0.32 fraction of a second
	// Bit 0x80000000 >> (n & 31) of word n / 32: call n has a handler.
	u32 syscall_map_32[VDSO_SYSCALL_MAP_WORDS];
	u32 dcache_block_size;
	u32 icache_block_size;
	u32 dcache_log_block_size;
	u32 icache_log_block_size;
	u8 rest[4096 - 0x7c];
};

// One whole page of its own: it is mapped into user space by itself.
extern struct vdso_data vdso_data_page;
}

static_assert(sizeof(struct vdso_data) == 4096);
static_assert(__builtin_offsetof(struct vdso_data, tb_orig_stamp) == VDSO_TB_ORIG_STAMP);
static_assert(__builtin_offsetof(struct vdso_data, tb_ticks_per_sec) == VDSO_TB_TICKS_PER_SEC);
static_assert(__builtin_offsetof(struct vdso_data, tb_to_xs) == VDSO_TB_TO_XS);
static_assert(__builtin_offsetof(struct vdso_data, stamp_xsec) == VDSO_STAMP_XSEC);
static_assert(__builtin_offsetof(struct vdso_data, tb_update_count) == VDSO_TB_UPDATE_COUNT);
static_assert(__builtin_offsetof(struct vdso_data, tz_minuteswest) == VDSO_TZ_MINUTESWEST);
static_assert(__builtin_offsetof(struct vdso_data, tz_dsttime) == VDSO_TZ_DSTTIME);
static_assert(__builtin_offsetof(struct vdso_data, wtom_clock_sec) == VDSO_WTOM_CLOCK_SEC);
static_assert(__builtin_offsetof(struct vdso_data, wtom_clock_nsec) == VDSO_WTOM_CLOCK_NSEC);
static_assert(__builtin_offsetof(struct vdso_data, stamp_xtime_sec) == VDSO_STAMP_XTIME_SEC);
static_assert(__builtin_offsetof(struct vdso_data, stamp_xtime_nsec) == VDSO_STAMP_XTIME_NSEC);
static_assert(__builtin_offsetof(struct vdso_data, stamp_sec_fraction) == VDSO_STAMP_SEC_FRACTION);
static_assert(__builtin_offsetof(struct vdso_data, syscall_map_32) == VDSO_SYSCALL_MAP);
static_assert(__builtin_offsetof(struct vdso_data, dcache_block_size) == VDSO_DCACHE_BLOCK_SIZE);
static_assert(__builtin_offsetof(struct vdso_data, icache_block_size) == VDSO_ICACHE_BLOCK_SIZE);
static_assert(__builtin_offsetof(struct vdso_data, dcache_log_block_size) == VDSO_DCACHE_LOG_BLOCK_SIZE);
static_assert(__builtin_offsetof(struct vdso_data, icache_log_block_size) == VDSO_ICACHE_LOG_BLOCK_SIZE);
static_assert(VDSO_SYSCALL_MAP_WORDS * 32 >= VDSO_SYSCALL_COUNT && VDSO_SYSCALL_MAP + 44 == VDSO_DCACHE_BLOCK_SIZE);
#endif
