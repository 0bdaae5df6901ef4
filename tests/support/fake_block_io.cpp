// Host stand-in for the block stack under block-device files (buffers,
// the request road, direct I/O), for programs that never open a block
// device: their VFS reaches the device files' operations but no I/O runs.
// Any call is a test error; programs that do block I/O drop this fake.
#include <cstdio>
#include <cstdlib>
#include "kheaders_prep.h"
#include <orvane/buffer_head.h>
#include <orvane/blkdev.h>
#include <orvane/genhd.h>

namespace {
[[noreturn]] void no_block_io(const char *what)
{
	std::fprintf(stderr, "fake_block_io: %s called in a program without block I/O\n", what);
	std::abort();
}
} // namespace

extern "C" {
int block_read_full_page(struct page *, get_block_fn) { no_block_io("block_read_full_page"); }
int block_write_full_page(struct page *, get_block_fn, struct writeback_ctl *) { no_block_io("block_write_full_page"); }
int block_write_begin(struct file *, struct address_space *, loff_t, unsigned, unsigned, struct page **, void **,
		      get_block_fn)
{
	no_block_io("block_write_begin");
}
int block_write_end(struct file *, struct address_space *, loff_t, unsigned, unsigned, struct page *, void *)
{
	no_block_io("block_write_end");
}
ssize_t __blockdev_direct_IO(int, struct kiocb *, struct inode *, struct bdev *, const struct iovec *, loff_t,
			     unsigned long, get_block_fn, dio_iodone_t, int)
{
	no_block_io("__blockdev_direct_IO");
}
// Nothing is cached below a device that is never opened.
void invalidate_bh_lrus(void) {}
void invalidate_bdev(struct bdev *) {}
}
