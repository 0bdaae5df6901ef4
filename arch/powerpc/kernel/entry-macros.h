/* entry-macros.h: assembler helpers shared by the vectors (head.S) and the
 * common entry and exit code (entry.S). Frame offsets come from asm-offsets;
 * r1 heads the frame (16-byte header, then the trap_frame). */
#pragma once
#include <asm/reg.h>
#include <asm/asm-offsets.h>

#define HI(x) (((x) >> 16) & 0xffff)
#define LO(x) ((x) & 0xffff)
#define GPR(n) (GPR0 + 4 * (n))
#define MSR_KERNEL_NOCE (MSR_KERNEL & ~MSR_CE)
#define MSR_KERNEL_NOME (MSR_KERNEL & ~(MSR_CE | MSR_ME))
#define KERNELBASE 0xc0000000
/* A system call's frame from user mode, from the stack base. */
#define SC_FRAME (THREAD_SIZE - INT_FRAME_SIZE)

/* Absolute address of a symbol into a register. */
.macro LOAD_ADDR reg, sym
	lis	\reg, \sym@h
	ori	\reg, \reg, \sym@l
.endm

.macro LOAD_CONST reg, val
	lis	\reg, HI(\val)
	ori	\reg, \reg, LO(\val)
.endm

/* r13..r31 in one go: the frame is word aligned and the core big-endian. */
.macro SAVE_NVGPRS base
	stmw	%r13, GPR13(\base)
.endm
.macro REST_NVGPRS base
	lmw	%r13, GPR13(\base)
.endm

/* The task_stack_info of the stack \sp lies in. */
.macro STACK_INFO reg, sp
	rlwinm	\reg, \sp, 0, 0, 18
.endm
