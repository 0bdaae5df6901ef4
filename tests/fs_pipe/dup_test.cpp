// dup, dup2 and dup3 over pipe descriptors: the numbers they pick, the
// close-on-exec bit, replacing an open descriptor and their errors.
#include <gtest/gtest.h>
#include "kernel_time_names.h"
#include "kheaders_prep.h"
#include <orvane/pipe.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/fdtable.h>
#include <orvane/fcntl.h>
#include <orvane/sched.h>
#include <orvane/errno.h>
#include "pipe_boot.h"

static struct file *slot(int fd) { return current->files->table->slots[fd]; }
static bool cloexec(int fd) { return fd_bit_test(current->files->table->cloexec_bits, fd); }

TEST(dup, copies_share_the_file_and_replace_what_was_there)
{
	pipe_vfs_boot();
	int fds[2];
	ASSERT_EQ(pipe_create_pair(fds, O_CLOEXEC), 0);
	struct file *r = slot(fds[0]), *w = slot(fds[1]);
	int before = atomic_read(&r->f_count);

	long d = sys_dup(fds[0]);
	ASSERT_GE(d, 0);
	EXPECT_EQ(slot(d), r);
	EXPECT_FALSE(cloexec(d));
	EXPECT_EQ(atomic_read(&r->f_count), before + 1);

	// dup3 onto an open number closes the file that was there.
	EXPECT_EQ(sys_dup3(fds[1], d, O_CLOEXEC), d);
	EXPECT_EQ(slot(d), w);
	EXPECT_TRUE(cloexec(d));
	EXPECT_EQ(atomic_read(&r->f_count), before);

	EXPECT_EQ(sys_dup2(fds[0], d), d);
	EXPECT_EQ(slot(d), r);
	EXPECT_FALSE(cloexec(d));
	EXPECT_EQ(sys_dup2(d, d), d);   // an open number: unchanged
	EXPECT_EQ(slot(d), r);

	close_fd(d);
	close_fd(fds[0]);
	close_fd(fds[1]);
}

TEST(dup, errors)
{
	pipe_vfs_boot();
	int fds[2];
	ASSERT_EQ(pipe_create_pair(fds, 0), 0);
	const int unused = 900;
	struct {
		long got, want;
	} cases[] = {
		{sys_dup(unused), -EBADF},
		{sys_dup2(unused, unused), -EBADF},
		{sys_dup2(unused, 5), -EBADF},
		{sys_dup3(fds[0], fds[0], 0), -EINVAL},
		{sys_dup3(fds[0], 7, 0x1), -EINVAL},
		{sys_dup3(fds[0], 4096, 0), -EBADF},   // past the descriptor limit
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.got, c.want);
	// A number reserved by an open still running is busy.
	int reserved = alloc_fd(10, 0);
	ASSERT_GE(reserved, 10);
	EXPECT_EQ(sys_dup3(fds[0], reserved, 0), -EBUSY);
	put_unused_fd(reserved);
	close_fd(fds[0]);
	close_fd(fds[1]);
}
