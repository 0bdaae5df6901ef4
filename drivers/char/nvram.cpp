// drivers/char/nvram.cpp: /dev/nvram (10, 144), byte access to the board's
// non-volatile memory through the machine description's hooks. Without
// hooks the device reads as 0xff bytes and drops writes.
#include <orvane/miscdevice.h>
#include <orvane/fs.h>
#include <orvane/init.h>
#include <orvane/printk.h>
#include <orvane/uaccess.h>
#include <orvane/errno.h>
#include <asm/udbg.h>
#include "nvram.h"

extern "C" {

// Copies bytes one at a time between user buffers and the memory hooks, with the file position as
// the offset into the memory. nvram_len bounds reads and writes and is the base for seeks from the
// end; nvram_setup fills it in once the misc device is registered.
#define NVRAM_DEFAULT_LEN 8192
#define NVRAM_FLUSH 0x20007043u

loff_t nvram_len;

loff_t nvram_dev_llseek(struct file *file, loff_t offset, int origin)
{
	switch (origin) {
	case 1:
		offset += file->f_pos;
		break;
	case 2:
		offset += nvram_len;
		break;
	}
	// Only negative results are refused. A position past the end is accepted, and reads and writes
	// there return 0.
	if (offset < 0)
		return -EINVAL;
	file->f_pos = offset;
	return offset;
}

// Stops at the end of the memory, so a read of 100 bytes starting 10 before the end returns 10. A
// fault returns -EFAULT and leaves *ppos where it was.
ssize_t nvram_dev_read(struct file *, io_buf buf, size_t count, loff_t *ppos)
{
	if (!iobuf_access_ok(buf, count))
		return -EFAULT;
	if (*ppos >= nvram_len)
		return 0;
	io_buf p = buf;
	loff_t i = *ppos;
	for (; count && i < nvram_len; count--, i++, p++)
		if (put_iobuf((u8)nvram_read_byte((int)i), p))
			return -EFAULT;
	*ppos = i;
	return p - buf;
}

ssize_t nvram_dev_write(struct file *, const_io_buf buf, size_t count, loff_t *ppos)
{
	if (!iobuf_access_ok(buf, count))
		return -EFAULT;
	if (*ppos >= nvram_len)
		return 0;
	const_io_buf p = buf;
	loff_t i = *ppos;
	for (; count && i < nvram_len; count--, i++, p++) {
		char c;
		if (get_iobuf(c, p))
			return -EFAULT;
		// Each byte is stored as soon as it is fetched, so a later fault leaves the earlier bytes
		// written although the call returns -EFAULT.
		nvram_write_byte((unsigned char)c, (int)i);
	}
	*ppos = i;
	return p - buf;
}

long nvram_dev_ioctl(struct file *, unsigned int cmd, unsigned long)
{
	if (cmd != NVRAM_FLUSH)
		return -EINVAL;
	nvram_sync();
	return 0;
}

static const struct file_operations nvram_fops = {
	.llseek = nvram_dev_llseek,
	.read = nvram_dev_read,
	.write = nvram_dev_write,
	.unlocked_ioctl = nvram_dev_ioctl,
};

static struct misc_dev_entry nvram_dev = {
	.minor = NVRAM_MINOR,
	.name = "nvram",
	.fops = &nvram_fops,
	.list = {},
	.parent = nullptr,
	.this_device = nullptr,
	.nodename = nullptr,
	.mode = 0,
};

int nvram_setup(void)
{
	printk("<6>Generic non-volatile memory driver v%s\n", "1.1");
	int err = misc_register(&nvram_dev);
	if (err)
		return err;
	ssize_t size = nvram_get_size();
	// A size of -1 selects the default length of 8192 bytes.
	nvram_len = size == -1 ? NVRAM_DEFAULT_LEN : size;
	return 0;
}
device_initcall(nvram_setup);

void nvram_cleanup(void) { misc_deregister(&nvram_dev); }

}
