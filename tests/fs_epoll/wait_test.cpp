// Waiting in poll and select: a pipe's poller sleeps until data or space
// arrives, and the time-outs of select and poll run out on the clock.
#include "epoll_fixture.h"
#include <orvane/fcntl.h>
#include <cstring>

struct Waits : EventFiles {
	// Returns the bytes the pipe took. It writes whole pages until -EAGAIN, so fd must be
	// non-blocking; any other result that stops the loop, 0 or an error, is returned instead of
	// the total.
	ssize_t fill(int fd)
	{
		struct file *f = file_of(fd);
		char *buf = user<char>(4096);
		memset(buf, 'x', 4096);
		ssize_t total = 0, n;
		while ((n = f->f_op->write(f, const_io_buf::user(buf), 4096, &f->f_pos)) > 0)
			total += n;
		return n == -EAGAIN ? total : n;
	}
};

TEST_F(Waits, PipePollerSleepsUntilDataThenUntilSpace)
{
	int fds[2];
	ASSERT_EQ(pipe(fds, O_NONBLOCK), 0);
	auto *rec = user<struct pollfd>(1);
	*rec = {fds[0], (s16)POLLIN, 0};
	// 99 is no possible answer for one record, so a later 1 must come from the poll call.
	int result = 99;
	struct task_struct *t = host_task_create("reader", [&] {
		adopt(get_current());
		result = poll_syscall_core(rec, 1, nullptr);
	});
	adopt(t);
	settle();
	ASSERT_FALSE(host_task_exited(t)) << "an empty pipe is not readable";
	ASSERT_EQ(write_u64(fds[1], 1), 8);
	settle();
	ASSERT_TRUE(host_task_exited(t)) << "the write woke the poller";
	EXPECT_EQ(result, 1);
	EXPECT_EQ((u16)rec->revents, POLLIN);

	// The 8 bytes from write_u64 are still unread and hold one buffer, which leaves room for 15
	// whole pages.
	ASSERT_EQ(fill(fds[1]), 15 * 4096) << "the small write keeps the first buffer";
	*rec = {fds[1], (s16)POLLOUT, 0};
	result = 99;
	t = host_task_create("writer", [&] {
		adopt(get_current());
		result = poll_syscall_core(rec, 1, nullptr);
	});
	adopt(t);
	settle();
	ASSERT_FALSE(host_task_exited(t)) << "a full pipe is not writable";
	struct file *r = file_of(fds[0]);
	char *buf = user<char>(4096);
	// The read takes the 8 bytes and then 4088 from the next page. That empties the first buffer,
	// and one empty buffer is enough for POLLOUT.
	ASSERT_EQ(r->f_op->read(r, io_buf::user(buf), 4096, &r->f_pos), 4096);
	settle();
	ASSERT_TRUE(host_task_exited(t)) << "the read woke the poller";
	EXPECT_EQ(result, 1);
	EXPECT_EQ((u16)rec->revents, POLLOUT);

	// The last writer going away is news for a reader too.
	while (r->f_op->read(r, io_buf::user(buf), 4096, &r->f_pos) > 0) {
	}
	*rec = {fds[0], (s16)POLLIN, 0};
	t = host_task_create("hangup", [&] {
		adopt(get_current());
		result = poll_syscall_core(rec, 1, nullptr);
	});
	adopt(t);
	settle();
	ASSERT_FALSE(host_task_exited(t));
	// The pipe was drained first, so no POLLIN joins the POLLHUP, which poll reports although only
	// POLLIN was asked for.
	close_fd(fds[1]);
	settle();
	ASSERT_TRUE(host_task_exited(t));
	EXPECT_EQ((u16)rec->revents, POLLHUP);
}

TEST_F(Waits, PipeEpollWaiterWakesWhenSpaceArrives)
{
	int fds[2];
	ASSERT_EQ(pipe(fds, O_NONBLOCK), 0);
	ASSERT_GT(fill(fds[1]), 0);
	int ep = (int)sys_epoll_create1(0);
	// The pipe is already full here, so the new entry is not ready and the waiter has to sleep.
	// The 6 comes back as the event's data.
	ASSERT_EQ(epoll_ctl(ep, EPOLL_CTL_ADD, fds[1], POLLOUT, 6), 0);
	auto *out = user<struct epoll_event>(1);
	int result = 99;
	struct task_struct *t = host_task_create("writer", [&] {
		adopt(get_current());
		// With a time-out of -1 only the read below can end the wait.
		result = epoll_wait(ep, out, 1, -1);
	});
	adopt(t);
	settle();
	ASSERT_FALSE(host_task_exited(t));
	struct file *r = file_of(fds[0]);
	char *buf = user<char>(4096);
	ASSERT_EQ(r->f_op->read(r, io_buf::user(buf), 4096, &r->f_pos), 4096);
	settle();
	ASSERT_TRUE(host_task_exited(t));
	EXPECT_EQ(result, 1);
	EXPECT_EQ(out[0].events, POLLOUT);
	EXPECT_EQ(out[0].data, 6u);
}

// One task runs both calls in turn. Select's 5 ms are still running at 4 and over at 6; poll's 3
// ms start there, still run at 8 and are over at 10.
TEST_F(Waits, SelectAndPollTimeOutsExpire)
{
	pollable &p = new_pollable();
	int fd = open_pollable(&p);
	u32 &set = *user<u32>(1);
	set = 1u << fd;
	auto *tv = user<struct timeval>(1);
	*tv = {0, 5000};
	// The record starts with revents 7, so the 0 at the end shows that poll wrote the field.
	auto *rec = user<struct pollfd>(1);
	*rec = {fd, (s16)POLLIN, 7};
	long sel = 99, pol = 99;
	struct timeval left{};
	struct task_struct *t = host_task_create("timed", [&] {
		adopt(get_current());
		sel = syscall_select(fd + 1, &set, nullptr, nullptr, tv);
		// Select writes the remaining time back into tv; it is copied before poll starts.
		left = *tv;
		pol = sys_poll(rec, 1, 3);
	});
	adopt(t);
	settle();
	advance_ms(4);
	settle();
	ASSERT_FALSE(host_task_exited(t)) << "5 ms are not over";
	ASSERT_EQ(sel, 99);
	advance_ms(2);
	settle();
	EXPECT_EQ(sel, 0) << "select timed out";
	EXPECT_EQ(set, 0u) << "no descriptor was ready";
	EXPECT_EQ(left.tv_sec, 0);
	EXPECT_EQ(left.tv_usec, 0) << "no time left";
	ASSERT_FALSE(host_task_exited(t));
	EXPECT_TRUE(waitqueue_active(&p.wq)) << "poll sleeps on the file";
	advance_ms(2);
	settle();
	ASSERT_FALSE(host_task_exited(t));
	advance_ms(2);
	settle();
	ASSERT_TRUE(host_task_exited(t));
	EXPECT_EQ(pol, 0);
	EXPECT_EQ(rec->revents, 0);
	EXPECT_FALSE(waitqueue_active(&p.wq)) << "every registration removed";
}
