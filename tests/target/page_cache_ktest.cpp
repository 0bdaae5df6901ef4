// ramfs files on the board through the calls, from the init thread: data
// written over several pages (high memory ones on a board with more than
// 768 MB) reads back, and the pages sit in the file's cache.
#include <orvane/fs.h>
#include <orvane/fcntl.h>
#include <orvane/pagemap.h>
#include <orvane/file.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/sched.h>
#include <orvane/ktest.h>
#include "user_scratch.h"

#define PC_BYTES 20000

static unsigned char pc_out[PC_BYTES], pc_in[PC_BYTES + 100];

// The calls take user addresses: the data and the name are in user memory
// of the check's own.
static int page_cache_rw(void)
{
	for (int i = 0; i < PC_BYTES; i++)
		pc_out[i] = (unsigned char)(i * 13 + (i >> 12));
	user_scratch mem(2 * PC_BYTES + 4096);
	if (mem.error())
		return mem.error();
	auto *out = (const char __user *)mem.put(pc_out, PC_BYTES);
	auto *in = (char __user *)mem.take(sizeof(pc_in));
	const char __user *name = mem.str("/ktest-pc");
	if (!out || !in || !name)
		return -ENOMEM;
	long fd = sys_open(name, O_CREAT | O_RDWR, 0644);
	if (fd < 0)
		return (int)fd;
	long w = sys_write((unsigned)fd, out, PC_BYTES);
	long s = sys_lseek((unsigned)fd, 0, 0);
	long r = sys_read((unsigned)fd, in, sizeof(pc_in));
	long eof = sys_read((unsigned)fd, in + PC_BYTES, 10);
	struct file *f = fget((u32)fd);
	u32 pages = f ? f->f_mapping->nrpages : 0;
	if (f)
		fput(f);
	sys_close((unsigned)fd);
	int same = !mem.get(pc_in, in, sizeof(pc_in));
	for (int i = 0; i < PC_BYTES; i++)
		if (pc_in[i] != pc_out[i])
			same = 0;
	printk(KERN_INFO "page_cache_rw: wrote %ld, read %ld then %ld, %u pages, %s\n", w, r, eof, pages,
	       same ? "same" : "different");
	return w == PC_BYTES && s == 0 && r == PC_BYTES && eof == 0 && pages == 5 && same ? 0 : -EINVAL;
}
KTEST_LATE(page_cache_rw);
