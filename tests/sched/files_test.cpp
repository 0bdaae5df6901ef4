// The scheduler's text files: the split time format, sched_features' text
// and writes, /proc/sched_debug's fair block and task lines, and the
// per-task file with its reset.
#include "host_tasks.h"
#include "../../kernel/sched/sched.h"
#include <orvane/seq_file.h>
#include <orvane/errno.h>
#include <asm/host-user.h>
#include <gtest/gtest.h>
#include <cstring>
#include <string>

namespace {

// Boots a scheduler per test and pins the feature word to the defaults, so the expected texts
// don't depend on what an earlier test left. One buffer serves both text helpers, and each call
// overwrites it.
class sched_files_test : public ::testing::Test {
protected:
	char buf[16384];
	struct seq_file m {};
	u32 saved_features = 0;
	void SetUp() override
	{
		host_sched_boot();
		saved_features = sysctl_sched_features;
		sysctl_sched_features = SCHED_FEATURES_DEFAULT;
		// The run queue keeps its own flags derived from the feature word, so a direct store to
		// the word has to be followed by this update.
		sched_pass_flags_update();
	}
	void TearDown() override
	{
		sysctl_sched_features = saved_features;
		sched_pass_flags_update();
		host_user_unmap();
		host_sched_release();
	}
	std::string text(int (*show)(struct seq_file *, void *))
	{
		m = {};
		m.buffer = buf;
		m.size = sizeof(buf);
		EXPECT_EQ(show(&m, nullptr), 0);
		// The length comes from m.count, not from a terminating zero.
		return std::string(buf, m.count);
	}
	std::string task_text(struct task_struct *p)
	{
		m = {};
		m.buffer = buf;
		m.size = sizeof(buf);
		sched_task_show(p, &m);
		return std::string(buf, m.count);
	}
	// Returns the first line that starts with key, without its newline, or "" when there is none.
	// The text's very first line can't be found, as the match needs a newline before it. Where one
	// key is a prefix of another, callers add a trailing space: "  .spread " does not match "
	// .spread0".
	static std::string line_of(const std::string &t, const std::string &key)
	{
		size_t at = t.find("\n" + key);
		if (at == std::string::npos)
			return "";
		// Both offsets step over the newline that was matched: with it at 10 and the next at 20,
		// this takes 9 characters from 11.
		return t.substr(at + 1, t.find('\n', at + 1) - at - 1);
	}
	// A write of the bytes from user memory; the result and the position.
	ssize_t feature_write(const std::string &bytes, loff_t *pos)
	{
		// One page is mapped, so bytes must fit in it; the kernel side then reads it through a
		// user pointer, as for a real write.
		char *user = (char *)host_user_map(HOST_USER_PAGE);
		memcpy(user, bytes.data(), bytes.size());
		return sched_features_write(nullptr, const_io_buf::user((const char __user *)HOST_USER_BASE), bytes.size(), pos);
	}
};

TEST(sched_split, prints_magnitude_with_the_sign_on_the_milliseconds)
{
	// The remainder is never negative, so a value between -1 ms and 0 loses its sign. INT64_MIN is
	// there because its magnitude, 9223372036854775808, does not fit in an s64.
	const struct {
		s64 ns;
		s64 ms;
		long rem;
	} cases[] = {
		{0, 0, 0},
		{1, 0, 1},
		{-1, 0, 1}, // all ones: 0.000001
		{999999, 0, 999999},
		{1000000, 1, 0},
		{-1000000, -1, 0},
		{-1500000, -1, 500000},
		{1234567891, 1234, 567891},
		{INT64_MAX, 9223372036854, 775807},
		{INT64_MIN, -9223372036854, 775808},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(ns_split_ms(c.ns), c.ms) << c.ns;
		EXPECT_EQ(ns_split_rem(c.ns), c.rem) << c.ns;
	}
}

TEST_F(sched_files_test, features_show_every_switch_in_bit_order)
{
	// A clear switch is shown with NO_ before its name, and a space follows every name, the last
	// one included.
	EXPECT_EQ(text(sched_features_show),
		  "NO_FAIR_SLEEPERS GENTLE_FAIR_SLEEPERS NO_NORMALIZED_SLEEPER START_DEBIT WAKEUP_PREEMPT ADAPTIVE_GRAN "
		  "ASYM_GRAN NO_WAKEUP_SYNC NO_WAKEUP_OVERLAP NO_WAKEUP_RUNNING SYNC_WAKEUPS AFFINE_WAKEUPS SYNC_LESS "
		  "NO_SYNC_MORE NO_NEXT_BUDDY LAST_BUDDY CACHE_HOT_BUDDY NO_ARCH_POWER NO_HRTICK NO_DOUBLE_TICK LB_BIAS "
		  "LB_SHARES_UPDATE ASYM_EFF_LOAD OWNER_SPIN \n");
}

TEST_F(sched_files_test, feature_writes_set_clear_or_refuse)
{
	// 6 letters and 57 spaces make exactly 63 bytes, so the 37 x's added below start just past the
	// part that is parsed. The write then succeeds and reports 63, not 100.
	const std::string padded_63 = "HRTICK" + std::string(57, ' ');
	const struct {
		std::string bytes;
		ssize_t result;
		u32 word; // the switches afterwards
	} cases[] = {
		{"HRTICK\n", 7, SCHED_FEATURES_DEFAULT | SCHED_FEAT_HRTICK},
		{"NO_HRTICK\n", 10, SCHED_FEATURES_DEFAULT & ~SCHED_FEAT_HRTICK},
		{" \tNO_LAST_BUDDY \n", 17, SCHED_FEATURES_DEFAULT & ~SCHED_FEAT_LAST_BUDDY},
		{"FAIR_SLEEPERS", 13, SCHED_FEATURES_DEFAULT | SCHED_FEAT_FAIR_SLEEPERS},
		// Only the first 63 bytes count.
		{padded_63 + std::string(37, 'x'), 63, SCHED_FEATURES_DEFAULT | SCHED_FEAT_HRTICK},
		{"HRTICKS", -EINVAL, SCHED_FEATURES_DEFAULT},
		{"hrtick", -EINVAL, SCHED_FEATURES_DEFAULT},
		{"NO_", -EINVAL, SCHED_FEATURES_DEFAULT},
		{"NO_NO_HRTICK", -EINVAL, SCHED_FEATURES_DEFAULT},
		{"", -EINVAL, SCHED_FEATURES_DEFAULT},
		// Something after the name within those 63 bytes.
		{"HRTICK" + std::string(40, ' ') + "x", -EINVAL, SCHED_FEATURES_DEFAULT},
	};
	for (const auto &c : cases) {
		// An accepted write changes the word for good, so each case starts again from the
		// defaults.
		sysctl_sched_features = SCHED_FEATURES_DEFAULT;
		sched_pass_flags_update();
		loff_t pos = 5;
		EXPECT_EQ(feature_write(c.bytes, &pos), c.result) << c.bytes;
		EXPECT_EQ(sysctl_sched_features, c.word) << c.bytes;
		// Starting at 5 shows that the position is advanced, not set: "HRTICK\n" moves it to 12,
		// and a refused write leaves it at 5.
		EXPECT_EQ(pos, c.result > 0 ? 5 + c.result : 5) << c.bytes;
		// The pass's copy of the slice timer's switch follows the word.
		EXPECT_EQ(!!(runqueue.pass_flags & RQ_PASS_SLICE_TIMER), !!(c.word & SCHED_FEAT_HRTICK)) << c.bytes;
	}
}

TEST_F(sched_files_test, feature_write_from_a_faulting_buffer_changes_nothing)
{
	loff_t pos = 0;
	host_user_map(HOST_USER_PAGE);
	host_user_set_fault(HOST_USER_BASE, HOST_USER_PAGE, 1);
	// The copy has to fail before the word or the position is touched; both are checked below.
	EXPECT_EQ(sched_features_write(nullptr, const_io_buf::user((const char __user *)HOST_USER_BASE), 6, &pos), -EFAULT);
	EXPECT_EQ(sysctl_sched_features, SCHED_FEATURES_DEFAULT);
	EXPECT_EQ(pos, 0);
}

TEST_F(sched_files_test, debug_dump_of_an_empty_fair_tree)
{
	std::string t = text(sched_debug_show);
	// rfind from position 0 can match only at the start, so this is a prefix test.
	EXPECT_EQ(t.rfind("Sched Debug Version: v0.09, ", 0), 0u) << t;
	// With no task to give a key, both ends read 0.000001, which is how the split format prints
	// -1. The spread between two equal ends is 0.
	EXPECT_EQ(line_of(t, "  .MIN_vruntime"), "  .MIN_vruntime                  : 0.000001");
	EXPECT_EQ(line_of(t, "  .max_vruntime"), "  .max_vruntime                  : 0.000001");
	EXPECT_EQ(line_of(t, "  .spread "), "  .spread                        : 0.000000");
	EXPECT_EQ(line_of(t, "  .spread0"), "  .spread0                       : 0.000000");
	EXPECT_EQ(line_of(t, "  .sysctl_sched_features"),
		  "  .sysctl_sched_features                   : " + std::to_string(SCHED_FEATURES_DEFAULT));
	const std::string header = "\nrunnable tasks:\n"
				   "            task   PID         tree-key  switches  prio     exec-runtime         sum-exec"
				   "        sum-sleep\n" +
				   std::string(106, '-') + "\n";
	size_t at = t.find(header);
	ASSERT_NE(at, std::string::npos) << t;
	// Nothing queued: the list is empty and the dump ends with a blank line.
	EXPECT_EQ(t.substr(at + header.size()), "\n");
}

TEST_F(sched_files_test, debug_dump_of_a_fair_tree_gives_its_ends_and_spread)
{
	// Neither task is run before the dump, so both are still in the tree when it is read.
	struct task_struct *a = host_task_create("alpha", [] {}, &fair_sched_class_table);
	struct task_struct *b = host_task_create("beta", [] {}, &fair_sched_class_table);
	ASSERT_TRUE(a->se.queued && b->se.queued);
	std::string t = text(sched_debug_show);
	// The test sorts the two keys itself and so does not depend on where the scheduler places a
	// new task.
	s64 lo = (s64)(a->se.vruntime < b->se.vruntime ? a->se.vruntime : b->se.vruntime);
	s64 hi = (s64)(a->se.vruntime < b->se.vruntime ? b->se.vruntime : a->se.vruntime);
	char want[200];
	snprintf(want, sizeof(want), "  .MIN_vruntime                  : %lld.%06ld", (long long)ns_split_ms(lo),
		 ns_split_rem(lo));
	EXPECT_EQ(line_of(t, "  .MIN_vruntime"), want);
	snprintf(want, sizeof(want), "  .max_vruntime                  : %lld.%06ld", (long long)ns_split_ms(hi),
		 ns_split_rem(hi));
	EXPECT_EQ(line_of(t, "  .max_vruntime"), want);
	snprintf(want, sizeof(want), "  .spread                        : %lld.%06ld", (long long)ns_split_ms(hi - lo),
		 ns_split_rem(hi - lo));
	EXPECT_EQ(line_of(t, "  .spread "), want);
}

TEST_F(sched_files_test, task_file_layout_and_its_reset)
{
	struct task_struct *p = host_task_create("worker", [] {}, &fair_sched_class_table);
	std::string t = task_text(p);
	char first[64];
	snprintf(first, sizeof(first), "worker (%d, #threads: 1)\n", task_pid_nr(p));
	EXPECT_EQ(t.rfind(std::string(first) + std::string(57, '-') + "\n", 0), 0u) << t;
	// Every value line is 57 wide: the name in 35, a colon, then 21.
	int lines = 0;
	// Starts after the second newline, past the title and the dashes, and steps from line to line
	// until the text ends.
	for (size_t at = t.find('\n', t.find('\n') + 1) + 1; at < t.size(); at = t.find('\n', at) + 1, lines++)
		EXPECT_EQ(t.find('\n', at) - at, 57u) << t.substr(at, 60);
	EXPECT_EQ(lines, 44);
	EXPECT_EQ(line_of(t, "avg_atom"), "avg_atom                           :             0.000001") << "no switches: -1";
	EXPECT_EQ(line_of(t, "avg_per_cpu"), "avg_per_cpu                        :             0.000001");
	EXPECT_EQ(line_of(t, "se.load.weight"), "se.load.weight                     :                 1024");
	EXPECT_EQ(line_of(t, "prio "), "prio                               :                  120");

	// 3 voluntary and 1 involuntary switches over 10000000 ns give an avg_atom of 2500000 ns,
	// printed as 2.500000. The other fields get nonzero values so that the reset has something to
	// clear.
	p->acct.nvcsw = 3;
	p->acct.nivcsw = 1;
	p->se.sum_exec_runtime = 10000000;
	p->se.stats.wait_count = 9;
	p->se.stats.nr_wakeups_idle = 4;
	p->se.stats.nr_wakeups = 7;
	p->sched_info.bkl_count = 2;
	p->se.stats.wait_sum = 3000000;
	p->se.stats.sleep_max = 5;
	// Saved because the reset must not move a queued task: its place in the tree depends on this
	// key.
	const u64 vruntime = p->se.vruntime;
	t = task_text(p);
	EXPECT_EQ(line_of(t, "avg_atom"), "avg_atom                           :             2.500000");
	EXPECT_EQ(line_of(t, "se.nr_wakeups_local "), "se.nr_wakeups_local                :                    7")
		<< "one processor: every wake-up is local";
	sched_task_stats_clear(p);
	t = task_text(p);
	for (const char *key : {"se.wait_sum", "se.sleep_max", "se.wait_count", "se.nr_wakeups_idle",
				"se.nr_wakeups", "se.nr_wakeups_local", "sched_info.bkl_count"}) {
		// The added space keeps "se.nr_wakeups" from matching "se.nr_wakeups_idle".
		std::string l = line_of(t, std::string(key) + " ");
		// A missing line comes back as "" and fails here. Counts end in " 0" and times in "
		// 0.000000", so the next check takes either.
		EXPECT_EQ(l.size(), 57u) << key;
		EXPECT_TRUE(l.ends_with(" 0") || l.ends_with(" 0.000000")) << l;
	}
	EXPECT_EQ(p->se.vruntime, vruntime) << "the tree key stays";
	// What the CPU-time clocks, getrusage and the hung-task check read
	// never goes back.
	EXPECT_EQ(p->se.sum_exec_runtime, 10000000u);
	EXPECT_EQ(p->acct.nvcsw + p->acct.nivcsw, 4u);
	// Still 10000000 ns over 4 switches: neither input of the average was reset.
	EXPECT_EQ(line_of(t, "avg_atom"), "avg_atom                           :             2.500000");
}

} // namespace
