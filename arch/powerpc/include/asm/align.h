// asm/align.h: the load and store forms the alignment fix-up (align.cpp)
// completes in software, as its decoder sees them.
#pragma once
#include <orvane/types.h>

// Flags of an entry of the main table.
#define ALIGN_ST 0x01u   // store
#define ALIGN_SE 0x02u   // sign-extend
#define ALIGN_F 0x04u    // floating-point register
#define ALIGN_U 0x08u    // update the base register
#define ALIGN_M 0x10u    // multiple or string
#define ALIGN_SW 0x20u   // byte-reversed
#define ALIGN_S 0x40u    // single precision (with ALIGN_F), indexed string (with ALIGN_M | ALIGN_STR)
#define ALIGN_STR 0x80u  // string
#define ALIGN_DCBZ 0x81u // with length 0

// Flags of an entry of the SPE table.
#define SPE_ALIGN_ST 0x01u
#define SPE_ALIGN_SE 0x02u
#define SPE_ALIGN_W 0x40u  // word elements
#define SPE_ALIGN_DW 0x80u // doubleword elements

extern "C" {

struct align_form {
	u8 index; // into the SPE table when spe is set, else the main table
	u8 len;   // bytes per access (0 for dcbz)
	u8 flags;
	u8 spe;
};

// The classification index of a word that is no SPE instruction.
unsigned align_index(u32 insn);
// Decodes insn into *form: 0, or -EINVAL when the word is none of the
// loads and stores the tables name (its fault is then not emulated).
int align_decode(u32 insn, struct align_form *form);
}
