// The host's time headers came before the kernel's: keep their names
// (timespec, timeval, timezone, mktime) out of the kernel's.
#pragma once
#ifndef timespec
#define timespec kernel_timespec
#endif
#ifndef timeval
#define timeval kernel_timeval
#endif
#ifndef timezone
#define timezone kernel_timezone
#endif
#ifndef mktime
#define mktime kernel_mktime
#endif
