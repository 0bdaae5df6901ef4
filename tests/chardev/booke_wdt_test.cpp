// The Book-E watchdog over the host's model of TCR, TSR and SPRG3: the
// period selector, arming at the first open only, strokes, the ioctls, and
// the exception report's automatic stroke and time-hog path.
#include <gtest/gtest.h>
#include <cstring>
#include <asm/host-user.h>
#include "dt_blob.h"
#include "kheaders_prep.h"
#include <orvane/fs.h>
#include <orvane/device.h>
#include <orvane/miscdevice.h>
#include <orvane/watchdog.h>
#include <orvane/errno.h>
#include <asm/reg.h>
#include <asm/trap-hw.h>
#include <asm/traps.h>
#include "../fs_namei/fixture.h"
#include "misc_boot.h"
#include "../../drivers/watchdog/booke_wdt_internal.h"

namespace {

struct trap_frame *hook_frame;
int hook_arg, hook_calls;
int crash_hook(struct trap_frame *f, int arg)
{
	hook_frame = f;
	hook_arg = arg;
	hook_calls++;
	return 7;
}

struct BookeWdt : ::testing::Test {
	struct inode inode {};
	struct file file {};
	char *u = nullptr;

	void SetUp() override
	{
		misc_test_boot();
		static bool loaded;
		if (!loaded) {
			loaded = true;
			ASSERT_EQ(booke_wdt_init(), 0);
		}
		u = (char *)host_user_map(HOST_USER_PAGE);
		inode.i_rdev = MKDEV(MISC_MAJOR, WATCHDOG_MINOR);
		hook_calls = 0;
		vesk_mchk = nullptr;
	}
	void TearDown() override { host_user_unmap(); }
	// The misc open switches to the driver's table and calls its open.
	int open()
	{
		file = {};
		return misc_dev_open(&inode, &file);
	}
	void release() { file.f_op->release(&inode, &file); }
	long ioctl(unsigned int cmd, unsigned long arg) { return file.f_op->unlocked_ioctl(&file, cmd, arg); }
	ssize_t write(size_t n) { return file.f_op->write(&file, const_io_buf::user(u), n, &file.f_pos); }
};

TEST(BookeWdtPeriod, the_selector_splits_into_wp_and_wpext)
{
	const struct {
		u32 period, wp, wpext;
	} cases[] = {{33, 3, 7}, {64, 0, 0}, {63, 1, 0}, {1, 3, 15}, {32, 0, 8}};
	for (auto c : cases) {
		u32 tcr = booke_wdt_tcr_period(0xffffffffu, c.period);
		EXPECT_EQ(tcr >> 30, c.wp) << c.period;
		EXPECT_EQ((tcr & TCR_WPEXT_MASK) >> 17, c.wpext) << c.period;
		// Every other bit kept.
		EXPECT_EQ(tcr | TCR_WP_MASK | TCR_WPEXT_MASK, 0xffffffffu) << c.period;
	}
}

TEST_F(BookeWdt, first_open_arms_and_the_watchdog_never_stops)
{
	host_trap_hw.tcr = TCR_DIE; // the decrementer's bit stays
	host_trap_hw.tsr = TSR_ENW | TSR_WIS;
	{
		printk_capture cap;
		ASSERT_EQ(open(), 0);
		EXPECT_TRUE(cap.has("PowerPC Book-E Watchdog Timer Enabled (wdt_period=33)")) << cap.text;
	}
	EXPECT_EQ(host_trap_hw.tcr, TCR_DIE | TCR_WRC_RESET | TCR_WIE | 0xC0000000u | (7u << 17));
	EXPECT_EQ(host_trap_hw.tsr, 0u); // stroked
	struct file first = file;
	EXPECT_EQ(open(), -EBUSY);
	file = first;
	u32 tcr = host_trap_hw.tcr;
	release();
	EXPECT_EQ(host_trap_hw.tcr, tcr); // closing leaves it running
	printk_capture cap;
	ASSERT_EQ(open(), 0);
	EXPECT_FALSE(cap.has("Timer Enabled")) << cap.text; // not armed twice
	release();
}

TEST_F(BookeWdt, ioctls)
{
	ASSERT_EQ(open(), 0);
	EXPECT_EQ(ioctl(WDIOC_GETSUPPORT, (unsigned long)u), 0);
	struct watchdog_info info;
	memcpy(&info, u, sizeof(info));
	EXPECT_EQ(info.options, 0x8080u);
	EXPECT_STREQ((const char *)info.identity, "PowerPC Book-E Watchdog");
	EXPECT_EQ(ioctl(WDIOC_GETSTATUS, (unsigned long)u), 0);
	EXPECT_EQ(*(int *)u, 0x8080);

	*(int *)u = 64;
	EXPECT_EQ(ioctl(WDIOC_SETTIMEOUT, (unsigned long)u), 0);
	EXPECT_EQ(host_trap_hw.tcr & (TCR_WP_MASK | TCR_WPEXT_MASK), 0u); // selector 0
	EXPECT_TRUE(host_trap_hw.tcr & TCR_WIE);
	*(int *)u = 0;
	EXPECT_EQ(ioctl(WDIOC_GETTIMEOUT, (unsigned long)u), 0);
	EXPECT_EQ(*(int *)u, 64);
	*(int *)u = 1;
	EXPECT_EQ(ioctl(WDIOC_SETTIMEOUT, (unsigned long)u), 0);
	EXPECT_EQ(host_trap_hw.tcr & (TCR_WP_MASK | TCR_WPEXT_MASK), TCR_WP_MASK | TCR_WPEXT_MASK); // selector 63
	// Periods the selector cannot hold are refused and change nothing.
	for (int bad : {0, 65, -1, 97, 1000}) {
		u32 tcr = host_trap_hw.tcr, changes = wdt_period_changes;
		*(int *)u = bad;
		EXPECT_EQ(ioctl(WDIOC_SETTIMEOUT, (unsigned long)u), -EINVAL) << bad;
		EXPECT_EQ(wdt_period, 1u) << bad;
		EXPECT_EQ(host_trap_hw.tcr, tcr) << bad;
		EXPECT_EQ(wdt_period_changes, changes) << bad;
	}
	*(int *)u = 33;
	EXPECT_EQ(ioctl(WDIOC_SETTIMEOUT, (unsigned long)u), 0);

	*(int *)u = 3;
	EXPECT_EQ(ioctl(WDIOC_SETOPTIONS, (unsigned long)u), -EINVAL);
	EXPECT_EQ(ioctl(WDIOC_SETOPTIONS, 8), -EINVAL); // a fault answers -EINVAL too
	*(int *)u = WDIOS_ENABLECARD;
	host_trap_hw.tsr = TSR_WIS;
	EXPECT_EQ(ioctl(WDIOC_SETOPTIONS, (unsigned long)u), 0);
	EXPECT_EQ(host_trap_hw.tsr, 0u);
	EXPECT_EQ(ioctl(WDIOC_GETTIMEOUT, 8), -EFAULT);
	EXPECT_EQ(ioctl(0x12345678, 0), -ENOTTY);

	// The boot status reads TSR.WRS and touches nothing.
	memset(u, 0x5a, 4);
	host_trap_hw.tsr = 0x20000000u;
	EXPECT_EQ(ioctl(WDIOC_GETBOOTSTATUS, (unsigned long)u), 1);
	EXPECT_EQ(*(u32 *)u, 0x5a5a5a5au);
	host_trap_hw.tsr = 0;
	EXPECT_EQ(ioctl(WDIOC_GETBOOTSTATUS, (unsigned long)u), 0);

	host_trap_hw.tsr = TSR_ENW;
	EXPECT_EQ(write(0), 0); // a write of nothing still strokes
	EXPECT_EQ(host_trap_hw.tsr, 0u);
	release();
}

// A stroke clears the watchdog's status bits that are set and leaves TSR
// unwritten when there are none: the decrementer's status shares the
// register, and the emulated board loses a tick that expires during a write.
TEST_F(BookeWdt, a_stroke_writes_tsr_only_to_clear_watchdog_status)
{
	ASSERT_EQ(open(), 0);
	const struct {
		u32 tsr, after;
		unsigned writes;
	} cases[] = {
		{0, 0, 0},
		{TSR_DIS, TSR_DIS, 0},
		{TSR_ENW | TSR_DIS, TSR_DIS, 1},
		{TSR_ENW | TSR_WIS, 0, 1},
		{TSR_WIS | 0x20000000u, 0x20000000u, 1}, // the reset status stays
	};
	for (auto c : cases) {
		for (int by_ioctl = 0; by_ioctl < 2; by_ioctl++) {
			host_trap_hw.tsr = c.tsr;
			unsigned writes = host_trap_hw.tsr_writes;
			if (by_ioctl)
				EXPECT_EQ(ioctl(WDIOC_KEEPALIVE, 0), 0);
			else
				EXPECT_EQ(write(1), 1);
			EXPECT_EQ(host_trap_hw.tsr, c.after) << std::hex << c.tsr;
			EXPECT_EQ(host_trap_hw.tsr_writes - writes, c.writes) << std::hex << c.tsr;
		}
	}
	release();
}

TEST_F(BookeWdt, a_second_exception_without_a_stroke_is_a_time_hog)
{
	ASSERT_EQ(open(), 0);
	ASSERT_EQ(write(1), 1);
	vesk_mchk = crash_hook;
	host_trap_hw.sprg3 = 0xc0ffee00u;
	struct trap_frame *frame = (struct trap_frame *)u;

	// The first strokes by itself.
	host_trap_hw.tsr = TSR_ENW | TSR_WIS;
	{
		printk_capture cap;
		EXPECT_EQ(booke_wdt_exception_report(frame), 0);
		EXPECT_TRUE(cap.has("PowerPC Book-E Watchdog is in monitored mode") ||
			    cap.has("PowerPC Book-E Watchdog is in unmonitored mode"))
			<< cap.text;
		EXPECT_FALSE(cap.has("TIMEHOG")) << cap.text;
	}
	EXPECT_EQ(host_trap_hw.tsr, 0u);
	EXPECT_EQ(hook_calls, 0);

	// The second: the interrupt goes off and the crash hook gets the frame.
	host_trap_hw.tsr = TSR_ENW | TSR_WIS;
	{
		printk_capture cap;
		EXPECT_EQ(booke_wdt_exception_report(frame), 7);
		EXPECT_TRUE(cap.has("PowerPC Book-E Watchdog TIMEHOG event")) << cap.text;
		EXPECT_TRUE(cap.has("exception handler invoking core dumper")) << cap.text;
	}
	EXPECT_EQ(hook_calls, 1);
	EXPECT_EQ(hook_frame, frame);
	EXPECT_EQ((u32)hook_arg, 0x80000000u);
	EXPECT_EQ(vesk_booke_wdt_register_struct, frame);
	EXPECT_EQ(vesk_booke_wdt_sprn_spr3, 0xc0ffee00u);
	EXPECT_FALSE(host_trap_hw.tcr & TCR_WIE);
	EXPECT_EQ(host_trap_hw.tsr, TSR_ENW | TSR_WIS); // not stroked: the reset follows

	// A user stroke turns the interrupt back on and starts over.
	ASSERT_EQ(write(1), 1);
	EXPECT_TRUE(host_trap_hw.tcr & TCR_WIE);
	EXPECT_EQ(booke_wdt_exception_report(frame), 0);
	EXPECT_EQ(hook_calls, 1);
	release();
}

} // namespace
