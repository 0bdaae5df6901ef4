// The option passes' leftovers and the start-up call runner.
#include <gtest/gtest.h>
#include <string>
#include "fake_printk.h"
#include <orvane/startup.h>
#include <orvane/moduleparam.h>
#include <orvane/hardirq.h>
#include <orvane/irqflags.h>
#include <orvane/errno.h>
#include "kfmt.h"

namespace {

// Outlives normal_pass, so a pointer kept into it stays valid until the next call writes over it.
// Text longer than 2047 characters is cut by snprintf.
char line[2048];

// Runs the normal option pass on a private copy of the text. The parameter table is empty
// (nullptr, 0), so each word goes to boot_option_fallback, which is the code under test.
int normal_pass(const char *text)
{
	snprintf(line, sizeof(line), "%s", text);
	return parse_args("Booting kernel", line, nullptr, 0, boot_option_fallback);
}

// Puts the lists back to their boot state. Slot 0 of the arguments and slots 0 and 1 of the
// environment are taken, so the first word lands in init_argv[1] and the first variable in
// init_envp[2]. The null entries behind them mark each list's end.
void reset_init_lists()
{
	for (auto &a : init_argv)
		a = nullptr;
	init_argv[0] = "init";
	for (auto &e : init_envp)
		e = nullptr;
	init_envp[0] = "HOME=/";
	init_envp[1] = "TERM=orvane";
	deferred_panic_message = deferred_panic_param = nullptr;
	init_command = nullptr;
	rdinit_command = "/init";
}

class Startup : public ::testing::Test {
protected:
	void SetUp() override
	{
		reset_init_lists();
		fake_printk_clear();
		initcall_debug = 0;
	}
	std::string log() const { return std::string(fake_printk_log, fake_printk_len); }
};

TEST_F(Startup, unclaimed_words_reach_the_first_program)
{
	// The quotes keep "a b" together as one value and are gone from the stored string. FOO=baz
	// takes over the slot of FOO=bar, which is why x follows directly in slot 3.
	EXPECT_EQ(normal_pass("single FOO=bar console=ttyS0 usbcore.autosuspend=1 mod.flag FOO=baz x=\"a b\" reset_devices"), 0);
	EXPECT_STREQ(init_argv[1], "single");
	EXPECT_EQ(init_argv[2], nullptr) << "dotted module words and claimed options stay out";
	EXPECT_STREQ(init_envp[2], "FOO=baz") << "a second FOO= replaces the first";
	EXPECT_STREQ(init_envp[3], "x=a b");
	EXPECT_EQ(init_envp[4], nullptr);
	EXPECT_EQ(reset_devices, 1);
}

TEST_F(Startup, init_options_take_the_program_and_drop_earlier_words)
{
	// Order on the line decides: early1 stands before both options and is dropped, later stands
	// after them and takes slot 1.
	EXPECT_EQ(normal_pass("early1 rdinit=/bin/rd init=/sbin/mine later"), 0);
	EXPECT_STREQ(init_command, "/sbin/mine");
	EXPECT_STREQ(rdinit_command, "/bin/rd");
	EXPECT_STREQ(init_argv[1], "later");
	EXPECT_EQ(init_argv[2], nullptr);
}

// The deferred panic's line as the kernel's formatter prints it.
static std::string deferred_panic_text()
{
	char buf[128];
	// The message is a format with a place for the parameter, so the two are checked together as
	// one line.
	k_snprintf(buf, sizeof(buf), deferred_panic_message, deferred_panic_param);
	return buf;
}

TEST_F(Startup, thirty_third_word_defers_a_panic_and_is_dropped)
{
	std::string words;
	// 34 words are w0 to w33. With "init" in slot 0, w0 to w31 fill slots 1 to 32, and w32 is the
	// first without a place. The pass still returns 0, and w33 must not replace w32 as the word
	// that the message names.
	for (int i = 0; i < 34; i++)
		words += "w" + std::to_string(i) + " ";
	EXPECT_EQ(normal_pass(words.c_str()), 0);
	EXPECT_STREQ(init_argv[32], "w31");
	EXPECT_EQ(init_argv[33], nullptr) << "the list lost its end";
	ASSERT_NE(deferred_panic_message, nullptr);
	EXPECT_EQ(deferred_panic_text(), "Too many boot init vars at `w32'");

	// Clears the message and parameter left by the first half, so the environment half has to set
	// its own.
	reset_init_lists();
	words.clear();
	for (int i = 0; i < 34; i++)
		words += "E" + std::to_string(i) + "=1 ";
	EXPECT_EQ(normal_pass(words.c_str()), 0);
	// E0=1 goes into slot INIT_ENVP_FIXED, behind the fixed entries, so E31=1 in the last slot
	// means that 32 variables fit.
	EXPECT_STREQ(init_envp[INIT_ENVP_FIXED + MAX_INIT_ENVS - 1], "E31=1");
	EXPECT_EQ(init_envp[INIT_ENVP_FIXED + MAX_INIT_ENVS], nullptr);
	EXPECT_EQ(deferred_panic_text(), "Too many boot env vars at `E32=1'");
}

TEST_F(Startup, early_pass_runs_early_options_once)
{
	// "debug" is an early option: it also passes on, and the normal pass
	// does not hand it to the program.
	snprintf(boot_cmdline, sizeof(boot_cmdline), "debug foo");
	// The flag lasts for the whole process; if it were already set, the first call below would do
	// nothing.
	early_params_done = false;
	early_params_once();
	snprintf(boot_cmdline, sizeof(boot_cmdline), "quiet");
	early_params_once();
	// Still the first command line, so the second call did not run. Only its first word shows
	// because the pass splits its copy in place, which ends the string there.
	EXPECT_STREQ(early_cmdline_scratch, "debug");
	EXPECT_EQ(normal_pass("debug foo"), 0);
	EXPECT_STREQ(init_argv[1], "foo");
	EXPECT_EQ(init_argv[2], nullptr);
}

int ok_call() { return 0; }
int failing_call() { return -EINVAL; }
int absent_call() { return -ENODEV; }
// Reports success but leaves interrupts off, so only the runner's own check can notice.
int irq_off_call()
{
	local_irq_disable();
	return 0;
}
// Raises the preemption count by one and never lowers it again.
int unbalanced_call()
{
	preempt_count_add(1);
	return 0;
}

TEST_F(Startup, runner_reports_what_a_call_left_wrong)
{
	// Interrupts must be on beforehand, so that finding them off afterwards is the call's doing.
	local_irq_enable();
	EXPECT_EQ(initcall_run_one(irq_off_call), 0);
	EXPECT_FALSE(irqs_disabled()) << "interrupts not turned back on";
	EXPECT_NE(log().find("returned with disabled interrupts "), std::string::npos);

	// Compared with the count from before, not with 0, because only the call's own change has to
	// be undone: before + 1 after the call, before again after the runner.
	s32 before = (s32)preempt_count();
	initcall_run_one(unbalanced_call);
	EXPECT_EQ((s32)preempt_count(), before);
	EXPECT_NE(log().find("returned with preemption imbalance "), std::string::npos);

	// Drops the two warnings logged above, which would make the length check fail.
	fake_printk_clear();
	EXPECT_EQ(initcall_run_one(failing_call), -EINVAL);
	EXPECT_EQ(fake_printk_len, 0u) << "errors are reported only with initcall_debug";
}

TEST_F(Startup, initcall_debug_reports_each_call_in_order)
{
	initcall_debug = 1;
	initcall_t table[] = {ok_call, failing_call, absent_call};
	initcall_run_range(table, table + 3);
	std::string l = log();
	// The search starts at c1, so the line found is one that follows the first "calling" line.
	size_t c1 = l.find("calling  "), r1 = l.find("initcall ", c1);
	ASSERT_NE(c1, std::string::npos);
	ASSERT_NE(r1, std::string::npos);
	EXPECT_NE(l.find(" returned 0 after ", r1), std::string::npos);
	size_t e = l.find(" returned with error code -22 ");
	EXPECT_NE(e, std::string::npos);
	// A missing "returned -22" line fails here too: find then gives npos, the largest size_t, and
	// nothing is greater than that.
	EXPECT_GT(e, l.find(" returned -22 after "));
	EXPECT_EQ(l.find("error code -19"), std::string::npos) << "-ENODEV is not an error worth reporting";
	size_t calls = 0;
	for (size_t p = l.find("calling  "); p != std::string::npos; p = l.find("calling  ", p + 1))
		calls++;
	// Three calls show that the runner goes on after failing_call instead of stopping at the first
	// error.
	EXPECT_EQ(calls, 3u);
}

} // namespace
