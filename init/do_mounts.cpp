// Mounting the root filesystem when rootfs holds no start program: the
// root device from the command line, the RAM disk loaded from the initrd,
// the initrd's hand-over script, and the move of the new root over "/".
// Runs once, in the init thread, through the kernel's own file and mount
// functions.
#include <orvane/root_dev.h>
#include <orvane/blkdev.h>
#include <orvane/decompress.h>
#include <orvane/device.h>
#include <orvane/async.h>
#include <orvane/startup.h>
#include <orvane/fs.h>
#include <orvane/fs_struct.h>
#include <orvane/mount.h>
#include <orvane/namei.h>
#include <orvane/stat.h>
#include <orvane/fcntl.h>
#include <orvane/ioctl.h>
#include <orvane/timer.h>
#include <orvane/sched.h>
#include <orvane/resource.h>
#include <orvane/signal.h>
#include <orvane/slab.h>
#include <orvane/mm.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/vsprintf.h>
#include <stdarg.h>
#include <orvane/init.h>
#include <orvane/kernel.h>
#include <orvane/errno.h>
#include <asm/processor.h>
#include <orvane/sysctl.h>
#include <orvane/file.h>
#include <orvane/attr.h>
#include <orvane/uio.h>
#include <orvane/err.h>

// The PowerPC encoding of the floppy request.
#define FDEJECT 0x2000025au
// Only a root device with this major number can lead to the RAM disk being filled from disks in
// root_prepare.
#define FLOPPY_MAJOR 2

