// The patch pass over tables of immediate-value sites: sizes, dropped
// sites, the warning once the boot is complete, and the module tables.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "ktypes.h"
#include "fake_printk.h"
#include <orvane/immediate.h>
#include <orvane/module.h>
#include <orvane/list.h>

namespace {

// Two instructions' worth of text per site, the immediate in the low half.
struct imv_bench {
	alignas(4) u8 code[4][4] = {{0x38, 0x60, 0, 0}, {0x38, 0x60, 0, 0}, {0x38, 0x60, 0, 0}, {0x38, 0x60, 0, 0}};
	u8 v8 = 0x5a;
	u16 v16 = 0x1234;
	u32 v32 = 0xdeadbeef;
	struct __imv table[4];

	imv_bench()
	{
		table[0] = {(unsigned long)&v8, (unsigned long)&code[0][3], 1};
		table[1] = {(unsigned long)&v16, (unsigned long)&code[1][2], 2};
		table[2] = {(unsigned long)&v32, (unsigned long)&code[2][0], 4};
		table[3] = {(unsigned long)&v8, 0, 1}; // dropped
	}
	u16 half(int i) const
	{
		u16 h;
		memcpy(&h, &code[i][2], 2);
		return h;
	}
};

struct immediate : ::testing::Test {
	void SetUp() override
	{
		imv_boot_complete = 0;
		fake_printk_clear();
	}
	void TearDown() override { imv_boot_complete = 0; }
};

TEST_F(immediate, pass_patches_sizes_one_and_two_and_skips_dropped_sites)
{
	imv_bench b;
	imv_update_range(b.table, b.table + 4);
	EXPECT_EQ(b.code[0][3], 0x5a);
	EXPECT_EQ(b.code[0][2], 0);
	EXPECT_EQ(b.half(1), 0x1234);
	// Size 4 is refused and its text left alone; the dropped entry's
	// variable reaches no text.
	EXPECT_EQ(b.code[2][0], 0x38);
	EXPECT_EQ(b.code[3][3], 0);
	// Before boot-complete a refused entry is silent.
	EXPECT_EQ(std::string(fake_printk_log).find("Invalid immediate value"), std::string::npos) << fake_printk_log;

	b.v8 = 0x07;
	b.v16 = 0xfffe;
	imv_update_range(b.table, b.table + 4);
	EXPECT_EQ(b.code[0][3], 0x07);
	EXPECT_EQ(b.half(1), 0xfffe);
}

TEST_F(immediate, refused_entry_is_reported_after_boot_complete_and_pass_goes_on)
{
	imv_bench b;
	// The refused entry first: the ones after it are still patched.
	std::swap(b.table[0], b.table[2]);
	imv_mark_boot_complete();
	imv_update_range(b.table, b.table + 4);
	char want[160];
	// The kernel's %p: the address in hex digits of the pointer's width.
	int w = (int)(2 * sizeof(void *));
	snprintf(want, sizeof(want), "<4>Invalid immediate value. Variable at %0*lx, instruction at %0*lx, size 4\n",
		 w, (unsigned long)&b.v32, w, (unsigned long)&b.code[2][0]);
	EXPECT_NE(std::string(fake_printk_log).find(want), std::string::npos) << fake_printk_log;
	EXPECT_EQ(b.code[0][3], 0x5a);
	EXPECT_EQ(b.half(1), 0x1234);
	// Exactly one report: the dropped entry is not looked at.
	std::string log = fake_printk_log;
	EXPECT_EQ(log.find("Invalid", log.find(want) + strlen(want)), std::string::npos) << log;
}

TEST_F(immediate, init_area_sites_are_dropped_and_no_longer_follow_the_variable)
{
	imv_bench b;
	// The first two sites lie in the "init area" code[0..1].
	imv_drop_module_init_refs(b.table, b.table + 4, &b.code[0][0], 8);
	EXPECT_EQ(b.table[0].site, 0u);
	EXPECT_EQ(b.table[1].site, 0u);
	EXPECT_EQ(b.table[2].site, (unsigned long)&b.code[2][0]);
	imv_update_range(b.table, b.table + 4);
	EXPECT_EQ(b.code[0][3], 0);
	EXPECT_EQ(b.half(1), 0);
	// The area's end is not in it.
	imv_bench c;
	imv_drop_module_init_refs(c.table, c.table + 2, &c.code[0][0], 3);
	EXPECT_EQ(c.table[0].site, (unsigned long)&c.code[0][3]);
}

TEST_F(immediate, coming_module_is_patched_by_the_notifier_only_on_event_coming)
{
	imv_bench b;
	struct module mod = {};
	mod.imv_entries = b.table;
	mod.imv_count = 2;
	EXPECT_EQ(imv_module_notifier(nullptr, MODULE_EVENT_LIVE, &mod), 0);
	EXPECT_EQ(imv_module_notifier(nullptr, MODULE_EVENT_GOING, &mod), 0);
	EXPECT_EQ(b.code[0][3], 0);
	EXPECT_EQ(imv_module_notifier(nullptr, MODULE_EVENT_COMING, &mod), 0);
	EXPECT_EQ(b.code[0][3], 0x5a);
	EXPECT_EQ(b.half(1), 0x1234);
}

TEST_F(immediate, module_pass_skips_tainted_modules)
{
	imv_bench clean, tainted;
	struct module a = {}, t = {};
	a.imv_entries = clean.table;
	a.imv_count = 2;
	t.imv_entries = tainted.table;
	t.imv_count = 2;
	t.taint_bits = MODULE_TAINT_STAGING;
	list_add_tail(&a.list_link, &module_list);
	list_add_tail(&t.list_link, &module_list);
	module_imv_update();
	list_del(&a.list_link);
	list_del(&t.list_link);
	EXPECT_EQ(clean.code[0][3], 0x5a);
	EXPECT_EQ(clean.half(1), 0x1234);
	EXPECT_EQ(tainted.code[0][3], 0);
	EXPECT_EQ(tainted.half(1), 0);
}

} // namespace
