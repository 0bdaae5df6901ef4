// Samples from the ring to the event buffer: the code records the log
// writes, and the translation the synchronisation makes over an address
// space of file and anonymous mappings.
#include "profiler_fixture.h"
#include "fake_module_notifier.h"
#include <orvane/module.h>
#include <orvane/profile.h>
#include <orvane/dcookies.h>
#include <orvane/sched.h>
#include <orvane/err.h>

using words_t = std::vector<unsigned long>;

class SampleLog : public Profiler {
protected:
	struct file *exe = nullptr, *lib = nullptr;
	struct mm_struct *saved_mm = nullptr;
	fake_space space;

	void SetUp() override
	{
		Profiler::SetUp();
		ASSERT_EQ(write_file("buffer_size", "4096"), 4);
		ASSERT_EQ(write_file("buffer_watershed", "1024"), 4);
		ASSERT_EQ(open_buffer(), 0);
		ASSERT_EQ(write_file("enable", "1"), 1);
		mkfile("prog");
		mkfile("libx.so");
		exe = filp_open("prog", O_RDONLY, 0);
		lib = filp_open("libx.so", O_RDONLY, 0);
		ASSERT_FALSE(IS_ERR(exe));
		ASSERT_FALSE(IS_ERR(lib));
		space.map(0x10000000, 0x10010000, exe, 0, AREA_EXEC | AREA_EXECUTABLE);
		space.map(0x20000000, 0x20004000, lib, 2, AREA_EXEC);
		space.map(0x30000000, 0x30001000, nullptr, 0, AREA_READ | AREA_WRITE);
		saved_mm = current->addr_space;
		current->addr_space = &space.mm;
		words(); // nothing before the first pass
	}
	void TearDown() override
	{
		current->addr_space = saved_mm;
		close_buffer();
		if (exe && !IS_ERR(exe))
			fput(exe);
		if (lib && !IS_ERR(lib))
			fput(lib);
		Profiler::TearDown();
	}
	unsigned long cookie(struct file *f)
	{
		unsigned long c = 0;
		EXPECT_EQ(get_dcookie(&f->f_path, &c), 0);
		return (u32)c; // the event buffer's words are 32 bits
	}
	void user_sample(unsigned long pc, unsigned long event)
	{
		struct trap_frame f = frame_at(pc, true);
		profiler_add_sample(&f, event);
	}
	words_t task_switch(unsigned long exe_cookie)
	{
		return {E, CTX_SWITCH_CODE, (unsigned long)(u32)task_pid_nr(current), exe_cookie,
			E, CTX_TGID_CODE, (unsigned long)(u32)task_tgid_nr(current)};
	}
	words_t sync()
	{
		buffer_sync_cpu(0);
		return words();
	}
};

static words_t cat(std::initializer_list<words_t> parts)
{
	words_t all;
	for (const auto &p : parts)
		all.insert(all.end(), p.begin(), p.end());
	return all;
}

TEST_F(SampleLog, first_sample_names_processor_mode_and_task_and_one_file_gets_one_cookie_switch)
{
	user_sample(0x20000010, 3);
	user_sample(0x20000ffc, 3);
	user_sample(0x30000008, 1);
	profiler_add_pc(0xc0001234, 1, 5);
	unsigned long c = cookie(lib);
	EXPECT_EQ(sync(), cat({{E, CPU_SWITCH_CODE, 0, E, KERNEL_EXIT_SWITCH_CODE},
			      task_switch(cookie(exe)),
			      {E, COOKIE_SWITCH_CODE, c, 0x2010, 3, 0x2ffc, 3},
			      {E, COOKIE_SWITCH_CODE, 0, 0x30000008, 1},
			      {E, KERNEL_ENTER_SWITCH_CODE, 0xc0001234, 5}}));
	EXPECT_EQ(sample_cpu_state.sample_received, 4u);

	// The pass forgot the mode and the task: the next sample names them
	// again, and the cookie switches again too.
	user_sample(0x20000010, 3);
	EXPECT_EQ(sync(), cat({{E, CPU_SWITCH_CODE, 0, E, KERNEL_EXIT_SWITCH_CODE}, task_switch(cookie(exe)),
			      {E, COOKIE_SWITCH_CODE, c, 0x2010, 3}}));
}

