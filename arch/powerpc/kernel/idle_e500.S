/* idle_e500.S: the e500 power-save hook and its wake-up path.
 *
 * e500_power_save runs with external interrupts off on the idle task's
 * stack. It marks the task as napping, prepares the caches and HID0, turns
 * interrupts on and spins; the next interrupt's prologue finds the napping
 * bit and branches to nap_return_fixup, which makes the interrupt return to
 * the power-save routine's caller (the link register still holds it). */
#include "entry-macros.h"
#include <asm/cputable.h>
#include <asm/feature-fixups.h>

	.text
	.globl	e500_power_save
e500_power_save:
	STACK_INFO %r4, %r1
	lwz	%r5, TI_LOCAL_FLAGS(%r4)
	ori	%r5, %r5, TLF_NAPPING
	stw	%r5, TI_LOCAL_FLAGS(%r4)

	/* With powersave-nap on, the caches are written back first. */
BEGIN_FTR_SECTION
	lis	%r3, nap_enabled@ha
	lwz	%r3, nap_enabled@l(%r3)
	cmpwi	%r3, 0
	beq	1f
	mflr	%r11			/* l1_dcache_flush leaves r11 alone */
	bl	l1_dcache_flush
	mtlr	%r11
1:
END_FTR_SECTION_IFSET(CPU_FTR_CAN_NAP)
BEGIN_FTR_SECTION
	lis	%r3, nap_enabled@ha
	lwz	%r3, nap_enabled@l(%r3)
	cmpwi	%r3, 0
	beq	2f
	msync
	li	%r3, L2CSR0_L2FL
	mtspr	SPRN_L2CSR0, %r3
3:	mfspr	%r3, SPRN_L2CSR0
	andi.	%r3, %r3, L2CSR0_L2FL
	bne	3b
2:
END_FTR_SECTION(CPU_FTR_CAN_NAP | CPU_FTR_L2CSR, CPU_FTR_CAN_NAP | CPU_FTR_L2CSR)

	/* No low-power state is entered: the doze or nap choice is overridden
	 * by an empty mask, so the wait below is a plain spin. */
	mfspr	%r4, SPRN_HID0
	lis	%r5, HI(HID0_DOZE | HID0_NAP | HID0_SLEEP)
	andc	%r4, %r4, %r5
	lis	%r5, HI(HID0_NAP)
BEGIN_FTR_SECTION
	lis	%r5, HI(HID0_DOZE)
END_FTR_SECTION_IFSET(CPU_FTR_CAN_DOZE)
	li	%r5, 0
	or	%r4, %r4, %r5
	isync
	mtspr	SPRN_HID0, %r4
	isync

	mfmsr	%r7
	ori	%r7, %r7, MSR_EE
	msync
	mtmsr	%r7
	isync
4:	b	4b

/* From the exception prologue (entry.S), napping bit already cleared:
 * r11 = the frame. The interrupted spin is never resumed: the frame returns
 * to the saved link address, and without the wait-enable bit. */
	.globl	nap_return_fixup
nap_return_fixup:
	lwz	%r12, _LINK(%r11)
	stw	%r12, _NIP(%r11)
	lwz	%r12, _MSR(%r11)
	rlwinm	%r12, %r12, 0, 14, 12	/* clear MSR[WE] */
	stw	%r12, _MSR(%r11)
	b	transfer_to_handler_cont
