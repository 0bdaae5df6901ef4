// Reading, writing and seeking through a file of a ramfs tree whose
// operations are replaced by a small in-memory store.
#include "../fs_namei/fixture.h"
#include "kheaders_prep.h"
#include <orvane/file.h>
#include <orvane/fcntl.h>
#include <orvane/uio.h>
#include <orvane/uaccess.h>
#include <asm/host-user.h>
#include <orvane/fdtable.h>
#include <orvane/seq_file.h>

namespace {

char store[64];
size_t store_size;
long over_report; // added to every write's result
int kernel_bufs;   // operations handed a kernel buffer

ssize_t mem_read(struct file *, io_buf buf, size_t count, loff_t *pos)
{
	kernel_bufs += buf.is_kernel();
	if (*pos >= (loff_t)store_size)
		return 0;
	size_t n = std::min(count, store_size - (size_t)*pos);
	if (copy_to_iobuf(buf, store + *pos, n))
		return -EFAULT;
	*pos += n;
	return (ssize_t)n;
}

ssize_t mem_write(struct file *, const_io_buf buf, size_t count, loff_t *pos)
{
	kernel_bufs += buf.is_kernel();
	if (*pos >= (loff_t)sizeof(store))
		return -ENOSPC;
	size_t n = std::min(count, sizeof(store) - (size_t)*pos);
	if (copy_from_iobuf(store + *pos, buf, n))
		return -EFAULT;
	*pos += n;
	store_size = std::max(store_size, (size_t)*pos);
	return (ssize_t)n + over_report;
}

const struct file_operations mem_fops = {.read = mem_read, .write = mem_write};

class ReadWrite : public VfsTree {
protected:
	struct file *f = nullptr;
	char *u = nullptr;
	void SetUp() override
	{
		VfsTree::SetUp();
		mkfile("f", 0666);
		f = open_path_to_file(AT_FDCWD, "f", O_RDWR, 0, 0);
		ASSERT_FALSE(IS_ERR(f));
		f->f_op = &mem_fops;
		memset(store, 0, sizeof(store));
		store_size = 0;
		over_report = 0;
		u = (char *)host_user_map(HOST_USER_PAGE);
	}
	void TearDown() override
	{
		f->f_op = nullptr;
		fput(f);
		host_user_unmap();
		VfsTree::TearDown();
	}
	struct user_iovec *vec(std::initializer_list<std::pair<u32, u32>> segs)
	{
		auto *v = (struct user_iovec *)(u + 2048);
		int i = 0;
		for (auto s : segs)
			v[i++] = {(u32)(unsigned long)(u + s.first), s.second};
		return v;
	}
};

TEST_F(ReadWrite, write_never_reports_more_than_it_was_given)
{
	memcpy(u, "hello", 5);
	loff_t pos = 0;
	over_report = 100;
	EXPECT_EQ(vfs_write(f, u, 5, &pos), 5);
	over_report = 0;
	EXPECT_EQ(pos, 5);
	EXPECT_EQ(memcmp(store, "hello", 5), 0);
}

TEST_F(ReadWrite, counts_positions_and_modes_are_checked)
{
	loff_t pos = 0;
	EXPECT_EQ(rw_range_check(0, f, &pos, 0xc0000000u), -EINVAL); // negative as a signed count
	pos = -1;
	EXPECT_EQ(vfs_read(f, u, 1, &pos), -EINVAL);
	pos = 0x7fffffffffffffffLL;
	EXPECT_EQ(vfs_write(f, u, 2, &pos), -EINVAL);
	pos = 0;
	EXPECT_EQ(rw_range_check(0, f, &pos, RW_MAX_COUNT + 1), (ssize_t)RW_MAX_COUNT);
	// A buffer that runs past the user limit.
	EXPECT_EQ(vfs_read(f, (char *)(uaccess_user_limit() - 2), 4, &pos), -EFAULT);
	u32 mode = f->f_mode;
	f->f_mode &= ~FM_READ;
	EXPECT_EQ(vfs_read(f, u, 1, &pos), -EBADF);
	f->f_mode = mode & ~FM_WRITE;
	EXPECT_EQ(vfs_write(f, u, 1, &pos), -EBADF);
	f->f_mode = mode;
	// At the end of the file a read gives 0.
	memcpy(store, "abc", 3);
	store_size = 3;
	pos = 3;
	EXPECT_EQ(vfs_read(f, u, 10, &pos), 0);
}

TEST_F(ReadWrite, vectors_and_partial_counts)
{
	memcpy(u, "0123456789", 10);
	loff_t pos = 0;
	EXPECT_EQ(vfs_writev(f, vec({{0, 4}, {4, 6}}), 2, &pos), 10);
	EXPECT_EQ(memcmp(store, "0123456789", 10), 0);
	EXPECT_EQ(vfs_writev(f, vec({}), 0, &pos), 0);
	EXPECT_EQ(vfs_writev(f, vec({{0, 1}}), 1025, &pos), -EINVAL);
	EXPECT_EQ(vfs_writev(f, vec({{0, 0x40000000}, {0, 0x40000000}}), 2, &pos), -EINVAL);
	EXPECT_EQ(vfs_writev(f, vec({{0, 0x80000000}}), 1, &pos), -EINVAL);
	// The store holds 64 bytes: the second segment stops short, the third is not tried.
	pos = 60;
	EXPECT_EQ(vfs_writev(f, vec({{0, 2}, {0, 8}, {0, 4}}), 3, &pos), 4);
	EXPECT_EQ(pos, 64);
	// Past the end the first segment fails and the error comes back.
	EXPECT_EQ(vfs_writev(f, vec({{0, 2}}), 1, &pos), -ENOSPC);
	// Reading spreads over the segments and stops at the end of the data.
	pos = 0;
	memset(u + 100, 0, 20);
	EXPECT_EQ(vfs_readv(f, vec({{100, 3}, {110, 100}}), 2, &pos), 64);
	EXPECT_EQ(memcmp(u + 100, "012", 3), 0);
	EXPECT_EQ(memcmp(u + 110, "3456789", 7), 0);
}

TEST_F(ReadWrite, seeking_at_and_past_the_end)
{
	f->f_path.dentry->d_inode->i_size = 100;
	struct Case {
		loff_t offset;
		int whence;
		loff_t want;
	} cases[] = {
		{10, 0, 10}, {5, 1, 15}, {0, 1, 15}, {0, 2, 100}, {50, 2, 150}, {-101, 2, -EINVAL}, {-1, 0, -EINVAL},
	};
	for (const Case &c : cases)
		EXPECT_EQ(vfs_llseek(f, c.offset, c.whence), c.want) << c.offset << " " << c.whence;
	EXPECT_EQ(f->f_pos, 150); // refused seeks leave the position
	f->f_path.dentry->d_inode->i_sb->s_maxbytes = 1000;
	EXPECT_EQ(default_llseek(f, 5000, 0), 5000);
	EXPECT_EQ(generic_file_llseek(f, 5000, 0), -EINVAL);
	EXPECT_EQ(generic_file_llseek(f, 1000, 0), 1000);
	f->f_mode &= ~FM_LSEEK;
	EXPECT_EQ(vfs_llseek(f, 0, 0), -ESPIPE);
}

} // namespace

