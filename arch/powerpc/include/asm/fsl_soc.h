// asm/fsl_soc.h: what the SoC's device-tree node tells drivers: the system
// bus frequency and the physical base of the SoC register block.
#pragma once
#include <orvane/types.h>

extern "C" {
// In Hz, or all ones when the tree does not give it.
u32 fsl_get_sys_freq(void);
// The 64-bit physical base, or all ones when the tree does not give it.
u64 get_immrbase(void);
}
