// The kernel profiler: "profile=" parsing, the counters and /proc/profile,
// the tick's hit and timer hook, and the registration of the hooks.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "ktypes.h"
#include "fake_printk.h"
#include "fake_proc.h"
#include "fake_ksvc.h"
#include "fake_pages_exact.h"
#include "fake_services.h"
#include <asm/host-user.h>
#include <asm/ptrace.h>
#include <orvane/profile.h>
#include <orvane/notifier.h>
#include <orvane/irq_regs.h>
#include <orvane/sections.h>
#include <orvane/io_buf.h>
#include <orvane/fs.h>
#include <orvane/errno.h>
#include <orvane/gfp.h>
#include <orvane/vmalloc.h>
#include <orvane/slab.h>

namespace {

struct option_case {
	const char *text;
	unsigned char mode;
	unsigned int shift;
	const char *message; // null: nothing printed
};
static const option_case option_cases[] = {
	{"2", CPU_PROFILING, 2, "<6>kernel profiling enabled (shift: 2)\n"},
	{"schedule,3", SCHED_PROFILING, 3, "<6>kernel schedule profiling enabled (shift: 3)\n"},
	// The keyword forms keep the shift they find.
	{"sleep", PROFILE_SLEEP, 5, "<6>kernel sleep profiling enabled (shift: 5)\n"},
	{"kvm,1", KVM_PROFILING, 1, "<6>kernel KVM profiling enabled (shift: 1)\n"},
	{"foo", 0, 5, nullptr},
	// No bucket is 2^40 bytes wide: not a shift, profiling stays off.
	{"40", 0, 5, nullptr},
};

struct profile : ::testing::Test {
	std::vector<atomic_t> counters;
	void SetUp() override
	{
		prof_on__imv = 0;
		prof_shift = 0;
		prof_len = 0;
		prof_buffer = nullptr;
		fake_printk_clear();
		fake_proc_reset();
	}
	void TearDown() override
	{
		prof_on__imv = 0;
		prof_buffer = nullptr;
		prof_len = 0;
		prof_shift = 0;
		__irq_regs = nullptr;
	}
	// A table of n buckets of 2^shift bytes over the test's own counters.
	void buckets(unsigned n, unsigned shift)
	{
		counters.assign(n, atomic_t{0});
		prof_buffer = counters.data();
		prof_len = n;
		prof_shift = shift;
	}
	int count(unsigned i) { return atomic_read(&counters[i]); }
};

TEST_F(profile, option_table)
{
	for (const auto &c : option_cases) {
		prof_on__imv = 0;
		prof_shift = 5;
		fake_printk_clear();
		char text[32];
		strcpy(text, c.text);
		EXPECT_EQ(profile_option(text), 1) << c.text;
		EXPECT_EQ(prof_on__imv, c.mode) << c.text;
		EXPECT_EQ(prof_shift, c.shift) << c.text;
		EXPECT_STREQ(fake_printk_log, c.message ? c.message : "") << c.text;
	}
}

TEST_F(profile, without_a_mode_there_is_no_buffer_and_no_file)
{
	EXPECT_EQ(profile_buffer_setup(), 0);
	EXPECT_EQ(prof_buffer, nullptr);
	EXPECT_EQ(profile_proc_create(), 0);
	EXPECT_EQ(fake_proc_lookup("profile"), nullptr);
}

TEST_F(profile, setup_covers_the_text_and_samples_the_possible_processors)
{
	char text[] = "2";
	profile_option(text);
	ASSERT_EQ(profile_buffer_setup(), 0);
	ASSERT_NE(prof_buffer, nullptr);
	unsigned long len = (unsigned long)(_etext - _stext) >> 2;
	EXPECT_EQ(prof_len, len ? len : 1u);
	EXPECT_EQ(prof_cpu_mask.bits[0], cpu_possible_mask->bits[0]);
	for (unsigned i = 0; i < prof_len; i++)
		EXPECT_EQ(atomic_read(&prof_buffer[i]), 0) << i;
	ASSERT_EQ(profile_proc_create(), 0);
	struct proc_dir_entry *de = fake_proc_lookup("profile");
	ASSERT_NE(de, nullptr);
	EXPECT_EQ(de->mode & 0777, 0644);
	EXPECT_EQ(de->size, ((loff_t)prof_len + 1) * 4);
	kfree(prof_buffer);
}

TEST_F(profile, setup_falls_back_to_exact_pages_then_to_vmalloc)
{
	prof_on__imv = CPU_PROFILING;
	// The general allocator fails: exact pages, zeroed.
	fake_slab_fail_after = 0;
	fake_pages_exact_calls = 0;
	ASSERT_EQ(profile_buffer_setup(), 0);
	EXPECT_EQ(fake_pages_exact_calls, 1);
	EXPECT_TRUE(fake_pages_exact_zeroed);
	ASSERT_NE(prof_buffer, nullptr);
	EXPECT_EQ(atomic_read(&prof_buffer[prof_len - 1]), 0);
	free_pages_exact(prof_buffer, prof_len * 4);
	// Exact pages fail too: virtually contiguous memory, zeroed here.
	prof_buffer = nullptr;
	fake_slab_fail_after = 0;
	fake_pages_exact_fail = 1;
	ASSERT_EQ(profile_buffer_setup(), 0);
	fake_pages_exact_fail = 0;
	fake_slab_fail_after = -1;
	ASSERT_NE(prof_buffer, nullptr);
	EXPECT_EQ(atomic_read(&prof_buffer[prof_len - 1]), 0);
	vfree(prof_buffer);
}

TEST_F(profile, hits_land_in_their_bucket_and_past_the_end_in_the_last)
{
	buckets(4, 3);
	profile_hits(CPU_PROFILING, _stext + 0, 1);
	profile_hits(CPU_PROFILING, _stext + 7, 2);
	profile_hits(CPU_PROFILING, _stext + 8, 1);
	profile_hits(CPU_PROFILING, _stext + 31, 1);
	profile_hits(CPU_PROFILING, _stext + 4096, 3);
	EXPECT_EQ(count(0), 3);
	EXPECT_EQ(count(1), 1);
	EXPECT_EQ(count(2), 0);
	EXPECT_EQ(count(3), 4);
}

static struct trap_frame *hook_saw;
static int hook_calls;
static int test_hook(struct trap_frame *regs)
{
	hook_saw = regs;
	hook_calls++;
	return 0;
}
static int other_hook(struct trap_frame *) { return 0; }

TEST_F(profile, tick_counts_kernel_addresses_of_its_own_mode_and_runs_the_hook)
{
	buckets(4, 2);
	prof_cpu_mask.bits[0] = 1;
	prof_on__imv = CPU_PROFILING;
	struct trap_frame frame = {};
	frame.nip = 0; // made below
	frame.msr = 0;
	hook_calls = 0;
	ASSERT_EQ(register_timer_hook(test_hook), 0);
	// No interrupt frame: nothing to look at.
	profile_tick(CPU_PROFILING);
	EXPECT_EQ(hook_calls, 0);

	__irq_regs = &frame;
	// nip is 32 bits: the host's text is far away, so the hit lands in
	// the last bucket.
	profile_tick(CPU_PROFILING);
	EXPECT_EQ(hook_calls, 1);
	EXPECT_EQ(hook_saw, &frame);
	EXPECT_EQ(count(3), 1);
	// Another type: no hook and no hit while the mode is tick profiling.
	profile_tick(SCHED_PROFILING);
	EXPECT_EQ(hook_calls, 1);
	EXPECT_EQ(count(3), 1);
	// User mode: the hook runs, nothing is counted.
	frame.msr = 0x4000;
	profile_tick(CPU_PROFILING);
	EXPECT_EQ(hook_calls, 2);
	EXPECT_EQ(count(3), 1);
	// A processor not sampled.
	frame.msr = 0;
	prof_cpu_mask.bits[0] = 0;
	profile_tick(CPU_PROFILING);
	EXPECT_EQ(count(3), 1);
	unregister_timer_hook(test_hook);
}

TEST_F(profile, one_timer_hook_at_a_time_and_unregister_waits_a_grace_period)
{
	ASSERT_EQ(register_timer_hook(test_hook), 0);
	EXPECT_EQ(register_timer_hook(other_hook), -EBUSY);
	EXPECT_EQ(profile_timer_hook, test_hook);
	int grace = fake_grace_periods;
	unregister_timer_hook(test_hook);
	EXPECT_EQ(profile_timer_hook, nullptr);
	EXPECT_EQ(fake_grace_periods, grace + 1);
	EXPECT_EQ(register_timer_hook(other_hook), 0);
	unregister_timer_hook(other_hook);
}

static unsigned long chain_event;
static void *chain_data;
static int chain_calls;
static int chain_result;
static int record_call(struct notifier *, unsigned long event, void *data)
{
	chain_event = event;
	chain_data = data;
	chain_calls++;
	return chain_result;
}

TEST_F(profile, event_chains_by_type)
{
	struct notifier exit_nb = {record_call, nullptr, 0}, unmap_nb = {record_call, nullptr, 0};
	struct notifier bad_nb = {record_call, nullptr, 0};
	EXPECT_EQ(profile_event_register(2, &bad_nb), -EINVAL);
	EXPECT_EQ(profile_event_register(-1, &bad_nb), -EINVAL);
	EXPECT_EQ(profile_event_unregister(2, &bad_nb), -EINVAL);
	ASSERT_EQ(profile_event_register(PROFILE_TASK_EXIT, &exit_nb), 0);
	ASSERT_EQ(profile_event_register(PROFILE_MUNMAP, &unmap_nb), 0);
	chain_calls = 0;
	int task_stand_in;
	profile_notify_task_exit((struct task_struct *)&task_stand_in);
	EXPECT_EQ(chain_calls, 1);
	EXPECT_EQ(chain_event, 0u);
	EXPECT_EQ(chain_data, &task_stand_in);
	profile_notify_munmap(0x10002000);
	EXPECT_EQ(chain_calls, 2);
	EXPECT_EQ(chain_data, (void *)0x10002000);
	EXPECT_EQ(profile_event_unregister(PROFILE_TASK_EXIT, &exit_nb), 0);
	EXPECT_EQ(profile_event_unregister(PROFILE_MUNMAP, &unmap_nb), 0);
	profile_notify_task_exit((struct task_struct *)&task_stand_in);
	EXPECT_EQ(chain_calls, 2);
}

TEST_F(profile, a_dead_task_is_claimed_only_when_a_listener_says_so)
{
	int task_stand_in;
	struct task_struct *t = (struct task_struct *)&task_stand_in;
	EXPECT_EQ(profile_claim_dead_task(t), 0);
	struct notifier nb = {record_call, nullptr, 0};
	ASSERT_EQ(task_handoff_register(&nb), 0);
	chain_result = NOTIFY_DONE;
	EXPECT_EQ(profile_claim_dead_task(t), 0);
	chain_result = NOTIFY_OK;
	EXPECT_EQ(profile_claim_dead_task(t), 1);
	EXPECT_EQ(chain_data, t);
	chain_result = 0;
	EXPECT_EQ(task_handoff_unregister(&nb), 0);
	EXPECT_EQ(profile_claim_dead_task(t), 0);
}

// /proc/profile through its file operations, as read(2) and write(2) call them.
struct profile_file : profile {
	const struct file_operations *fops = nullptr;
	struct file file = {};
	char *ubuf = nullptr;
	void SetUp() override
	{
		profile::SetUp();
		buckets(3, 2);
		for (unsigned i = 0; i < 3; i++)
			atomic_set(&counters[i], (int)(0x01010101u * (i + 1)));
		prof_on__imv = CPU_PROFILING;
		ASSERT_EQ(profile_proc_create(), 0);
		fops = fake_proc_lookup("profile")->file_ops;
		ubuf = (char *)host_user_map(4096);
	}
	void TearDown() override
	{
		host_user_unmap();
		profile::TearDown();
	}
	// Reads n bytes at pos; the bytes in got.
	ssize_t read_at(loff_t pos, size_t n, std::string *got)
	{
		loff_t p = pos;
		ssize_t r = fops->read(&file, io_buf::user(ubuf), n, &p);
		if (r >= 0) {
			got->assign(ubuf, (size_t)r);
			EXPECT_EQ(p, pos + r) << "position after reading " << n << " at " << pos;
		}
		return r;
	}
	// The file as it should read: the step, then the counters, all native.
	std::string image()
	{
		u32 step = 1u << prof_shift;
		std::string s((const char *)&step, 4);
		s.append((const char *)counters.data(), counters.size() * 4);
		return s;
	}
};

TEST_F(profile_file, reads_at_any_position_see_the_step_then_the_counters)
{
	std::string want = image();
	ASSERT_EQ(want.size(), 16u);
	struct read_case {
		loff_t pos;
		size_t n;
	};
	// Inside the step, across into the counters, inside a counter, up to
	// and past the end.
	static const read_case cases[] = {{0, 16}, {2, 2}, {3, 3}, {1, 5}, {5, 2}, {13, 10}, {15, 1}, {4, 12}};
	for (const auto &c : cases) {
		std::string got;
		ssize_t r = read_at(c.pos, c.n, &got);
		size_t n = std::min(c.n, (size_t)(16 - c.pos));
		ASSERT_EQ(r, (ssize_t)n) << "at " << c.pos << " for " << c.n;
		EXPECT_EQ(got, want.substr((size_t)c.pos, n)) << "at " << c.pos << " for " << c.n;
	}
	std::string got;
	EXPECT_EQ(read_at(16, 4, &got), 0);
	EXPECT_EQ(read_at(1000, 4, &got), 0);
	// Two bytes at 2: the low half of the step on the big-endian board.
	u32 step = 4;
	ASSERT_EQ(read_at(2, 2, &got), 2);
	EXPECT_EQ(got, std::string((const char *)&step + 2, 2));
}

TEST_F(profile_file, a_read_into_a_faulting_buffer_is_efault)
{
	host_user_set_fault((unsigned long)ubuf, 4096, 1);
	std::string got;
	loff_t p = 0;
	EXPECT_EQ(fops->read(&file, io_buf::user(ubuf), 8, &p), -EFAULT);
	EXPECT_EQ(p, 0);
	p = 6;
	EXPECT_EQ(fops->read(&file, io_buf::user(ubuf), 8, &p), -EFAULT);
	host_user_set_fault((unsigned long)ubuf, 4096, 0);
}

TEST_F(profile_file, any_write_resets_every_counter)
{
	memcpy(ubuf, "x", 1);
	loff_t p = 0;
	EXPECT_EQ(fops->write(&file, const_io_buf::user(ubuf), 1, &p), 1);
	for (unsigned i = 0; i < 3; i++)
		EXPECT_EQ(count(i), 0) << i;
	std::string got;
	ASSERT_EQ(read_at(0, 16, &got), 16);
	EXPECT_EQ(got, image());
}

} // namespace
