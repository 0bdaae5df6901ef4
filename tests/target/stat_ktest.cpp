// The stat and statfs records on the board: from the init thread, through
// the calls themselves into kernel buffers, the fields land big-endian at
// their offsets, and a mode change shows in the next stat.
#include <orvane/stat.h>
#include <orvane/attr.h>
#include <orvane/statfs.h>
#include <orvane/fs.h>
#include <orvane/ramfs.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/sched.h>
#include <orvane/ktest.h>

static u32 word_at(const unsigned char *b, unsigned off)
{
	return (u32)b[off] << 24 | (u32)b[off + 1] << 16 | (u32)b[off + 2] << 8 | b[off + 3];
}

static int stat_calls(void)
{
	static unsigned char buf[128];
	long err = sys_mkdir("/ktest-stat", 0750);
	if (err)
		return (int)err;
	err = sys_stat64("/ktest-stat", buf);
	if (err)
		return (int)err;
	u32 mode64 = word_at(buf, 16);
	err = sys_chmod("/ktest-stat", 0700);
	if (!err)
		err = sys_stat("/ktest-stat", buf);
	if (err)
		return (int)err;
	u32 mode = word_at(buf, 8);
	err = sys_statfs64("/", 88, buf);
	if (err)
		return (int)err;
	u32 magic = word_at(buf, 0);
	err = sys_access("/ktest-stat", 7);
	printk(KERN_INFO "stat_records: mode %o then %o, magic %x, access %ld\n", mode64, mode, magic, err);
	return mode64 == (S_IFDIR | 0750) && mode == (S_IFDIR | 0700) && magic == RAMFS_MAGIC && !err ? 0 : -EINVAL;
}
// The calls take user addresses: the check opens the whole address space
// to them for its kernel buffers while it runs.
static int stat_records(void)
{
	struct task_struct *t = get_current();
	u32 limit = t->thread.user_limit;
	t->thread.user_limit = 0xffffffffu;
	int err = stat_calls();
	t->thread.user_limit = limit;
	return err;
}
KTEST_LATE(stat_records);
