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

#define PC_BYTES 20000

static unsigned char pc_out[PC_BYTES], pc_in[PC_BYTES + 100];

static int page_cache_calls(void)
{
	for (int i = 0; i < PC_BYTES; i++)
		pc_out[i] = (unsigned char)(i * 13 + (i >> 12));
	long fd = sys_open("/ktest-pc", O_CREAT | O_RDWR, 0644);
	if (fd < 0)
		return (int)fd;
	long w = sys_write((unsigned)fd, (const char *)pc_out, PC_BYTES);
	long s = sys_lseek((unsigned)fd, 0, 0);
	long r = sys_read((unsigned)fd, (char *)pc_in, sizeof(pc_in));
	long eof = sys_read((unsigned)fd, (char *)pc_in + PC_BYTES, 10);
	struct file *f = fget((u32)fd);
	u32 pages = f ? f->f_mapping->nrpages : 0;
	if (f)
		fput(f);
	sys_close((unsigned)fd);
	int same = 1;
	for (int i = 0; i < PC_BYTES; i++)
		if (pc_in[i] != pc_out[i])
			same = 0;
	printk(KERN_INFO "page_cache_rw: wrote %ld, read %ld then %ld, %u pages, %s\n", w, r, eof, pages,
	       same ? "same" : "different");
	return w == PC_BYTES && s == 0 && r == PC_BYTES && eof == 0 && pages == 5 && same ? 0 : -EINVAL;
}

// The calls take user addresses: the check opens the whole address space
// to them for its kernel buffers while it runs.
static int page_cache_rw(void)
{
	struct task_struct *t = get_current();
	u32 limit = t->thread.user_limit;
	t->thread.user_limit = 0xffffffffu;
	int err = page_cache_calls();
	t->thread.user_limit = limit;
	return err;
}
KTEST_LATE(page_cache_rw);
