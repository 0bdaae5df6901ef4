// Rewriting the feature sections of the image for the running core.
// orvane:host-build
#include <asm/feature-fixups.h>
#include <asm/code-patching.h>
#include <asm/ppc-opcode.h>
#include <asm/cputable.h>
#include <orvane/bug.h>
#include <orvane/printk.h>

extern "C" {

static u32 *fixup_addr(struct feature_fixup_entry *fcur, s32 offset)
{
	return (u32 *)((char *)fcur + offset);
}

// The instruction at src as it must read at dest: branches leaving the
// alternative block are re-aimed at their old target. 0 when impossible.
static u32 relocated_instruction(u32 *src, u32 *dest, u32 *alt_start, u32 *alt_end)
{
	u32 instr = *src;
	if (branch_is_relative(instr)) {
		unsigned long target = branch_target(src);
		if (target < (unsigned long)alt_start || target >= (unsigned long)alt_end)
			return branch_translate(dest, src);
	}
	return instr;
}

static bool patch_feature_section(unsigned long features, struct feature_fixup_entry *fcur)
{
	u32 *start = fixup_addr(fcur, fcur->start_off);
	u32 *end = fixup_addr(fcur, fcur->end_off);
	u32 *alt_start = fixup_addr(fcur, fcur->alt_start_off);
	u32 *alt_end = fixup_addr(fcur, fcur->alt_end_off);

	if (alt_end - alt_start > end - start)
		return false;
	if ((features & fcur->mask) == fcur->value)
		return true;
	// Check every branch first, so a section that cannot be patched is left
	// whole rather than half rewritten.
	for (u32 *src = alt_start, *dest = start; src < alt_end; src++, dest++)
		if (!relocated_instruction(src, dest, alt_start, alt_end))
			return false;
	u32 *dest = start;
	for (u32 *src = alt_start; src < alt_end; src++, dest++)
		patch_instruction(dest, relocated_instruction(src, dest, alt_start, alt_end));
	for (; dest < end; dest++)
		patch_instruction(dest, PPC_INST_NOP);
	return true;
}

void feature_fixups_apply(unsigned long features, void *first, void *end)
{
	auto *fcur = (struct feature_fixup_entry *)first;
	auto *fend = (struct feature_fixup_entry *)end;
	for (; fcur < fend; fcur++) {
		if (patch_feature_section(features, fcur))
			continue;
		WARN_ON(1);
		printk("Unable to patch feature section at %p - %p with %p - %p\n",
		       fixup_addr(fcur, fcur->start_off), fixup_addr(fcur, fcur->end_off),
		       fixup_addr(fcur, fcur->alt_start_off), fixup_addr(fcur, fcur->alt_end_off));
	}
}

void lwsync_fixups_apply(unsigned long features, void *first, void *end)
{
	if (!(features & CPU_FTR_LWSYNC))
		return;
	for (s32 *site = (s32 *)first; site < (s32 *)end; site++)
		patch_instruction((u32 *)((char *)site + *site), PPC_INST_LWSYNC);
}
}
