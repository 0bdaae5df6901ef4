// What rootfs holds once the start-up calls have unpacked the archives:
// every path with its type, mode, owner, size and node or link target, as
// lines "rootfs: ..." the guest tests match; the check fails when the
// built-in entries are not as the image's archive has them.
#include <orvane/fs.h>
#include <orvane/fcntl.h>
#include <orvane/stat.h>
#include <orvane/dirent.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/ktest.h>
#include <orvane/mm.h>
#include <orvane/cred.h>
#include <orvane/uaccess.h>
#include "user_scratch.h"

static char type_char(u32 mode)
{
	switch (mode & S_IFMT) {
	case S_IFDIR: return 'd';
	case S_IFREG: return '-';
	case S_IFLNK: return 'l';
	case S_IFCHR: return 'c';
	case S_IFBLK: return 'b';
	case S_IFIFO: return 'p';
	default: return '?';
	}
}

// The calls take user addresses: names, directory records and link targets
// go through user memory of the check's own.
struct user_areas {
	user_scratch mem{4 * PAGE_SIZE};
	char __user *name = (char __user *)mem.take(512);
	char __user *records = (char __user *)mem.take(1024);
	char __user *target = (char __user *)mem.take(256);
	int error() const { return mem.error() ? mem.error() : name && records && target ? 0 : -ENOMEM; }
	// name holding path: its user address, or nullptr.
	const char __user *user_name(const char *path)
	{
		size_t n = strlen(path) + 1;
		return n <= 512 && !mem.set(name, path, n) ? name : nullptr;
	}
};
user_areas *areas;

static int list_dir(const char *path, int depth)
{
	if (depth > 8)
		return 0;
	const char __user *upath = areas->user_name(path);
	long fd = upath ? sys_open(upath, O_RDONLY | O_DIRECTORY, 0) : -ENAMETOOLONG;
	if (fd < 0) {
		printk(KERN_ERR "rootfs: cannot open %s (%ld)\n", path, fd);
		return (int)fd;
	}
	char *buf = (char *)kmalloc(1024, GFP_KERNEL);
	char *child = (char *)kmalloc(512, GFP_KERNEL);
	char *target = (char *)kmalloc(256, GFP_KERNEL);
	int err = buf && child && target ? 0 : -ENOMEM;
	long n;
	while (!err && (n = sys_getdents64((unsigned)fd, areas->records, 1024)) > 0) {
		if (areas->mem.get(buf, areas->records, (unsigned long)n)) {
			err = -EFAULT;
			break;
		}
		for (long off = 0; off < n;) {
			auto *d = (struct user_dirent64 *)(buf + off);
			off += d->d_reclen;
			if (!strcmp(d->d_name, ".") || !strcmp(d->d_name, ".."))
				continue;
			snprintf(child, 512, "%s/%s", strcmp(path, "/") ? path : "", d->d_name);
			struct file_stat st;
			const char __user *uchild = areas->user_name(child);
			if (!uchild || vfs_lstat(uchild, &st)) {
				printk(KERN_INFO "rootfs: %s (no status)\n", child);
				continue;
			}
			char extra[280] = "";
			if (S_ISCHR(st.mode) || S_ISBLK(st.mode)) {
				snprintf(extra, sizeof(extra), " dev %u:%u", MAJOR(st.rdev), MINOR(st.rdev));
			} else if (S_ISLNK(st.mode)) {
				long len = sys_readlink(uchild, areas->target, 255);
				if (len > 0 && areas->mem.get(target, areas->target, (unsigned long)len))
					len = 0;
				target[len > 0 ? len : 0] = '\0';
				snprintf(extra, sizeof(extra), " -> %s", target);
			}
			printk(KERN_INFO "rootfs: %s %c%04o %u:%u size %lld links %u mtime %d%s\n", child,
			       type_char(st.mode), st.mode & 07777, st.uid, st.gid, (long long)st.size, st.nlink,
			       st.mtime.tv_sec, extra);
			if (S_ISDIR(st.mode))
				list_dir(child, depth + 1);
		}
	}
	kfree(target);
	kfree(child);
	kfree(buf);
	sys_close((unsigned)fd);
	return err;
}

static int expect_entry(const char *path, u32 mode, u32 rdev)
{
	struct file_stat st;
	const char __user *upath = areas->user_name(path);
	int err = upath ? vfs_lstat(upath, &st) : -ENAMETOOLONG;
	if (err) {
		printk(KERN_ERR "rootfs: %s missing (%d)\n", path, err);
		return err;
	}
	if (st.mode != mode || st.uid || st.gid || (rdev && st.rdev != rdev)) {
		printk(KERN_ERR "rootfs: %s is %o %u:%u, not %o\n", path, st.mode, st.uid, st.gid, mode);
		return -EINVAL;
	}
	return 0;
}

static int initramfs_rootfs_list(void)
{
	user_areas user;
	int err = user.error();
	if (err)
		return err;
	areas = &user;
	err = list_dir("/", 0);
	if (!err)
		err = expect_entry("/dev", S_IFDIR | 0755, 0);
	// Device nodes need CAP_MKNOD, which a task without credentials lacks.
	if (!err && !capable(CAP_MKNOD))
		printk(KERN_INFO "rootfs: /dev/console not checked: the init thread may not make device nodes\n");
	else if (!err)
		err = expect_entry("/dev/console", S_IFCHR | 0600, MKDEV(5, 1));
	if (!err)
		err = expect_entry("/root", S_IFDIR | 0700, 0);
	return err;
}
KTEST_LATE(initramfs_rootfs_list);
