// drivers/mtd/mtdchar.cpp: memory-technology devices as character devices
// on major 90. Data moves through a bounded kernel bounce buffer to the
// device's read and write; erasing, locking, geometry and out-of-band
// access are 'M' ioctls.
#include "mtdchar.h"
#include <orvane/mtd/mtd.h>
#include <orvane/abi/mtd.h>
#include <orvane/abi/fcntl.h>
#include <orvane/cdev.h>
#include <orvane/fs.h>
#include <orvane/blkdev.h>
#include <orvane/io_buf.h>
#include <orvane/uaccess.h>
#include <orvane/slab.h>
#include <orvane/sched.h>
#include <orvane/wait.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/init.h>
#include <orvane/err.h>
#include <orvane/errno.h>

extern "C" {

// The largest piece one read or write hands the device.
#define MTD_CHAR_CHUNK 0x20000u
// Each device takes two minors, so 256 covers device numbers 0 to 127; mtd_open still tests the
// number against MAX_MTD_DEVICES.
#define MTD_CHAR_MINORS 256

// State of one open, made by mtd_open and freed by mtd_close. It owns one hold on the device, and
// the mode belongs to this open, so two opens of one node can differ.
struct mtd_file {
	struct mtd_device *mtd;
	int mode; // MTD_FILE_MODE_NORMAL or MTD_FILE_MODE_RAW
};

static inline struct mtd_file *mtd_file_of(struct file *file) { return (struct mtd_file *)file->private_data; }

// The new position is worked out in offset and stored once it has passed every test, so a refused
// seek leaves f_pos alone. The end itself is allowed: with a size of 0x1000, 0x1000 is accepted
// and a read there returns 0, while 0x1001 gives -EINVAL.
static loff_t mtd_lseek(struct file *file, loff_t offset, int whence)
{
	struct mtd_device *mtd = mtd_file_of(file)->mtd;
	switch (whence) {
	case SEEK_SET:
		break;
	case SEEK_CUR:
		// The sum goes back into offset, and a wrapped signed sum is refused here because it could
		// land inside the device and pass the range test below.
		if (__builtin_add_overflow(offset, file->f_pos, &offset))
			return -EINVAL;
		break;
	case SEEK_END:
		if (__builtin_add_overflow(offset, (loff_t)mtd->size, &offset))
			return -EINVAL;
		break;
	default:
		return -EINVAL;
	}
	if (offset < 0 || (u64)offset > mtd->size)
		return -EINVAL;
	file->f_pos = offset;
	return offset;
}

// Minor 5 is device 2 through its read-only node: 5 >> 1 is 2 and the low bit is set. The tests
// before get_mtd_device need no clean-up; every failure after it must give the hold back with
// put_mtd_device.
static int mtd_open(struct inode *inode, struct file *file)
{
	u32 minor = MINOR(inode->i_rdev);
	int devnum = (int)(minor >> 1);
	if (devnum >= MAX_MTD_DEVICES)
		return -ENODEV;
	// Odd minors are the read-only nodes.
	if ((file->f_mode & FMODE_WRITE) && (minor & 1))
		return -EACCES;
	struct mtd_device *mtd = get_mtd_device(nullptr, devnum);
	if (IS_ERR(mtd))
		return (int)PTR_ERR(mtd);
	if (mtd->type == MTD_ABSENT) {
		put_mtd_device(mtd);
		return -ENODEV;
	}
	if (mtd->backing_dev_info && file->f_mapping)
		file->f_mapping->backing_dev_info = mtd->backing_dev_info;
	// The device's own write permission can be tested only now, since the flags are reached
	// through the device just taken.
	if ((file->f_mode & FMODE_WRITE) && !(mtd->flags & MTD_FLAG_WRITEABLE)) {
		put_mtd_device(mtd);
		return -EACCES;
	}
	auto *mfi = (struct mtd_file *)kzalloc(sizeof(struct mtd_file), GFP_KERNEL);
	if (!mfi) {
		put_mtd_device(mtd);
		return -ENOMEM;
	}
	mfi->mtd = mtd;
	mfi->mode = MTD_FILE_MODE_NORMAL;
	file->private_data = mfi;
	return 0;
}

// The sync comes before the put, because the device may be removed once its use count drops. A
// file opened only for reading has nothing to flush.
static int mtd_close(struct inode *, struct file *file)
{
	struct mtd_file *mfi = mtd_file_of(file);
	struct mtd_device *mtd = mfi->mtd;
	if ((file->f_mode & FMODE_WRITE) && mtd->sync)
		mtd->sync(mtd);
	put_mtd_device(mtd);
	file->private_data = nullptr;
	kfree(mfi);
	return 0;
}

static ssize_t mtd_read(struct file *file, io_buf buf, size_t count, loff_t *ppos)
{
	struct mtd_file *mfi = mtd_file_of(file);
	struct mtd_device *mtd = mfi->mtd;
	if (*ppos < 0 || (u64)*ppos >= mtd->size)
		return 0;
	// A read over the end is cut short: at position 0xF0000 of a 0x100000 device, a request for
	// 0x20000 becomes 0x10000.
	if ((u64)*ppos + count > mtd->size)
		count = (size_t)(mtd->size - (u64)*ppos);
	if (!count)
		return 0;
	// One buffer serves all the pieces, so memory use stays bounded however large the request is.
	// A count of 0x50000 goes through it as 0x20000, 0x20000 and 0x10000.
	auto *kbuf = (u8 *)kmalloc(count < MTD_CHAR_CHUNK ? count : MTD_CHAR_CHUNK, GFP_KERNEL);
	if (!kbuf)
		return -ENOMEM;
	ssize_t total = 0;
	while (count) {
		size_t len = count < MTD_CHAR_CHUNK ? count : MTD_CHAR_CHUNK;
		size_t done = 0;
		int ret;
		// Raw mode reads through the out-of-band call with no oobbuf set, so just the page data is
		// asked for. The count comes back in ops.retlen instead of through done.
		if (mfi->mode == MTD_FILE_MODE_RAW) {
			struct mtd_oob_request ops = {};
			ops.mode = MTD_OOB_RAW;
			ops.datbuf = kbuf;
			ops.len = len;
			ret = mtd->read_oob(mtd, (u64)*ppos, &ops);
			done = ops.retlen;
		} else {
			ret = mtd->read(mtd, (u64)*ppos, len, &done, kbuf);
		}
		// Corrected or uncorrectable bit errors still deliver the data:
		// the caller may want to see what is there.
		if (ret && ret != -EUCLEAN && ret != -EBADMSG) {
			kfree(kbuf);
			return ret;
		}
		// Keeps a driver's count within the piece asked for; a larger one would copy past kbuf and
		// make count wrap below zero.
		if (done > len)
			done = len;
		*ppos += (loff_t)done;
		if (copy_to_iobuf(buf, kbuf, done)) {
			kfree(kbuf);
			return -EFAULT;
		}
		buf += done;
		total += (ssize_t)done;
		count -= done;
		// No progress without an error ends the read with what was gathered so far, where looping
		// again would ask for the same piece forever.
		if (!done)
			break;
	}
	kfree(kbuf);
	return total;
}

// Works in pieces as mtd_read does, but at or past the end it returns -ENOSPC rather than 0, and
// any non-zero result from the device ends it, with no exception for corrected bit errors.
static ssize_t mtd_write(struct file *file, const_io_buf buf, size_t count, loff_t *ppos)
{
	struct mtd_file *mfi = mtd_file_of(file);
	struct mtd_device *mtd = mfi->mtd;
	if (*ppos < 0 || (u64)*ppos >= mtd->size)
		return -ENOSPC;
	if ((u64)*ppos + count > mtd->size)
		count = (size_t)(mtd->size - (u64)*ppos);
	if (!count)
		return 0;
	auto *kbuf = (u8 *)kmalloc(count < MTD_CHAR_CHUNK ? count : MTD_CHAR_CHUNK, GFP_KERNEL);
	if (!kbuf)
		return -ENOMEM;
	ssize_t total = 0;
	while (count) {
		size_t len = count < MTD_CHAR_CHUNK ? count : MTD_CHAR_CHUNK;
		if (copy_from_iobuf(kbuf, buf, len)) {
			kfree(kbuf);
			return -EFAULT;
		}
		size_t done = 0;
		int ret;
		if (mfi->mode == MTD_FILE_MODE_RAW) {
			struct mtd_oob_request ops = {};
			ops.mode = MTD_OOB_RAW;
			ops.datbuf = kbuf;
			ops.len = len;
			ret = mtd->write_oob(mtd, (u64)*ppos, &ops);
			done = ops.retlen;
		} else {
			ret = mtd->write(mtd, (u64)*ppos, len, &done, kbuf);
		}
		if (ret) {
			kfree(kbuf);
			return ret;
		}
		// A device that takes nothing would otherwise keep us here.
		if (!done || done > len) {
			kfree(kbuf);
			// Pieces already written are reported as a short write; -EIO is returned when nothing
			// at all was taken.
			return total ? total : -EIO;
		}
		*ppos += (loff_t)done;
		total += (ssize_t)done;
		count -= done;
		buf += done;
	}
	kfree(kbuf);
	return total;
}

// Called when the erase completes; priv carries the address of the wait queue on mtd_erase_range's
// stack. It only wakes the sleeper, which then judges the outcome from req->state.
static void mtdchar_erase_callback(struct mtd_erase_request *req)
{
	wake_up((struct waitqueue_head *)req->priv);
}

// Starts an erase and sleeps until the driver reports it done or failed, turning a callback
// interface into a blocking call. The request and the wait queue belong to this call, so it must
// not return while the driver can still use them.
static int mtd_erase_range(struct mtd_device *mtd, u64 start, u64 len)
{
	// A 64-bit range that wraps would pass a driver's end check.
	if (start + len < start || start + len > mtd->size)
		return -EINVAL;
	auto *req = (struct mtd_erase_request *)kzalloc(sizeof(struct mtd_erase_request), GFP_KERNEL);
	if (!req)
		return -ENOMEM;
	struct waitqueue_head waitq;
	init_waitqueue_head(&waitq);
	req->mtd = mtd;
	req->addr = start;
	req->len = len;
	req->callback = mtdchar_erase_callback;
	req->priv = (unsigned long)&waitq;
	int ret = mtd->erase(mtd, req);
	// An error here means the erase was not started, so no callback is awaited. If the driver
	// finished inside erase, state is already final and the loop below ends without sleeping.
	if (!ret) {
		DECLARE_WAITQUEUE(wait, current);
		add_wait_queue(&waitq, &wait);
		for (;;) {
			// The task state is set before req->state is read. The other way round, a wake-up
			// between the read and schedule would be lost and the task would sleep on. Signals are
			// not honoured, since leaving early would free req under the driver.
			set_current_state(TASK_UNINTERRUPTIBLE);
			u8 state = READ_ONCE(req->state);
			if (state == ERASE_STATE_DONE || state == ERASE_STATE_FAILED)
				break;
			schedule();
		}
		set_current_state(TASK_RUNNING);
		remove_wait_queue(&waitq, &wait);
		ret = req->state == ERASE_STATE_FAILED ? -EIO : 0;
	}
	kfree(req);
	return ret;
}

// The in-area offset of an out-of-band start, or -EINVAL when the
// transfer would run past that area.
static long mtd_oob_offset(struct mtd_device *mtd, u32 start, u32 length)
{
	// The mask needs an oobsize that is a power of two. With 64, a start of 0x1010 gives offset
	// 16, so up to 48 bytes fit and 49 are refused. Offset 0 skips the length test; the callers
	// cap the length at MTD_OOB_MAX_LEN.
	u32 ooboffs = start & (mtd->oobsize - 1);
	if (ooboffs && length > mtd->oobsize - ooboffs)
		return -EINVAL;
	return ooboffs;
}

// The caller's bytes are copied in whole before the device is touched, so a bad pointer writes
// nothing to flash. retp receives the count the device reports, and it is stored even when the
// write failed.
static int mtd_do_writeoob(struct file *file, struct mtd_device *mtd, u64 start, u32 length, void __user *ptr,
			   u32 __user *retp)
{
	if (!(file->f_mode & FMODE_WRITE))
		return -EPERM;
	if (length > MTD_OOB_MAX_LEN)
		return -EINVAL;
	if (!mtd->write_oob)
		return -EOPNOTSUPP;
	if (!access_ok(ptr, length))
		return -EFAULT;
	// Cutting start to 32 bits loses nothing here, as mtd_oob_offset looks at the low bits alone.
	// The device call below uses the full 64-bit start, rounded down to a multiple of oobsize.
	long ooboffs = mtd_oob_offset(mtd, (u32)start, length);
	if (ooboffs < 0)
		return (int)ooboffs;
	auto *kbuf = (u8 *)kmalloc(length, GFP_KERNEL);
	if (!kbuf)
		return -ENOMEM;
	if (copy_from_user(kbuf, ptr, length)) {
		kfree(kbuf);
		return -EFAULT;
	}
	struct mtd_oob_request ops = {};
	ops.mode = MTD_OOB_PLACE;
	ops.ooblen = length;
	ops.ooboffs = (u32)ooboffs;
	ops.oobbuf = kbuf;
	int ret = mtd->write_oob(mtd, start & ~(u64)(mtd->oobsize - 1), &ops);
	if (put_user((u32)ops.oobretlen, retp))
		ret = -EFAULT;
	kfree(kbuf);
	return ret;
}

static int mtd_do_readoob(struct mtd_device *mtd, u64 start, u32 length, void __user *ptr, u32 __user *retp)
{
	if (length > MTD_OOB_MAX_LEN)
		return -EINVAL;
	if (!mtd->read_oob)
		return -EOPNOTSUPP;
	if (!access_ok(ptr, length))
		return -EFAULT;
	long ooboffs = mtd_oob_offset(mtd, (u32)start, length);
	if (ooboffs < 0)
		return (int)ooboffs;
	auto *kbuf = (u8 *)kmalloc(length, GFP_KERNEL);
	if (!kbuf)
		return -ENOMEM;
	struct mtd_oob_request ops = {};
	ops.mode = MTD_OOB_PLACE;
	ops.ooblen = length;
	ops.ooboffs = (u32)ooboffs;
	ops.oobbuf = kbuf;
	int ret = mtd->read_oob(mtd, start & ~(u64)(mtd->oobsize - 1), &ops);
	// Just the bytes the device filled go out: kbuf is not cleared when allocated, so copying the
	// full length after a short read would expose old kernel memory. The count is stored first,
	// and if that fails no data is copied.
	size_t done = ops.oobretlen < length ? ops.oobretlen : length;
	if (put_user((u32)done, retp))
		ret = -EFAULT;
	else if (done && copy_to_user(ptr, kbuf, done))
		ret = -EFAULT;
	kfree(kbuf);
	return ret;
}

static long mtd_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct mtd_file *mfi = mtd_file_of(file);
	struct mtd_device *mtd = mfi->mtd;
	void __user *argp = (void __user *)arg;
	// The record size is encoded in the command number, so one test covers the argument of every
	// command that carries a direction bit.
	u32 size = MTD_IOC_SIZE(cmd);
	if (((cmd & MTD_IOC_IN) || (cmd & MTD_IOC_OUT)) && !access_ok(argp, size))
		return -EFAULT;

	switch (cmd) {
	case MTD_IOC_GET_INFO: {
		// Cleared before it is filled, so that no field left unset carries stack contents to the
		// caller.
		struct mtd_info_user info = {};
		info.type = mtd->type;
		info.flags = mtd->flags;
		info.size = (u32)mtd->size;
		info.erasesize = mtd->erasesize;
		info.writesize = mtd->writesize;
		info.oobsize = mtd->oobsize;
		info.ecctype = MTD_ECCTYPE_NONE;
		info.eccsize = 0;
		return copy_to_user(argp, &info, sizeof(info)) ? -EFAULT : 0;
	}
	// The two commands differ just in the width of their record. Both are widened to 64 bits, so
	// mtd_erase_range does the range tests once for either.
	case MTD_IOC_ERASE:
	case MTD_IOC_ERASE64: {
		if (!(file->f_mode & FMODE_WRITE))
			return -EPERM;
		u64 start, len;
		if (cmd == MTD_IOC_ERASE64) {
			struct erase_info_user64 e;
			if (copy_from_user(&e, argp, sizeof(e)))
				return -EFAULT;
			start = e.start;
			len = e.length;
		} else {
			struct erase_info_user e;
			if (copy_from_user(&e, argp, sizeof(e)))
				return -EFAULT;
			start = e.start;
			len = e.length;
		}
		return mtd_erase_range(mtd, start, len);
	}
	case MTD_IOC_WRITE_OOB: {
		struct mtd_oob_buf b;
		if (copy_from_user(&b, argp, sizeof(b)))
			return -EFAULT;
		return mtd_do_writeoob(file, mtd, b.start, b.length, (void __user *)(unsigned long)b.ptr,
				       &((struct mtd_oob_buf __user *)argp)->length);
	}
	case MTD_IOC_READ_OOB: {
		struct mtd_oob_buf b;
		if (copy_from_user(&b, argp, sizeof(b)))
			return -EFAULT;
		// The length done lands in the record's first word.
		return mtd_do_readoob(mtd, b.start, b.length, (void __user *)(unsigned long)b.ptr,
				      &((struct mtd_oob_buf __user *)argp)->start);
	}
	case MTD_IOC_WRITE_OOB64: {
		struct mtd_oob_buf64 b;
		if (copy_from_user(&b, argp, sizeof(b)))
			return -EFAULT;
		return mtd_do_writeoob(file, mtd, b.start, b.length, (void __user *)(unsigned long)b.usr_ptr,
				       &((struct mtd_oob_buf64 __user *)argp)->length);
	}
	case MTD_IOC_READ_OOB64: {
		struct mtd_oob_buf64 b;
		if (copy_from_user(&b, argp, sizeof(b)))
			return -EFAULT;
		return mtd_do_readoob(mtd, b.start, b.length, (void __user *)(unsigned long)b.usr_ptr,
				      &((struct mtd_oob_buf64 __user *)argp)->length);
	}
	case MTD_IOC_LOCK:
	case MTD_IOC_UNLOCK: {
		struct erase_info_user e;
		if (copy_from_user(&e, argp, sizeof(e)))
			return -EFAULT;
		// The operation is picked first and tested once for null, which means the device does not
		// support it. What it returns becomes the result of the ioctl; the bad-block pair below
		// works the same way.
		auto op = cmd == MTD_IOC_LOCK ? mtd->lock : mtd->unlock;
		if (!op)
			return -EOPNOTSUPP;
		return op(mtd, e.start, e.length);
	}
	case MTD_IOC_GET_REGION_COUNT: {
		int n = mtd->numeraseregions;
		return copy_to_user(argp, &n, sizeof(n)) ? -EFAULT : 0;
	}
	case MTD_IOC_GET_REGION_INFO: {
		u32 index;
		if (get_user(index, &((struct region_info_user __user *)argp)->regionindex))
			return -EFAULT;
		if (!mtd->eraseregions || index >= (u32)mtd->numeraseregions)
			return -EINVAL;
		struct mtd_erase_region *r = &mtd->eraseregions[index];
		struct region_info_user info = {};
		info.offset = (u32)r->offset;
		info.erasesize = r->erasesize;
		info.numblocks = r->numblocks;
		// Only the first three words go back; the index stays the caller's.
		return copy_to_user(argp, &info, 3 * sizeof(u32)) ? -EFAULT : 0;
	}
	case MTD_IOC_GET_OOB_SEL: {
		struct nand_ecclayout *l = mtd->ecclayout;
		if (!l)
			return -EOPNOTSUPP;
		// A layout with more than 32 ECC bytes is refused instead of being reported cut short: 32
		// passes, 33 gives -EINVAL. The copy below takes the whole eccpos array, and eccbytes
		// tells the caller how many entries count.
		if (l->eccbytes > 32)
			return -EINVAL;
		struct nand_oobinfo oi = {};
		oi.useecc = MTD_OOB_SEL_AUTO;
		memcpy(oi.eccpos, l->eccpos, sizeof(oi.eccpos));
		for (int i = 0; i < 8; i++) {
			oi.oobfree[i][0] = l->oobfree[i].offset;
			oi.oobfree[i][1] = l->oobfree[i].length;
		}
		oi.eccbytes = l->eccbytes;
		return copy_to_user(argp, &oi, sizeof(oi)) ? -EFAULT : 0;
	}
	case MTD_IOC_GET_BAD_BLOCK:
	case MTD_IOC_SET_BAD_BLOCK: {
		u64 offs;
		if (copy_from_user(&offs, argp, sizeof(offs)))
			return -EFAULT;
		auto op = cmd == MTD_IOC_GET_BAD_BLOCK ? mtd->block_is_bad : mtd->block_mark_bad;
		if (!op)
			return -EOPNOTSUPP;
		return op(mtd, offs);
	}
	case MTD_IOC_ECC_GET_LAYOUT:
		if (!mtd->ecclayout)
			return -EOPNOTSUPP;
		return copy_to_user(argp, mtd->ecclayout, sizeof(struct nand_ecclayout)) ? -EFAULT : 0;
	case MTD_IOC_ECC_GET_STATS: {
		struct mtd_ecc_stats_user st = {};
		st.corrected = mtd->ecc_stats.corrected;
		st.failed = mtd->ecc_stats.failed;
		st.badblocks = mtd->ecc_stats.badblocks;
		st.bbtblocks = mtd->ecc_stats.bbtblocks;
		return copy_to_user(argp, &st, sizeof(st)) ? -EFAULT : 0;
	}
	case MTD_IOC_FILE_MODE: {
		int ret = 0;
		// Reset before the request is examined, so a refused mode leaves the file in normal mode
		// and not in the one it had.
		mfi->mode = MTD_FILE_MODE_NORMAL;
		switch (arg) {
		case MTD_FILE_MODE_NORMAL:
			break;
		case MTD_FILE_MODE_OTP_FACTORY:
		case MTD_FILE_MODE_OTP_USER:
			ret = -EOPNOTSUPP;
			break;
		case MTD_FILE_MODE_RAW:
			// Both calls are required up front because mtd_read and mtd_write use them in raw mode
			// without testing for null.
			if (!mtd->read_oob || !mtd->write_oob)
				return -EOPNOTSUPP;
			mfi->mode = MTD_FILE_MODE_RAW;
			break;
		default:
			ret = -EINVAL;
			break;
		}
		file->f_pos = 0;
		return ret;
	}
	default:
		return -ENOTTY;
	}
}

