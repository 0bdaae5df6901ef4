// The SoC controller driver's clock divider choice and its monitoring
// files; its transfers run on the emulated board (tests/guest/i2c_rtc).
// The test links only the driver's clock and report half.
#include "i2c_fixture.h"
#include "kheaders_prep.h"
#include <orvane/seq_file.h>
#include "../../drivers/i2c/busses/i2c-mpc.h"

extern "C" {
// The SoC's bus frequency as the test sets it.
u32 test_sys_freq = 533000000;
u32 fsl_get_sys_freq(void) { return test_sys_freq; }
u64 get_immrbase(void) { return ~0ull; }
// The 8544's status register belongs to the board; the test's node is none.
u32 mpc8544_prescaler(void) { return 2; }
}

namespace {

TEST(MpcI2cClock, DividerRowForTheWantedClock)
{
	struct Case {
		u32 sys, clock, prescaler;
		int want;
	} cases[] = {
		{533000000, 100000, 2, 0x2b0d}, // wants 2665: the 2816 row
		{400000000, 100000, 0, 0x0133}, // prescaler 0 counts as 1: 4000 -> 4096
		{400000000, 100000, 1, 0x0133},
		{16000000, 100000, 1, 0x0120},   // 160 exactly: the first row
		{1000000, 100000, 1, 0x0120},    // below the table
		{400000000, 1000, 1, 0x011f},    // 400000: past the table, the last row
		{400000000, 400000, 3, 0x0601},  // 333: the 352 row
		{400000000, 0, 1, -1},
	};
	for (const Case &c : cases)
		EXPECT_EQ(mpc_i2c_divider_value(c.sys, c.clock, c.prescaler), c.want) << c.sys << "/" << c.clock;
}

TEST(MpcI2cClock, SetClockProgramsBothRegisters)
{
	u8 regs[0x18] = {};
	struct mpc_i2c_port port {};
	struct device dev {};
	dev.init_name = "fe003000.i2c";
	port.dev = &dev;
	port.base = regs;
	fake_printk_clear();
	test_sys_freq = 533000000;
	mpc_i2c_setclock_8xxx(nullptr, &port, 100000, 2);
	EXPECT_EQ(regs[0x14], 0x2b);
	EXPECT_EQ(regs[0x04], 0x0d);
	EXPECT_NE(std::string(fake_printk_log, fake_printk_len).find("clock 100000 Hz (dfsrr=43 fdr=13)"),
		  std::string::npos);

	fake_printk_clear();
	mpc_i2c_setclock_8xxx(nullptr, &port, 0, 2);
	EXPECT_EQ(regs[0x04], 0x31);
	EXPECT_EQ(regs[0x14], 0x10);
	EXPECT_EQ(fake_printk_len, 0u) << "no clock, no message";
}

std::string show(int (*fn)(struct seq_file *, void *))
{
	static char buf[4096];
	struct seq_file m {};
	m.buffer = buf;
	m.size = sizeof(buf);
	EXPECT_EQ(fn(&m, nullptr), 0);
	return std::string(buf, m.count);
}

TEST(MpcI2cMonitor, ReportAndSwitch)
{
	struct mpc_i2c_port a {}, b {};
	mpc_i2c_stats_reset(&a);
	mpc_i2c_stats_reset(&b);
	mpc_i2c_monitored[0] = &a;
	mpc_i2c_monitored[1] = &b;
	mpc_i2c_monitored_count = 2;
	mpc_i2c_monitoring = 0;
	EXPECT_EQ(show(mpc_i2c_report_show),
		  "Adapter monitoring is off.\n\nAdapter 0\n  No transactions\n\nAdapter 1\n  No transactions\n");

	b.longest_trans = {12, 0x68};
	b.shortest_trans = {1, 0x50};
	b.last_trans = {3, 0x68};
	b.longest_wait = {2, 0x68};
	b.shortest_wait = {0, 0x68};
	b.last_wait = {1, 0x68};
	EXPECT_EQ(show(mpc_i2c_debug_show), "Adapter monitoring is now on.\n");
	std::string r = show(mpc_i2c_report_show);
	EXPECT_EQ(r, "Adapter monitoring is on.\n\nAdapter 0\n  No transactions\n"
		     "Adapter 1\n  Longest transaction: 12     ms device: 0x68\n"
		     "  Shortest transation: 1      ms device: 0x50\n"
		     "      Last transation: 3      ms device: 0x68\n"
		     "         Longest wait: 2      ms device: 0x68\n"
		     "        Shortest wait: 0      ms device: 0x68\n"
		     "            Last wait: 1      ms device: 0x68\n");
	EXPECT_EQ(show(mpc_i2c_debug_show), "Adapter monitoring is now off.\n");
	EXPECT_EQ(mpc_i2c_monitoring, 0u);
	mpc_i2c_monitored_count = 0;
}

} // namespace
