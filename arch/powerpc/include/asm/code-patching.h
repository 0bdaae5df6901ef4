// asm/code-patching.h: encoding branches and rewriting kernel instructions
// (feature sections, module loading, run-time patching).
#pragma once
#include <orvane/types.h>

#define BRANCH_SET_LINK 0x1
#define BRANCH_ABSOLUTE 0x2

extern "C" {
// Stores instr at addr and makes it visible to instruction fetch.
u32 *patch_instruction(u32 *addr, u32 instr);
// Writes a branch from addr to target; null, and nothing written, when the
// target is out of the branch's reach.
u32 *patch_branch(u32 *addr, unsigned long target, int flags);
// An unconditional (I-form) branch at addr to target, or 0 when out of reach.
u32 branch_create(const u32 *addr, unsigned long target, int flags);
// A conditional (B-form) branch; flags carry BO, BI, AA and LK as they stand
// in the instruction. 0 when out of reach.
u32 cond_branch_create(const u32 *addr, unsigned long target, int flags);
int branch_is_relative(u32 instr);
// Where the branch at addr goes; 0 for other instructions.
unsigned long branch_target(const u32 *addr);
int branch_is_to(const u32 *addr, unsigned long target);
// The branch at src re-encoded to reach the same target from dest; 0 when
// src is no branch or dest is out of reach.
u32 branch_translate(const u32 *dest, const u32 *src);
}
