// Panic: its text, the notifiers, the blink steps and the restart; the
// taint letters; the end-of-trace ids of the oops bracket.
#include <gtest/gtest.h>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>
#include <string>
#include <unistd.h>
#include "fake_printk.h"
#include "fake_services.h"
#include "ktypes.h"
#include <orvane/printk.h>
#include <orvane/console.h>
#include <orvane/notifier.h>

extern "C" {
// Checks the panic path by its output on stderr and its exit code, and the taint and oops helpers
// by direct calls. Each panic runs in the child process of an EXPECT_EXIT and ends in the fake
// reboot or in _exit, so the globals it changes do not reach other tests. The taint and oops tests
// run in the test process itself and have to set and reset the globals they use.
extern struct atomic_notifier_chain panic_notifier_list;
extern char panic_buf[1024];
extern unsigned long host_msr;

}

namespace {
// The data pointer carries the formatted panic message, which is printed here so that the pattern
// can check both the text and the order.
int panic_note(struct notifier *, unsigned long event, void *data)
{
	fprintf(stderr, "notifier panic event %lu: %s\n", event, (const char *)data);
	return NOTIFY_DONE;
}
struct notifier panic_watcher = {panic_note, nullptr, 0};

// The return value is the time the blink itself used up. The wait adds it to its own step of 1: 0
// leads to 501, then to 1002, which is past 1000, so there are two calls.
long blink_500(long ms)
{
	fprintf(stderr, "blink at %ld\n", ms);
	return 500;
}
// Reports the last two steps a one-second wait should and should not reach.
long count_blink(long ms)
{
	// Has no upper bound on purpose: a step 1000 would be printed too and break the expected
	// sequence.
	if (ms >= 998)
		fprintf(stderr, "blink at %ld\n", ms);
	return 0;
}
} // namespace

TEST(panic, prints_the_reason_runs_the_notifiers_and_restarts)
{
	EXPECT_EXIT(
		{
			console_loglevel = 8;
			atomic_notifier_chain_register(&panic_notifier_list, &panic_watcher);
			panic("no %s", "memory");
		},
		::testing::ExitedWithCode(FAKE_REBOOT_EXIT),
		"Kernel panic - not syncing: no memory\nnotifier panic event 0: no memory\nRebooting in 1 seconds..fake "
		"machine_reboot\n");
}

TEST(panic, default_blink_waits_a_thousand_steps)
{
	EXPECT_EXIT(
		{
			panic_blink = count_blink;
			panic("timeout");
		},
		::testing::ExitedWithCode(FAKE_REBOOT_EXIT), "blink at 998\nblink at 999\nfake machine_reboot");
}

TEST(panic, a_slow_blink_shortens_the_wait)
{
	EXPECT_EXIT(
		{
			panic_blink = blink_500;
			panic("blinking");
		},
		::testing::ExitedWithCode(FAKE_REBOOT_EXIT), "blink at 0\nblink at 501\nfake machine_reboot");
}

TEST(panic, no_timeout_blinks_for_ever_with_interrupts_on)
{
	EXPECT_EXIT(
		{
			panic_timeout = 0;
			panic_blink = [](long ms) -> long {
				// Far beyond the 1000 steps of a one-second wait, so getting here shows that the
				// loop has no end. Exit code 5 tells this way out from the fake reboot.
				if (ms == 5000) {
					fprintf(stderr, "still blinking, interrupts %s\n", (host_msr & 0x8000) ? "on" : "off");
					_exit(5);
				}
				return 0;
			};
			host_msr = 0;
			panic("halt");
		},
		::testing::ExitedWithCode(5), "still blinking, interrupts on");
}

TEST(taint, letters_by_bit)
{
	struct taint_case {
		std::vector<unsigned> bits;
		const char *text;
	};
	// Each bit from 1 to 10 has its own column, blank while the bit is clear: bit 7 puts its D in
	// the seventh column whether or not others are set.
	const taint_case cases[] = {
		{{}, "Not tainted"},
		{{TAINT_DIE, TAINT_WARN}, "Tainted:       D W "},
		{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "Tainted: FSRMBUDAWC"},
		{{TAINT_FORCED_MODULE}, "Tainted: F         "},
		{{TAINT_CRAP}, "Tainted:          C"},
	};
	for (const auto &c : cases) {
		tainted_mask = 0;
		for (unsigned b : c.bits)
			add_taint(b);
		EXPECT_STREQ(taint_flags_string(), c.text);
		for (unsigned b = 0; b < 32; b++)
			EXPECT_EQ(test_taint(b), std::find(c.bits.begin(), c.bits.end(), b) != c.bits.end()) << b;
	}
	// Holds because the last row sets TAINT_CRAP alone and the mask is cleared before each row.
	EXPECT_EQ(get_taint(), (1ul << TAINT_CRAP));
	tainted_mask = 0;
}

TEST(oops_report, end_of_trace_ids_advance_by_one)
{
	const unsigned char seed[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
	// With oops_id at 0 the first report takes its id from these eight bytes, and the second
	// prints that value plus one.
	memcpy(fake_random_pool, seed, 8);
	fake_random_pool_len = 8;
	oops_id = 0;
	fake_printk_clear();
	oops_begin_report();
	EXPECT_EQ(oops_may_print(), 1);
	oops_finish_report();
	oops_begin_report();
	oops_finish_report();
	u64 first;
	memcpy(&first, seed, 8);
	char want[128];
	snprintf(want, sizeof(want), "<4>---[ end trace %016llx ]---\n<4>---[ end trace %016llx ]---\n",
		 (unsigned long long)first, (unsigned long long)(first + 1));
	EXPECT_TRUE(std::string(fake_printk_log).ends_with(want)) << fake_printk_log;
}

TEST(oops_report, a_second_report_waits_for_the_pause)
{
	pause_on_oops = 1;
	unsigned reads = fake_tb_reads;
	oops_begin_report();
	EXPECT_EQ(oops_may_print(), 0) << "the first report holds the others back";
	EXPECT_EQ(fake_tb_reads, reads) << "the first one in does not wait";
	// This call counts as the second entry and waits out the pause, after which printing is
	// allowed again.
	oops_finish_report();
	EXPECT_GE(fake_tb_reads - reads, 2000u) << "a second entry stalls a second in 1 ms steps";
	EXPECT_EQ(oops_may_print(), 1);
	pause_on_oops = 0;
}
