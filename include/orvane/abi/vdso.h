// include/orvane/abi/vdso.h: what a program finds of the vDSO: the version
// its functions are defined under, and the data page after the image's
// text, which it may read. The time fields are kept current by the kernel;
// readers retry while the update count is odd or changed under them. The
// offsets are for the vDSO's own assembly as much as for C.
#pragma once

#define VDSO_VERSION "ORVANE_2.6.15"

// Byte offsets in the data page.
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

// Words of the system-call map: one bit for each call the table has.
#define VDSO_SYSCALL_MAP_WORDS 11

#ifndef __ASSEMBLY__
#include <orvane/abi/types.h>

struct vdso_data {
	abi_u64 tb_orig_stamp;  // time base at the last update
	abi_u64 tb_ticks_per_sec;
	abi_u64 tb_to_xs;       // time-base ticks to 2^-20 s, as a 0.64 fraction
	abi_u64 stamp_xsec;     // wall time at tb_orig_stamp in 2^-20 s
	abi_u32 tb_update_count; // odd while an update is in progress
	abi_u32 tz_minuteswest;
	abi_u32 tz_dsttime;
	abi_s32 wtom_clock_sec; // wall to monotonic
	abi_s32 wtom_clock_nsec;
	abi_s32 stamp_xtime_sec; // wall time at the last update
	abi_s32 stamp_xtime_nsec;
	abi_u32 stamp_sec_fraction; // its nanoseconds as a 0.32 fraction of a second
	// Bit 0x80000000 >> (n & 31) of word n / 32: call n has a handler.
	abi_u32 syscall_map_32[VDSO_SYSCALL_MAP_WORDS];
	abi_u32 dcache_block_size;
	abi_u32 icache_block_size;
	abi_u32 dcache_log_block_size;
	abi_u32 icache_log_block_size;
	abi_u8 rest[4096 - 0x7c];
};

ABI_ASSERT(sizeof(struct vdso_data) == 4096);
ABI_ASSERT(__builtin_offsetof(struct vdso_data, tb_orig_stamp) == VDSO_TB_ORIG_STAMP);
ABI_ASSERT(__builtin_offsetof(struct vdso_data, tb_ticks_per_sec) == VDSO_TB_TICKS_PER_SEC);
ABI_ASSERT(__builtin_offsetof(struct vdso_data, tb_to_xs) == VDSO_TB_TO_XS);
ABI_ASSERT(__builtin_offsetof(struct vdso_data, stamp_xsec) == VDSO_STAMP_XSEC);
ABI_ASSERT(__builtin_offsetof(struct vdso_data, tb_update_count) == VDSO_TB_UPDATE_COUNT);
ABI_ASSERT(__builtin_offsetof(struct vdso_data, tz_minuteswest) == VDSO_TZ_MINUTESWEST);
ABI_ASSERT(__builtin_offsetof(struct vdso_data, tz_dsttime) == VDSO_TZ_DSTTIME);
ABI_ASSERT(__builtin_offsetof(struct vdso_data, wtom_clock_sec) == VDSO_WTOM_CLOCK_SEC);
ABI_ASSERT(__builtin_offsetof(struct vdso_data, wtom_clock_nsec) == VDSO_WTOM_CLOCK_NSEC);
ABI_ASSERT(__builtin_offsetof(struct vdso_data, stamp_xtime_sec) == VDSO_STAMP_XTIME_SEC);
ABI_ASSERT(__builtin_offsetof(struct vdso_data, stamp_xtime_nsec) == VDSO_STAMP_XTIME_NSEC);
ABI_ASSERT(__builtin_offsetof(struct vdso_data, stamp_sec_fraction) == VDSO_STAMP_SEC_FRACTION);
ABI_ASSERT(__builtin_offsetof(struct vdso_data, syscall_map_32) == VDSO_SYSCALL_MAP);
ABI_ASSERT(__builtin_offsetof(struct vdso_data, dcache_block_size) == VDSO_DCACHE_BLOCK_SIZE);
ABI_ASSERT(__builtin_offsetof(struct vdso_data, icache_block_size) == VDSO_ICACHE_BLOCK_SIZE);
ABI_ASSERT(__builtin_offsetof(struct vdso_data, dcache_log_block_size) == VDSO_DCACHE_LOG_BLOCK_SIZE);
ABI_ASSERT(__builtin_offsetof(struct vdso_data, icache_log_block_size) == VDSO_ICACHE_LOG_BLOCK_SIZE);
ABI_ASSERT(VDSO_SYSCALL_MAP + VDSO_SYSCALL_MAP_WORDS * 4 == VDSO_DCACHE_BLOCK_SIZE);
#endif
