// The host's time headers came before the kernel's: keep their names
// (clock ids, timespec, timeval, timezone, mktime) out of the kernel's.
#pragma once
#undef CLOCK_REALTIME
#undef CLOCK_MONOTONIC
#define timespec kernel_timespec
#define timeval kernel_timeval
#define timezone kernel_timezone
#define mktime kernel_mktime
