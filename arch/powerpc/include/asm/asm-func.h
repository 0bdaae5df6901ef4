// asm/asm-func.h: what the assembly routines of the kernel share: register
// names (clang's assembler wants %rN), routine brackets with one section per
// routine (so unused ones are dropped at link time), and exception-table
// entries for instructions that may fault on user memory.
#pragma once
#ifdef __ASSEMBLY__

#define r0 %r0
#define r1 %r1
#define r2 %r2
#define r3 %r3
#define r4 %r4
#define r5 %r5
#define r6 %r6
#define r7 %r7
#define r8 %r8
#define r9 %r9
#define r10 %r10
#define r11 %r11
#define r12 %r12
#define r13 %r13
#define r14 %r14
#define r15 %r15
#define r16 %r16
#define r17 %r17
#define r18 %r18
#define r19 %r19
#define r20 %r20
#define r21 %r21
#define r22 %r22
#define r23 %r23
#define r24 %r24
#define r25 %r25
#define r26 %r26
#define r27 %r27
#define r28 %r28
#define r29 %r29
#define r30 %r30
#define r31 %r31
#define cr0 %cr0
#define cr1 %cr1
#define cr6 %cr6
#define cr7 %cr7

#define FUNC_START(name) \
	.section .text.name, "ax" ; .balign 4 ; .globl name ; .type name, @function ; name:
#define FUNC_END(name) .size name, . - name

// A fault at insn continues at fixup.
#define EX_TABLE(insn, fixup) \
	.pushsection __ex_table, "a" ; .balign 4 ; .long insn ; .long fixup ; .popsection

#endif
