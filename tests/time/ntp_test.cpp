// The clock discipline: adjtimex permissions and modes, the per-second tick
// length and single-shot slew, and the leap-second state machine, over a
// wall clock the test moves and the real timer wheel.
#include "timer_fixture.h"
#include <orvane/timex.h>
#include <orvane/timekeeping.h>
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/errno.h>
#include <cstring>
#include <string>

namespace {
struct timespec wall = {1000, 0};
int rtc_writes, rtc_write_err;
struct timespec rtc_last;
}

extern "C" {
void getnstimeofday(struct timespec *ts) { *ts = wall; }
int persistent_clock_write(const struct timespec *now)
{
	rtc_writes++;
	rtc_last = *now;
	return rtc_write_err;
}
}

static constexpr u64 NOMINAL = (u64)1000000 << 32; // 1 ms per tick

class ntp : public wheel {
protected:
	struct cred creds {};
	const struct cred *saved = nullptr;
	void SetUp() override
	{
		wheel::SetUp();
		saved = current->cred;
		current->cred = &creds;
		grant(true);
		wall = {1000, 0};
		rtc_writes = rtc_write_err = 0;
		// Back to the boot state: loop off, nominal tick, no offsets.
		struct timex t {};
		t.modes = ADJ_STATUS | ADJ_FREQUENCY | ADJ_TICK | ADJ_TIMECONST | ADJ_TAI | ADJ_MICRO;
		t.tick = 10000;
		t.constant = 0; // a TAI of 0 is not taken: reset it through the state
		ntp_boot_init(); // the sync timer joins this test's wheel
		ASSERT_GE(adjtimex_apply(&t), 0);
		ntp_reset();
		for (u32 s = 1; s < 4; s++) // leave any leap or wait state
			ntp_second_tick(s);
	}
	void TearDown() override { current->cred = saved; }
	void grant(bool yes) { creds.cap_effective.cap[0] = yes ? 1u << CAP_SYS_TIME : 0; }
	int adj(struct timex &t) { return adjtimex_apply(&t); }
	struct timex read()
	{
		struct timex t {};
		adjtimex_apply(&t);
		return t;
	}
};

TEST_F(ntp, unprivileged_read_reports_unsynchronised_and_fixed_items)
{
	grant(false);
	struct timex t {};
	std::memset(t.reserved, 0x5a, sizeof(t.reserved));
	t.ppsfreq = 77;
	wall = {1234, 567891};
	EXPECT_EQ(adj(t), TIME_ERROR);
	EXPECT_TRUE(t.status & STA_UNSYNC);
	EXPECT_EQ(t.maxerror, 16000000);
	EXPECT_EQ(t.esterror, 16000000);
	EXPECT_EQ(t.precision, 1);
	EXPECT_EQ(t.tolerance, 32768000);
	EXPECT_EQ(t.tick, 10000);
	EXPECT_EQ(t.ppsfreq, 0);
	EXPECT_EQ(t.time.tv_sec, 1234);
	EXPECT_EQ(t.time.tv_usec, 567);
	for (s32 r : t.reserved)
		EXPECT_EQ((u32)r, 0x5a5a5a5au);
	EXPECT_EQ(ntp_tick_length_get(), NOMINAL);
}

TEST_F(ntp, refusals_change_nothing)
{
	struct {
		bool cap;
		u32 modes;
		s32 tick;
		int err;
	} cases[] = {
		{false, ADJ_FREQUENCY, 0, -EPERM},
		{false, ADJ_OFFSET_SINGLESHOT | ADJ_OFFSET, 0, -EPERM},
		{true, ADJ_OFFSET_SINGLESHOT, 0, -EINVAL},
		{true, ADJ_TICK | ADJ_FREQUENCY, 8999, -EINVAL},
		{true, ADJ_TICK | ADJ_FREQUENCY, 11001, -EINVAL},
	};
	for (auto &c : cases) {
		grant(c.cap);
		struct timex t {};
		t.modes = c.modes;
		t.tick = c.tick;
		t.freq = 100 << 16;
		t.offset = 4000;
		EXPECT_EQ(adj(t), c.err) << std::hex << c.modes;
		grant(true);
		struct timex now = read();
		EXPECT_EQ(now.freq, 0);
		EXPECT_EQ(now.tick, 10000);
		EXPECT_EQ(ntp_tick_length_get(), NOMINAL);
	}
	for (s32 tick : {9000, 11000}) {
		struct timex t {};
		t.modes = ADJ_TICK;
		t.tick = tick;
		EXPECT_GE(adj(t), 0);
		EXPECT_EQ(read().tick, tick);
		// The new length counts from this tick, not the next second.
		EXPECT_EQ(ntp_tick_length_get(), ((u64)tick * 100) << 32);
	}
}

