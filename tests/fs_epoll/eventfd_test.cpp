// Event counters: counter and semaphore reads, the largest value a write
// may reach, poll masks, kernel signals, and waits in both directions.
#include "epoll_fixture.h"
#include <orvane/eventfd.h>
#include <orvane/fcntl.h>
#include <orvane/err.h>

// Exercises event counters through their system calls, through the file's own operations and
// through the in-kernel eventfd_signal. The calls act on one 64-bit count: writes and signals add
// to it, reads take it away, and poll and epoll report whether either can go ahead. Many steps
// therefore depend on the count left by the step before. Blocking cases use a second task, which
// must be seen sleeping before the count is changed. A context from eventfd_ctx_fdget holds a
// reference that has to be put at the end.
TEST_F(EventFiles, EventfdCreationFlags)
{
	EXPECT_EQ(sys_eventfd2(0, 2), -EINVAL);
	EXPECT_EQ(sys_eventfd2(0, O_APPEND), -EINVAL);
	// Allocating and at once returning a descriptor reveals the lowest free number. If the refused
	// call kept one reserved, the second allocation would come out different.
	int before = (int)alloc_fd(0, 0);
	put_unused_fd((u32)before);
	EXPECT_EQ(sys_eventfd2(0, 2), -EINVAL);
	EXPECT_EQ((int)alloc_fd(0, 0), before) << "the reserved descriptor was given back";
	put_unused_fd((u32)before);
	int fd = (int)sys_eventfd2(0, EFD_NONBLOCK | EFD_CLOEXEC);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(file_of(fd)->f_flags, (u32)(O_RDWR | O_NONBLOCK));
	EXPECT_TRUE(fd_bit_test(files->table->cloexec_bits, (u32)fd));
	int plain = (int)sys_eventfd(5);
	EXPECT_EQ(file_of(plain)->f_flags, (u32)O_RDWR);
}

TEST_F(EventFiles, EventfdCounterAndSemaphoreReads)
{
	int counter = (int)sys_eventfd2(3, EFD_NONBLOCK);
	int sem = (int)sys_eventfd2(3, EFD_NONBLOCK | EFD_SEMAPHORE);
	u64 v = 0;
	// The initial 3 and this 4 add up to the 7 that a single read takes, leaving 0 and thus
	// -EAGAIN.
	ASSERT_EQ(write_u64(counter, 4), 8);
	EXPECT_EQ(read_u64(counter, &v), 8);
	EXPECT_EQ(v, 7u) << "the whole counter";
	EXPECT_EQ(read_u64(counter, &v), -EAGAIN);
	// In semaphore mode a read returns 1 and lowers the count by 1, so an initial 3 serves three
	// reads and the fourth finds nothing.
	for (int i = 0; i < 3; i++) {
		ASSERT_EQ(read_u64(sem, &v), 8) << i;
		EXPECT_EQ(v, 1u);
	}
	EXPECT_EQ(read_u64(sem, &v), -EAGAIN);

	struct file *f = file_of(counter);
	char *small = user<char>(8);
	EXPECT_EQ(f->f_op->read(f, io_buf::user(small), 7, &f->f_pos), -EINVAL);
	EXPECT_EQ(f->f_op->write(f, const_io_buf::user(small), 7, &f->f_pos), -EINVAL);
	EXPECT_EQ(f->f_op->read(f, io_buf::user((char *)(HOST_USER_BASE + 64 * 1024)), 8, &f->f_pos), -EAGAIN)
		<< "nothing to read is found before the buffer is touched";
	// With the count at 1 the read gets past the empty check and reaches the bad address, so now
	// the fault is what it returns.
	ASSERT_EQ(write_u64(counter, 1), 8);
	EXPECT_EQ(f->f_op->read(f, io_buf::user((char *)(HOST_USER_BASE + 64 * 1024)), 8, &f->f_pos), -EFAULT);
	EXPECT_EQ(f->f_op->write(f, const_io_buf::user((const char *)(HOST_USER_BASE + 64 * 1024)), 8, &f->f_pos), -EFAULT);
}