namespace {

int flush_result;
int flush_calls;
int mem_flush(struct file *, void *)
{
	flush_calls++;
	return flush_result;
}
const struct file_operations flush_fops = {.read = mem_read, .write = mem_write, .flush = mem_flush};

TEST_F(ReadWrite, calls_through_descriptors)
{
	strcpy(u, "f");
	long fd = sys_open(u, O_RDWR, 0);
	ASSERT_GE(fd, 0);
	struct file *file = fget((u32)fd);
	ASSERT_NE(file, nullptr);
	file->f_op = &flush_fops;
	memcpy(u + 100, "abcdef", 6);
	EXPECT_EQ(sys_write((u32)fd, u + 100, 6), 6);
	EXPECT_EQ(file->f_pos, 6);
	EXPECT_EQ(sys_pread64((u32)fd, u + 200, 3, 0, 0, 2), 3);
	EXPECT_EQ(memcmp(u + 200, "cde", 3), 0);
	EXPECT_EQ(file->f_pos, 6); // positional calls leave it
	EXPECT_EQ(sys_pread64(9999, u, 1, 0, 0x80000000u, 0), -EINVAL); // before the lookup
	EXPECT_EQ(sys_read(9999, u, 1), -EBADF);
	EXPECT_EQ(sys_lseek((u32)fd, 0, 3), -EINVAL);
	EXPECT_EQ(sys_lseek((u32)fd, 1, 0), 1);
	EXPECT_EQ(sys_read((u32)fd, u + 300, 10), 5);
	EXPECT_EQ(memcmp(u + 300, "bcdef", 5), 0);
	// Past 2 GB lseek moves and reports the overflow; _llseek gives the 64-bit position.
	EXPECT_EQ(sys_llseek((u32)fd, 1, 4, (loff_t *)(u + 400), 0), 0);
	loff_t got;
	memcpy(&got, u + 400, 8);
	EXPECT_EQ(got, 0x100000004LL);
	EXPECT_EQ(sys_lseek((u32)fd, 0x7fffffff, 1), -EOVERFLOW);
	EXPECT_EQ(file->f_pos, 0x100000004LL + 0x7fffffff);
	// A file opened as not seekable refuses seeks and positional calls.
	nonseekable_open(nullptr, file);
	EXPECT_EQ(sys_lseek((u32)fd, 0, 0), -ESPIPE);
	EXPECT_EQ(sys_pwrite64((u32)fd, u, 1, 0, 0, 0), -ESPIPE);
	fput(file);
	// close reports the flush, never a restart code, and the number goes anyway.
	flush_result = -ERESTARTSYS;
	flush_calls = 0;
	EXPECT_EQ(sys_close((u32)fd), -EINTR);
	EXPECT_EQ(flush_calls, 1);
	EXPECT_EQ(sys_close((u32)fd), -EBADF);
	flush_result = 0;
}

TEST_F(ReadWrite, large_files_need_o_largefile_with_the_generic_open)
{
	struct inode *inode = f->f_path.dentry->d_inode;
	inode->i_size = 3LL << 30;
	f->f_flags = O_RDONLY;
	EXPECT_EQ(generic_file_open(inode, f), -EOVERFLOW);
	f->f_flags = O_RDONLY | O_LARGEFILE;
	EXPECT_EQ(generic_file_open(inode, f), 0);
	inode->i_size = 0;
}

// The output of sendfile: a store with room for out_room more bytes, full
// (-ENOSPC) after that.
char out_store[64];
size_t out_room;
ssize_t out_write(struct file *, const_io_buf buf, size_t count, loff_t *pos)
{
	size_t n = std::min({count, out_room, sizeof(out_store) - (size_t)*pos});
	if (!n)
		return -ENOSPC;
	if (copy_from_iobuf(out_store + *pos, buf, n))
		return -EFAULT;
	*pos += n;
	out_room -= n;
	return (ssize_t)n;
}
const struct file_operations out_fops = {.write = out_write};

TEST_F(ReadWrite, sendfile_moves_bytes_and_keeps_the_offsets)
{
	memcpy(store, "0123456789", 10);
	store_size = 10;
	memset(out_store, 0, sizeof(out_store));
	out_room = 64;
	mkfile("g", 0666);
	strcpy(u, "f");
	long in = sys_open(u, O_RDONLY, 0);
	strcpy(u, "g");
	long out = sys_open(u, O_WRONLY, 0);
	ASSERT_GE(in, 0);
	ASSERT_GE(out, 0);
	struct file *fin = fget((u32)in), *fout = fget((u32)out);
	fin->f_op = &mem_fops;
	fout->f_op = &out_fops;

	// With an offset: the input's own position stays, the offset moves.
	s32 *off = (s32 *)(u + 100);
	*off = 2;
	EXPECT_EQ(sys_sendfile((int)out, (int)in, off, 4), 4);
	EXPECT_EQ(*off, 6);
	EXPECT_EQ(fin->f_pos, 0);
	EXPECT_EQ(fout->f_pos, 4);
	EXPECT_EQ(memcmp(out_store, "2345", 4), 0);
	// Without: from and past the input's position.
	EXPECT_EQ(sys_sendfile64((int)out, (int)in, nullptr, 3), 3);
	EXPECT_EQ(fin->f_pos, 3);
	EXPECT_EQ(memcmp(out_store, "2345012", 7), 0);
	// An output that fills up: the input gives up only the bytes it took.
	out_room = 2;
	loff_t *off64 = (loff_t *)(u + 200);
	*off64 = 5;
	EXPECT_EQ(sys_sendfile64((int)out, (int)in, off64, 5), 2);
	EXPECT_EQ(*off64, 7);
	out_room = 64;

	// Errors: wrong modes, the 32-bit limit, and bad offset pointers.
	EXPECT_EQ(sys_sendfile((int)in, (int)in, nullptr, 1), -EBADF);
	EXPECT_EQ(sys_sendfile((int)out, (int)out, nullptr, 1), -EBADF);
	EXPECT_EQ(sys_sendfile((int)out, 9999, nullptr, 1), -EBADF);
	*off = 0x7fffffff;
	EXPECT_EQ(sys_sendfile((int)out, (int)in, off, 1), -EOVERFLOW);
	*off = -1;
	EXPECT_EQ(sys_sendfile((int)out, (int)in, off, 1), -EINVAL);
	EXPECT_EQ(sys_sendfile((int)out, (int)in, (s32 *)(HOST_USER_BASE + HOST_USER_PAGE), 1), -EFAULT);
	EXPECT_EQ(fin->f_pos, 3);

	fin->f_op = fout->f_op = nullptr;
	fput(fin);
	fput(fout);
	sys_close((u32)in);
	sys_close((u32)out);
}

} // namespace

