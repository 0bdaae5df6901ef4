// Identification of the core from its processor version.
#include <gtest/gtest.h>
#include "ktypes.h"
#include <asm/cputable.h>
#include <asm/host-cpu.h>
#include <cstring>

namespace {
struct pvr_case {
	unsigned pvr;
	const char *name;
	u32 core, user, mmu, line, counters;
	cpu_setup_t setup;
	const char *platform;
	int (*mcheck)(struct trap_frame *);
};

const pvr_case pvr_cases[] = {
	{0x80200010, "e500", 0x12100460, 0x84c08000, 0x00000010, 32, 4, cpu_setup_e500, "ppc8540", mcsr_report_e500},
	{0x80210022, "e500v2", 0x12100460, 0x84e08000, 0x00020010, 32, 4, cpu_setup_e500, "ppc8548", mcsr_report_e500},
	{0x8021ffff, "e500v2", 0x12100460, 0x84e08000, 0x00020010, 32, 4, cpu_setup_e500, "ppc8548", mcsr_report_e500},
	{0x80230020, "e500mc", 0x181002c0, 0x8c008000, 0x000a0010, 64, 4, cpu_setup_e500mc, "ppce500mc", mcsr_report_e500mc},
	{0x80240010, "e5500", 0x181802c0, 0x8c008000, 0x000a0010, 64, 4, cpu_setup_e500mc, "ppce5500", mcsr_report_e500mc},
	{0x80300000, "(generic E500 PPC)", 0x12100460, 0x84c08000, 0x00000010, 32, 0, nullptr, "powerpc", mcsr_report_e500},
	{0x00000000, "(generic E500 PPC)", 0x12100460, 0x84c08000, 0x00000010, 32, 0, nullptr, "powerpc", mcsr_report_e500},
};

// Each test starts as a fresh boot: nothing identified, no platform named.
class cpu_identify_test : public ::testing::Test {
protected:
	void SetUp() override
	{
		std::memset(cur_cpu_spec ? cur_cpu_spec : &scratch, 0, sizeof(struct cpu_spec));
		base_platform_name = nullptr;
		host_cpu_reset();
	}
	struct cpu_spec scratch {};
};
} // namespace

TEST_F(cpu_identify_test, every_row_by_processor_version)
{
	for (const auto &c : pvr_cases) {
		SetUp();
		struct cpu_spec *row = cpu_identify(0, c.pvr);
		ASSERT_NE(row, nullptr);
		SCOPED_TRACE(testing::Message() << std::hex << "pvr " << c.pvr);
		EXPECT_STREQ(row->core_name, c.name);
		EXPECT_GE(row, &cpu_table[0]);
		EXPECT_LT(row, &cpu_table[CPU_TABLE_ROWS]);
		EXPECT_NE(cur_cpu_spec, row) << "the running record is a copy, not the row";
		EXPECT_EQ(std::memcmp(cur_cpu_spec, row, sizeof(*row)), 0);
		EXPECT_EQ(cur_cpu_spec->core_features, c.core);
		EXPECT_EQ(cur_cpu_spec->user_features, c.user);
		EXPECT_EQ(cur_cpu_spec->mmu_feature_bits, c.mmu);
		EXPECT_EQ(cur_cpu_spec->icache_line, c.line);
		EXPECT_EQ(cur_cpu_spec->dcache_line, c.line);
		EXPECT_EQ(cur_cpu_spec->counter_count, c.counters);
		EXPECT_EQ(cur_cpu_spec->core_setup, c.setup);
		EXPECT_EQ(cur_cpu_spec->machine_check_report, c.mcheck);
		EXPECT_STREQ(base_platform_name, c.platform);
		// The set-up routine ran once, with the offset and the row itself.
		unsigned calls = host_cpu.setup_e500_calls + host_cpu.setup_e500mc_calls;
		EXPECT_EQ(calls, c.setup ? 1u : 0u);
		if (c.setup) {
			EXPECT_EQ(host_cpu.last_setup_spec, row);
			EXPECT_EQ(host_cpu.last_setup_offset, 0u);
		}
	}
}

TEST_F(cpu_identify_test, e5500_restores_with_its_set_up_routine)
{
	struct cpu_spec *row = cpu_identify(0, 0x80240000);
	EXPECT_EQ(row->core_restore, cpu_setup_e500mc);
	EXPECT_EQ(cpu_identify(0, 0x80210022)->core_restore, nullptr);
}

TEST_F(cpu_identify_test, generic_row_keeps_the_real_cores_counters)
{
	cpu_identify(0, 0x80210022);
	struct cpu_spec *row = cpu_identify(0, 0x0f000001);
	EXPECT_STREQ(row->core_name, "(generic E500 PPC)");
	EXPECT_STREQ(cur_cpu_spec->core_name, "(generic E500 PPC)");
	EXPECT_EQ(cur_cpu_spec->counter_count, 4u);
	EXPECT_EQ(cur_cpu_spec->profiler_kind, 4u);
	EXPECT_STREQ(cur_cpu_spec->profiler_cpu_name, "ppc/e500");
	// The platform was named by the first identification and stays.
	EXPECT_STREQ(base_platform_name, "ppc8548");
	EXPECT_EQ(cur_cpu_spec->mmu_feature_bits, 0x10u) << "everything else comes from the new row";
}

TEST_F(cpu_identify_test, a_core_with_counters_replaces_the_old_ones)
{
	cpu_identify(0, 0x80210022);
	cpu_identify(0, 0x80230000);
	EXPECT_STREQ(cur_cpu_spec->profiler_cpu_name, "ppc/e500mc");
	EXPECT_EQ(cur_cpu_spec->icache_line, 64u);
}
