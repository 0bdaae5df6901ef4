// The stat and statfs records on the board: from the init thread, through
// the calls themselves into user memory, the fields land big-endian at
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
#include <orvane/mm.h>
#include "user_scratch.h"

static u32 word_at(const unsigned char *b, unsigned off)
{
	return (u32)b[off] << 24 | (u32)b[off + 1] << 16 | (u32)b[off + 2] << 8 | b[off + 3];
}

// The calls take user addresses: the names and the records are in user
// memory of the check's own.
static int stat_records(void)
{
	unsigned char buf[128];
	user_scratch mem(PAGE_SIZE);
	if (mem.error())
		return mem.error();
	auto *ubuf = (unsigned char __user *)mem.take(sizeof(buf));
	const char __user *dir = mem.str("/ktest-stat"), *root = mem.str("/");
	if (!ubuf || !dir || !root)
		return -ENOMEM;
	long err = sys_mkdir(dir, 0750);
	if (err)
		return (int)err;
	err = sys_stat64(dir, ubuf);
	if (!err)
		err = mem.get(buf, ubuf, sizeof(buf));
	if (err)
		return (int)err;
	u32 mode64 = word_at(buf, 16);
	err = sys_chmod(dir, 0700);
	if (!err)
		err = sys_stat(dir, ubuf);
	if (!err)
		err = mem.get(buf, ubuf, sizeof(buf));
	if (err)
		return (int)err;
	u32 mode = word_at(buf, 8);
	err = sys_statfs64(root, 88, ubuf);
	if (!err)
		err = mem.get(buf, ubuf, sizeof(buf));
	if (err)
		return (int)err;
	u32 magic = word_at(buf, 0);
	err = sys_access(dir, 7);
	printk(KERN_INFO "stat_records: mode %o then %o, magic %x, access %ld\n", mode64, mode, magic, err);
	return mode64 == (S_IFDIR | 0750) && mode == (S_IFDIR | 0700) && magic == RAMFS_MAGIC && !err ? 0 : -EINVAL;
}
KTEST_LATE(stat_records);
