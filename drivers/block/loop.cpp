// Loop devices: block devices whose sectors live in a file. Control requests
// bind a device to an open file; a per-device worker thread does all the
// file I/O, in the order the bios were queued.
#include <orvane/loop.h>
#include <orvane/blkdev.h>
#include <orvane/genhd.h>
#include <orvane/capability.h>
#include <orvane/completion.h>
#include <orvane/cacheflush.h>
#include <orvane/bitops.h>
#include <orvane/buffer_head.h>
#include <orvane/cred.h>
#include <orvane/dcache.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/file.h>
#include <orvane/fs.h>
#include <orvane/highmem.h>
#include <orvane/init.h>
#include <orvane/kobject.h>
#include <orvane/kstrtox.h>
#include <orvane/kthread.h>
#include <orvane/module.h>
#include <orvane/moduleparam.h>
#include <orvane/pagemap.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/splice.h>
#include <orvane/stat.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>
#include <orvane/vsprintf.h>

extern "C" {

// Static: the RAM disk has parameters of the same names.
static int max_loop;
static int max_part;
static int part_shift;
module_param_named(max_loop, "loop.max_loop", max_loop, int, 0);
module_param_named(max_part, "loop.max_part", max_part, int, 0);

static int max_loop_setup(char *str)
{
	max_loop = (int)simple_strtol(str, nullptr, 0);
	return 1;
}
__setup("max_loop=", max_loop_setup);

// Lookups that must not take loop_units_mutex (it is taken before a
// device's lo_ctl_mutex, and these run under one) walk the list under this
// lock; changes take both. Units live until unload.
static DEFINE_SPINLOCK(loop_units_lock);

static struct loop_unit *unit_by_number(int number)
{
	spin_guard guard(&loop_units_lock);
	struct loop_unit *lo;
	list_for_each_entry(lo, &loop_units, list_link) {
		if (lo->unit_number == number)
			return lo;
	}
	return nullptr;
}

static struct loop_unit *unit_by_queue(struct blkdev_queue *q)
{
	spin_guard guard(&loop_units_lock);
	struct loop_unit *lo;
	list_for_each_entry(lo, &loop_units, list_link) {
		if (lo->unit_queue == q)
			return lo;
	}
	return nullptr;
}

static struct inode *file_inode_of(struct file *file) { return file->f_mapping->host; }

static u32 caller_uid(void) { return get_current()->cred->uid; }

static sector_t figure_size(struct loop_unit *lo, s64 offset, s64 limit, struct file *file)
{
	return loop_size_sectors(file_inode_of(file)->i_size, offset, limit);
}

// The loop unit behind a block-device file of major 7, or none.
static struct loop_unit *file_loop_unit(struct file *file)
{
	struct inode *node = file->f_path.dentry->d_inode;
	if (!S_ISBLK(node->i_mode) || MAJOR(node->i_rdev) != LOOP_MAJOR)
		return nullptr;
	return unit_by_number((int)(MINOR(node->i_rdev) >> part_shift));
}

static unsigned file_block_size(struct file *file)
{
	struct inode *node = file->f_path.dentry->d_inode;
	if (S_ISBLK(node->i_mode) && node->i_bdev && node->i_bdev->bd_block_size)
		return node->i_bdev->bd_block_size;
	return PAGE_SIZE;
}

// Page-cache allocations for the file must not recurse into I/O on the
// device that is waiting for them.
static void restrict_mapping(struct loop_unit *lo, struct file *file)
{
	struct address_space *mapping = file->f_mapping;
	lo->saved_gfp_mask = mapping_gfp_mask(mapping);
	mapping_set_gfp_mask(mapping, lo->saved_gfp_mask & ~(__GFP_IO | __GFP_FS));
}

static void restore_mapping(struct loop_unit *lo, struct file *file)
{
	mapping_set_gfp_mask(file->f_mapping, lo->saved_gfp_mask);
}

// ---- The worker's file I/O ----

static int write_kernel_bytes(struct loop_unit *lo, const u8 *buf, int len, loff_t pos)
{
	struct file *file = lo->backing_file;
	ssize_t done = kernel_write(file, buf, (size_t)len, &pos);
	if (done == len)
		return 0;
	printk("<3>loop: Write error at byte offset %llu, length %i.\n", (unsigned long long)pos, len);
	return done < 0 ? (int)done : -EIO;
}

// Writes through the page cache, one cache page at a time.
static int send_aops(struct loop_unit *lo, struct biovec *bv, loff_t pos, loop_transfer_fn xfer)
{
	struct file *file = lo->backing_file;
	struct address_space *mapping = file->f_mapping;
	unsigned offset = bv->bv_offset, len = bv->bv_len;
	int ret = 0;
	while (len > 0) {
		unsigned in_page = (unsigned)(pos & (PAGE_SIZE - 1));
		unsigned size = PAGE_SIZE - in_page < len ? PAGE_SIZE - in_page : len;
		struct page *page;
		void *fsdata;
		ret = pagecache_write_begin(file, mapping, pos, size, 0, &page, &fsdata);
		if (ret)
			break;
		file_update_time(file);
		sector_t block = (sector_t)page->index * (PAGE_SIZE >> 9) + in_page / 512;
		int terr = xfer(lo, LOOP_XFER_WRITE, page, in_page, bv->bv_page, offset, (int)size, block);
		unsigned copied = terr ? 0 : size;
		if (terr)
			printk("<3>loop: Transfer error at byte offset %llu, length %i.\n", (unsigned long long)pos,
			       (int)size);
		flush_dcache_page(page);
		ret = pagecache_write_end(file, mapping, pos, size, copied, page, fsdata);
		if (ret < 0 || (unsigned)ret != copied || terr) {
			ret = -EIO;
			break;
		}
		ret = 0;
		pos += size;
		offset += size;
		len -= size;
	}
	return ret;
}

static int send_bio(struct loop_unit *lo, struct bio *bio, loff_t pos)
{
	loop_transfer_fn xfer = lo->transfer ? lo->transfer : loop_copy_plain;
	struct file *file = lo->backing_file;
	struct page *scratch = nullptr;
	int ret = 0;
	if (lo->status_flags & LOOPF_USE_AOPS) {
		struct inode *inode = file_inode_of(file);
		mutex_guard guard(&inode->i_mutex);
		struct biovec *bv;
		int i;
		bio_for_each_segment(bv, bio, i) {
			ret = send_aops(lo, bv, pos, xfer);
			if (ret)
				break;
			pos += bv->bv_len;
		}
		return ret;
	}
	if (xfer != loop_copy_plain) {
		scratch = alloc_page(GFP_NOIO | __GFP_HIGHMEM);
		if (!scratch) {
			printk("<3>loop: Failed to allocate temporary page for write.\n");
			return -ENOMEM;
		}
	}
	struct biovec *bv;
	int i;
	bio_for_each_segment(bv, bio, i) {
		if (!scratch) {
			u8 *data = (u8 *)kmap(bv->bv_page) + bv->bv_offset;
			ret = write_kernel_bytes(lo, data, (int)bv->bv_len, pos);
			kunmap(bv->bv_page);
		} else {
			ret = xfer(lo, LOOP_XFER_WRITE, scratch, 0, bv->bv_page, bv->bv_offset, (int)bv->bv_len,
				   (sector_t)(pos >> 9));
			if (ret) {
				printk("<3>loop: Transfer error at byte offset %llu, length %i.\n",
				       (unsigned long long)pos, (int)bv->bv_len);
				if (ret >= 0)
					ret = -EIO;
			} else {
				ret = write_kernel_bytes(lo, (u8 *)kmap(scratch), (int)bv->bv_len, pos);
				kunmap(scratch);
			}
		}
		if (ret)
			break;
		pos += bv->bv_len;
	}
	if (scratch)
		__free_page(scratch);
	return ret;
}

// One segment's read through the file's splice path.
struct loop_read_state {
	struct splice_state sd;
	struct loop_unit *lo;
	loop_transfer_fn xfer;
	struct page *page;
	unsigned offset;
	int err;
};

static int lo_splice_actor(struct pipe *pipe, struct pipe_buf *buf, struct splice_state *sd)
{
	struct loop_read_state *st = container_of(sd, struct loop_read_state, sd);
	int ret = buf->ops->confirm(pipe, buf);
	if (unlikely(ret))
		return ret;
	unsigned size = sd->len;
	if (size > st->lo->block_size)
		size = st->lo->block_size;
	sector_t block = (sector_t)buf->page->index * (PAGE_SIZE >> 9) + buf->offset / 512;
	if (st->xfer(st->lo, LOOP_XFER_READ, buf->page, buf->offset, st->page, st->offset, (int)size, block)) {
		printk("<3>loop: transfer error block %ld\n", (long)buf->page->index);
		st->err = -EINVAL;
		return -EINVAL;
	}
	flush_dcache_page(st->page);
	st->offset += size;
	return (int)size;
}

static long lo_direct_actor(struct pipe *pipe, struct splice_state *sd)
{
	return __splice_from_pipe(pipe, sd, lo_splice_actor);
}

static int receive_bio(struct loop_unit *lo, struct bio *bio, loff_t pos)
{
	loop_transfer_fn xfer = lo->transfer ? lo->transfer : loop_copy_plain;
	struct biovec *bv;
	int i;
	bio_for_each_segment(bv, bio, i) {
		struct loop_read_state st = {};
		st.sd.remaining = bv->bv_len;
		st.sd.pos = pos;
		st.lo = lo;
		st.xfer = xfer;
		st.page = bv->bv_page;
		st.offset = bv->bv_offset;
		long got = splice_direct_to_actor(lo->backing_file, &st.sd, lo_direct_actor);
		if (got < 0)
			return (int)got;
		// A failed transfer may follow pieces that went through.
		if (st.err)
			return st.err;
		// The file may have shrunk under the device: what lies past its
		// end reads as zeros, never as the page's earlier contents.
		if ((unsigned long)got < bv->bv_len) {
			u8 *data = (u8 *)kmap(bv->bv_page);
			memset(data + bv->bv_offset + got, 0, bv->bv_len - (unsigned long)got);
			kunmap(bv->bv_page);
			flush_dcache_page(bv->bv_page);
		}
		pos += bv->bv_len;
	}
	return 0;
}

static int do_bio_filebacked(struct loop_unit *lo, struct bio *bio)
{
	loff_t pos = ((loff_t)bio->bi_sector << 9) + lo->data_offset;
	if ((bio->bi_rw & 0x11) != 1)
		return receive_bio(lo, bio, pos);
	struct file *file = lo->backing_file;
	bool barrier = bio_rw_flagged(bio, BIO_RW_BARRIER);
	if (barrier) {
		if (!file->f_op->fsync)
			return -EOPNOTSUPP;
		if (vfs_fsync(file, file->f_path.dentry, 0))
			return -EIO;
	}
	int ret = send_bio(lo, bio, pos);
	if (barrier && !ret && vfs_fsync(file, file->f_path.dentry, 0))
		ret = -EIO;
	return ret;
}

// A bio without a device is a control request for the worker: a file to
// switch to, or (without one) a flush marker.
struct loop_switch {
	struct file *file;
	struct completion done;
};

static void do_loop_switch(struct loop_unit *lo, struct loop_switch *sw)
{
	struct file *file = sw->file;
	if (file) {
		restore_mapping(lo, lo->backing_file);
		lo->backing_file = file;
		lo->block_size = file_block_size(file);
		restrict_mapping(lo, file);
	}
	complete(&sw->done);
}

static void loop_handle_bio(struct loop_unit *lo, struct bio *bio)
{
	if (unlikely(!bio->bi_bdev)) {
		do_loop_switch(lo, (struct loop_switch *)bio->bi_private);
		bio_put(bio);
		return;
	}
	bio_endio(bio, do_bio_filebacked(lo, bio));
}

static struct bio *loop_get_bio(struct loop_unit *lo)
{
	spin_irqsave_guard guard(&lo->lo_lock);
	struct bio *bio = lo->bio_head;
	if (bio) {
		lo->bio_head = bio->bi_next;
		if (!lo->bio_head)
			lo->bio_tail = nullptr;
		bio->bi_next = nullptr;
	}
	return bio;
}

static bool loop_has_bios(struct loop_unit *lo)
{
	spin_irqsave_guard guard(&lo->lo_lock);
	return lo->bio_head != nullptr;
}

static void loop_add_bio(struct loop_unit *lo, struct bio *bio)
{
	bio->bi_next = nullptr;
	if (lo->bio_tail)
		lo->bio_tail->bi_next = bio;
	else
		lo->bio_head = bio;
	lo->bio_tail = bio;
}

static int loop_thread(void *data)
{
	struct loop_unit *lo = (struct loop_unit *)data;
	set_user_nice(get_current(), -20);
	// Bios queued before the stop request are still done.
	while (!kthread_should_stop() || loop_has_bios(lo)) {
		DEFINE_WAIT(wait);
		for (;;) {
			prepare_to_wait(&lo->worker_wait, &wait, TASK_INTERRUPTIBLE);
			if (loop_has_bios(lo) || kthread_should_stop())
				break;
			schedule();
		}
		finish_wait(&lo->worker_wait, &wait);
		struct bio *bio = loop_get_bio(lo);
		if (!bio)
			continue;
		// Swap may sit on this device: reclaim from here would wait on
		// the very bios only this thread completes, so its allocations
		// take the reserves instead, and its writes are not throttled.
		u32 saved = get_current()->process_flags & (TASK_IN_RECLAIM | TASK_LESS_THROTTLE);
		get_current()->process_flags |= TASK_IN_RECLAIM | TASK_LESS_THROTTLE;
		loop_handle_bio(lo, bio);
		get_current()->process_flags = (get_current()->process_flags & ~(TASK_IN_RECLAIM | TASK_LESS_THROTTLE)) | saved;
	}
	return 0;
}

int loop_submit(struct blkdev_queue *q, struct bio *bio)
{
	struct loop_unit *lo = (struct loop_unit *)bio->bi_bdev->bd_disk->private_data;
	// Read-ahead counts as a read.
	bool write = (bio->bi_rw & 1) != 0;
	{
		spin_irqsave_guard guard(&lo->lo_lock);
		if (lo->unit_state == LOOP_BOUND && !(write && (lo->status_flags & LOOPF_READ_ONLY))) {
			loop_add_bio(lo, bio);
			wake_up(&lo->worker_wait);
			return 0;
		}
	}
	bio_endio(bio, -EIO);
	return 0;
}

void loop_unplug(struct blkdev_queue *q)
{
	queue_flag_clear(QUEUE_FLAG_PLUGGED, q);
	struct loop_unit *lo = unit_by_queue(q);
	if (!lo || !lo->backing_file)
		return;
	struct inode *node = lo->backing_file->f_path.dentry->d_inode;
	if (S_ISBLK(node->i_mode) && node->i_bdev) {
		struct blkdev_queue *bq = bdev_get_queue(node->i_bdev);
		if (bq)
			blk_unplug(bq);
	}
}

// Queues a control bio and waits until the worker has taken it.
static int loop_switch(struct loop_unit *lo, struct file *file)
{
	struct bio *bio = bio_alloc(GFP_KERNEL, 0);
	if (!bio)
		return -ENOMEM;
	struct loop_switch sw;
	sw.file = file;
	init_completion(&sw.done);
	bio->bi_bdev = nullptr;
	bio->bi_private = &sw;
	{
		spin_irqsave_guard guard(&lo->lo_lock);
		loop_add_bio(lo, bio);
		wake_up(&lo->worker_wait);
	}
	wait_for_completion(&sw.done);
	return 0;
}

// ---- Control requests ----

static int loop_set_fd(struct loop_unit *lo, u32 mode, struct bdev *bdev, unsigned int fd, bool *reread)
{
	struct file *file = fget(fd);
	if (!file)
		return -EBADF;
	int err = -EBUSY;
	if (lo->unit_state != LOOP_UNBOUND)
		goto out_putf;

	// No chain of loop devices may lead back to this one.
	{
		struct file *f = file;
		struct loop_unit *l;
		while ((l = file_loop_unit(f)) != nullptr) {
			if (l == lo)
				goto out_putf;
			err = -EINVAL;
			if (l->unit_state != LOOP_BOUND || !l->backing_file)
				goto out_putf;
			f = l->backing_file;
			err = -EBUSY;
		}
	}

	{
		struct address_space *mapping = file->f_mapping;
		struct inode *inode = mapping->host;
		int flags = (file->f_mode & FM_WRITE) ? 0 : LOOPF_READ_ONLY;
		err = -EINVAL;
		if (!S_ISREG(inode->i_mode) && !S_ISBLK(inode->i_mode))
			goto out_putf;
		if (mapping->a_ops && mapping->a_ops->write_begin)
			flags |= LOOPF_USE_AOPS;
		if (!(flags & LOOPF_USE_AOPS) && !file->f_op->write)
			flags |= LOOPF_READ_ONLY;
		unsigned bsize = file_block_size(file);
		if (!(mode & FM_WRITE))
			flags |= LOOPF_READ_ONLY;
		set_device_ro(bdev, (flags & LOOPF_READ_ONLY) != 0);

		lo->block_size = bsize;
		lo->backing_device = bdev;
		lo->status_flags = flags;
		lo->backing_file = file;
		lo->transfer = loop_copy_plain;
		lo->ioctl = nullptr;
		lo->size_limit = 0;
		restrict_mapping(lo, file);
		lo->bio_head = lo->bio_tail = nullptr;

		struct blkdev_queue *q = lo->unit_queue;
		blk_queue_make_request(q, loop_submit);
		q->unplug_fn = loop_unplug;
		if (!(flags & LOOPF_READ_ONLY) && file->f_op->fsync)
			blk_queue_ordered(q, QUEUE_ORDERED_DRAIN, nullptr);

		sector_t size = figure_size(lo, lo->data_offset, 0, file);
		set_capacity(lo->unit_disk, size);
		bd_set_size(bdev, (loff_t)size << 9);
		set_blocksize(bdev, (int)bsize);

		struct task_struct *worker = kthread_create(loop_thread, lo, "loop%d", lo->unit_number);
		if (IS_ERR(worker)) {
			err = (int)PTR_ERR(worker);
			lo->worker = nullptr;
			lo->backing_device = nullptr;
			lo->backing_file = nullptr;
			lo->status_flags = 0;
			set_capacity(lo->unit_disk, 0);
			invalidate_bdev(bdev);
			bd_set_size(bdev, 0);
			restore_mapping(lo, file);
			lo->unit_state = LOOP_UNBOUND;
			goto out_putf;
		}
		lo->worker = worker;
		{
			spin_irqsave_guard guard(&lo->lo_lock);
			lo->unit_state = LOOP_BOUND;
		}
		wake_up_process(worker);
		*reread = max_part > 0;
		return 0;
	}

out_putf:
	fput(file);
	return err;
}

static int loop_change_fd(struct loop_unit *lo, unsigned int fd, bool *reread)
{
	if (lo->unit_state != LOOP_BOUND)
		return -ENXIO;
	if (!(lo->status_flags & LOOPF_READ_ONLY))
		return -EINVAL;
	struct file *file = fget(fd);
	if (!file)
		return -EBADF;
	struct inode *inode = file_inode_of(file);
	struct file *old = lo->backing_file;
	int err = -EINVAL;
	if ((!S_ISREG(inode->i_mode) && !S_ISBLK(inode->i_mode)) ||
	    figure_size(lo, lo->data_offset, lo->size_limit, file) !=
		    figure_size(lo, lo->data_offset, lo->size_limit, old)) {
		fput(file);
		return err;
	}
	err = loop_switch(lo, file);
	if (err) {
		fput(file);
		return err;
	}
	fput(old);
	*reread = max_part > 0;
	return 0;
}

// Unbinds the device; called with lo_ctl_mutex held and releases it. bdev
// is none when the last close unbinds an auto-clearing device.
static int loop_clr_fd(struct loop_unit *lo, struct bdev *bdev) RELEASE(lo->lo_ctl_mutex)
{
	struct file *file = lo->backing_file;
	int err = 0;
	if (lo->unit_state != LOOP_BOUND)
		err = -ENXIO;
	else if (lo->open_count > 1)
		err = -EBUSY;
	else if (!file)
		err = -EINVAL;
	if (err) {
		mutex_unlock(&lo->lo_ctl_mutex);
		return err;
	}
	{
		spin_irqsave_guard guard(&lo->lo_lock);
		lo->unit_state = LOOP_RUNDOWN;
	}
	kthread_stop(lo->worker);
	lo->unit_queue->unplug_fn = nullptr;
	loop_release_xfer(lo);
	lo->transfer = nullptr;
	lo->ioctl = nullptr;
	lo->backing_device = nullptr;
	lo->data_offset = 0;
	lo->size_limit = 0;
	lo->key_length = 0;
	lo->status_flags = 0;
	lo->worker = nullptr;
	memset(lo->key_bytes, 0, sizeof(lo->key_bytes));
	memset(lo->cipher_name, 0, sizeof(lo->cipher_name));
	memset(lo->file_name, 0, sizeof(lo->file_name));
	lo->key_owner = 0;
	if (bdev)
		invalidate_bdev(bdev);
	set_capacity(lo->unit_disk, 0);
	if (bdev)
		bd_set_size(bdev, 0);
	restore_mapping(lo, file);
	lo->backing_file = nullptr;
	{
		spin_irqsave_guard guard(&lo->lo_lock);
		lo->unit_state = LOOP_UNBOUND;
	}
	mutex_unlock(&lo->lo_ctl_mutex);
	if (max_part > 0 && bdev)
		ioctl_by_bdev(bdev, BLK_REREAD_PARTITIONS, 0);
	fput(file);
	return 0;
}

static int loop_set_status(struct loop_unit *lo, const struct loop_status64 *info)
{
	if (lo->key_length && lo->key_owner != caller_uid() && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (lo->unit_state != LOOP_BOUND)
		return -ENXIO;
	if (info->key_length > LOOP_KEY_SIZE)
		return -EINVAL;
	// A negative offset would place the device before the file's start.
	if ((s64)info->data_offset < 0)
		return -EINVAL;
	int err = loop_release_xfer(lo);
	if (err) {
		lo->transfer = loop_copy_plain;
		return err;
	}
	struct loop_transfer_ops *ops = loop_transfer_table[LOOP_XFER_PLAIN];
	if (info->transfer_type) {
		u32 type = info->transfer_type;
		struct loop_transfer_ops *want = type < LOOP_MAX_TRANSFERS ? loop_transfer_table[type] : nullptr;
		// The device is never left without a transfer, whatever fails here.
		lo->transfer = loop_copy_plain;
		lo->ioctl = nullptr;
		if (!want || !try_module_get(want->owner))
			return -EINVAL;
		if (want->init) {
			err = want->init(lo, info);
			if (err) {
				module_put(want->owner);
				return err;
			}
		}
		lo->transfer_ops = want;
		ops = want;
	}
	if (lo->data_offset != (s64)info->data_offset || lo->size_limit != (s64)info->size_limit) {
		lo->data_offset = (s64)info->data_offset;
		lo->size_limit = (s64)info->size_limit;
		set_capacity(lo->unit_disk, figure_size(lo, lo->data_offset, lo->size_limit, lo->backing_file));
	}
	memcpy(lo->file_name, info->file_name, LOOP_NAME_SIZE);
	memcpy(lo->cipher_name, info->cipher_name, LOOP_NAME_SIZE);
	lo->file_name[LOOP_NAME_SIZE - 1] = 0;
	lo->cipher_name[LOOP_NAME_SIZE - 1] = 0;
	lo->transfer = ops->transfer;
	lo->ioctl = ops->ioctl;
	if (info->status_flags & LOOPF_AUTOCLEAR)
		lo->status_flags |= LOOPF_AUTOCLEAR;
	else
		lo->status_flags &= ~LOOPF_AUTOCLEAR;
	lo->key_length = (int)info->key_length;
	lo->init_words[0] = (u32)info->init_words[0];
	lo->init_words[1] = (u32)info->init_words[1];
	memset(lo->key_bytes, 0, sizeof(lo->key_bytes));
	if (info->key_length) {
		memcpy(lo->key_bytes, info->key_bytes, info->key_length);
		lo->key_owner = caller_uid();
	}
	return 0;
}

static int loop_get_status(struct loop_unit *lo, struct loop_status64 *info)
{
	if (lo->unit_state != LOOP_BOUND)
		return -ENXIO;
	struct file *file = lo->backing_file;
	struct file_stat st;
	int err = vfs_getattr(file->f_path.mnt, file->f_path.dentry, &st);
	if (err)
		return err;
	memset(info, 0, sizeof(*info));
	info->unit_number = (u32)lo->unit_number;
	info->backing_device = loop_encode_dev(st.dev);
	info->backing_inode = st.ino;
	info->backing_rdevice = loop_encode_dev(lo->backing_device ? st.rdev : st.dev);
	info->data_offset = (u64)lo->data_offset;
	info->size_limit = (u64)lo->size_limit;
	info->status_flags = (u32)lo->status_flags;
	memcpy(info->file_name, lo->file_name, LOOP_NAME_SIZE);
	memcpy(info->cipher_name, lo->cipher_name, LOOP_NAME_SIZE);
	info->transfer_type = lo->transfer_ops ? (u32)lo->transfer_ops->number : 0;
	// The key goes back only to the administrator who set it.
	if (lo->key_length && capable(CAP_SYS_ADMIN) && lo->key_owner == caller_uid()) {
		info->key_length = (u32)lo->key_length;
		memcpy(info->key_bytes, lo->key_bytes, (size_t)lo->key_length);
	}
	return 0;
}

static int loop_set_status_old(struct loop_unit *lo, const struct loop_status_old __user *arg)
{
	struct loop_status_old old;
	struct loop_status64 info;
	if (copy_from_user(&old, arg, sizeof(old)))
		return -EFAULT;
	loop_status_from_old(&old, &info);
	int err = loop_set_status(lo, &info);
	memset(&old, 0, sizeof(old));
	memset(&info, 0, sizeof(info));
	return err;
}

static int loop_set_status64(struct loop_unit *lo, const struct loop_status64 __user *arg)
{
	struct loop_status64 info;
	if (copy_from_user(&info, arg, sizeof(info)))
		return -EFAULT;
	int err = loop_set_status(lo, &info);
	memset(&info, 0, sizeof(info));
	return err;
}

static int loop_get_status_old(struct loop_unit *lo, struct loop_status_old __user *arg)
{
	if (!arg)
		return -EINVAL;
	struct loop_status64 info;
	struct loop_status_old old;
	int err = loop_get_status(lo, &info);
	if (!err)
		err = loop_status_to_old(&info, &old);
	if (!err && copy_to_user(arg, &old, sizeof(old)))
		err = -EFAULT;
	memset(&info, 0, sizeof(info));
	memset(&old, 0, sizeof(old));
	return err;
}

static int loop_get_status64(struct loop_unit *lo, struct loop_status64 __user *arg)
{
	if (!arg)
		return -EINVAL;
	struct loop_status64 info;
	int err = loop_get_status(lo, &info);
	if (!err && copy_to_user(arg, &info, sizeof(info)))
		err = -EFAULT;
	memset(&info, 0, sizeof(info));
	return err;
}

static int loop_set_capacity(struct loop_unit *lo, struct bdev *bdev, u32 mode)
{
	if (!(mode & FM_WRITE) && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (lo->unit_state != LOOP_BOUND)
		return -ENXIO;
	sector_t size = figure_size(lo, lo->data_offset, lo->size_limit, lo->backing_file);
	set_capacity(lo->unit_disk, size);
	bd_set_size(bdev, (loff_t)size << 9);
	return 0;
}

int loop_ioctl(struct bdev *bdev, u32 mode, unsigned int cmd, unsigned long arg)
{
	struct loop_unit *lo = (struct loop_unit *)bdev->bd_disk->private_data;
	bool reread = false;
	int err;
	mutex_lock(&lo->lo_ctl_mutex);
	switch (cmd) {
	case LOOPREQ_SET_FD:
		err = loop_set_fd(lo, mode, bdev, (unsigned int)arg, &reread);
		break;
	case LOOPREQ_CHANGE_FD:
		err = loop_change_fd(lo, (unsigned int)arg, &reread);
		break;
	case LOOPREQ_CLR_FD:
		// Releases lo_ctl_mutex itself before dropping the file.
		return loop_clr_fd(lo, bdev);
	case LOOPREQ_SET_STATUS:
		err = loop_set_status_old(lo, (const struct loop_status_old __user *)arg);
		break;
	case LOOPREQ_GET_STATUS:
		err = loop_get_status_old(lo, (struct loop_status_old __user *)arg);
		break;
	case LOOPREQ_SET_STATUS64:
		err = loop_set_status64(lo, (const struct loop_status64 __user *)arg);
		break;
	case LOOPREQ_GET_STATUS64:
		err = loop_get_status64(lo, (struct loop_status64 __user *)arg);
		break;
	case LOOPREQ_SET_CAPACITY:
		err = loop_set_capacity(lo, bdev, mode);
		break;
	default:
		err = lo->ioctl ? lo->ioctl(lo, (int)cmd, arg) : -EINVAL;
	}
	mutex_unlock(&lo->lo_ctl_mutex);
	// Scanning the table opens and reads the device: not under lo_ctl_mutex.
	if (reread)
		ioctl_by_bdev(bdev, BLK_REREAD_PARTITIONS, 0);
	return err;
}

int loop_open(struct bdev *bdev, u32 mode)
{
	struct loop_unit *lo = (struct loop_unit *)bdev->bd_disk->private_data;
	mutex_guard guard(&lo->lo_ctl_mutex);
	lo->open_count++;
	return 0;
}

int loop_release(struct gendisk *disk, u32 mode)
{
	struct loop_unit *lo = (struct loop_unit *)disk->private_data;
	mutex_lock(&lo->lo_ctl_mutex);
	if (--lo->open_count > 0) {
		mutex_unlock(&lo->lo_ctl_mutex);
		return 0;
	}
	if ((lo->status_flags & LOOPF_AUTOCLEAR) && lo->unit_state == LOOP_BOUND) {
		loop_clr_fd(lo, nullptr);
		return 0;
	}
	// Every bio queued before the last close is done when it returns.
	if (lo->worker)
		loop_switch(lo, nullptr);
	mutex_unlock(&lo->lo_ctl_mutex);
	return 0;
}

constinit const struct bdev_disk_ops loop_disk_ops = {
	.open = loop_open,
	.release = loop_release,
	.ioctl = loop_ioctl,
};

// ---- Devices ----

static struct loop_unit *loop_alloc(int i)
{
	struct loop_unit *lo = (struct loop_unit *)kzalloc(sizeof(*lo), GFP_KERNEL);
	if (!lo)
		return nullptr;
	lo->unit_queue = blk_alloc_queue(GFP_KERNEL);
	if (!lo->unit_queue)
		goto out_free;
	lo->unit_disk = alloc_disk(1 << part_shift);
	if (!lo->unit_disk)
		goto out_queue;
	mutex_init(&lo->lo_ctl_mutex, "lo_ctl_mutex");
	init_waitqueue_head(&lo->worker_wait);
	spin_lock_init(&lo->lo_lock);
	lo->unit_number = i;
	INIT_LIST_HEAD(&lo->list_link);
	{
		struct gendisk *disk = lo->unit_disk;
		disk->major = LOOP_MAJOR;
		disk->first_minor = i << part_shift;
		disk->fops = &loop_disk_ops;
		disk->private_data = lo;
		disk->queue = lo->unit_queue;
		// "loop%d" without the formatter.
		memcpy(disk->disk_name, "loop", 4);
		*put_decimal(disk->disk_name + 4, (u32)i) = 0;
	}
	return lo;
out_queue:
	blk_cleanup_queue(lo->unit_queue);
out_free:
	kfree(lo);
	return nullptr;
}

static void loop_free(struct loop_unit *lo)
{
	blk_cleanup_queue(lo->unit_queue);
	put_disk(lo->unit_disk);
	kfree(lo);
}

static void loop_link(struct loop_unit *lo)
{
	spin_guard guard(&loop_units_lock);
	list_add_tail(&lo->list_link, &loop_units);
}

static void loop_unlink(struct loop_unit *lo)
{
	spin_guard guard(&loop_units_lock);
	list_del(&lo->list_link);
}

struct kobject *loop_probe(u32 dev, int *part, void *data)
{
	int number = (int)(MINOR(dev) >> part_shift);
	struct kobject *kobj;
	mutex_lock(&loop_units_mutex);
	struct loop_unit *lo = unit_by_number(number);
	if (!lo) {
		lo = loop_alloc(number);
		if (lo) {
			add_disk(lo->unit_disk);
			loop_link(lo);
		}
	}
	kobj = lo ? get_disk(lo->unit_disk) : nullptr;
	mutex_unlock(&loop_units_mutex);
	*part = 0;
	return kobj ? kobj : (struct kobject *)ERR_PTR(-ENOMEM);
}

int loop_init(void)
{
	part_shift = 0;
	if (max_part > 0)
		part_shift = fls((unsigned)max_part);
	if ((1ul << part_shift) > 256 || max_loop < 0 || (unsigned long)max_loop > (1ul << (MINORBITS - part_shift)))
		return -EINVAL;
	int nr;
	unsigned long range;
	if (max_loop) {
		nr = max_loop;
		range = (unsigned long)max_loop << part_shift;
	} else {
		nr = 8;
		range = 1ul << MINORBITS;
	}
	if (register_blkdev(LOOP_MAJOR, "loop"))
		return -EIO;

	mutex_lock(&loop_units_mutex);
	for (int i = 0; i < nr; i++) {
		struct loop_unit *lo = loop_alloc(i);
		if (!lo) {
			printk("<6>loop: out of memory\n");
			struct loop_unit *pos, *next;
			list_for_each_entry_safe(pos, next, &loop_units, list_link) {
				loop_unlink(pos);
				loop_free(pos);
			}
			mutex_unlock(&loop_units_mutex);
			unregister_blkdev(LOOP_MAJOR, "loop");
			return -ENOMEM;
		}
		loop_link(lo);
	}
	struct loop_unit *lo;
	list_for_each_entry(lo, &loop_units, list_link)
		add_disk(lo->unit_disk);
	mutex_unlock(&loop_units_mutex);
	blk_register_region(MKDEV(LOOP_MAJOR, 0), range, nullptr, loop_probe, nullptr, nullptr);
	printk("<6>loop: module loaded\n");
	return 0;
}
module_init(loop_init);

void loop_exit(void)
{
	unsigned long range = max_loop ? (unsigned long)max_loop << part_shift : 1ul << MINORBITS;
	mutex_lock(&loop_units_mutex);
	struct loop_unit *lo, *next;
	list_for_each_entry_safe(lo, next, &loop_units, list_link) {
		del_gendisk(lo->unit_disk);
		loop_unlink(lo);
		loop_free(lo);
	}
	mutex_unlock(&loop_units_mutex);
	blk_unregister_region(MKDEV(LOOP_MAJOR, 0), range);
	unregister_blkdev(LOOP_MAJOR, "loop");
}

}
