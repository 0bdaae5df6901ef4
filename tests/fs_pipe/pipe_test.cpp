// Pipes over the real pipefs: buffering and merging, end of file and
// broken pipes, non-blocking ends, the byte count, and pipe2's descriptors.
#include <gtest/gtest.h>
#include "kernel_time_names.h"
#include <cstring>
#include <functional>
#include "kheaders_prep.h"
#include <orvane/pipe.h>
#include <orvane/uio.h>
#include <orvane/poll.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/fdtable.h>
#include <orvane/fcntl.h>
#include <orvane/pid.h>
#include <orvane/wait.h>
#include <orvane/dcache.h>
#include <orvane/fs_struct.h>
#include <orvane/nsproxy.h>
#include <orvane/cred.h>
#include <orvane/idr.h>
#include <orvane/ramfs.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/err.h>
#include <orvane/timekeeping.h>
#include <orvane/errno.h>
#include <asm/host-user.h>
#include "pipe_boot.h"
#include "fake_sched.h"
#include "fake_time_services.h"

static struct pipe *pipe_of(struct file *f) { return f->f_path.dentry->d_inode->i_pipe; }

class Pipe : public ::testing::Test {
protected:
	char *user = nullptr;   // 128 KiB of user memory
	struct file *r = nullptr, *w = nullptr;

	void SetUp() override
	{
		pipe_vfs_boot();
		user = (char *)host_user_map(128 * 1024);
		w = pipe_write_end_create(O_NONBLOCK);
		ASSERT_FALSE(IS_ERR(w));
		r = pipe_read_end_file(w, O_NONBLOCK);
		ASSERT_FALSE(IS_ERR(r));
		clear_tsk_thread_flag(current, TIF_SIGPENDING);
		current->private_pending.signal[0] = 0;
	}
	void TearDown() override
	{
		if (r)
			fput(r);
		if (w)
			fput(w);
		host_user_unmap();
		current->private_pending.signal[0] = 0;
		clear_tsk_thread_flag(current, TIF_SIGPENDING);
	}
	ssize_t put(size_t n, char fill = 'x')
	{
		memset(user, fill, n);
		return w->f_op->write(w, const_io_buf::user(user), n, &w->f_pos);
	}
	ssize_t get(size_t n, size_t at = 64 * 1024)
	{
		return r->f_op->read(r, io_buf::user(user + at), n, &r->f_pos);
	}
	int fionread()
	{
		int *slot = (int *)(user + 120 * 1024);
		EXPECT_EQ(r->f_op->unlocked_ioctl(r, FIONREAD, (unsigned long)slot), 0);
		return *slot;
	}
};

TEST_F(Pipe, whole_pages_take_a_buffer_each_until_the_ring_is_full)
{
	for (int i = 0; i < PIPE_BUFFERS; i++)
		ASSERT_EQ(put(4096), 4096);
	EXPECT_EQ(pipe_of(w)->filled, (unsigned)PIPE_BUFFERS);
	EXPECT_EQ(put(4096), -EAGAIN);
	EXPECT_EQ(put(1), -EAGAIN);
	EXPECT_EQ(fionread(), 65536);
	EXPECT_EQ(w->f_op->poll(w, nullptr) & POLLOUT, 0u);
	// A write larger than the room left stores what fits.
	ASSERT_EQ(get(4096), 4096);
	EXPECT_EQ(put(6000), 4096);
}

TEST_F(Pipe, small_writes_merge_into_one_page)
{
	for (int i = 0; i < 40; i++)
		ASSERT_EQ(put(100, (char)('a' + i % 26)), 100);
	EXPECT_EQ(pipe_of(w)->filled, 1u);
	EXPECT_EQ(pipe_of(w)->ring[pipe_of(w)->first].len, 4000u);
	ASSERT_EQ(put(100), 100);
	EXPECT_EQ(pipe_of(w)->filled, 2u);
	EXPECT_EQ(fionread(), 4100);
	// Order is kept across the merged writes.
	ASSERT_EQ(get(250), 250);
	EXPECT_EQ(user[64 * 1024], 'a');
	EXPECT_EQ(user[64 * 1024 + 100], 'b');
	EXPECT_EQ(user[64 * 1024 + 249], 'c');
}

