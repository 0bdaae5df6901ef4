// fcntl over ramfs files: duplication and the descriptor flag, the file
// flags F_SETFL may change and its refusals, the lock commands' routing.
#include "fixture.h"
#include <string>
#include "kheaders_prep.h"
#include <orvane/filelock.h>
#include <orvane/ioctl.h>
#include <orvane/uaccess.h>
#include <asm/host-user.h>

namespace {

using Fcntl = FcntlTree;

bool cloexec(int fd) { return fd_bit_test(current->files->table->cloexec_bits, (u32)fd); }

TEST_F(Fcntl, duplicates_and_the_close_on_exec_flag)
{
	mkfile("f");
	int fd = open_fd("f", O_RDONLY | O_CLOEXEC);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(sys_fcntl(fd, F_GETFD, 0), FD_CLOEXEC);

	// A copy made by dup or F_DUPFD starts with the flag clear.
	long d = sys_dup(fd);
	ASSERT_GE(d, 0);
	EXPECT_EQ(sys_fcntl(d, F_GETFD, 0), 0);
	long d10 = sys_fcntl(fd, F_DUPFD, 10);
	EXPECT_EQ(d10, 10);
	EXPECT_EQ(file_of(10), file_of(fd));
	EXPECT_EQ(sys_fcntl(d10, F_GETFD, 0), 0);
	long d11 = sys_fcntl(fd, F_DUPFD_CLOEXEC, 10); // 10 is taken
	EXPECT_EQ(d11, 11);
	EXPECT_EQ(sys_fcntl(d11, F_GETFD, 0), FD_CLOEXEC);

	EXPECT_EQ(sys_fcntl(d, F_SETFD, 3), 0); // only bit 0 counts
	EXPECT_TRUE(cloexec(d));
	EXPECT_EQ(sys_fcntl(d, F_SETFD, 2), 0);
	EXPECT_FALSE(cloexec(d));

	const u32 limit = current->group_signals->rlimits[RLIMIT_NOFILE].rlim_cur;
	struct {
		long got, want;
	} cases[] = {
		{sys_fcntl(fd, F_DUPFD, limit), -EINVAL}, // not -EMFILE
		{sys_fcntl(fd, F_DUPFD, limit - 1), (long)limit - 1},
		{sys_fcntl(900, F_GETFD, 0), -EBADF},
		{sys_fcntl(fd, 17, 0), -EINVAL},
		{sys_fcntl(fd, F_GETLK64, 0), -EINVAL}, // only fcntl64 knows it
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.got, c.want);
	for (long n : {(long)fd, d, d10, d11, (long)limit - 1})
		EXPECT_EQ(sys_close((unsigned int)n), 0);
}

int flushes;
int count_flush(struct file *, void *)
{
	return ++flushes, 0;
}

TEST_F(Fcntl, dup2_onto_an_open_descriptor_flushes_the_file_there)
{
	mkfile("a");
	mkfile("b");
	int a = open_fd("a", O_RDONLY), b = open_fd("b", O_RDONLY | O_CLOEXEC);
	static struct file_operations ops;
	ops = *file_of(b)->f_op;
	ops.flush = count_flush;
	struct file *fb = file_of(b);
	fb->f_op = &ops;
	get_file(fb); // watch it after the close
	flushes = 0;
	EXPECT_EQ(sys_dup2(a, b), b);
	EXPECT_EQ(flushes, 1);
	EXPECT_EQ(file_of(b), file_of(a));
	EXPECT_FALSE(cloexec(b));
	EXPECT_EQ(atomic_read(&fb->f_count), 1);
	fput(fb);
	EXPECT_EQ(sys_close(a), 0);
	EXPECT_EQ(sys_close(b), 0);
}

// The settable flags and the checks in front of them.
struct flag_ops {
	static int fasync_calls, fasync_result;
	static struct fasync_struct *list;
	static int check_result;
	static int fasync(int fd, struct file *f, int on)
	{
		fasync_calls++;
		return fasync_result ? fasync_result : fasync_helper(fd, f, on, &list);
	}
	static int check_flags(int) { return check_result; }
};
int flag_ops::fasync_calls, flag_ops::fasync_result, flag_ops::check_result;
struct fasync_struct *flag_ops::list;

TEST_F(Fcntl, setfl_changes_only_the_settable_flags)
{
	mkfile("f");
	int fd = open_fd("f", O_RDONLY);
	ASSERT_GE(fd, 0);
	struct file *f = file_of(fd);
	EXPECT_EQ(sys_fcntl(fd, F_SETFL, O_RDWR | O_TRUNC | O_NONBLOCK | O_APPEND | O_CREAT), 0);
	EXPECT_EQ(sys_fcntl(fd, F_GETFL, 0), (long)(O_RDONLY | O_NONBLOCK | O_APPEND | (f->f_flags & O_LARGEFILE)));
	// No fasync operation: the flag is taken, no list joined.
	EXPECT_EQ(sys_fcntl(fd, F_SETFL, O_ASYNC), 0);
	EXPECT_EQ(f->f_flags & (O_ASYNC | O_NONBLOCK | O_APPEND), (u32)O_ASYNC);
	EXPECT_EQ(sys_fcntl(fd, F_SETFL, 0), 0);

	// O_DIRECT needs a direct-I/O operation; ramfs has none.
	EXPECT_EQ(sys_fcntl(fd, F_SETFL, O_DIRECT), -EINVAL);

	// An append-only inode keeps its files' O_APPEND as it is.
	struct inode *inode = f->f_path.dentry->d_inode;
	inode->i_flags |= INODE_APPEND_ONLY;
	EXPECT_EQ(sys_fcntl(fd, F_SETFL, O_APPEND), -EPERM);
	EXPECT_EQ(sys_fcntl(fd, F_SETFL, O_NONBLOCK), 0);
	inode->i_flags &= ~INODE_APPEND_ONLY;

	// O_NOATIME: the owner, or CAP_FOWNER.
	{
		TestCred other(1000, 1000);
		EXPECT_EQ(sys_fcntl(fd, F_SETFL, O_NOATIME), -EPERM);
	}
	{
		TestCred other(1000, 1000, {3});
		EXPECT_EQ(sys_fcntl(fd, F_SETFL, O_NOATIME), 0);
		EXPECT_TRUE(f->f_flags & O_NOATIME);
		EXPECT_EQ(sys_fcntl(fd, F_SETFL, O_NOATIME | O_NONBLOCK), 0); // already set
	}
	EXPECT_EQ(sys_close(fd), 0);
}

TEST_F(Fcntl, setfl_async_runs_the_fasync_operation)
{
	mkfile("f");
	int fd = open_fd("f", O_RDWR);
	ASSERT_GE(fd, 0);
	struct file *f = file_of(fd);
	static struct file_operations ops;
	ops = *f->f_op;
	ops.fasync = flag_ops::fasync;
	ops.check_flags = flag_ops::check_flags;
	f->f_op = &ops;
	flag_ops::fasync_calls = 0;
	flag_ops::list = nullptr;

	flag_ops::check_result = -EINVAL;
	EXPECT_EQ(sys_fcntl(fd, F_SETFL, O_ASYNC), -EINVAL);
	EXPECT_EQ(flag_ops::fasync_calls, 0);
	flag_ops::check_result = 0;

	flag_ops::fasync_result = -ENOMEM;
	EXPECT_EQ(sys_fcntl(fd, F_SETFL, O_ASYNC | O_NONBLOCK), -ENOMEM);
	EXPECT_EQ(f->f_flags & (O_ASYNC | O_NONBLOCK), 0u); // nothing changed
	flag_ops::fasync_result = 0;

	EXPECT_EQ(sys_fcntl(fd, F_SETFL, O_ASYNC), 0);
	EXPECT_TRUE(f->f_flags & O_ASYNC);
	ASSERT_NE(flag_ops::list, nullptr);
	EXPECT_EQ(flag_ops::list->notified_file, f);
	EXPECT_EQ(flag_ops::list->fd, fd);
	EXPECT_EQ(flag_ops::list->magic, 0x4601);
	// Unchanged O_ASYNC: the operation is not called again.
	EXPECT_EQ(sys_fcntl(fd, F_SETFL, O_ASYNC | O_NONBLOCK), 0);
	EXPECT_EQ(flag_ops::fasync_calls, 2);

	// The final release takes the file off the list.
	EXPECT_EQ(sys_close(fd), 0);
	EXPECT_EQ(flag_ops::list, nullptr);
}

TEST_F(Fcntl, fasync_helper_adds_once_and_removes)
{
	mkfile("f");
	int fd = open_fd("f", O_RDONLY);
	int fd2 = open_fd("f", O_RDONLY);
	struct file *f = file_of(fd), *g = file_of(fd2);
	struct fasync_struct *list = nullptr;
	EXPECT_EQ(fasync_helper(fd, f, 1, &list), 1);
	EXPECT_EQ(fasync_helper(fd2, g, 1, &list), 1);
	EXPECT_EQ(fasync_helper(7, f, 1, &list), 0); // already there: new number
	ASSERT_NE(list, nullptr);
	EXPECT_EQ(list->notified_file, g);
	ASSERT_NE(list->next, nullptr);
	EXPECT_EQ(list->next->fd, 7);
	EXPECT_EQ(list->next->next, nullptr);
	EXPECT_TRUE(f->f_flags & O_ASYNC);
	EXPECT_EQ(fasync_helper(fd, f, 0, &list), 1);
	EXPECT_EQ(fasync_helper(fd, f, 0, &list), 0);
	EXPECT_FALSE(f->f_flags & O_ASYNC);
	EXPECT_EQ(list->notified_file, g);
	EXPECT_EQ(fasync_helper(fd2, g, 0, &list), 1);
	EXPECT_EQ(list, nullptr);
	EXPECT_EQ(sys_close(fd), 0);
	EXPECT_EQ(sys_close(fd2), 0);
}

TEST_F(Fcntl, lock_and_lease_commands_reach_the_lock_calls)
{
	mkfile("f");
	int fd = open_fd("f", O_RDONLY);
	auto *u = (char *)host_user_map(HOST_USER_PAGE);
	auto *l = (struct flock *)u;
	*l = {F_WRLCK, 0, 0, 10, 0};
	EXPECT_EQ(sys_fcntl(fd, F_GETLK, (unsigned long)u), 0);
	EXPECT_EQ(l->l_type, F_UNLCK); // nothing holds a lock
	auto *l64 = (struct flock64 *)u;
	*l64 = {};
	l64->l_type = F_RDLCK;
	EXPECT_EQ(sys_fcntl64(fd, F_GETLK64, (unsigned long)u), 0);
	EXPECT_EQ(l64->l_type, F_UNLCK);
	l64->l_type = F_WRLCK;
	EXPECT_EQ(sys_fcntl64(fd, F_SETLK64, (unsigned long)u), -EBADF); // not open for writing
	// The plain call with the 32-bit record, an unreadable record.
	EXPECT_EQ(sys_fcntl(fd, F_SETLK, 0x1000), -EFAULT);
	EXPECT_EQ(sys_fcntl(fd, F_GETLEASE, 0), F_UNLCK);
	EXPECT_EQ(sys_fcntl(fd, F_SETLEASE, 3), -EINVAL);
	EXPECT_EQ(sys_close(fd), 0);
}

} // namespace
