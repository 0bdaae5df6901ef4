// asm/vdso_datapage.h: the time fields of the page the kernel shares with
// user space for fast time queries. Readers retry while the update count is
// odd or changed under them.
#pragma once
#include <orvane/types.h>

extern "C" {
struct vdso_time_data {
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
};

extern struct vdso_time_data vdso_time;
}