TEST_F(Pipe, a_short_read_leaves_the_rest_in_the_buffer)
{
	ASSERT_EQ(put(100), 100);
	ASSERT_EQ(get(10), 10);
	EXPECT_EQ(pipe_of(r)->filled, 1u);
	EXPECT_EQ(pipe_of(r)->ring[pipe_of(r)->first].len, 90u);
	EXPECT_EQ(fionread(), 90);
	// A read asking for more returns what there is.
	EXPECT_EQ(get(1000), 90);
	EXPECT_EQ(pipe_of(r)->filled, 0u);
}

// Reads and writes that end in one buffer and those that cross buffers
// keep the bytes in order, whichever buffer and spare page they use.
TEST_F(Pipe, transfers_across_buffers_keep_the_order)
{
	ASSERT_EQ(put(4000, 'a'), 4000);
	ASSERT_EQ(put(200, 'b'), 200) << "no room left in the first page: a second buffer";
	EXPECT_EQ(pipe_of(w)->filled, 2u);
	ASSERT_EQ(get(4000), 4000);
	EXPECT_EQ(user[64 * 1024 + 3999], 'a');
	ASSERT_EQ(put(96, 'c'), 96);
	ASSERT_EQ(put(4096, 'd'), 4096) << "a whole page on the spare one";
	EXPECT_EQ(pipe_of(w)->filled, 2u);
	EXPECT_EQ(fionread(), 4392);
	// More than the first buffer holds, with another behind it: both.
	ASSERT_EQ(get(5000), 4392);
	const char *got = user + 64 * 1024;
	EXPECT_EQ(got[0], 'b');
	EXPECT_EQ(got[199], 'b');
	EXPECT_EQ(got[200], 'c');
	EXPECT_EQ(got[295], 'c');
	EXPECT_EQ(got[296], 'd');
	EXPECT_EQ(got[4391], 'd');
	EXPECT_EQ(pipe_of(r)->filled, 0u);
	EXPECT_EQ(get(1), -EAGAIN);
}

TEST_F(Pipe, empty_pipe_and_wrong_ends)
{
	EXPECT_EQ(get(10), -EAGAIN);
	EXPECT_EQ(get(0), 0);
	EXPECT_EQ(put(0), 0);
	EXPECT_EQ(r->f_op->write(r, const_io_buf::user(user), 1, &r->f_pos), -EBADF);
	EXPECT_EQ(w->f_op->read(w, io_buf::user(user), 1, &w->f_pos), -EBADF);
	EXPECT_EQ(r->f_op->llseek(r, 0, 0), -ESPIPE);
	EXPECT_EQ(r->f_op->unlocked_ioctl(r, 0x1234, 0), -EINVAL);
	EXPECT_EQ(r->f_op->unlocked_ioctl(r, FIONREAD, 0), -EFAULT);
	EXPECT_EQ(r->f_op->poll(r, nullptr), 0u);
	EXPECT_EQ(w->f_op->poll(w, nullptr), POLLOUT | POLLWRNORM);
}

TEST_F(Pipe, last_writer_gone_reads_end_of_file_and_polls_hang_up)
{
	ASSERT_EQ(put(5), 5);
	fput(w);
	w = nullptr;
	EXPECT_EQ(r->f_op->poll(r, nullptr), POLLIN | POLLRDNORM | POLLHUP);
	EXPECT_EQ(get(10), 5);
	EXPECT_EQ(get(10), 0);
}

