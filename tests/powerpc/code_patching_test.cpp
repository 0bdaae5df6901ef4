// Branch encoding and decoding, and patching kernel instructions.
#include <gtest/gtest.h>
#include "ktypes.h"
#include <asm/code-patching.h>
#include <asm/ppc-opcode.h>
#include <asm/host-cpu.h>

namespace {
// Fake text: branches are encoded relative to where the words really are.
alignas(4) u32 text[16];

unsigned long at(long byte_offset)
{
	return (unsigned long)&text[0] + byte_offset;
}

struct branch_case {
	long offset;       // target - address, or the target itself when absolute
	int flags;
	bool cond;
	u32 expected;      // 0: out of reach
};

const branch_case branch_cases[] = {
	{0, 0, false, 0x48000000},
	{4, 0, false, 0x48000004},
	{-4, 0, false, 0x4bfffffc},
	{0x1fffffc, 0, false, 0x49fffffc},          // furthest forward
	{0x2000000, 0, false, 0},                   // one word too far
	{-0x2000000, 0, false, 0x4a000000},         // furthest back
	{-0x2000004, 0, false, 0},
	{6, 0, false, 0},                           // not a word multiple
	{0x100, BRANCH_SET_LINK, false, 0x48000101},
	{0x100, BRANCH_ABSOLUTE, false, 0x48000102},
	{0x100, BRANCH_ABSOLUTE | BRANCH_SET_LINK, false, 0x48000103},
	{-0x2000000, BRANCH_ABSOLUTE, false, 0x4a000002},
	{0x2000000, BRANCH_ABSOLUTE, false, 0},
	// Conditional: BO 12, BI 2 (beq) as they stand in the instruction.
	{8, 0x01820000, true, 0x41820008},
	{0x7ffc, 0x01820000, true, 0x41827ffc},
	{0x8000, 0x01820000, true, 0},
	{-0x8000, 0x01820000, true, 0x41828000},
	{-0x8004, 0x01820000, true, 0},
	{2, 0x01820000, true, 0},
	{0x40, 0x01820000 | BRANCH_ABSOLUTE | BRANCH_SET_LINK, true, 0x41820043},
	{8, 0x7c000000 | 0x01820000, true, 0x41820008}, // bits outside BO/BI/AA/LK are dropped
};
} // namespace

TEST(branch_create, encodings_and_reach)
{
	for (const auto &c : branch_cases) {
		const u32 *addr = &text[8];
		bool abs = c.flags & BRANCH_ABSOLUTE;
		unsigned long target = abs ? (unsigned long)c.offset : (unsigned long)addr + c.offset;
		u32 got = c.cond ? cond_branch_create(addr, target, c.flags) : branch_create(addr, target, c.flags);
		EXPECT_EQ(got, c.expected) << std::hex << "offset " << c.offset << " flags " << c.flags;
		if (!got)
			continue;
		// Decoding gives the target back.
		text[8] = got;
		EXPECT_EQ(branch_target(&text[8]), target) << std::hex << got;
		EXPECT_TRUE(branch_is_to(&text[8], target));
		EXPECT_EQ(branch_is_relative(got), !abs) << std::hex << got;
	}
}

TEST(branch_target, other_instructions_give_zero)
{
	for (u32 instr : {PPC_INST_NOP, PPC_INST_BLR, 0x7c0802a6u /* mflr */, 0x44000002u /* sc */}) {
		text[0] = instr;
		EXPECT_EQ(branch_target(&text[0]), 0u) << std::hex << instr;
		EXPECT_FALSE(branch_is_relative(instr));
		EXPECT_FALSE(branch_is_to(&text[0], 0));
	}
}

TEST(branch_translate, keeps_the_target_and_the_flags)
{
	// bl to text[12], moved from text[2] to text[6].
	text[2] = branch_create(&text[2], at(48), BRANCH_SET_LINK);
	u32 moved = branch_translate(&text[6], &text[2]);
	EXPECT_EQ(moved, 0x48000019u);
	// A conditional branch keeps BO/BI and reaches the same place.
	text[3] = cond_branch_create(&text[3], at(0), 0x00800000 /* bf 0 */);
	text[9] = branch_translate(&text[9], &text[3]);
	EXPECT_EQ(text[9] & 0xffff0003u, 0x40800000u);
	EXPECT_EQ(branch_target(&text[9]), at(0));
	// An absolute branch stays absolute, wherever it goes.
	text[4] = branch_create(&text[4], 0x1000, BRANCH_ABSOLUTE);
	EXPECT_EQ(branch_translate(&text[10], &text[4]), text[4]);
	// A conditional branch cannot be moved out of its 32 KB reach.
	text[5] = cond_branch_create(&text[5], at(0), 0x01820000);
	EXPECT_EQ(branch_translate((const u32 *)(at(20) + 0x8000), &text[5]), 0u);
	text[7] = PPC_INST_NOP;
	EXPECT_EQ(branch_translate(&text[8], &text[7]), 0u);
}

TEST(patch_instruction, stores_and_syncs_each_word)
{
	host_cpu_reset();
	text[1] = 0;
	EXPECT_EQ(patch_instruction(&text[1], PPC_INST_NOP), &text[1]);
	EXPECT_EQ(text[1], PPC_INST_NOP);
	EXPECT_EQ(host_cpu.icache_word_syncs, 1u);

	EXPECT_EQ(patch_branch(&text[1], at(0), 0), &text[1]);
	EXPECT_EQ(text[1], 0x4bfffffcu);
	EXPECT_EQ(host_cpu.icache_word_syncs, 2u);
}

TEST(patch_branch, out_of_reach_leaves_the_code_alone)
{
	host_cpu_reset();
	text[1] = PPC_INST_NOP;
	EXPECT_EQ(patch_branch(&text[1], at(4) + 0x2000000, 0), nullptr);
	EXPECT_EQ(text[1], PPC_INST_NOP) << "a zero word would be an illegal instruction";
	EXPECT_EQ(host_cpu.icache_word_syncs, 0u);
}
