// include/orvane/abi/watchdog.h: the watchdog device's ioctls and records.
#pragma once
#include <orvane/abi/types.h>

// The common watchdog ioctls in their PowerPC encoding.
#define WDIOC_GETSUPPORT 0x40285700u
#define WDIOC_GETSTATUS 0x40045701u
#define WDIOC_GETBOOTSTATUS 0x40045702u
#define WDIOC_SETOPTIONS 0x40045704u
#define WDIOC_KEEPALIVE 0x40045705u
#define WDIOC_SETTIMEOUT 0xC0045706u
#define WDIOC_GETTIMEOUT 0x40045707u

#define WDIOF_SETTIMEOUT 0x0080u
#define WDIOF_KEEPALIVEPING 0x8000u
#define WDIOS_ENABLECARD 2

// What the get-support ioctl hands out, 40 bytes.
struct watchdog_info {
	abi_u32 options;
	abi_u32 firmware_version;
	abi_u8 identity[32];
};
ABI_ASSERT(sizeof(struct watchdog_info) == 40 && __builtin_offsetof(struct watchdog_info, identity) == 8);