TEST_F(Pipe, last_reader_gone_raises_sigpipe_and_epipe)
{
	fput(r);
	r = nullptr;
	EXPECT_NE(w->f_op->poll(w, nullptr) & POLLERR, 0u);
	EXPECT_EQ(put(5), -EPIPE);
	EXPECT_TRUE(current->private_pending.signal[0] & (1u << (SIGPIPE - 1)));
}

TEST_F(Pipe, bad_user_buffers_fail_without_losing_data)
{
	ASSERT_EQ(put(100), 100);
	host_user_set_fault((unsigned long)user + 64 * 1024, 4096, 1);
	EXPECT_EQ(get(10), -EFAULT);
	host_user_set_fault((unsigned long)user + 64 * 1024, 4096, 0);
	EXPECT_EQ(fionread(), 100);
	host_user_set_fault((unsigned long)user, 4096, 1);
	EXPECT_EQ(w->f_op->write(w, const_io_buf::user(user), 10, &w->f_pos), -EFAULT);
	EXPECT_EQ(w->f_op->write(w, const_io_buf::user(user), 5000, &w->f_pos), -EFAULT);
	host_user_set_fault((unsigned long)user, 4096, 0);
	EXPECT_EQ(fionread(), 100);
}

TEST_F(Pipe, link_name_shows_the_inode_number)
{
	char buf[64];
	struct dentry *d = w->f_path.dentry;
	char *name = d->d_op->d_dname(d, buf, sizeof(buf));
	char want[32];
	snprintf(want, sizeof(want), "pipe:[%lu]", (unsigned long)d->d_inode->i_ino);
	EXPECT_STREQ(name, want);
	EXPECT_EQ(d->d_inode->i_mode, S_IFIFO | 0600);
	EXPECT_EQ(r->f_path.dentry, d);
}

// The times stat shows: a transfer stamps the clock's time (a read the
// access time, a write the modification and change times), a failed or
// empty one stamps nothing, and times set apart from the clock (utimes)
// are stamped over at the next transfer even before the clock moves.
TEST_F(Pipe, transfers_stamp_the_clock_time_and_only_their_own)
{
	struct inode *inode = w->f_path.dentry->d_inode;
	const struct timespec old = {100, 5}, t1 = {2000, 250}, t2 = {2000, 4000250}, clock = wall_time;
	wall_time = t1;
	inode->i_atime = inode->i_mtime = inode->i_ctime = old;
	auto same = [](struct timespec a, struct timespec b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };

	EXPECT_EQ(get(1), -EAGAIN);
	EXPECT_EQ(put(0), 0);
	EXPECT_TRUE(same(inode->i_atime, old) && same(inode->i_mtime, old) && same(inode->i_ctime, old));

	ASSERT_EQ(put(3), 3);
	EXPECT_TRUE(same(inode->i_mtime, t1) && same(inode->i_ctime, t1));
	EXPECT_TRUE(same(inode->i_atime, old));
	ASSERT_EQ(get(1), 1);
	EXPECT_TRUE(same(inode->i_atime, t1));

	// Set apart within the same tick: the next transfer stamps again.
	inode->i_atime = old;
	inode->i_ctime = old;
	ASSERT_EQ(get(1), 1);
	ASSERT_EQ(put(1), 1);
	EXPECT_TRUE(same(inode->i_atime, t1) && same(inode->i_mtime, t1) && same(inode->i_ctime, t1));

	// The clock moved: each direction takes the new time, the other's stay.
	wall_time = t2;
	ASSERT_EQ(get(1), 1);
	EXPECT_TRUE(same(inode->i_atime, t2) && same(inode->i_mtime, t1));
	ASSERT_EQ(put(1), 1);
	EXPECT_TRUE(same(inode->i_mtime, t2) && same(inode->i_ctime, t2));

	// At a coarser granularity the stamp is the truncated time.
	inode->i_sb->s_time_gran = NSEC_PER_SEC;
	ASSERT_EQ(get(1), 1);
	EXPECT_TRUE(same(inode->i_atime, (struct timespec){2000, 0}));
	inode->i_sb->s_time_gran = 1;
	wall_time = clock;
}