// Direct mapping is only for memory that is already addressable; the
// character device sets up no pages of its own.
static int mtd_mmap(struct file *file, struct vm_area_struct *)
{
	struct mtd_device *mtd = mtd_file_of(file)->mtd;
	if (mtd->type == MTD_RAM || mtd->type == MTD_ROM)
		return 0;
	return -ENOSYS;
}

const struct file_operations mtd_fops = {
	.owner = nullptr,
	.llseek = mtd_lseek,
	.read = mtd_read,
	.write = mtd_write,
	.unlocked_ioctl = mtd_ioctl,
	.mmap = mtd_mmap,
	.open = mtd_open,
	.release = mtd_close,
};

int init_mtdchar(void)
{
	int ret = __register_chrdev(MTD_CHAR_MAJOR, 0, MTD_CHAR_MINORS, "mtd", &mtd_fops);
	if (ret < 0) {
		printk(KERN_NOTICE "Can't allocate major number %d for Memory Technology Devices.\n", MTD_CHAR_MAJOR);
		return ret;
	}
	return 0;
}
device_initcall(init_mtdchar);

// The major, minor range and name must match those given at registration in init_mtdchar.
void cleanup_mtdchar(void)
{
	__unregister_chrdev(MTD_CHAR_MAJOR, 0, MTD_CHAR_MINORS, "mtd");
}
}