extern "C" {

// Holds a device number in the 16-bit form of old_encode, not in the form ROOT_DEV uses.
// initrd_handle fills it before the script runs and decodes it afterwards, so whatever the script
// writes through the sysctl becomes the root device.
int real_root_dev;

// Points into the option text itself, as root_fs_names does. Neither is copied here, so that text
// has to stay in place until the root is mounted.
static char *root_mount_data;
static char *root_fs_names;
static int root_delay;
static int root_wait;
// Counted in blocks of 1024 bytes from the start of the image's file or device.
static int ramdisk_start;
static int initrd_enabled = 1;
// Only the low two bits are tested; with both clear a floppy root is mounted directly.
static int load_ramdisk;
// Only bit 0 is tested; it decides whether the first disk is asked for. Changes of disk in the
// middle of a copy prompt regardless.
static int prompt_ramdisk = 1;

// ---- options ----

static int root_dev_option(char *line)
{
	strlcpy(saved_root_name, line, sizeof(saved_root_name));
	return 1;
}
__setup("root=", root_dev_option);

static int rootfstype_option(char *str)
{
	root_fs_names = str;
	return 1;
}
__setup("rootfstype=", rootfstype_option);

static int rootflags_option(char *str)
{
	root_mount_data = str;
	return 1;
}
__setup("rootflags=", rootflags_option);

// Parses the whole string as a decimal number with an optional minus sign. *out is written only on
// success: "-5" stores -5, while "", "-" and "12a" return 0 and leave it alone. The option
// handlers ignore the result, so a malformed value keeps the variable's default.
static int option_int(const char *s, int *out)
{
	int v = 0, neg = 0;
	if (*s == '-')
		neg = 1, s++;
	if (!*s)
		return 0;
	for (; *s; s++) {
		if (*s < '0' || *s > '9')
			return 0;
		v = v * 10 + (*s - '0');
	}
	*out = neg ? -v : v;
	return 1;
}

static int rootdelay_option(char *str)
{
	option_int(str, &root_delay);
	return 1;
}
__setup("rootdelay=", rootdelay_option);

static int rootwait_option(char *str)
{
	// Text after the option's name is refused with 0, as in the other options that take no value.
	if (*str)
		return 0;
	root_wait = 1;
	return 1;
}
__setup("rootwait", rootwait_option);

static int readonly_option(char *str)
{
	// The tail must be empty: "ro" also begins "root=" and "rootwait", which must not turn the
	// mount read-only.
	if (*str)
		return 0;
	root_mount_flags |= MS_RDONLY;
	return 1;
}
__setup("ro", readonly_option);

static int readwrite_option(char *str)
{
	if (*str)
		return 0;
	root_mount_flags &= ~(int)MS_RDONLY;
	return 1;
}
__setup("rw", readwrite_option);

static int ramdisk_start_option(char *str)
{
	option_int(str, &ramdisk_start);
	return 1;
}
__setup("ramdisk_start=", ramdisk_start_option);

static int load_ramdisk_option(char *str)
{
	option_int(str, &load_ramdisk);
	return 1;
}
__setup("load_ramdisk=", load_ramdisk_option);

static int prompt_ramdisk_option(char *str)
{
	option_int(str, &prompt_ramdisk);
	return 1;
}
__setup("prompt_ramdisk=", prompt_ramdisk_option);

static int noinitrd_option(char *str)
{
	if (*str)
		return 0;
	initrd_enabled = 0;
	return 1;
}
__setup("noinitrd", noinitrd_option);

// Undoes old_encode: 0x0801 gives major 8, minor 1. Bits above the low 16 are ignored.
static u32 old_decode(int v)
{
	return MKDEV(((u32)v >> 8) & 0xff, (u32)v & 0xff);
}

// Major in bits 8 and up, minor in the low 8 bits: 8:1 becomes 0x0801, which is 2049 in the
// sysctl's decimal. Higher minor bits are dropped.
static int old_encode(u32 dev)
{
	return (int)((MAJOR(dev) << 8) | (MINOR(dev) & 0xff));
}

static void make_node(const char *path, u32 dev)
{
	// The name may be left from an earlier call with another device; mknod fails on an existing
	// name, so the old node goes first.
	kernel_unlink(path);
	kernel_mknod(path, S_IFBLK | 0600, dev);
}

// "real-root-dev" under kernel: the script of an initrd picks the real
// root with it.
static struct sysctl_table real_root_table[] = {
	{.number = 4, .name = "real-root-dev", .data = &real_root_dev, .maxlen = sizeof(int), .mode = 0644,
	 .handler = proc_dointvec},
	{},
};
static const struct sysctl_path_entry real_root_path[] = {{"kernel", 1}, {nullptr, 0}};

static int real_root_sysctl_init(void)
{
	register_sysctl_paths(real_root_path, real_root_table);
	return 0;
}
late_initcall(real_root_sysctl_init);

// ---- mounting ----

static const char *root_message_name(void)
{
	return strncmp(saved_root_name, "/dev/", 5) ? saved_root_name : saved_root_name + 5;
}

// The filesystem types to try, NUL-separated and ending in an empty name.
static void fs_names_get(char *page)
{
	char *s = page;
	if (root_fs_names) {
		// Works on a copy, so the option text keeps its commas. The limit of PAGE_SIZE - 1 leaves
		// one byte for the second NUL written below: "ext3,ext2" becomes "ext3", NUL, "ext2", NUL,
		// NUL.
		strlcpy(page, root_fs_names, PAGE_SIZE - 1);
		for (; *s; s++)
			if (*s == ',')
				*s = '\0';
		s[1] = '\0';
		return;
	}
	// The kernel's list is read into the upper half of the page and the names are packed into the
	// lower half. Each name takes no more room than its line did, so the output cannot overtake
	// the input.
	char *list = page + PAGE_SIZE / 2;
	int len = get_filesystem_list(list);
	if (len >= (int)(PAGE_SIZE / 2))
		len = PAGE_SIZE / 2 - 1;
	list[len] = '\0';
	// Lines "nodev\tname" or "\tname": only the second kind needs a device.
	for (char *line = list; *line;) {
		char *nl = strchr(line, '\n');
		char *next = nl ? nl + 1 : line + strlen(line);
		if (nl)
			*nl = '\0';
		if (line[0] == '\t') {
			size_t n = strlen(line + 1);
			memmove(s, line + 1, n + 1);
			s += n + 1;
		}
		line = next;
	}
	*s = '\0';
}

// Mounts on /root and, on success, leaves the current directory there. root_prepare relies on this
// when it moves "." over "/".
static int do_root_mount(const char *name, const char *fs, int flags, void *data)
{
	long err = kernel_mount(name, "/root", fs, (unsigned long)flags, (const char *)data);
	if (err)
		return (int)err;
	kernel_chdir("/root");
	struct file_stat st;
	// The mounted filesystem's own device number replaces ROOT_DEV, which matters for a root named
	// by string, where no number was parsed.
	if (!kernel_fstatat(AT_FDCWD, ".", &st, 0))
		ROOT_DEV = st.dev;
	printk(KERN_INFO "VFS: Mounted root (%s filesystem)%s on device %u:%u.\n", fs,
	       (flags & MS_RDONLY) ? " readonly" : "", MAJOR(ROOT_DEV), MINOR(ROOT_DEV));
	return 0;
}

// Tries the types in order and returns only once one has mounted; every other way out is a panic.
// Callers therefore need no error check.
void root_mount_block(const char *name, int flags)
{
	char *fs_names = (char *)kmalloc(PAGE_SIZE, GFP_KERNEL);
	if (!fs_names)
		panic("VFS: cannot allocate the filesystem list");
	char b[BDEVNAME_SIZE];
	fs_names_get(fs_names);
retry:
	for (char *p = fs_names; *p; p += strlen(p) + 1) {
		int err = do_root_mount(name, p, flags, root_mount_data);
		switch (err) {
		case 0:
			kfree(fs_names);
			return;
		case -EACCES:
			// The device refused a writable mount, so the whole list is tried again from its first
			// type, now read-only.
			flags |= MS_RDONLY;
			goto retry;
		// This type does not recognise the contents, so the next one gets its turn. Errors not
		// listed here end the search at once, since they concern the device and not the type.
		case -EINVAL:
			continue;
		}
		__bdevname(ROOT_DEV, b);
		printk("VFS: Cannot open root device \"%s\" or %s\n", root_message_name(), b);
		printk("Please append a correct \"root=\" boot option; here are the available partitions:\n");
		print_all_partitions();
		panic("VFS: Unable to mount root fs on %s", b);
	}
	printk("List of all partitions:\n");
	print_all_partitions();
	printk("No filesystem could mount root, tried: ");
	for (char *p = fs_names; *p; p += strlen(p) + 1)
		printk(KERN_CONT " %s", p);
	printk(KERN_CONT "\n");
	__bdevname(ROOT_DEV, b);
	panic("VFS: Unable to mount root fs on %s", b);
}

static void root_mount_default(void)
{
	make_node("/dev/root", ROOT_DEV);
	root_mount_block("/dev/root", root_mount_flags);
}

// ---- the RAM disk ----

static struct {
	struct file *in, *out;
	int failed;
	int short_reported;
} rd;

// A read at the file's own position, as read(2) does.
static long file_read(struct file *file, void *buf, size_t len)
{
	struct iovec iov = {(void __user *)buf, len};
	return kernel_readv(file, &iov, 1, &file->f_pos);
}

static long file_write(struct file *file, const void *buf, size_t len)
{
	return kernel_write(file, buf, len, &file->f_pos);
}

// The file, or null when it cannot be opened.
static struct file *file_open(const char *name, int flags)
{
	struct file *f = filp_open(name, flags, 0);
	return IS_ERR(f) ? nullptr : f;
}

static int file_close(struct file *file)
{
	return filp_close(file, current->files);
}

// Input callback of the decompressor. It logs an error or early end but does not set rd.failed;
// the count it returns is what tells the decompressor.
static long ramdisk_fill(void *buf, unsigned long len)
{
	long n = file_read(rd.in, buf, len);
	if (n < 0)
		printk(KERN_ERR "RAMDISK: error while reading compressed data");
	else if (n == 0)
		printk(KERN_ERR "RAMDISK: EOF while reading compressed data");
	return n;
}

static long ramdisk_flush(void *buf, unsigned long len)
{
	long n = file_write(rd.out, buf, len);
	// Only the first short write is logged, though the callback may be called again; the load
	// counts as failed from then on.
	if (n != (long)len && !rd.short_reported) {
		printk(KERN_ERR "RAMDISK: incomplete write (%ld != %lu)\n", n, len);
		rd.short_reported = 1;
		rd.failed = 1;
	}
	return n;
}

static void ramdisk_error(const char *msg)
{
	printk(KERN_ERR "%s\n", msg);
	rd.failed = 1;
}

static u32 be32_at(const unsigned char *p) { return (u32)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
static u32 le32_at(const unsigned char *p) { return (u32)p[3] << 24 | p[2] << 16 | p[1] << 8 | p[0]; }
static u32 le16_at(const unsigned char *p) { return (u32)p[1] << 8 | p[0]; }
static u32 be16_at(const unsigned char *p) { return (u32)p[0] << 8 | p[1]; }

// Kilobytes of a plain image at ramdisk_start, 0 for none, -1 for a
// compressed one (its method in *decompress and *name).
static long ramdisk_identify(struct file *in, unsigned char *buf, decompress_fn *decompress, const char **name)
{
	long start = ramdisk_start;
	long size = -2;
	// The fill keeps a short or failed read from being matched against leftover memory.
	memset(buf, 0xe5, 512);
	vfs_llseek(in, (s32)(start * 1024), 0);
	(void)file_read(in, buf, 512); // what cannot be read keeps the fill
	*name = nullptr;
	*decompress = decompress_method_lookup(buf, 512, name);
	if (*name) {
		printk(KERN_NOTICE "RAMDISK: %s image found at block %ld\n", *name, start);
		if (!*decompress) {
			printk(KERN_EMERG "RAMDISK: %s decompressor not configured!\n", *name);
			size = 0;
		} else {
			size = -1;
		}
	} else if (!memcmp(buf, "-rom1fs-", 8)) {
		printk(KERN_NOTICE "RAMDISK: romfs filesystem found at block %ld\n", start);
		// The header gives bytes; rounding up keeps a partial last block. 2049 bytes give (2049 +
		// 1023) / 1024 = 3.
		size = (long)((be32_at(buf + 8) + 1023ull) / 1024);
	} else if (be32_at(buf) == 0x28cd3d45) {
		printk(KERN_NOTICE "RAMDISK: cramfs filesystem found at block %ld\n", start);
		size = (long)((be32_at(buf + 4) + 1023ull) / 1024);
	} else if (!memcmp(buf, "hsqs", 4)) {
		printk(KERN_NOTICE "RAMDISK: squashfs filesystem found at block %ld\n", start);
		u64 bytes = le32_at(buf + 40) | (u64)le32_at(buf + 44) << 32;
		size = (long)((bytes + 1023) / 1024);
	} else {
		// Minix and ext2 keep their superblock 1024 bytes into the image, so a second sector is
		// read over the first.
		memset(buf, 0xe5, 512);
		vfs_llseek(in, (s32)(start * 1024 + 1024), 0);
		(void)file_read(in, buf, 512);
		u32 minix = be16_at(buf + 16);
		if (minix == 0x137f || minix == 0x138f) {
			printk(KERN_NOTICE "RAMDISK: Minix filesystem found at block %ld\n", start);
			u32 shift = be16_at(buf + 10);
			// Zones scaled to kilobytes. A shift of 32 or more is undefined for a 32-bit value, so
			// such a superblock counts as no image.
			size = shift >= 32 ? 0 : (long)(be16_at(buf + 2) << shift);
		} else if (le16_at(buf + 56) == 0xef53) {
			printk(KERN_NOTICE "RAMDISK: ext2 filesystem found at block %ld\n", start);
			u32 shift = le32_at(buf + 24);
			// The block count times the block size in kilobytes: 4096 blocks with a shift of 2 (4
			// KB blocks) give 16384.
			size = shift >= 32 ? 0 : (long)(le32_at(buf + 4) << shift);
		} else {
			printk(KERN_NOTICE "RAMDISK: Couldn't find valid RAM disk image starting at %ld.\n", start);
			size = 0;
		}
	}
	// Both the decompressor and the plain copy read on from the file's position, so it must be
	// back at the image's first byte.
	vfs_llseek(in, (s32)(start * 1024), 0);
	return size;
}

// What BLKGETSIZE tells of a block device, in kilobytes; 0 for anything else.
static long device_kb(struct file *file)
{
	if (!S_ISBLK(file->f_path.dentry->d_inode->i_mode))
		return 0;
	// Sizes are in 512-byte sectors here, and two make a kilobyte. A count beyond 32 bits is
	// reported as 0, which ramdisk_load_image treats as no room or an unknown size.
	u64 sectors = (u64)(I_BDEV(file->f_mapping->host)->bd_inode->i_size >> 9);
	if (sectors > 0xffffffffull)
		return 0;
	return (long)(sectors >> 1);
}

static void ramdisk_media_prompt(const char *fmt, ...) __printf(1, 2);
// Ejects the disk in /dev/root if it can be opened, then waits for a key line on the console.
// Without a console it returns at once, and the load goes on without waiting.
static void ramdisk_media_prompt(const char *fmt, ...)
{
	char name[64];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(name, sizeof(name), fmt, ap);
	va_end(ap);
	struct file *f = file_open("/dev/root", O_RDWR | O_NONBLOCK);
	if (f) {
		vfs_ioctl_file(f, FDEJECT, 0);
		file_close(f);
	}
	printk(KERN_NOTICE "VFS: Insert %s and press ENTER\n", name);
	// The console stays in its line mode: the read returns with the ENTER
	// the message asks for.
	f = file_open("/dev/console", O_RDWR);
	if (!f)
		return;
	char c;
	(void)file_read(f, &c, 1);
	file_close(f);
}

// Copies or unpacks the image in from into /dev/ram and returns 1 on success, else 0. The caller
// must have made the /dev/ram node; it is removed on every way out.
int ramdisk_load_image(const char *from)
{
	int ok = 0;
	rd.out = file_open("/dev/ram", O_RDWR);
	if (!rd.out)
		goto out;
	rd.in = file_open(from, O_RDONLY);
	if (!rd.in)
		goto noclose_input;
	{
		unsigned char *buf = (unsigned char *)kmalloc(512, GFP_KERNEL);
		if (!buf)
			goto done;
		decompress_fn decompress;
		const char *name;
		long nblocks = ramdisk_identify(rd.in, buf, &decompress, &name);
		kfree(buf);
		if (nblocks == 0)
			goto done;
		if (nblocks == -1) {
			rd.failed = 0;
			rd.short_reported = 0;
			// Success needs both a zero result and a clear rd.failed, because a short write or a
			// reported error is recorded only in the latter.
			ok = decompress(nullptr, 0, ramdisk_fill, ramdisk_flush, nullptr, nullptr, ramdisk_error) == 0 &&
			     !rd.failed;
			goto done;
		}
		long rd_kb = device_kb(rd.out);
		if (nblocks > rd_kb) {
			printk("RAMDISK: image too big! (%ldKiB/%ldKiB)\n", nblocks, rd_kb);
			goto done;
		}
		long devblocks;
		if (!strcmp(from, "/initrd.image")) {
			// The initrd is one ordinary file, for which device_kb would give 0. Taking its own
			// size as the disk size also means the loop never asks for another disk.
			devblocks = nblocks;
		} else {
			devblocks = device_kb(rd.in);
		}
		if (devblocks == 0) {
			printk(KERN_ERR "RAMDISK: could not determine device size\n");
			goto done;
		}
		char *copy = (char *)kmalloc(1024, GFP_KERNEL);
		if (!copy) {
			printk(KERN_ERR "RAMDISK: could not allocate buffer\n");
			goto done;
		}
		// Disks needed, rounded up: a 3000 KB image on 1440 KB disks gives 2999 / 1440 + 1 = 3.
		long media = (nblocks - 1) / devblocks + 1;
		printk(KERN_NOTICE "RAMDISK: Loading %ldKiB [%ld disk%s] into ram disk... ", nblocks, media,
		       media > 1 ? "s" : "");
		static const char spinner[] = {'|', '/', '-', '\\'};
		long i;
		int disk = 1;
		for (i = 0; i < nblocks; i++) {
			// A disk is used up after every devblocks blocks. The test on i skips block 0, whose
			// disk is already open.
			if (i && i % devblocks == 0) {
				printk(KERN_CONT "done disk #%d.\n", disk++);
				int closed = file_close(rd.in);
				// Cleared before the close result is looked at, so the exit path does not close
				// the same file twice.
				rd.in = nullptr;
				if (closed) {
					printk("Error closing the disk.\n");
					break;
				}
				ramdisk_media_prompt("disk #%d", disk);
				rd.in = file_open(from, O_RDONLY);
				if (!rd.in) {
					printk("Error opening disk.\n");
					break;
				}
				printk("Loading disk #%d... ", disk);
			}
			// A short read or write ends the loop with i below nblocks, which is how failure is
			// recognised after it.
			if (file_read(rd.in, copy, 1024) != 1024 || file_write(rd.out, copy, 1024) != 1024)
				break;
			// One spinner step every 16 blocks; the backspace lets the next character overwrite
			// it.
			if (!(i & 15))
				printk(KERN_CONT "%c\b", spinner[(i >> 4) & 3]);
		}
		kfree(copy);
		if (i == nblocks) {
			printk(KERN_CONT "done.\n");
			ok = 1;
		} else {
			printk(KERN_CONT "failed.\n");
		}
	}
done:
	if (rd.in)
		file_close(rd.in);
	rd.in = nullptr;
noclose_input:
	file_close(rd.out);
	rd.out = nullptr;
out:
	kernel_unlink("/dev/ram");
	return ok;
}

// A root floppy copied into the RAM disk.
static int ramdisk_load_disk(void)
{
	if (prompt_ramdisk & 1)
		ramdisk_media_prompt("root floppy disk to be loaded into RAM disk");
	make_node("/dev/root", ROOT_DEV);
	make_node("/dev/ram", ROOT_DEV_RAM0);
	return ramdisk_load_image("/dev/root");
}

// ---- the initrd hand-over ----

// The old root and "/old", held open across the script: kept as files,
// not descriptors, so the script never sees them.
static struct file *initrd_saved_root, *initrd_saved_old;

// Runs in the child thread: a new session first, then the script replaces the thread's program.
static int initrd_rc_start(void *script)
{
	sys_setsid();
	const char *argv[] = {"orvanerc", nullptr};
	return kernel_exec_program((const char *)script, argv, init_envp);
}

// Returns 1 when the new root is in place and is the current directory, 0 when root_prepare should
// mount ROOT_DEV itself.
static int initrd_handle(void)
{
	if (!initrd_enabled)
		return 0;
	make_node("/dev/ram", ROOT_DEV_RAM0);
	// The image is loaded before ROOT_DEV is compared. If the RAM disk is itself the chosen root,
	// 0 sends it through the normal mount, with no script run.
	if (!ramdisk_load_image("/initrd.image") || ROOT_DEV == ROOT_DEV_RAM0) {
		kernel_unlink("/initrd.image");
		return 0;
	}
	kernel_unlink("/initrd.image");
	real_root_dev = old_encode(ROOT_DEV);

	make_node("/dev/root.old", ROOT_DEV_RAM0);
	// Mounted writable whatever "ro" asked for; that flag is kept for the real root.
	root_mount_block("/dev/root.old", root_mount_flags & ~(int)MS_RDONLY);
	kernel_mkdir("/old", 0700);
	// Both are opened before the move and chroot, after which these paths would resolve inside the
	// initrd.
	initrd_saved_root = file_open("/", O_RDONLY);
	initrd_saved_old = file_open("/old", O_RDONLY);
	kernel_chdir("/root");
	kernel_mount(".", "/", nullptr, MS_MOVE, nullptr);
	kernel_chroot(".");

	long pid = kernel_thread(initrd_rc_start, (void *)"/orvanerc", SIGCHLD);
	if (pid > 0) {
		for (;;) {
			long r = kernel_wait4((s32)pid, nullptr, 0);
			// Nobody left to wait for ends the wait as well.
			if (r == pid || r == -ECHILD)
				break;
			_cond_resched();
		}
	}

	// Undoes the hand-over. From the saved /old, the initrd's mount is moved off "/" onto that
	// directory; then the saved root becomes the current directory and the root again. The order
	// matters, because "/" must still mean the initrd during the move.
	if (initrd_saved_old)
		kernel_fchdir(initrd_saved_old);
	kernel_mount("/", ".", nullptr, MS_MOVE, nullptr);
	if (initrd_saved_root)
		kernel_fchdir(initrd_saved_root);
	kernel_chroot(".");
	if (initrd_saved_old)
		file_close(initrd_saved_old);
	if (initrd_saved_root)
		file_close(initrd_saved_root);
	initrd_saved_old = initrd_saved_root = nullptr;

	ROOT_DEV = old_decode(real_root_dev);
	// The script chose the RAM disk as the final root. Its mount is now on /old, so going there
	// makes it the "." that root_prepare moves.
	if (ROOT_DEV == ROOT_DEV_RAM0) {
		kernel_chdir("/old");
		return 1;
	}
	root_mount_default();
	printk(KERN_NOTICE "Trying to move old root to /initrd ... ");
	// Keeps the initrd reachable under the new root, if that has an /initrd directory. Otherwise
	// it is unmounted, and only then are the RAM disk's buffers flushed, since a mounted
	// filesystem would still be using them.
	long err = kernel_mount("/old", "/root/initrd", nullptr, MS_MOVE, nullptr);
	if (!err) {
		printk(KERN_CONT "okay\n");
	} else {
		printk(KERN_CONT "%s", err == -ENOENT ? "/initrd does not exist. Ignored.\n" : "failed\n");
		printk(KERN_NOTICE "Unmounting old root\n");
		kernel_umount("/old", MNT_DETACH);
		printk(KERN_NOTICE "Trying to free ramdisk memory ... ");
		struct file *f = filp_open("/dev/root.old", O_RDWR, 0);
		if (IS_ERR(f)) {
			err = PTR_ERR(f);
		} else {
			err = vfs_ioctl_file(f, BLKFLSBUF, 0);
			file_close(f);
		}
		printk(KERN_CONT "%s", !err ? "okay\n" : "failed\n");
	}
	// A failure to move or free the old root is only logged; the real root is mounted by now and
	// stays the current directory.
	return 1;
}

// ---- the root ----

void root_prepare(void)
{
	if (root_delay) {
		printk(KERN_INFO "Waiting %dsec before mounting root device...\n", root_delay);
		msleep((unsigned)root_delay * 1000);
	}
	// A root name can be resolved only once its driver has registered the device, so probing
	// finishes before the name is parsed.
	wait_for_device_probe();

	if (saved_root_name[0]) {
		// Names such as "mtd0" are handed to the filesystem as they are, with no block device
		// number or node, and skip the initrd.
		if (!strncmp(saved_root_name, "mtd", 3) || !strncmp(saved_root_name, "ubi", 3)) {
			root_mount_block(saved_root_name, root_mount_flags);
			goto out;
		}
		ROOT_DEV = root_device_parse(saved_root_name);
	}
	if (initrd_handle())
		goto out;
	if (root_wait && !ROOT_DEV && saved_root_name[0]) {
		printk(KERN_INFO "Waiting for root device %s...\n", saved_root_name);
		// Polls ten times a second without a time limit. While probes are pending the name is not
		// looked up at all.
		while (driver_probes_pending() || !(ROOT_DEV = root_device_parse(saved_root_name)))
			msleep(100);
		async_synchronize_full();
	}
	// The copy runs only for a floppy root with load_ramdisk set; if it fails, ROOT_DEV stays and
	// the floppy itself is mounted.
	if (MAJOR(ROOT_DEV) == FLOPPY_MAJOR && (load_ramdisk & 3) && ramdisk_load_disk())
		ROOT_DEV = ROOT_DEV_RAM0;
	root_mount_default();
out:
	// Every path arrives here with the new root as the current directory. Moving it over "/" does
	// not change this task's root, which the chroot then does.
	kernel_mount(".", "/", nullptr, MS_MOVE, nullptr);
	kernel_chroot(".");
}

}
