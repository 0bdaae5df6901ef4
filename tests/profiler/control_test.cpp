// The control state machine, the event buffer's rules and the number
// files, through the control filesystem as the daemon drives it.
#include "profiler_fixture.h"
#include "fake_workqueue.h"
#include "fake_time_services.h"
#include <orvane/profile.h>
#include <orvane/fork.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/gfp.h>
#include <orvane/err.h>
#include <sanitizer/asan_interface.h>

TEST_F(Profiler, start_needs_setup_and_setup_failures_undo_every_step)
{
	// Nothing has been set up yet, so the write is refused before the source's start is called;
	// starts staying at 0 shows that.
	EXPECT_EQ(write_file("enable", "1"), -EINVAL);
	EXPECT_EQ(src.starts, 0);

	// The source's own error comes back from the open, and both the ring and the event buffer are
	// null again afterwards.
	src.setup_err = -EIO;
	EXPECT_EQ(open_buffer(), -EIO);
	EXPECT_EQ(profiler_sample_ring, nullptr);
	EXPECT_EQ(event_buffer, nullptr);
	src.setup_err = 0;

	// The watershed must leave room below the size.
	ASSERT_EQ(write_file("buffer_watershed", "131072"), 6);
	// 131072 equals the default buffer size, so no room is left. setups stays at the 1 from the
	// failed open above, which shows that this check comes before the source is asked to set up.
	EXPECT_EQ(open_buffer(), -EINVAL);
	EXPECT_EQ(src.setups, 1);
	EXPECT_EQ(profiler_sample_ring, nullptr);
	ASSERT_EQ(write_file("buffer_watershed", "32768"), 5);

	ASSERT_EQ(open_buffer(), 0);
	EXPECT_EQ(open_buffer(), -EBUSY);
	// ts_start counts a call even when it fails. starts therefore ends at 2, one failed and one
	// successful, and the repeated "1" below adds none.
	src.start_err = -ENODEV;
	EXPECT_EQ(write_file("enable", "1"), -ENODEV);
	EXPECT_EQ(read_file("enable"), "0\n");
	src.start_err = 0;
	EXPECT_EQ(write_file("enable", "1"), 1);
	EXPECT_EQ(write_file("enable", "1"), 1); // already running: nothing
	EXPECT_EQ(src.starts, 2);
	EXPECT_EQ(read_file("enable"), "1\n");
	EXPECT_EQ(write_file("enable", "0"), 1);
	EXPECT_EQ(src.stops, 1);
	// A single shutdown in total also shows that the failed setup earlier was not followed by one.
	close_buffer();
	EXPECT_EQ(src.shutdowns, 1);
	EXPECT_EQ(profiler_sample_ring, nullptr);
	EXPECT_EQ(event_buffer, nullptr);
}

TEST_F(Profiler, only_an_administrator_opens_the_buffer)
{
	// open_file runs with the caller's credentials, whereas open_buffer would raise its own
	// administrator scope and hide the refusal. setups at 0 shows that the source was not touched.
	cred_scope user(false);
	struct file *f = open_file("buffer", O_RDONLY);
	EXPECT_EQ(f, nullptr);
	EXPECT_EQ(src.setups, 0);
}

TEST_F(Profiler, call_chain_settings_are_refused_while_running)
{
	ASSERT_EQ(open_buffer(), 0);
	ASSERT_EQ(write_file("enable", "1"), 1);
	// Running is what blocks these two files, not the open buffer: the same depth is accepted
	// below once "enable" is 0, with the buffer still open.
	EXPECT_EQ(write_file("backtrace_depth", "4"), -EBUSY);
	EXPECT_EQ(write_file("enhanced_backtrace", "1"), -EBUSY);
	ASSERT_EQ(write_file("enable", "0"), 1);
	EXPECT_EQ(write_file("backtrace_depth", "4"), 1);
	EXPECT_EQ(read_file("backtrace_depth"), "4\n");
	// Only the low bit means anything.
	EXPECT_EQ(write_file("enhanced_backtrace", "2"), 1);
	EXPECT_EQ(read_file("enhanced_backtrace"), "0\n");
	EXPECT_EQ(write_file("enhanced_backtrace", "1"), 1);
	EXPECT_EQ(read_file("enhanced_backtrace"), "1\n");

	// A source without call chains.
	auto saved = profiler_ops.backtrace;
	// profiler_ops is global and filled by a boot step that runs once per process, so the pointer
	// must be put back for later tests. The check in between is an EXPECT, which lets the restore
	// run even when it fails.
	profiler_ops.backtrace = nullptr;
	EXPECT_EQ(write_file("backtrace_depth", "4"), -EINVAL);
	profiler_ops.backtrace = saved;
}