TEST_F(SampleLog, user_samples_without_space_or_mapping_are_counted_not_written)
{
	user_sample(0x40000000, 2); // no mapping there
	words_t head = cat({{E, CPU_SWITCH_CODE, 0, E, KERNEL_EXIT_SWITCH_CODE}, task_switch(cookie(exe))});
	EXPECT_EQ(sync(), head);
	EXPECT_EQ(atomic_read(&profiler_stats.sample_lost_no_mapping), 1);

	// The space is looked up when the samples are synchronised.
	current->addr_space = nullptr;
	profiler_add_pc(0x10000000, 0, 2);
	EXPECT_EQ(sync(), cat({{E, CPU_SWITCH_CODE, 0, E, KERNEL_EXIT_SWITCH_CODE}, task_switch(0)}));
	EXPECT_EQ(atomic_read(&profiler_stats.sample_lost_no_mm), 1);
	EXPECT_EQ(atomic_read(&profiler_stats.sample_lost_no_mapping), 1);
}

TEST_F(SampleLog, an_escape_valued_pc_is_invalid_and_a_full_ring_loses_samples)
{
	profiler_add_pc(0xffffffff, 1, 0);
	EXPECT_EQ(sample_cpu_state.sample_invalid_eip, 1u);

	// A small ring, filled with kernel samples.
	close_buffer();
	ASSERT_EQ(write_file("cpu_buffer_size", "16"), 2);
	ASSERT_EQ(open_buffer(), 0);
	ASSERT_EQ(write_file("enable", "1"), 1);
	unsigned long n = 0;
	while (!sample_cpu_state.sample_lost_overflow && n < 100000) {
		profiler_add_pc(0xc0000100, 1, 0);
		n++;
	}
	ASSERT_EQ(sample_cpu_state.sample_lost_overflow, 1u);
	// A change of mode needs a code record, which does not fit either.
	user_sample(0x20000010, 3);
	EXPECT_EQ(sample_cpu_state.sample_lost_overflow, 2u);
	EXPECT_EQ(sample_cpu_state.sample_received, n + 1);
	words_t w = sync();
	ASSERT_EQ(w.size(), 12 + 2 * (n - 1));
	EXPECT_EQ(words_t(w.end() - 2, w.end()), (words_t{0xc0000100, 0}));

	// The lost record is written with the next sample that fits.
	user_sample(0x20000010, 3);
	EXPECT_EQ(sync(), cat({{E, CPU_SWITCH_CODE, 0, E, KERNEL_EXIT_SWITCH_CODE}, task_switch(cookie(exe)),
			      {E, COOKIE_SWITCH_CODE, cookie(lib), 0x2010, 3}}));
}

TEST_F(SampleLog, call_chains_follow_their_sample_and_a_lost_sample_drops_its_chain)
{
	src.chain = {0xc0000400, 0xc0000500};
	ASSERT_EQ(write_file("enable", "0"), 1);
	ASSERT_EQ(write_file("backtrace_depth", "2"), 1);
	ASSERT_EQ(write_file("enable", "1"), 1);
	profiler_add_pc(0xc0000100, 1, 0); // no chain from this entry point
	struct trap_frame k = frame_at(0xc0000300, false);
	profiler_add_sample(&k, 7);
	EXPECT_EQ(sync(), cat({{E, CPU_SWITCH_CODE, 0, E, KERNEL_ENTER_SWITCH_CODE}, task_switch(cookie(exe)),
			      {0xc0000100, 0, E, TRACE_BEGIN_CODE, 0xc0000300, 7, 0xc0000400, 0, 0xc0000500, 0}}));

	// A user sample in no mapping: its chain goes too, and is counted.
	user_sample(0x40000000, 1);
	words_t w = sync();
	EXPECT_EQ(w, cat({{E, CPU_SWITCH_CODE, 0, E, TRACE_BEGIN_CODE, E, KERNEL_EXIT_SWITCH_CODE},
			  task_switch(cookie(exe))}));
	EXPECT_EQ(atomic_read(&profiler_stats.bt_lost_no_mapping), 1);

	// An escape value in the chain ends it.
	src.chain = {0xc0000400, 0xffffffff, 0xc0000500};
	ASSERT_EQ(write_file("enable", "0"), 1);
	ASSERT_EQ(write_file("backtrace_depth", "3"), 1);
	ASSERT_EQ(write_file("enable", "1"), 1);
	profiler_add_sample(&k, 7);
	EXPECT_EQ(sample_cpu_state.backtrace_aborted, 1u);
	w = sync();
	ASSERT_GE(w.size(), 4u);
	EXPECT_EQ(words_t(w.end() - 4, w.end()), (words_t{0xc0000300, 7, 0xc0000400, 0}));
}

