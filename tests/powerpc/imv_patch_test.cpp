// Patching immediate operands from their variables.
#include <gtest/gtest.h>
#include "ktypes.h"
#include <asm/immediate.h>
#include <asm/host-cpu.h>

TEST(imv_patch_immediate, patches_one_and_two_byte_fields)
{
	alignas(4) u8 code[8] = {0x38, 0x60, 0x00, 0x05, 0x2c, 0x03, 0x12, 0x34};
	u8 var8 = 0x7f;
	u16 var16 = 0xbeef;
	host_cpu_reset();
	struct __imv e1 = {(unsigned long)&var8, (unsigned long)&code[3], 1};
	EXPECT_EQ(imv_patch_immediate(&e1, 0), 0);
	EXPECT_EQ(code[3], 0x7f);
	EXPECT_EQ(code[2], 0x00);
	EXPECT_EQ(host_cpu.icache_range_flushes, 1u);
	EXPECT_EQ(host_cpu.last_flush_start, (unsigned long)&code[3]);
	EXPECT_EQ(host_cpu.last_flush_end, (unsigned long)&code[4]);

	struct __imv e2 = {(unsigned long)&var16, (unsigned long)&code[6], 2};
	EXPECT_EQ(imv_patch_immediate(&e2, 1), 0);
	u16 field;
	__builtin_memcpy(&field, &code[6], 2);
	EXPECT_EQ(field, 0xbeef);
	EXPECT_EQ(host_cpu.last_flush_end, (unsigned long)&code[8]);
}

TEST(imv_patch_immediate, unchanged_value_touches_neither_code_nor_caches)
{
	alignas(4) u8 code[4] = {0x38, 0x60, 0x00, 0x05};
	u8 var = 0x05;
	host_cpu_reset();
	struct __imv e = {(unsigned long)&var, (unsigned long)&code[3], 1};
	EXPECT_EQ(imv_patch_immediate(&e, 0), 0);
	EXPECT_EQ(host_cpu.icache_range_flushes, 0u);
}

TEST(imv_patch_immediate, other_sizes_are_invalid)
{
	alignas(4) u8 code[4] = {1, 2, 3, 4};
	u32 var = 0xffffffff;
	host_cpu_reset();
	for (u8 size : {0, 3, 4}) {
		struct __imv e = {(unsigned long)&var, (unsigned long)&code[0], size};
		EXPECT_EQ(imv_patch_immediate(&e, 0), -22) << (int)size;
	}
	EXPECT_EQ(code[0], 1);
	EXPECT_EQ(host_cpu.icache_range_flushes, 0u);
}