TEST_F(Profiler, the_tree_has_its_files_and_the_source_adds_its_own)
{
	// SetUp clears src just before it mounts, so this 1 comes from the fixture's own mount.
	EXPECT_EQ(src.files, 1); // with the instance
	EXPECT_EQ(read_file("cpu_type"), "test/source");
	EXPECT_EQ(read_file("pointer_size"), std::to_string(sizeof(void *)) + "\n");
	EXPECT_EQ(read_file("buffer_size"), "131072\n");
	EXPECT_EQ(read_file("buffer_watershed"), "32768\n");
	EXPECT_EQ(read_file("cpu_buffer_size"), "8192\n");
	EXPECT_EQ(read_file("stats/cpu0/sample_received"), "0\n");
	EXPECT_EQ(read_file("stats/event_lost_overflow"), "0\n");
	EXPECT_NE(open_file("source_file", O_RDONLY), nullptr);
	struct file *f = open_file("dump", O_WRONLY);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->f_path.dentry->d_inode->i_mode, S_IFREG | 0666);
	fput(f);
	f = open_file("stats/sample_lost_no_mm", O_RDONLY);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->f_path.dentry->d_inode->i_mode, S_IFREG | 0444);
	EXPECT_EQ(f->f_path.dentry->d_sb->s_magic, 0x6f70726fu);
	fput(f);
	// Either refusal will do: write_file gives -ENOENT when the open fails, otherwise the write's
	// own error.
	EXPECT_LT(write_file("stats/sample_lost_no_mm", "1"), 0);
}

TEST_F(Profiler, a_new_mount_starts_from_the_defaults)
{
	ASSERT_EQ(write_file("buffer_size", "4096"), 4);
	EXPECT_EQ(read_file("buffer_size"), "4096\n");
	// read_file keeps using the fixture's first mount, so the default it shows next proves that
	// the setting is shared and was reset by the second mount.
	struct vfsmount *again = vfs_kern_mount(get_fs_type("oprofilefs"), 0, "oprofilefs", nullptr);
	ASSERT_FALSE(IS_ERR(again));
	EXPECT_EQ(read_file("buffer_size"), "131072\n");
	mntput(again);
}

// One write and its outcome. value is what the setting holds afterwards, with 777 meaning
// untouched, and a null text stands for fifty '1' characters.
struct number_case {
	const char *text;
	size_t len;
	loff_t pos;
	ssize_t result;
	unsigned long value;
};

TEST_F(Profiler, number_writes_take_position_0_short_texts_and_any_base)
{
	static const std::string long49(49, '1');
	static const number_case cases[] = {
		{"4096", 4, 0, 4, 4096},
		{"0x1000\n", 7, 0, 7, 0x1000},
		{"0100", 4, 0, 4, 64},
		{"12junk", 6, 0, 6, 12},   // the digits before anything else
		{"", 0, 0, 0, 777},       // empty: unchanged
		{"5", 1, 1, -EINVAL, 777}, // not at the start
		{nullptr, 50, 0, -EINVAL, 777},
	};
	for (const auto &c : cases) {
		// Seeding 777 before each case makes a refused or empty write distinguishable from one
		// that stored something.
		profiler_cpu_buffer_size = 777;
		std::string text = c.text ? c.text : std::string(50, '1');
		EXPECT_EQ(write_file("cpu_buffer_size", text.c_str(), c.pos, c.len), c.result) << text;
		EXPECT_EQ(profiler_cpu_buffer_size, c.value) << text;
	}
	// 49 bytes still fit.
	EXPECT_EQ(write_file("cpu_buffer_size", long49.c_str()), 49);

	// A fault in the writer's memory.
	struct file *f = open_file("cpu_buffer_size", O_WRONLY);
	ASSERT_NE(f, nullptr);
	loff_t pos = 0;
	// The text goes in before the page is made to fault, so the fault is met by the write alone.
	memcpy(u, "12", 2);
	host_user_set_fault((unsigned long)u, HOST_USER_PAGE, 1);
	EXPECT_EQ(vfs_write(f, u, 2, &pos), -EFAULT);
	host_user_set_fault((unsigned long)u, HOST_USER_PAGE, 0);
	fput(f);
}

