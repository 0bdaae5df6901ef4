// include/orvane/abi/sysctl.h: the argument record of the binary sysctl
// call.
#pragma once
#include <orvane/abi/types.h>

struct sysctl_call_args {
	abi_u32 name;    // user pointer to nlen signed 32-bit numbers
	abi_s32 nlen;
	abi_u32 oldval;
	abi_u32 oldlenp; // user pointer to a 32-bit length
	abi_u32 newval;
	abi_u32 newlen;
	abi_u32 reserved[4];
};
ABI_ASSERT(sizeof(struct sysctl_call_args) == 40);
ABI_ASSERT(__builtin_offsetof(struct sysctl_call_args, newlen) == 20);