class Pipe2 : public ::testing::Test {
protected:
	void SetUp() override { pipe_vfs_boot(); }
	void TearDown() override { host_user_unmap(); }
};

TEST_F(Pipe2, gives_a_read_and_a_write_descriptor)
{
	int *ufds = (int *)host_user_map(4096);
	ASSERT_EQ(sys_pipe2(ufds, O_CLOEXEC | O_NONBLOCK), 0);
	int rfd = ufds[0], wfd = ufds[1];
	ASSERT_NE(rfd, wfd);
	struct file *rf = fget(rfd), *wf = fget(wfd);
	ASSERT_NE(rf, nullptr);
	ASSERT_NE(wf, nullptr);
	EXPECT_EQ(rf->f_flags, (u32)(O_RDONLY | O_NONBLOCK));
	EXPECT_EQ(wf->f_flags, (u32)(O_WRONLY | O_NONBLOCK));
	EXPECT_EQ(rf->f_mode, FM_READ);
	EXPECT_EQ(wf->f_mode, FM_WRITE);
	struct fd_table *t = current->files->table;
	EXPECT_TRUE(fd_bit_test(t->cloexec_bits, rfd));
	EXPECT_TRUE(fd_bit_test(t->cloexec_bits, wfd));
	char *buf = (char *)ufds + 64;
	memcpy(buf, "hello", 5);
	EXPECT_EQ(wf->f_op->write(wf, const_io_buf::user(buf), 5, &wf->f_pos), 5);
	EXPECT_EQ(rf->f_op->read(rf, io_buf::user(buf + 100), 5, &rf->f_pos), 5);
	EXPECT_EQ(memcmp(buf + 100, "hello", 5), 0);
	fput(rf);
	fput(wf);
	close_fd(rfd);
	close_fd(wfd);

	ASSERT_EQ(sys_pipe(ufds), 0);
	t = current->files->table;
	EXPECT_FALSE(fd_bit_test(t->cloexec_bits, ufds[0]));
	rf = fget(ufds[0]);
	EXPECT_EQ(rf->f_flags, (u32)O_RDONLY);
	fput(rf);
	close_fd(ufds[0]);
	close_fd(ufds[1]);
}

// The read and write calls find the file in line in a set only the caller
// uses and through a counted look-up in a shared one: alike in both, each
// call leaves the file's count as it found it, and a wrong end, a closed
// number and one beyond the table answer -EBADF.
TEST_F(Pipe2, read_and_write_calls_alike_in_an_own_and_a_shared_set)
{
	int *ufds = (int *)host_user_map(4096);
	ASSERT_EQ(sys_pipe2(ufds, O_NONBLOCK), 0);
	unsigned int rfd = (unsigned int)ufds[0], wfd = (unsigned int)ufds[1];
	char *buf = (char *)ufds + 64;
	struct file *rf = fget(rfd), *wf = fget(wfd);
	ASSERT_NE(rf, nullptr);
	ASSERT_NE(wf, nullptr);
	const int rcount = atomic_read(&rf->f_count), wcount = atomic_read(&wf->f_count);
	for (bool shared : {false, true}) {
		struct files_struct *other = shared ? get_files_struct(current) : nullptr;
		const char *set = shared ? "shared" : "own";
		memcpy(buf, "abc", 3);
		EXPECT_EQ(sys_write(wfd, buf, 3), 3) << set;
		EXPECT_EQ(sys_read(rfd, buf + 100, 8), 3) << set;
		EXPECT_EQ(memcmp(buf + 100, "abc", 3), 0) << set;
		EXPECT_EQ(sys_read(rfd, buf + 100, 8), -EAGAIN) << set;
		EXPECT_EQ(sys_write(rfd, buf, 1), -EBADF) << set << ": the read end";
		EXPECT_EQ(sys_read(wfd, buf, 1), -EBADF) << set << ": the write end";
		EXPECT_EQ(sys_read(wfd + 1, buf, 1), -EBADF) << set << ": a closed number";
		EXPECT_EQ(sys_write(100000, buf, 1), -EBADF) << set << ": beyond the table";
		EXPECT_EQ(atomic_read(&rf->f_count), rcount) << set;
		EXPECT_EQ(atomic_read(&wf->f_count), wcount) << set;
		if (other)
			put_files_struct(other);
	}
	fput(rf);
	fput(wf);
	close_fd((int)rfd);
	close_fd((int)wfd);
}