TEST_F(Profiler, number_reads_serve_from_the_position)
{
	struct file *f = open_file("buffer_size", O_RDONLY);
	ASSERT_NE(f, nullptr);
	// The text is "131072\n", 7 bytes. From 3 there are 4 left, which moves the position to 7,
	// where the next read gets 0.
	loff_t pos = 3;
	EXPECT_EQ(vfs_read(f, u, 64, &pos), 4);
	EXPECT_EQ(std::string(u, 4), "072\n");
	EXPECT_EQ(vfs_read(f, u, 64, &pos), 0);
	fput(f);
}

// A buffer of 16 words with a watershed of 4. Both are written before the open because the open
// buffer keeps the size it started with. A whole read is 16 words of 4 bytes, 64 in all.
class EventBuffer : public Profiler {
protected:
	void SetUp() override
	{
		Profiler::SetUp();
		ASSERT_EQ(write_file("buffer_size", "16"), 2);
		ASSERT_EQ(write_file("buffer_watershed", "4"), 1);
		ASSERT_EQ(open_buffer(), 0);
	}
	ssize_t read_buffer(size_t count, loff_t pos = 0) { return vfs_read(buffer, u, count, &pos); }
};

TEST_F(EventBuffer, the_reader_is_woken_at_the_watershed_and_overflow_is_counted)
{
	mutex_lock(&buffer_mutex);
	// Eleven words leave 5 free, still above the watershed of 4; the twelfth reaches it and sets
	// buffer_ready.
	for (unsigned long i = 0; i < 11; i++)
		event_buffer_add(i);
	EXPECT_EQ(atomic_read(&buffer_ready), 0);
	event_buffer_add(11); // 12 words: 4 left
	EXPECT_EQ(atomic_read(&buffer_ready), 1);
	// Eight more words are offered with 4 places left: 12 to 15 go in, 16 to 19 are counted as
	// lost.
	for (unsigned long i = 12; i < 20; i++)
		event_buffer_add(i);
	mutex_unlock(&buffer_mutex);
	EXPECT_EQ(atomic_read(&profiler_stats.event_lost_overflow), 4);
	ASSERT_EQ(read_buffer(64), 64);
	auto *w = (u32 *)u;
	for (u32 i = 0; i < 16; i++)
		EXPECT_EQ(w[i], i);
	EXPECT_EQ(buffer_pos, 0u);
	EXPECT_EQ(atomic_read(&buffer_ready), 0);
}

TEST_F(EventBuffer, reads_are_whole_buffers_at_position_0)
{
	EXPECT_EQ(read_buffer(60), -EINVAL);
	EXPECT_EQ(read_buffer(68), -EINVAL);
	EXPECT_EQ(read_buffer(64, 4), -EINVAL);
	// A smaller size written while open does not shrink the reader's room.
	ASSERT_EQ(write_file("buffer_size", "8"), 1);
	// 32 bytes would match the new size of 8 words, but the open buffer still has 16.
	EXPECT_EQ(read_buffer(32), -EINVAL);

	// "dump" hands over a partial buffer.
	mutex_lock(&buffer_mutex);
	event_buffer_add(0xabc);
	event_buffer_add(0xdef);
	mutex_unlock(&buffer_mutex);
	EXPECT_EQ(write_file("dump", "x"), 1);
	ASSERT_EQ(read_buffer(64), 8);
	EXPECT_EQ(((u32 *)u)[0], 0xabcu);
	EXPECT_EQ(((u32 *)u)[1], 0xdefu);

	// Not ready and a signal pending: the wait gives up.
	fake_time_signal_pending = 1;
	// The read before took the words and cleared buffer_ready, so this one has to wait. The
	// pending flag is global and is cleared again for later tests.
	EXPECT_EQ(read_buffer(64), -EINTR);
	fake_time_signal_pending = 0;
}

