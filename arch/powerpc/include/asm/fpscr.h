// asm/fpscr.h: the bits of the classic FP status and control register
// (FPSCR) and of the SPE's SPEFSCR, as the emulators keep them per task.
#pragma once
#include <orvane/types.h>

#define FPSCR_FX 0x80000000u
#define FPSCR_FEX 0x40000000u
#define FPSCR_VX 0x20000000u
#define FPSCR_OX 0x10000000u
#define FPSCR_UX 0x08000000u
#define FPSCR_ZX 0x04000000u
#define FPSCR_XX 0x02000000u
#define FPSCR_VXSNAN 0x01000000u
#define FPSCR_VXISI 0x00800000u
#define FPSCR_VXIDI 0x00400000u
#define FPSCR_VXZDZ 0x00200000u
#define FPSCR_VXIMZ 0x00100000u
#define FPSCR_VXVC 0x00080000u
#define FPSCR_FPCC 0x0000f000u
#define FPSCR_VXSOFT 0x00000400u
#define FPSCR_VXSQRT 0x00000200u
#define FPSCR_VXCVI 0x00000100u
#define FPSCR_VE 0x80u
#define FPSCR_OE 0x40u
#define FPSCR_UE 0x20u
#define FPSCR_ZE 0x10u
#define FPSCR_XE 0x08u
#define FPSCR_RN 0x3u
// The reasons of an invalid operation; VX is their summary.
#define FPSCR_VX_DETAIL 0x01f80700u
// The sticky exception bits (what mcrfs clears in the field it copies).
#define FPSCR_EXC_BITS (FPSCR_FX | FPSCR_OX | FPSCR_UX | FPSCR_ZX | FPSCR_XX | FPSCR_VX_DETAIL)

#define SPEFSCR_FINXS 0x00200000u
#define SPEFSCR_FINVS 0x00100000u
#define SPEFSCR_FDBZS 0x00080000u
#define SPEFSCR_FUNFS 0x00040000u
#define SPEFSCR_FOVFS 0x00020000u
#define SPEFSCR_STICKY 0x003e0000u
#define SPEFSCR_FRMC 0x3u

extern "C" {
// FPSCR after an instruction raised the exception bits raised: FX and the
// raised bits set, VX and FEX recomputed.
u32 fpscr_apply(u32 fpscr, u32 raised);
}
