/*
 * Builds the task that the descriptor and open-file tests run as, and the operations that log what
 * happens to their files. SetUp() makes that task current with its own descriptor set, limits and
 * credentials, and TearDown() undoes this in reverse. Files from new_file() and open_new() log
 * into file_calls under the number in private_data.
 */
#include "files_fixture.h"

std::vector<std::string> file_calls;

static int rec_flush(struct file *f, void *)
{
	file_calls.push_back("flush " + std::to_string((long)(uintptr_t)f->private_data));
	return 0;
}

static int rec_release(struct inode *, struct file *f)
{
	file_calls.push_back("release " + std::to_string((long)(uintptr_t)f->private_data));
	return 0;
}

static int rec_fasync(int fd, struct file *, int on)
{
	file_calls.push_back("fasync " + std::to_string(fd) + " " + std::to_string(on));
	return 0;
}

const struct file_operations recording_fops = {
	.flush = rec_flush,
	.release = rec_release,
	.fasync = rec_fasync,
};

// The caches are global and outlive each test, so only the first SetUp() creates them.
static void boot_once()
{
	static bool done;
	if (done)
		return;
	done = true;
	process_caches_init();
	open_files_init(0);
}

void FilesTest::SetUp()
{
	boot_once();
	file_calls.clear();
	fake_printk_clear();
	task = (struct task_struct *)calloc(1, sizeof(struct task_struct));
	spin_lock_init(&task->alloc_lock);
	sig = (struct signal_cache *)calloc(1, sizeof(struct signal_cache));
	sig->rlimits[RLIMIT_NOFILE] = {1024, 1024};
	task->group_signals = sig;
	cred = (struct cred *)calloc(1, sizeof(struct cred));
	atomic_set(&cred->usage, 1);
	task->cred = task->real_cred = cred;
	int err;
	task->files = files_table_copy(&init_files, &err);
	ASSERT_NE(task->files, nullptr);
	saved = fake_current;
	fake_current = task;
}

void FilesTest::TearDown()
{
	// A test that dropped the set itself leaves a null here.
	if (task->files)
		put_files_struct(task->files);
	task->files = nullptr;
	if (task->fs)
		fs_context_exit(task);
	// Files may give up their credentials only in deferred callbacks, so these must run before the
	// count is checked and the memory freed.
	settle();
	fake_current = saved;
	EXPECT_EQ(atomic_read(&cred->usage), 1) << "every file dropped its credentials";
	free(cred);
	free(sig);
	free(task);
}

struct file *FilesTest::new_file()
{
	struct file *f = get_empty_filp();
	if (f)
		f->f_op = &recording_fops;
	return f;
}

int FilesTest::open_new(struct file **out)
{
	int fd = alloc_fd(0, 0);
	if (fd < 0)
		return fd;
	struct file *f = new_file();
	f->private_data = (void *)(uintptr_t)fd;
	fd_install((u32)fd, f);
	if (out)
		*out = f;
	return fd;
}
