// include/orvane/abi/syspage.h: the system page every process sees read-only:
// its address, magic and field offsets.
#pragma once

#define SYSPAGE_UADDR 0xbfffe000ul
#define SYSPAGE_MAGIC 0x20080214u
#define SYSPAGE_SLOTS 127

// Byte offsets of the fields.
#define SYSPAGE_OFF_MAGIC 0
#define SYSPAGE_OFF_LOG_LEVEL 5
#define SYSPAGE_OFF_CHASSIS_TYPE 6
#define SYSPAGE_OFF_EXITING_BAYS 7
#define SYSPAGE_OFF_TICKS 8
#define SYSPAGE_OFF_TB_FREQ 16
#define SYSPAGE_OFF_TZ 1560
#define SYSPAGE_TZ_LEN 200
// Slot i (1 to 127): process ID, user and system time in milliseconds.
#define SYSPAGE_SLOT_PID(i) (12 * (i) + 24)
#define SYSPAGE_SLOT_UTIME(i) (12 * (i) + 28)
#define SYSPAGE_SLOT_STIME(i) (12 * (i) + 32)