TEST_F(EventBuffer, a_fault_in_the_reader_leaves_the_words_for_the_next_read)
{
	mutex_lock(&buffer_mutex);
	event_buffer_add(7);
	mutex_unlock(&buffer_mutex);
	// One word is far from the watershed, so without this wake the read would wait instead of
	// reaching the faulting copy.
	event_buffer_wake();
	host_user_set_fault((unsigned long)u, HOST_USER_PAGE, 1);
	EXPECT_EQ(read_buffer(64), -EFAULT);
	host_user_set_fault((unsigned long)u, HOST_USER_PAGE, 0);
	EXPECT_EQ(buffer_pos, 1u);
}

// Tasks handed over at free time outlive two synchronisation passes.
TEST_F(Profiler, a_dead_task_is_freed_after_two_passes)
{
	ASSERT_EQ(open_buffer(), 0);
	if (!task_struct_cachep)
		task_struct_cachep = kmem_cache_create("task_struct", sizeof(struct task_struct), 16, 0, nullptr);
	auto *t = (struct task_struct *)kmem_cache_alloc(task_struct_cachep, GFP_KERNEL);
	ASSERT_NE(t, nullptr);
	memset((void *)t, 0, sizeof(*t));
	t->kernel_stack = (void *)__get_free_pages(GFP_KERNEL, THREAD_SIZE_ORDER);
	EXPECT_EQ(profile_claim_dead_task(t), 1);
	// The first pass must leave the task alone and the second frees it. The address sanitizer's
	// poisoning tells which, without reading freed memory.
	buffer_sync_cpu(0);
	EXPECT_FALSE(__asan_address_is_poisoned(t));
	buffer_sync_cpu(0);
	EXPECT_TRUE(__asan_address_is_poisoned(t));

	// Closing the buffer frees the ones still waiting.
	t = (struct task_struct *)kmem_cache_alloc(task_struct_cachep, GFP_KERNEL);
	memset((void *)t, 0, sizeof(*t));
	t->kernel_stack = (void *)__get_free_pages(GFP_KERNEL, THREAD_SIZE_ORDER);
	// A result of 1 means the profiler has taken the task over, so the test must not free it. No
	// pass is run before the close, which has to free it.
	EXPECT_EQ(profile_claim_dead_task(t), 1);
	close_buffer();
	EXPECT_TRUE(__asan_address_is_poisoned(t));
	// Nobody takes tasks once the profiler is shut down.
	EXPECT_EQ(profile_claim_dead_task(nullptr), 0);
}

TEST_F(Profiler, the_sync_work_runs_every_100_ticks_while_set_up)
{
	ASSERT_EQ(open_buffer(), 0);
	EXPECT_EQ(fake_workqueue_last_delay, 100u);
	profiler_add_pc(0xc0000100, 1, 0);
	EXPECT_EQ(fake_workqueue_run_pending(), 1u);
	// 3 words for the processor switch, 2 for kernel mode, 7 for the task switch and 2 for the
	// sample make 14.
	EXPECT_EQ(buffer_pos, 14u); // processor switch, kernel entered, task switch, sample
	std::vector<unsigned long> w = words();
	EXPECT_EQ(w[0], E);
	EXPECT_EQ(w[1], (unsigned long)CPU_SWITCH_CODE);
	EXPECT_EQ(fake_workqueue_pending(), 1u); // armed again
	close_buffer();
	EXPECT_EQ(fake_workqueue_pending(), 0u);
}

TEST_F(EventBuffer, a_circular_range_goes_in_whole_and_a_bad_one_not_at_all)
{
	unsigned long ring[5] = {10, 11, 12, 13, 14};
	// Start 3 and stop 1 in an array of 5 wrap round: indexes 3, 4 and 0 are taken, and the stop
	// itself is left out.
	event_buffer_put_range(ring, 3, 1, 5);
	event_buffer_put_range(ring, 0, 5, 5); // stop outside the array
	EXPECT_EQ(words(), (std::vector<unsigned long>{13, 14, 10}));
}