TEST_F(Pipe2, bad_flags_and_bad_arrays_leave_no_descriptor)
{
	int *ufds = (int *)host_user_map(4096);
	EXPECT_EQ(sys_pipe2(ufds, 0x1), -EINVAL);
	EXPECT_EQ(sys_pipe2(ufds, O_CLOEXEC | 0x40), -EINVAL);
	int first = alloc_fd(0, 0);
	ASSERT_GE(first, 0);
	put_unused_fd(first);
	EXPECT_EQ(sys_pipe2((int *)0xb0000000, 0), -EFAULT);
	// The numbers reserved for the failed call are free again.
	EXPECT_EQ(alloc_fd(0, 0), first);
	put_unused_fd(first);
}

TEST_F(Pipe, a_write_end_never_installed_is_freed_whole)
{
	struct file *lone = pipe_write_end_create(0);
	ASSERT_FALSE(IS_ERR(lone));
	struct inode *inode = lone->f_path.dentry->d_inode;
	ASSERT_NE(inode->i_pipe, nullptr);
	EXPECT_EQ(inode->i_pipe->readers, 1u);
	EXPECT_EQ(lone->f_flags, (u32)O_WRONLY);
	pipe_write_end_free(lone);   // the leak check at exit sees what is left
}

TEST_F(Pipe, vectors_fill_and_drain_across_segments)
{
	// Three segments of 3, 0 and 5 bytes in, two of 6 and 2 out.
	auto *vec = (struct user_iovec *)(user + 100 * 1024);
	memcpy(user, "abc", 3);
	memcpy(user + 16, "defgh", 5);
	vec[0] = {(u32)(unsigned long)user, 3};
	vec[1] = {(u32)(unsigned long)(user + 8), 0};
	vec[2] = {(u32)(unsigned long)(user + 16), 5};
	EXPECT_EQ(vfs_writev(w, vec, 3, &w->f_pos), 8);
	EXPECT_EQ(fionread(), 8);
	vec[0] = {(u32)(unsigned long)(user + 1024), 6};
	vec[1] = {(u32)(unsigned long)(user + 2048), 2};
	EXPECT_EQ(vfs_readv(r, vec, 2, &r->f_pos), 8);
	EXPECT_EQ(memcmp(user + 1024, "abcdef", 6), 0);
	EXPECT_EQ(memcmp(user + 2048, "gh", 2), 0);
	// A faulting segment moves nothing and loses nothing.
	ASSERT_EQ(put(4, 'z'), 4);
	host_user_set_fault((unsigned long)user + 2048, 4096, 1);
	vec[0] = {(u32)(unsigned long)(user + 2048), 4};
	EXPECT_EQ(vfs_readv(r, vec, 1, &r->f_pos), -EFAULT);
	host_user_set_fault((unsigned long)user + 2048, 4096, 0);
	EXPECT_EQ(fionread(), 4);
}

TEST_F(Pipe, fasync_puts_each_end_on_its_own_list)
{
	fasync_cache_init();
	struct pipe *p = pipe_of(r);
	EXPECT_EQ(r->f_op->fasync(3, r, 1), 1);
	EXPECT_NE(p->async_readers, nullptr);
	EXPECT_EQ(p->async_writers, nullptr);
	EXPECT_EQ(w->f_op->fasync(4, w, 1), 1);
	EXPECT_NE(p->async_writers, nullptr);
	EXPECT_EQ(r->f_op->fasync(3, r, 0), 1);
	EXPECT_EQ(w->f_op->fasync(4, w, 0), 1);
	EXPECT_EQ(p->async_readers, nullptr);
	EXPECT_EQ(p->async_writers, nullptr);
}

