// include/orvane/abi/reg.h: the bits of the machine state register, as user
// space sees them in the MSR word of a machine context or of the tracer's
// user area. Plain numbers: assembly includes them too.
#pragma once

// Machine state register.
#define MSR_WE 0x00040000  // wait state enable
#define MSR_CE 0x00020000  // critical interrupts
#define MSR_EE 0x00008000  // external interrupts
#define MSR_PR 0x00004000  // user mode
#define MSR_FP 0x00002000
#define MSR_ME 0x00001000  // machine check
#define MSR_FE0 0x00000800
#define MSR_DE 0x00000200  // debug interrupts
#define MSR_FE1 0x00000100
#define MSR_IS 0x00000020  // instruction address space
#define MSR_DS 0x00000010  // data address space
#define MSR_RI 0x00000002
#define MSR_LE 0x00000001  // little-endian mode of classic cores; never set here
#define MSR_SPE 0x02000000
