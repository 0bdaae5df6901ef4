// The guarded operations and removal: an entry being removed waits for
// the operations running on it, runs the release of the files still open,
// and from then on every operation on those files is refused.
#include "proc_fixture.h"
#include "host_tasks.h"
#include "kheaders_prep.h"
#include <orvane/completion.h>
#include <orvane/file.h>
#include <orvane/poll.h>

namespace {

// Shared between a test and the file operations below. A read signals entered and then sleeps
// until go is completed, so the test can hold it in the middle; the counters record the opens and
// releases.
struct blocking {
	struct completion entered, go;
	int releases = 0;
	int opens = 0;
	void *seen_data = nullptr;
	blocking()
	{
		init_completion(&entered);
		init_completion(&go);
	}
};

int blocking_open(struct inode *inode, struct file *file)
{
	// The test's object comes from the entry's data. The old private_data is noted before it is
	// replaced, as the test checks that it was null.
	auto *b = (blocking *)PROC_I(inode)->entry->data;
	b->opens++;
	b->seen_data = file->private_data;
	file->private_data = b;
	return 0;
}

// Touches neither the buffer nor the position, which is why the test can pass a null buffer.
ssize_t blocking_read(struct file *file, io_buf, size_t, loff_t *)
{
	auto *b = (blocking *)file->private_data;
	complete(&b->entered);
	wait_for_completion(&b->go);
	return 1;
}

int blocking_release(struct inode *, struct file *file)
{
	((blocking *)file->private_data)->releases++;
	return 0;
}

const struct file_operations blocking_fops = {
	.read = blocking_read,
	.open = blocking_open,
	.release = blocking_release,
};

// The scheduler must run before the fixture sets up the tree and is released only after the tree
// has been torn down.
struct ProcRemoval : ProcTest {
	void SetUp() override
	{
		host_sched_boot();
		ProcTest::SetUp();
	}
	void TearDown() override
	{
		ProcTest::TearDown();
		host_sched_release();
	}
};

TEST_F(ProcRemoval, WaitsForARunningReadAndReleasesOpenFiles)
{
	blocking b;
	ASSERT_NE(proc_create_data("blocking", 0, nullptr, &blocking_fops, &b), nullptr);
	// Opened twice so that one file is closed normally before the removal; the removal must then
	// release only the other.
	int closed_early = open_("blocking");
	int fd = open_("blocking");
	ASSERT_GE(fd, 0);
	EXPECT_EQ(b.opens, 2);
	EXPECT_EQ(b.seen_data, nullptr) << "nothing is preset for the open (seq_open relies on it)";
	close_(closed_early);
	EXPECT_EQ(b.releases, 1);
	// The extra reference keeps the file structure valid for the direct calls made below, whatever
	// happens to the descriptor.
	struct file *f = fget((unsigned)fd);
	ASSERT_NE(f, nullptr);

	ssize_t got = 0;
	bool removed = false;
	host_task_create("reader", [&] {
		loff_t pos = 0;
		got = f->f_op->read(f, io_buf::user(nullptr), 1, &pos);
	});
	// Returns once no task can go on, which here means that the reader sleeps inside the read.
	ASSERT_TRUE(host_sched_run_until_idle());
	host_task_create("remover", [&] {
		remove_proc_entry("blocking", nullptr);
		removed = true;
	});
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_TRUE(completion_done(&b.entered));
	EXPECT_FALSE(removed) << "removal waits for the read";
	// The open file must not be released while a read still uses its private data.
	EXPECT_EQ(b.releases, 1);

	// Letting the read finish also lets the waiting removal go on, so one run completes both
	// tasks.
	complete(&b.go);
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_EQ(got, 1);
	EXPECT_TRUE(removed);
	EXPECT_EQ(b.releases, 2) << "removal released the file still open";

	// The open file now sees only refusals, and its close does nothing.
	loff_t pos = 0;
	// Calls through the file's own operations still work after the removal, but no longer reach
	// the test's functions. The refusal depends on the operation: poll, for instance, answers with
	// its default mask and no error.
	EXPECT_EQ(f->f_op->read(f, io_buf::user(nullptr), 1, &pos), -EIO);
	EXPECT_EQ(f->f_op->write(f, const_io_buf::user(nullptr), 1, &pos), -EIO);
	EXPECT_EQ(f->f_op->llseek(f, 0, 0), -EINVAL);
	EXPECT_EQ(f->f_op->poll(f, nullptr), DEFAULT_POLLMASK);
	EXPECT_EQ(f->f_op->unlocked_ioctl(f, 1, 0), -ENOTTY);
	EXPECT_EQ(f->f_op->mmap(f, nullptr), -EIO);
	fput(f);
	close_(fd);
	// The close after the last reference must not run release a second time for the same file.
	EXPECT_EQ(b.releases, 2);
	struct file_stat st;
	EXPECT_EQ(stat_("blocking", &st), -ENOENT);
}

// Answers command 1 with its argument; other commands return the kernel-internal "not handled"
// code, which the guard turns into -EINVAL.
long answer_ioctl(struct file *, unsigned int cmd, unsigned long arg)
{
	return cmd == 1 ? (long)arg : -ENOIOCTLCMD;
}

// Adds 1000 to the command, so 5 gives 1005, but only if the inode passed in is the file's own.
int legacy_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long)
{
	return inode == file->f_path.dentry->d_inode ? (int)cmd + 1000 : -EBADF;
}