TEST_F(ntp, frequency_and_time_constant_are_clamped)
{
	struct timex t {};
	t.modes = ADJ_FREQUENCY;
	t.freq = 600 << 16;
	adj(t);
	EXPECT_EQ(t.freq, 32768000);
	// 500 ppm: 500 us more per second, 500 ns more per tick.
	EXPECT_EQ(ntp_tick_length_get(), NOMINAL + ((u64)500 << 32));
	t = {};
	t.modes = ADJ_FREQUENCY;
	t.freq = -(10 << 16);
	adj(t);
	EXPECT_EQ(t.freq, -(10 << 16));

	// The boot option's correction, in ns a second, counts on top.
	char adj_opt[] = "-0x10";
	EXPECT_EQ(ntp_tick_adj_option(adj_opt), 1);
	ntp_reset();
	u64 second = ((u64)1000000000 << 32) - ((u64)16 << 32) - ((u64)(10 << 16) * 65536000);
	EXPECT_EQ(ntp_tick_length_get(), second / 1000);
	char zero[] = "0";
	ntp_tick_adj_option(zero);

	t = {};
	t.modes = ADJ_TIMECONST;
	t.constant = 3;
	adj(t);
	EXPECT_EQ(t.constant, 7);
	t = {};
	t.modes = ADJ_NANO | ADJ_TIMECONST;
	t.constant = 12;
	adj(t);
	EXPECT_EQ(t.constant, 10);
	EXPECT_TRUE(t.status & STA_NANO);
}

TEST_F(ntp, single_shot_slew_runs_500us_a_second)
{
	struct timex t {};
	t.modes = ADJ_OFFSET_SINGLESHOT | ADJ_OFFSET;
	t.offset = 1000000;
	adj(t);
	EXPECT_EQ(t.offset, 0);

	// An unprivileged read returns the remaining slew and changes nothing.
	grant(false);
	t = {};
	t.modes = ADJ_OFFSET_SS_READ;
	t.offset = 5;
	EXPECT_GE(adj(t), 0);
	EXPECT_EQ(t.offset, 1000000);
	grant(true);

	u64 total = 0;
	u32 seconds = 0;
	for (; seconds < 3000; seconds++) {
		ntp_second_tick(10 + seconds);
		u64 extra = ntp_tick_length_get() - NOMINAL;
		if (!extra)
			break;
		EXPECT_EQ(extra, (u64)500 << 32) << seconds;
		total += extra >> 32;
	}
	EXPECT_EQ(seconds, 2000u);
	EXPECT_EQ(total * 1000, 1000000000u); // 1 s in ns over all ticks
	t = {};
	t.modes = ADJ_OFFSET_SS_READ;
	adj(t);
	EXPECT_EQ(t.offset, 0);

	// A negative slew below 500 us goes in one second.
	t = {};
	t.modes = ADJ_OFFSET_SINGLESHOT | ADJ_OFFSET;
	t.offset = -300;
	adj(t);
	ntp_second_tick(5000);
	EXPECT_EQ(ntp_tick_length_get(), NOMINAL - ((u64)300 << 32));
	ntp_second_tick(5001);
	EXPECT_EQ(ntp_tick_length_get(), NOMINAL);
}

