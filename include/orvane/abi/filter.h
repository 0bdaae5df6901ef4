// include/orvane/abi/filter.h: socket filter programs as user space
// supplies them (SO_ATTACH_FILTER): the instruction and the program
// descriptor, the instruction classes and fields, and the negative
// offsets of the ancillary loads.
#pragma once
#include <orvane/abi/types.h>

struct filter_insn {
	abi_u16 code;
	abi_u8 jt; // instructions skipped when true
	abi_u8 jf; // instructions skipped when false
	abi_u32 k;
};
ABI_ASSERT(sizeof(struct filter_insn) == 8);

// The option's value: instruction count, then a user pointer.
struct filter_prog_desc {
	abi_u16 len;
	abi_u16 pad;
	abi_u32 filter;
};
ABI_ASSERT(sizeof(struct filter_prog_desc) == 8);

#define FILTER_MAXINSNS 4096
#define FILTER_MEMWORDS 16

// Instruction classes and fields.
#define FILTER_CLASS(code) ((code)&0x07)
#define FILTER_LD 0x00
#define FILTER_LDX 0x01
#define FILTER_ST 0x02
#define FILTER_STX 0x03
#define FILTER_ALU 0x04
#define FILTER_JMP 0x05
#define FILTER_RET 0x06
#define FILTER_MISC 0x07
#define FILTER_SIZE(code) ((code)&0x18)
#define FILTER_W 0x00
#define FILTER_H 0x08
#define FILTER_B 0x10
#define FILTER_MODE(code) ((code)&0xe0)
#define FILTER_IMM 0x00
#define FILTER_ABS 0x20
#define FILTER_IND 0x40
#define FILTER_MEM 0x60
#define FILTER_LEN 0x80
#define FILTER_MSH 0xa0
#define FILTER_OP(code) ((code)&0xf0)
#define FILTER_ADD 0x00
#define FILTER_SUB 0x10
#define FILTER_MUL 0x20
#define FILTER_DIV 0x30
#define FILTER_OR 0x40
#define FILTER_AND 0x50
#define FILTER_LSH 0x60
#define FILTER_RSH 0x70
#define FILTER_NEG 0x80
#define FILTER_JA 0x00
#define FILTER_JEQ 0x10
#define FILTER_JGT 0x20
#define FILTER_JGE 0x30
#define FILTER_JSET 0x40
#define FILTER_SRC(code) ((code)&0x08)
#define FILTER_K 0x00
#define FILTER_X 0x08
#define FILTER_RVAL(code) ((code)&0x18)
#define FILTER_A 0x10
#define FILTER_MISCOP(code) ((code)&0xf8)
#define FILTER_TAX 0x00
#define FILTER_TXA 0x80

// Negative load offsets.
#define SKF_AD_OFF (-0x1000)
#define SKF_AD_PROTOCOL 0
#define SKF_AD_PKTTYPE 4
#define SKF_AD_IFINDEX 8
#define SKF_AD_NLATTR 12
#define SKF_AD_NLATTR_NEST 16
#define SKF_AD_MAX 20
#define SKF_NET_OFF (-0x100000)
#define SKF_LL_OFF (-0x200000)