loff_t fixed_llseek(struct file *, loff_t, int) { return 4242; }

// An entry without any operations shows what the guard answers by itself.
const struct file_operations bare_fops = {};
const struct file_operations ioctl_fops = {.llseek = fixed_llseek, .unlocked_ioctl = answer_ioctl};
const struct file_operations legacy_ioctl_fops = {.ioctl = legacy_ioctl};

TEST_F(ProcRemoval, GuardedOperationsOfALiveEntry)
{
	ASSERT_NE(proc_create("bare", 0, nullptr, &bare_fops), nullptr);
	ASSERT_NE(proc_create("ioctl", 0, nullptr, &ioctl_fops), nullptr);
	ASSERT_NE(proc_create("legacy-ioctl", 0, nullptr, &legacy_ioctl_fops), nullptr);
	int bare = open_("bare"), io = open_("ioctl"), lio = open_("legacy-ioctl");
	struct file *f = fget((unsigned)bare);
	loff_t pos = 0;
	EXPECT_EQ(f->f_op->read(f, io_buf::user(nullptr), 1, &pos), -EIO) << "no read operation";
	EXPECT_EQ(f->f_op->write(f, const_io_buf::user(nullptr), 1, &pos), -EIO);
	EXPECT_EQ(f->f_op->poll(f, nullptr), DEFAULT_POLLMASK);
	EXPECT_EQ(f->f_op->unlocked_ioctl(f, 1, 0), -ENOTTY);
	EXPECT_EQ(f->f_op->mmap(f, nullptr), -EIO);
	EXPECT_EQ(f->f_op->llseek(f, 3, 0), 3) << "the default seek";
	fput(f);
	f = fget((unsigned)io);
	EXPECT_EQ(f->f_op->unlocked_ioctl(f, 1, 77), 77);
	EXPECT_EQ(f->f_op->unlocked_ioctl(f, 2, 0), -EINVAL) << "a command nobody handles";
	// The entry's own seek is used when it has one: the fixed answer ignores the requested
	// position.
	EXPECT_EQ(f->f_op->llseek(f, 0, 0), 4242);
	fput(f);
	f = fget((unsigned)lio);
	EXPECT_EQ(f->f_op->unlocked_ioctl(f, 5, 0), 1005) << "the legacy form gets the inode";
	fput(f);
	for (int fd : {bare, io, lio})
		close_(fd);
	for (const char *n : {"bare", "ioctl", "legacy-ioctl"})
		remove_proc_entry(n, nullptr);
	std::vector<std::string> names = list("");
	EXPECT_EQ(std::find(names.begin(), names.end(), "bare"), names.end());
}

} // namespace