TEST_F(EventFiles, EventfdLimitsAndPollMasks)
{
	int fd = (int)sys_eventfd2(0, EFD_NONBLOCK);
	struct file *f = file_of(fd);
	auto *ctx = (struct eventfd_ctx *)f->private_data;
	EXPECT_EQ(f->f_op->poll(f, nullptr), POLLOUT) << "counter 0: only writable";
	EXPECT_EQ(write_u64(fd, ~0ull), -EINVAL);
	// The largest count a write can produce. Poll drops POLLOUT here, because not even 1 more
	// would fit.
	ASSERT_EQ(write_u64(fd, ~0ull - 1), 8);
	EXPECT_EQ(f->f_op->poll(f, nullptr), POLLIN);
	EXPECT_EQ(write_u64(fd, 1), -EAGAIN) << "all ones is never reached by a write";
	EXPECT_EQ(write_u64(fd, 0), 8) << "adding nothing always fits";
	EXPECT_EQ(eventfd_signal(ctx, -1), -EINVAL);
	// The return value is the amount really added: from all ones less 1, only 1 of the 5 fits. The
	// count now stands at all ones, which poll shows as POLLERR.
	EXPECT_EQ(eventfd_signal(ctx, 5), 1) << "a kernel signal stops at all ones";
	EXPECT_EQ(ctx->count, ~0ull);
	EXPECT_EQ(f->f_op->poll(f, nullptr), POLLIN | POLLERR);
	u64 v;
	ASSERT_EQ(read_u64(fd, &v), 8);
	EXPECT_EQ(v, ~0ull);
	// The read before set the count to 0, so the full 2 is added and there is room in both
	// directions.
	EXPECT_EQ(eventfd_signal(ctx, 2), 2);
	EXPECT_EQ(f->f_op->poll(f, nullptr), POLLIN | POLLOUT);
}

TEST_F(EventFiles, EventfdBlockingReadAndWriteWake)
{
	int fd = (int)sys_eventfd2(0, 0);
	u64 got = 0;
	ssize_t r = 0, w = 0;
	struct task_struct *reader = host_task_create("reader", [&] {
		adopt(get_current());
		r = read_u64(fd, &got);
	});
	adopt(reader);
	settle();
	ASSERT_FALSE(host_task_exited(reader));
	ASSERT_EQ(write_u64(fd, 2), 8);
	settle();
	ASSERT_TRUE(host_task_exited(reader));
	EXPECT_EQ(r, 8);
	EXPECT_EQ(got, 2u);

	// The reader took the 2, so the count is 0 and this write goes through without sleeping. It
	// leaves no room for the writer's 1.
	ASSERT_EQ(write_u64(fd, ~0ull - 1), 8);
	struct task_struct *writer = host_task_create("writer", [&] {
		adopt(get_current());
		w = write_u64(fd, 1);
	});
	adopt(writer);
	settle();
	ASSERT_FALSE(host_task_exited(writer)) << "the sum would reach all ones";
	u64 v;
	// Empties the count, which wakes the writer; its 1 then fits and becomes the new count.
	ASSERT_EQ(read_u64(fd, &v), 8);
	settle();
	ASSERT_TRUE(host_task_exited(writer));
	EXPECT_EQ(w, 8);

	// A waiting read ends with a signal, to be restarted.
	ASSERT_EQ(read_u64(fd, &v), 8);
	struct task_struct *t = host_task_create("interrupted", [&] {
		adopt(get_current());
		r = read_u64(fd, &got);
	});
	adopt(t);
	settle();
	host_signal_pending(t);
	wake_up_process(t);
	settle();
	ASSERT_TRUE(host_task_exited(t));
	EXPECT_EQ(r, -ERESTARTSYS);
}

TEST_F(EventFiles, EventfdKernelReferencesAndEpoll)
{
	int fd = (int)sys_eventfd2(0, EFD_NONBLOCK);
	int other = (int)sys_epoll_create1(0);
	// An open file of another kind gives -EINVAL, while a number with no file gives -EBADF.
	EXPECT_EQ(PTR_ERR(eventfd_fget(other)), -EINVAL);
	EXPECT_EQ(PTR_ERR(eventfd_ctx_fdget(1000)), -EBADF);
	EXPECT_EQ(PTR_ERR(eventfd_ctx_fileget(file_of(other))), -EINVAL);
	struct eventfd_ctx *ctx = eventfd_ctx_fdget(fd);
	ASSERT_FALSE(IS_ERR(ctx));
	ASSERT_EQ(epoll_ctl(other, EPOLL_CTL_ADD, fd, POLLIN, 77), 0);
	auto *out = user<struct epoll_event>(1);
	EXPECT_EQ(epoll_wait(other, out, 1), 0);
	EXPECT_EQ(eventfd_signal(ctx, 1), 1);
	ASSERT_EQ(epoll_wait(other, out, 1), 1) << "a kernel signal wakes the watch";
	EXPECT_EQ(out[0].events, POLLIN);
	close_fd(fd);
	EXPECT_EQ(eventfd_signal(ctx, 1), 1) << "the kernel user's reference keeps the counter";
	// Two signals of 1 were sent and nothing read the count; waiting with epoll does not lower it.
	EXPECT_EQ(ctx->count, 2u);
	eventfd_ctx_put(ctx);
}