static int queue_wakes;
static int count_wake(struct wait_queue_entry *, unsigned int, int, void *)
{
	queue_wakes++;
	return 0;
}

// The wake-up is skipped only while nobody is on the queue: a sleeper or
// poller there hears of each transfer once, and of nothing else.
TEST_F(Pipe, someone_on_the_queue_is_woken_once_per_transfer)
{
	struct pipe *p = pipe_of(r);
	struct wait_queue_entry e;
	init_waitqueue_entry(&e, current);
	e.wake_fn = count_wake;
	add_wait_queue(&p->wait, &e);
	queue_wakes = 0;
	struct {
		const char *what;
		std::function<ssize_t()> step;
		ssize_t ret;
		int wakes;
	} steps[] = {
		{"a byte", [&] { return put(1); }, 1, 1},
		{"merged into it", [&] { return put(100); }, 100, 1},
		{"three pages", [&] { return put(3 * 4096); }, 3 * 4096, 1},
		{"a partial read", [&] { return get(50); }, 50, 0},
		{"a read that frees buffers", [&] { return get(4096); }, 4096, 1},
		{"the rest", [&] { return get(4 * 4096); }, 3 * 4096 - 50 + 101 - 4096, 1},
		{"an empty read", [&] { return get(1); }, -EAGAIN, 0},
		{"nothing to write", [&] { return put(0); }, 0, 0},
	};
	for (auto &s : steps) {
		int before = queue_wakes;
		EXPECT_EQ(s.step(), s.ret) << s.what;
		EXPECT_EQ(queue_wakes - before, s.wakes) << s.what;
	}
	for (int i = 0; i < PIPE_BUFFERS; i++)
		ASSERT_EQ(put(4096), 4096);
	int before = queue_wakes;
	EXPECT_EQ(put(1), -EAGAIN);
	EXPECT_EQ(queue_wakes, before) << "a full pipe's refused write";
	remove_wait_queue(&p->wait, &e);
}

// SIGIO reaches the owner of an end on the notification list, for the
// direction that end waits on.
TEST_F(Pipe, fasync_owners_get_sigio_for_their_direction)
{
	fasync_cache_init();
	const u32 sigio = 1u << (SIGIO - 1);
	// The owner named is this task, with a pid of its own meanwhile.
	static bool pids;
	if (!pids) {
		pids = true;
		pid_hash_table_init();
		pid_allocator_init();
	}
	ASSERT_EQ(task_pid(current), nullptr);
	pid_link_task(current, PIDTYPE_PID, pid_alloc(&init_pid_ns));
	ASSERT_EQ(r->f_op->fasync(3, r, 1), 1);
	f_owner_set(r, task_pid(current), OWNER_KIND_THREAD, 1);
	ASSERT_EQ(put(10), 10);
	EXPECT_TRUE(current->private_pending.signal[0] & sigio) << "data for the reader";
	current->private_pending.signal[0] = 0;
	clear_tsk_thread_flag(current, TIF_SIGPENDING);
	ASSERT_EQ(get(10), 10);
	EXPECT_FALSE(current->private_pending.signal[0] & sigio) << "room is the writers' news";
	ASSERT_EQ(w->f_op->fasync(4, w, 1), 1);
	f_owner_set(w, task_pid(current), OWNER_KIND_THREAD, 1);
	ASSERT_EQ(put(10), 10);
	current->private_pending.signal[0] = 0;
	ASSERT_EQ(get(10), 10);
	EXPECT_TRUE(current->private_pending.signal[0] & sigio) << "room for the writer";
	EXPECT_EQ(r->f_op->fasync(3, r, 0), 1);
	EXPECT_EQ(w->f_op->fasync(4, w, 0), 1);
	f_owner_clear(r);
	f_owner_clear(w);
	pid_unlink_task(current, PIDTYPE_PID);
}