TEST_F(ntp, pll_offset_is_taken_a_fraction_each_second)
{
	struct timex t {};
	t.modes = ADJ_STATUS | ADJ_NANO;
	t.status = STA_PLL | STA_CLOCKERR; // the read-only bit is not taken
	adj(t);
	EXPECT_EQ(t.status & (STA_PLL | STA_CLOCKERR | STA_UNSYNC), STA_PLL);
	t = {};
	t.modes = ADJ_TIMECONST | ADJ_MAXERROR;
	t.constant = 0;
	t.maxerror = 100;
	adj(t);
	t = {};
	t.modes = ADJ_OFFSET | ADJ_STATUS;
	t.status = STA_PLL; // and now synchronised
	t.offset = 800000000; // clamped to 0.5 s
	EXPECT_EQ(adj(t), TIME_OK);
	EXPECT_EQ(t.offset, 500000000);
	// Each second takes a quarter of what is left (constant 0: shift 2).
	s64 left = ((s64)500000000 << 32) / 1000;
	for (int i = 0; i < 3; i++) {
		ntp_second_tick(100 + i);
		s64 d = left >> 2;
		left -= d;
		EXPECT_EQ(ntp_tick_length_get(), NOMINAL + (u64)d);
	}
	// The error bound grows by 500 us a second.
	EXPECT_EQ(read().maxerror, 100 + 3 * 500);
}

TEST_F(ntp, leap_second_insert_repeats_midnight_and_rearms)
{
	struct timex t {};
	t.modes = ADJ_STATUS | ADJ_TAI;
	t.status = STA_INS;
	t.constant = 35;
	adj(t);
	EXPECT_EQ(t.tai, 35);
	fake_printk_clear();
	const u32 midnight = 86400 * 20000;
	EXPECT_EQ(ntp_second_tick(midnight - 2), 0);
	EXPECT_EQ(read().status & STA_INS, STA_INS);
	EXPECT_EQ(ntp_second_tick(midnight - 1), 0);
	EXPECT_EQ(ntp_second_tick(midnight), -1);
	// The repeated second: the leap is over.
	EXPECT_EQ(ntp_second_tick(midnight), 0);
	struct timex now = read();
	EXPECT_EQ(now.tai, 36);
	EXPECT_EQ(ntp_second_tick(midnight + 1), 0);
	std::string log(fake_printk_log, fake_printk_len);
	const std::string msg = "Clock: inserting leap second 23:59:60 UTC";
	size_t at = log.find(msg);
	ASSERT_NE(at, std::string::npos) << log;
	EXPECT_EQ(log.find(msg, at + 1), std::string::npos);
	// Still requested: the next midnight inserts again.
	for (u32 s = midnight + 2; s < midnight + 86400; s += 997)
		EXPECT_EQ(ntp_second_tick(s), 0);
	EXPECT_EQ(ntp_second_tick(midnight + 86400), -1);
}

TEST_F(ntp, leap_second_delete_and_withdrawn_request)
{
	struct timex t {};
	t.modes = ADJ_STATUS | ADJ_TAI;
	t.status = STA_DEL;
	t.constant = 10;
	adj(t);
	fake_printk_clear();
	const u32 midnight = 86400 * 20001;
	EXPECT_EQ(ntp_second_tick(midnight - 3), 0);
	EXPECT_EQ(ntp_second_tick(midnight - 1), 1);
	EXPECT_EQ(read().tai, 9);
	EXPECT_NE(std::string(fake_printk_log, fake_printk_len).find("Clock: deleting leap second 23:59:59 UTC"),
		  std::string::npos);
	// Withdrawn before the next midnight: nothing happens there.
	t = {};
	t.modes = ADJ_STATUS;
	t.status = 0;
	adj(t);
	EXPECT_EQ(ntp_second_tick(midnight + 5), 0);
	EXPECT_EQ(ntp_second_tick(midnight + 86399), 0);
	EXPECT_EQ(ntp_second_tick(midnight + 86400), 0);
}

// The sync aims at the half second; a good write waits 659 s, a failed
// one tries again at the next half second.
TEST_F(ntp, persistent_clock_sync_aims_at_the_half_second)
{
	wall = {2000, 100000000};
	notify_cmos_timer();
	tick(1);
	EXPECT_EQ(rtc_writes, 0); // 0.1 s: not near the half second
	wall = {2000, 500000000};
	tick(399); // the rearm is 399.5 ms on: 400 jiffies
	EXPECT_EQ(rtc_writes, 0);
	tick(1);
	EXPECT_EQ(rtc_writes, 1);
	EXPECT_EQ(rtc_last.tv_sec, 2000);
	// Written: the next try is 659 s and a half second less 0.5 ms on.
	tick(660000 - 1);
	EXPECT_EQ(rtc_writes, 1);
	rtc_write_err = -5;
	tick(1);
	EXPECT_EQ(rtc_writes, 2);
	rtc_write_err = 0;
	tick(1000);
	EXPECT_EQ(rtc_writes, 3);
}