int seq_text_show(struct seq_file *m, void *) { return seq_puts(m, "seq text\n"), 0; }
const struct file_operations seq_text_fops = {.read = seq_read, .release = single_release};

// Kernel buffers reach a page-cache file through its asynchronous
// operations, marked as kernel memory; a file with plain operations of its
// own gets them as kernel buffers, while system calls hand it user ones and
// a kernel address in a user buffer is refused. The user limit never moves.
TEST_F(ReadWrite, kernel_reads_and_writes_of_kernel_buffers)
{
	mkfile("g", 0666);
	struct file *g = open_path_to_file(AT_FDCWD, "g", O_RDWR, 0, 0);
	ASSERT_FALSE(IS_ERR(g));
	const unsigned long limit = uaccess_user_limit();
	static const char text[] = "bytes from the kernel";
	loff_t pos = 0;
	EXPECT_EQ(kernel_write(g, text, 21, &pos), 21);
	EXPECT_EQ(pos, 21);
	char in[24] = {};
	struct iovec iov[2] = {{(void __user *)in, 5}, {(void __user *)(in + 5), 16}};
	pos = 0;
	EXPECT_EQ(kernel_readv(g, iov, 2, &pos), 21);
	EXPECT_STREQ(in, text);
	EXPECT_EQ(uaccess_user_limit(), limit);
	g->f_mode &= ~FM_WRITE;
	EXPECT_EQ(kernel_write(g, text, 1, &pos), -EBADF);
	fput(g);

	pos = 0;
	EXPECT_EQ(kernel_write(f, "plain", 5, &pos), 5);
	EXPECT_EQ(memcmp(store, "plain", 5), 0);
	memset(in, 0, sizeof(in));
	struct iovec one = {(void __user *)in, sizeof(in)};
	pos = 0;
	kernel_bufs = 0;
	EXPECT_EQ(kernel_readv(f, &one, 1, &pos), 5);
	EXPECT_STREQ(in, "plain");
	EXPECT_EQ(kernel_bufs, 1);
	pos = 0;
	EXPECT_EQ(vfs_read(f, u, 5, &pos), 5);
	EXPECT_EQ(kernel_bufs, 1) << "a system call's buffer is the user's";
	EXPECT_EQ(mem_read(f, io_buf::user(in), 5, &(pos = 0)), -EFAULT);
	EXPECT_EQ(mem_write(f, const_io_buf::user(text), 5, &(pos = 0)), -EFAULT);
	EXPECT_EQ(uaccess_user_limit(), limit);

	// A seq_file file, as /proc's text files are.
	mkfile("s", 0444);
	struct file *sf = open_path_to_file(AT_FDCWD, "s", O_RDONLY, 0, 0);
	ASSERT_FALSE(IS_ERR(sf));
	ASSERT_EQ(single_open(sf, seq_text_show, nullptr), 0);
	sf->f_op = &seq_text_fops;
	memset(in, 0, sizeof(in));
	pos = 0;
	EXPECT_EQ(kernel_readv(sf, &one, 1, &pos), 9);
	EXPECT_STREQ(in, "seq text\n");
	pos = 0;
	EXPECT_EQ(seq_read(sf, io_buf::user(in), sizeof(in), &pos), -EFAULT);
	EXPECT_EQ(vfs_read(sf, (char __user *)in, sizeof(in), &pos), -EFAULT);
	fput(sf);
}
