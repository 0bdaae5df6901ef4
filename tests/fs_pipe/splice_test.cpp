// Splice, tee and vmsplice through the calls over real pipes and ramfs
// files: files into pipes (the page-cache path and the copying fallback),
// pipes into files (cache pages and the write fallback), pipe to pipe,
// tee, the direct file-to-file path of sendfile, and the error rules.
#include "../fs_namei/fixture.h"
#include <string>
#include "kheaders_prep.h"
#include <orvane/splice.h>
#include <orvane/pipe.h>
#include <orvane/uio.h>
#include <orvane/file.h>
#include <orvane/fcntl.h>
#include <orvane/ioctl.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <asm/host-user.h>
#include "pipe_boot.h"

namespace {

class Splice : public VfsTree {
protected:
	char *u = nullptr; // 256 KiB of user memory: path at 0, data from 4096
	int p[2] = {-1, -1}, q[2] = {-1, -1};
	struct file_operations cache_ops {}; // ramfs's, with the page-cache splice

	void SetUp() override
	{
		VfsTree::SetUp();
		pipe_vfs_boot();
		u = (char *)host_user_map(256 * 1024);
		ASSERT_EQ(pipe_create_pair(p, O_NONBLOCK), 0);
		ASSERT_EQ(pipe_create_pair(q, O_NONBLOCK), 0);
		clear_tsk_thread_flag(current, TIF_SIGPENDING);
		current->private_pending.signal[0] = 0;
	}
	void TearDown() override
	{
		for (int fd : {p[0], p[1], q[0], q[1]})
			if (fd >= 0)
				sys_close((unsigned int)fd);
		host_user_unmap();
		current->private_pending.signal[0] = 0;
		clear_tsk_thread_flag(current, TIF_SIGPENDING);
		VfsTree::TearDown();
	}
	char *data() { return u + 4096; }
	// A file of the tree, opened; with cache set it splices through its
	// page cache, else through the fallbacks.
	int file(const char *name, bool cache, int flags = O_RDWR | O_CREAT)
	{
		strcpy(u, name);
		long fd = sys_open(u, flags, 0644);
		EXPECT_GE(fd, 0);
		if (fd >= 0 && cache) {
			struct file *f = fget((u32)fd);
			cache_ops = *f->f_op;
			cache_ops.splice_read = generic_file_splice_read;
			cache_ops.splice_write = generic_file_splice_write;
			f->f_op = &cache_ops;
			fput(f);
		}
		return (int)fd;
	}
	long put(int fd, size_t n, char base = 'a')
	{
		for (size_t i = 0; i < n; i++)
			data()[i] = (char)(base + i % 23);
		return sys_write((unsigned int)fd, data(), n);
	}
	std::string get(int fd, size_t n)
	{
		long r = sys_read((unsigned int)fd, data(), n);
		return r > 0 ? std::string(data(), (size_t)r) : std::string();
	}
	static std::string pattern(size_t from, size_t n, char base = 'a')
	{
		std::string s;
		for (size_t i = from; i < from + n; i++)
			s += (char)(base + i % 23);
		return s;
	}
	long pending(int fd)
	{
		int *slot = (int *)(u + 200 * 1024);
		struct file *f = fget((u32)fd);
		long r = f->f_op->unlocked_ioctl(f, FIONREAD, (unsigned long)slot);
		fput(f);
		return r ? r : *slot;
	}
	loff_t *off(loff_t v)
	{
		auto *o = (loff_t *)(u + 1024);
		*o = v;
		return o;
	}
};

TEST_F(Splice, a_pipe_into_a_file_moves_only_what_is_asked)
{
	for (bool cache : {true, false}) {
		SCOPED_TRACE(cache ? "page cache" : "fallback");
		int fd = file(cache ? "c" : "f", cache);
		ASSERT_EQ(put(p[1], 10000), 10000);
		loff_t *o = off(0);
		EXPECT_EQ(sys_splice(p[0], nullptr, fd, o, 4096, 0), 4096);
		EXPECT_EQ(*o, 4096);
		EXPECT_EQ(pending(p[0]), 10000 - 4096);
		EXPECT_EQ(sys_pread64((unsigned int)fd, data(), 16384, 0, 0, 0), 4096);
		EXPECT_EQ(std::string(data(), 4096), pattern(0, 4096));
		// Without an offset the file's own position (still 0) is used and moves.
		EXPECT_EQ(sys_splice(p[0], nullptr, fd, nullptr, 100000, 0), 10000 - 4096);
		EXPECT_EQ(pending(p[0]), 0);
		struct file *f = fget((u32)fd);
		EXPECT_EQ(f->f_pos, 10000 - 4096);
		fput(f);
		EXPECT_EQ(sys_pread64((unsigned int)fd, data(), 16384, 0, 0, 0), 10000 - 4096);
		EXPECT_EQ(std::string(data(), 10000 - 4096), pattern(4096, 10000 - 4096));
		sys_close((unsigned int)fd);
	}
}

TEST_F(Splice, a_file_into_a_pipe_stops_at_its_end)
{
	for (bool cache : {true, false}) {
		SCOPED_TRACE(cache ? "page cache" : "fallback");
		int fd = file(cache ? "c" : "f", cache);
		ASSERT_EQ(put(fd, 10000), 10000);
		loff_t *o = off(5000);
		EXPECT_EQ(sys_splice(fd, o, p[1], nullptr, 8000, 0), 5000);
		EXPECT_EQ(*o, 10000);
		EXPECT_EQ(get(p[0], 16384), pattern(5000, 5000));
		EXPECT_EQ(sys_splice(fd, o, p[1], nullptr, 8000, 0), 0); // at the end
		*o = 20000;
		EXPECT_EQ(sys_splice(fd, o, p[1], nullptr, 10, 0), 0); // past it
		// A long read fills at most the sixteen buffers of the ring.
		int big = file(cache ? "cbig" : "fbig", cache);
		for (int i = 0; i < 20; i++)
			ASSERT_EQ(put(big, 4096), 4096);
		EXPECT_EQ(sys_splice(big, off(0), p[1], nullptr, 20 * 4096, 0), 16 * 4096);
		EXPECT_EQ(sys_splice(big, off(0), p[1], nullptr, 10, SPLICE_F_NONBLOCK), -EAGAIN);
		EXPECT_EQ(get(p[0], 4096), pattern(0, 4096));
		while (get(p[0], 65536).size())
			;
		sys_close((unsigned int)big);
		sys_close((unsigned int)fd);
	}
}

TEST_F(Splice, pipe_to_pipe_moves_whole_buffers_and_shares_the_rest)
{
	ASSERT_EQ(put(p[1], 3000), 3000);
	ASSERT_EQ(put(p[1], 1096, 'A'), 1096); // merged into the first buffer
	EXPECT_EQ(sys_splice(p[0], nullptr, q[1], nullptr, 1000, 0), 1000); // a shared piece
	EXPECT_EQ(sys_splice(p[0], nullptr, q[1], nullptr, 65536, 0), 3096); // the rest, whole
	EXPECT_EQ(pending(p[0]), 0);
	EXPECT_EQ(get(q[0], 65536), pattern(0, 3000) + pattern(0, 1096, 'A'));
	EXPECT_EQ(sys_splice(p[0], off(0), q[1], nullptr, 10, 0), -ESPIPE);
	EXPECT_EQ(sys_splice(p[0], nullptr, q[1], off(0), 10, 0), -ESPIPE);
	EXPECT_EQ(sys_splice(p[0], nullptr, p[1], nullptr, 10, 0), -EINVAL);
	// Nothing waiting: a writer still there means "again", none means the end.
	EXPECT_EQ(sys_splice(p[0], nullptr, q[1], nullptr, 10, SPLICE_F_NONBLOCK), -EAGAIN);
	sys_close((unsigned int)p[1]);
	p[1] = -1;
	EXPECT_EQ(sys_splice(p[0], nullptr, q[1], nullptr, 10, SPLICE_F_NONBLOCK), 0);
	// A reader gone: SIGPIPE and -EPIPE.
	int r[2];
	ASSERT_EQ(pipe_create_pair(r, O_NONBLOCK), 0);
	ASSERT_EQ(put(r[1], 10), 10);
	sys_close((unsigned int)q[0]);
	q[0] = -1;
	EXPECT_EQ(sys_splice(r[0], nullptr, q[1], nullptr, 10, 0), -EPIPE);
	EXPECT_TRUE(current->private_pending.signal[0] & (1u << (SIGPIPE - 1)));
	sys_close((unsigned int)r[0]);
	sys_close((unsigned int)r[1]);
}

TEST_F(Splice, tee_copies_without_consuming)
{
	ASSERT_EQ(put(p[1], 5000), 5000);
	EXPECT_EQ(sys_tee(p[0], q[1], 3000, 0), 3000);
	EXPECT_EQ(pending(p[0]), 5000);
	EXPECT_EQ(get(q[0], 65536), pattern(0, 3000));
	EXPECT_EQ(sys_tee(p[0], q[1], 65536, 0), 5000);
	EXPECT_EQ(get(q[0], 65536), pattern(0, 5000));
	EXPECT_EQ(get(p[0], 65536), pattern(0, 5000));
	EXPECT_EQ(sys_tee(p[0], p[1], 10, 0), -EINVAL);
	int fd = file("f", false);
	EXPECT_EQ(sys_tee(fd, q[1], 10, 0), -EINVAL); // not a pipe
	EXPECT_EQ(sys_tee(p[1], q[1], 10, 0), -EBADF); // a write end for input
	EXPECT_EQ(sys_tee(p[0], q[1], 0, 0), 0);
	sys_close((unsigned int)fd);
}

// A page two pipes share after a partial splice or a tee takes no more
// writes: what one pipe's writer adds must not show in the other's data.
TEST_F(Splice, a_write_never_adds_to_a_page_another_pipe_holds)
{
	for (bool use_tee : {false, true}) {
		SCOPED_TRACE(use_tee ? "tee" : "splice");
		ASSERT_EQ(put(p[1], 10), 10);
		long moved = use_tee ? sys_tee(p[0], q[1], 5, 0) : sys_splice(p[0], nullptr, q[1], nullptr, 5, 0);
		ASSERT_EQ(moved, 5);
		ASSERT_EQ(put(q[1], 5, 'A'), 5);
		ASSERT_EQ(put(p[1], 3, 'K'), 3);
		EXPECT_EQ(get(q[0], 65536), pattern(0, 5) + pattern(0, 5, 'A'));
		std::string rest = use_tee ? pattern(0, 10) : pattern(5, 5);
		EXPECT_EQ(get(p[0], 65536), rest + pattern(0, 3, 'K'));
	}
}

TEST_F(Splice, descriptor_and_offset_rules)
{
	int fd = file("f", false);
	put(fd, 100);
	EXPECT_EQ(sys_splice(fd, nullptr, fd, nullptr, 10, 0), -EINVAL); // no pipe side
	EXPECT_EQ(sys_splice(p[1], nullptr, fd, nullptr, 10, 0), -EBADF);
	EXPECT_EQ(sys_splice(99, nullptr, p[1], nullptr, 10, 0), -EBADF);
	EXPECT_EQ(sys_splice(fd, nullptr, p[1], nullptr, 0, 0), 0);
	EXPECT_EQ(sys_splice(fd, (loff_t *)8, p[1], nullptr, 10, 0), -EFAULT);
	int ro = file("f", false, O_RDONLY);
	EXPECT_EQ(sys_splice(p[0], nullptr, ro, nullptr, 10, 0), -EBADF);
	int app = file("f", false, O_WRONLY | O_APPEND);
	put(p[1], 10);
	EXPECT_EQ(sys_splice(p[0], nullptr, app, nullptr, 10, 0), -EINVAL);
	for (int f : {fd, ro, app})
		sys_close((unsigned int)f);
}

TEST_F(Splice, sendfile_goes_through_the_private_pipe)
{
	int in = file("in", true), out = file("out", false);
	ASSERT_EQ(put(in, 70000), 70000); // more than one ring of pages
	loff_t pos = 1000;
	struct file *fi = fget((u32)in), *fo = fget((u32)out);
	EXPECT_EQ(splice_file_to_file(fi, &pos, fo, 69000, 0), 69000);
	EXPECT_EQ(pos, 70000);
	EXPECT_EQ(fo->f_pos, 69000);
	ASSERT_NE(current->transient.splice_pipe, nullptr);
	EXPECT_EQ(current->transient.splice_pipe->filled, 0u); // empty between transfers
	struct file *pr = fget((u32)p[0]);
	EXPECT_EQ(splice_file_to_file(pr, &pos, fo, 10, 0), -EINVAL); // a pipe is no input
	fput(pr);
	fput(fi);
	fput(fo);
	EXPECT_EQ(sys_pread64((unsigned int)out, data(), 70000, 0, 0, 0), 69000);
	EXPECT_EQ(std::string(data(), 69000), pattern(1000, 69000));
	sys_close((unsigned int)in);
	sys_close((unsigned int)out);
}

TEST_F(Splice, vmsplice_segments)
{
	auto *iov = (struct user_iovec *)(u + 2048);
	EXPECT_EQ(sys_vmsplice(p[1], iov, VMSPLICE_MAX_SEGS + 1, 0), -EINVAL);
	EXPECT_EQ(sys_vmsplice(p[1], iov, 0, 0), 0);
	iov[0] = {(u32)(unsigned long)(data() + 100), 4096};
	EXPECT_EQ(sys_vmsplice(p[1], iov, 1, SPLICE_F_GIFT), -EINVAL); // not page-aligned
	int fd = file("f", false);
	EXPECT_EQ(sys_vmsplice(fd, iov, 1, 0), -EBADF); // not a pipe
	sys_close((unsigned int)fd);

	// Out of a pipe into the caller's segments.
	ASSERT_EQ(put(p[1], 3000), 3000);
	char *a = u + 100 * 1024, *b = u + 110 * 1024;
	iov[0] = {(u32)(unsigned long)a, 1000};
	iov[1] = {(u32)(unsigned long)b, 4000};
	EXPECT_EQ(sys_vmsplice(p[0], iov, 2, 0), 3000);
	EXPECT_EQ(std::string(a, 1000) + std::string(b, 2000), pattern(0, 3000));
	put(p[1], 10);
	iov[0] = {0, 10};
	EXPECT_EQ(sys_vmsplice(p[0], iov, 1, 0), -EFAULT);
}

} // namespace