// A kernel reader's segments are one read of the pipe, which stops at what
// is there rather than waiting for a later segment's bytes.
TEST_F(Pipe, kernel_segments_are_one_read_of_a_blocking_pipe)
{
	struct file *bw = pipe_write_end_create(0);
	ASSERT_FALSE(IS_ERR(bw));
	struct file *br = pipe_read_end_file(bw, 0);
	ASSERT_FALSE(IS_ERR(br));
	loff_t pos = 0;
	EXPECT_EQ(kernel_write(bw, "0123456789", 10, &pos), 10);
	char in[20] = {};
	struct iovec iov[2] = {{(void __user *)in, 10}, {(void __user *)(in + 10), 10}};
	fake_schedules = 0;
	EXPECT_EQ(kernel_readv(br, iov, 2, &pos), 10);
	EXPECT_EQ(fake_schedules, 0);
	EXPECT_EQ(memcmp(in, "0123456789", 10), 0);
	// The plain entries take kernel buffers too, and keep the order.
	EXPECT_EQ(kernel_write(bw, "abc", 3, &pos), 3);
	EXPECT_EQ(kernel_write(bw, "de", 2, &pos), 2);
	struct iovec one = {(void __user *)in, sizeof(in)};
	EXPECT_EQ(kernel_readv(br, &one, 1, &pos), 5);
	EXPECT_EQ(memcmp(in, "abcde", 5), 0);
	fput(br);
	fput(bw);
}

// A blocking read of an empty pipe sleeps until what the other side does
// (the schedule hook stands in for it) gives it bytes, an end of file or
// a signal; it never sleeps where it has an answer already.
TEST_F(Pipe, a_blocking_read_waits_for_the_writer_or_a_signal)
{
	struct file *bw = pipe_write_end_create(0);
	ASSERT_FALSE(IS_ERR(bw));
	struct file *br = pipe_read_end_file(bw, 0);
	ASSERT_FALSE(IS_ERR(br));
	auto read10 = [&] { return br->f_op->read(br, io_buf::user(user + 64 * 1024), 10, &br->f_pos); };
	auto write3 = [&] {
		memcpy(user, "abc", 3);
		EXPECT_EQ(bw->f_op->write(bw, const_io_buf::user(user), 3, &bw->f_pos), 3);
	};
	struct {
		const char *what;
		bool data_first;
		std::function<void()> other;
		ssize_t ret;
		int sleeps;
	} cases[] = {
		{"bytes there already", true, nullptr, 3, 0},
		{"bytes written meanwhile", false, write3, 3, 1},
		{"a signal meanwhile", false, [] { fake_time_signal_pending = 1; }, -ERESTARTSYS, 1},
		{"a signal first", false, nullptr, -ERESTARTSYS, 0},
	};
	for (auto &c : cases) {
		fake_sched_reset();
		fake_time_signal_pending = c.other || c.data_first ? 0 : 1;
		if (c.data_first)
			write3();
		fake_schedule_hook = c.other;
		EXPECT_EQ(read10(), c.ret) << c.what;
		EXPECT_EQ(fake_schedules, c.sleeps) << c.what;
		fake_time_signal_pending = 0;
	}
	EXPECT_EQ(memcmp(user + 64 * 1024, "abc", 3), 0);
	// The last writer leaving ends the wait with an end of file.
	fake_sched_reset();
	fake_schedule_hook = [&] {
		fput(bw);
		bw = nullptr;
	};
	EXPECT_EQ(read10(), 0);
	EXPECT_EQ(fake_schedules, 1);
	fake_sched_reset();
	fput(br);
}
