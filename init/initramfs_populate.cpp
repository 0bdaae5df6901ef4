// Filling rootfs at boot: the archive built into the image, then the boot
// loader's initrd as an archive, or as "/initrd.image" for the RAM-disk
// path when it is none. The host tests link none of it: it needs the
// initrd range and the built-in archive.
#include <orvane/kexec.h>
#include <orvane/initramfs.h>
#include <orvane/startup.h>
#include <orvane/init.h>
#include <orvane/fs.h>
#include <orvane/fcntl.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/kernel.h>
#include <orvane/root_dev.h>
#include <orvane/export.h>
#include <orvane/file.h>
#include <orvane/fs_struct.h>
#include <orvane/sched.h>
#include <orvane/err.h>
#include <asm/prom.h>
#include <asm/page.h>

extern "C" {

static int do_retain_initrd;

static int retain_initrd_option(char *str)
{
	if (*str)
		return 0;
	do_retain_initrd = 1;
	return 1;
}
__setup("retain_initrd", retain_initrd_option);

void initrd_release(void)
{
	if (!do_retain_initrd) {
		unsigned long crashk_start = (unsigned long)__va(crashk_res.start);
		unsigned long crashk_end = (unsigned long)__va(crashk_res.end + 1);
		if (crashk_res.end > crashk_res.start && initrd_start < crashk_end && initrd_end > crashk_start) {
			// The crash kernel's region keeps its pages; what it overlaps
			// is wiped, not left behind with the initrd's data.
			memset((void *)initrd_start, 0, initrd_end - initrd_start);
			if (initrd_start < crashk_start)
				free_initrd_mem(initrd_start, crashk_start);
			if (initrd_end > crashk_end)
				free_initrd_mem(crashk_end, initrd_end);
		} else {
			free_initrd_mem(initrd_start, initrd_end);
		}
	}
	initrd_start = 0;
	initrd_end = 0;
}

void free_keepro_mem(unsigned long start, unsigned long end)
{
	unsigned long crashk_start = (unsigned long)__va(crashk_res.start);
	unsigned long crashk_end = (unsigned long)__va(crashk_res.end + 1);
	printk(KERN_INFO "%s:%d - rd_start 0x%lx rd_end 0x%lx crashk_start 0x%lx crashk_end 0x%lx\n", __func__,
	       __LINE__, start, end, crashk_start, crashk_end);
	if (crashk_res.end <= crashk_res.start || end <= crashk_start || start >= crashk_end) {
		free_initrd_mem(start, end);
		return;
	}
	memset((void *)start, 0, end - start);
	if (start < crashk_start)
		free_initrd_mem(start, crashk_start);
	if (end > crashk_end)
		free_initrd_mem(crashk_end, end);
}
EXPORT_SYMBOL(free_keepro_mem);

static unsigned long builtin_size(void)
{
	return (unsigned long)(__initramfs_end - __initramfs_start);
}

static int initramfs_populate(void)
{
	const char *err = initramfs_unpack(__initramfs_start, builtin_size());
	if (err)
		panic("%s", err);
	if (!initrd_start)
		return 0;
	printk(KERN_INFO "Trying to unpack rootfs image as initramfs...\n"
			 "initrd_start 0x%lx initrd_end 0x%lx size %lu\n",
	       initrd_start, initrd_end, initrd_end - initrd_start);
	err = initramfs_unpack((char *)initrd_start, initrd_end - initrd_start);
	if (!err) {
		initrd_release();
		return 0;
	}
	initramfs_clean_rootfs();
	initramfs_unpack(__initramfs_start, builtin_size());
	printk(KERN_INFO "rootfs image is not initramfs (%s); looks like an initrd\n", err);
	struct file *image = filp_open("/initrd.image", O_WRONLY | O_CREAT, 0700);
	if (IS_ERR(image))
		return 0;
	unsigned long size = initrd_end - initrd_start;
	const char *p = (const char *)initrd_start;
	while (size) {
		long w = kernel_write(image, p, size, &image->f_pos);
		if (w <= 0) {
			// A partial image is no image: the initrd stays in memory.
			printk(KERN_ERR "initrd: cannot write /initrd.image (%ld)\n", w);
			filp_close(image, current->files);
			kernel_unlink("/initrd.image");
			return 0;
		}
		p += w;
		size -= (unsigned long)w;
	}
	filp_close(image, current->files);
	initrd_release();
	return 0;
}
rootfs_initcall(initramfs_populate);

}
