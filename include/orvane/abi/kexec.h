// include/orvane/abi/kexec.h: kexec_load's segment record and flags.
#pragma once
#include <orvane/abi/types.h>

#define KEXEC_ON_CRASH 0x00000001u // the crash image, not the normal one
#define KEXEC_ARCH_MASK 0xffff0000u
#define KEXEC_ARCH_DEFAULT 0u
#define KEXEC_ARCH_PPC (20u << 16)
#define KEXEC_SEGMENT_MAX 16

// One piece of the new image: bufsz bytes at user address buf go to
// physical memory mem, whose memsz bytes (page-aligned) are zeroed first.
struct kexec_segment {
	abi_u32 buf;
	abi_u32 bufsz;
	abi_u32 mem;
	abi_u32 memsz;
};

ABI_ASSERT(sizeof(struct kexec_segment) == 16 && __builtin_offsetof(struct kexec_segment, mem) == 8);
