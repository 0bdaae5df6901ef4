// Branch encoding and instruction patching for the kernel's own code.
// orvane:host-build
#include <asm/code-patching.h>
#include <asm/ppc-opcode.h>
#include <asm/cache-insn.h>
#include <orvane/export.h>

extern "C" {

u32 *patch_instruction(u32 *addr, u32 instr)
{
	*(volatile u32 *)addr = instr;
	// The store lands in the data side first; without this sync the processor could go on fetching
	// the old instruction from its instruction cache.
	icache_sync_word(addr);
	return addr;
}

u32 *patch_branch(u32 *addr, unsigned long target, int flags)
{
	u32 instr = branch_create(addr, target, flags);
	// A zero word would be an illegal instruction in the middle of code.
	if (!instr)
		return nullptr;
	return patch_instruction(addr, instr);
}

static long branch_offset(const u32 *addr, unsigned long target, int flags)
{
	if (flags & BRANCH_ABSOLUTE)
		return (long)target;
	return (long)(target - (unsigned long)addr);
}

u32 branch_create(const u32 *addr, unsigned long target, int flags)
{
	long offset = branch_offset(addr, target, flags);
	// The displacement is a signed 26-bit byte count in whole words, so -0x2000000 to 0x1fffffc;
	// anything outside, or unaligned, yields 0 rather than a silently truncated branch.
	if (offset < -0x2000000L || offset > 0x1fffffcL || (offset & 3))
		return 0;
	return PPC_INST_BRANCH | ((u32)offset & PPC_BRANCH_LI_MASK) | ((u32)flags & 3);
}

u32 cond_branch_create(const u32 *addr, unsigned long target, int flags)
{
	long offset = branch_offset(addr, target, flags);
	// Conditional branches have only 16 bits of displacement, so they reach about 32 KB either
	// way.
	if (offset < -0x8000L || offset > 0x7ffcL || (offset & 3))
		return 0;
	return PPC_INST_BRANCH_COND | ((u32)offset & PPC_BRANCH_BD_MASK) | ((u32)flags & PPC_BRANCH_COND_FLAGS);
}

static u32 opcode(u32 instr)
{
	return instr >> PPC_OPCODE_SHIFT;
}

static bool is_branch(u32 instr)
{
	return opcode(instr) == PPC_OPCODE_BRANCH || opcode(instr) == PPC_OPCODE_BRANCH_COND;
}

int branch_is_relative(u32 instr)
{
	return is_branch(instr) && !(instr & PPC_BRANCH_AA);
}

unsigned long branch_target(const u32 *addr)
{
	u32 instr = *addr;
	long field;
	if (opcode(instr) == PPC_OPCODE_BRANCH) {
		field = instr & PPC_BRANCH_LI_MASK;
		// Sign-extends the field: 0x03fffffc has the top bit set and becomes -4, one instruction
		// back.
		if (field & 0x02000000)
			field -= 0x04000000;
	} else if (opcode(instr) == PPC_OPCODE_BRANCH_COND) {
		field = instr & PPC_BRANCH_BD_MASK;
		if (field & 0x8000)
			field -= 0x10000;
	} else {
		return 0;
	}
	if (instr & PPC_BRANCH_AA)
		return (unsigned long)field;
	return (unsigned long)addr + (unsigned long)field;
}

int branch_is_to(const u32 *addr, unsigned long target)
{
	// The is_branch test matters for target 0, because branch_target also returns 0 for a word
	// that is no branch.
	return is_branch(*addr) && branch_target(addr) == target;
}

u32 branch_translate(const u32 *dest, const u32 *src)
{
	u32 instr = *src;
	unsigned long target = branch_target(src);
	// The old word doubles as the flags: branch_create keeps its low two bits and recomputes the
	// displacement from dest, so the target stays the same.
	if (opcode(instr) == PPC_OPCODE_BRANCH)
		return branch_create(dest, target, (int)instr);
	if (opcode(instr) == PPC_OPCODE_BRANCH_COND)
		return cond_branch_create(dest, target, (int)instr);
	return 0;
}

EXPORT_SYMBOL(patch_instruction);
EXPORT_SYMBOL(patch_branch);
}