TEST_F(SampleLog, data_records_carry_code_offset_and_payload)
{
	struct trap_frame f = frame_at(0x20000010, true);
	struct profiler_entry entry;
	ASSERT_EQ(profiler_write_reserve(&entry, &f, 0x20000040, 9, 3), 0);
	EXPECT_EQ(profiler_add_data(&entry, 0x11), 2);
	EXPECT_EQ(profiler_add_data64(&entry, 0x2222333344445555ULL), 0);
	EXPECT_EQ(profiler_add_data(&entry, 0x66), 0); // full: not written
	EXPECT_EQ(profiler_write_commit(&entry), 0);
	EXPECT_EQ(profiler_write_commit(&entry), -EINVAL);
	EXPECT_EQ(sync(), cat({{E, CPU_SWITCH_CODE, 0, E, KERNEL_EXIT_SWITCH_CODE}, task_switch(cookie(exe)),
			      {E, COOKIE_SWITCH_CODE, cookie(lib), E, 9, 0x2040, 0x11, 0x44445555, 0x22223333}}));
	// A 64-bit value needs two free words.
	ASSERT_EQ(profiler_write_reserve(&entry, &f, 0x20000040, 9, 1), 0);
	EXPECT_EQ(profiler_add_data64(&entry, 1), 0);
	EXPECT_EQ(profiler_write_commit(&entry), 0);
}


TEST_F(SampleLog, module_loads_are_marked_in_the_event_buffer)
{
	fake_module_notify(MODULE_EVENT_LIVE, nullptr);
	fake_module_notify(MODULE_EVENT_COMING, nullptr);
	EXPECT_EQ(words(), (words_t{E, MODULE_LOADED_CODE}));
}

TEST_F(SampleLog, task_exit_and_unmapping_code_synchronise_while_the_mappings_exist)
{
	user_sample(0x20000010, 3);
	profile_notify_munmap(0x30000000); // anonymous: nothing yet
	EXPECT_EQ(buffer_pos, 0u);
	profile_notify_munmap(0x20000000);
	words_t w = words();
	ASSERT_EQ(w.size(), 17u);
	EXPECT_EQ(words_t(w.end() - 2, w.end()), (words_t{0x2010, 3}));

	user_sample(0x10000020, 4);
	profile_notify_task_exit(current);
	w = words();
	ASSERT_EQ(w.size(), 17u);
	EXPECT_EQ(words_t(w.end() - 5, w.end()), (words_t{E, COOKIE_SWITCH_CODE, cookie(exe), 0x20, 4}));
}

TEST_F(SampleLog, the_timer_source_logs_one_sample_per_tick_while_started)
{
	struct profiler_ops ops {};
	ops.backtrace = test_source_ops.backtrace;
	profiler_timer_init(&ops);
	EXPECT_STREQ(ops.cpu_type, "timer");
	EXPECT_EQ(ops.setup, nullptr);
	EXPECT_EQ(ops.create_files, nullptr);
	EXPECT_NE(ops.backtrace, nullptr); // the processor's call chains stay
	ASSERT_EQ(ops.start(), 0);
	EXPECT_EQ(ops.start(), -EBUSY); // one hook at a time
	struct trap_frame f = frame_at(0x20000010, true);
	profile_timer_hook(&f);
	ops.stop();
	EXPECT_EQ(profile_timer_hook, nullptr);
	EXPECT_EQ(sync(), cat({{E, CPU_SWITCH_CODE, 0, E, KERNEL_EXIT_SWITCH_CODE}, task_switch(cookie(exe)),
			      {E, COOKIE_SWITCH_CODE, cookie(lib), 0x2010, 0}}));
}
