// drivers/usb/mon/binary.cpp: the monitor's binary devices "usbmon%d":
// fixed-layout event records with captured data in a ring of pages per
// open file, read one by one, fetched with ioctls, or mapped and walked.
#include "usbmon.h"
#include <orvane/abi/usbmon.h>
#include <orvane/cdev.h>
#include <orvane/device.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/fcntl.h>
#include <orvane/fs.h>
#include <orvane/gfp.h>
#include <orvane/io_buf.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/page-flags.h>
#include <orvane/poll.h>
#include <orvane/abi/poll.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/scatterlist.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/timekeeping.h>
#include <orvane/uaccess.h>
#include <orvane/usb/usb.h>
#include <orvane/wait.h>

extern "C" {

static constexpr unsigned BIN_MAX_MINORS = 128;
static constexpr unsigned BIN_CHUNK = 4096; // a ring page
static constexpr unsigned BIN_HDR = sizeof(struct usbmon_event_header);
static constexpr unsigned BIN_ISODESC = sizeof(struct usbmon_iso_desc);
static constexpr unsigned BIN_MAX_DESC = 128;
static constexpr u32 BIN_GET_MAX = 0x10000000;
static_assert(BIN_CHUNK == PAGE_SIZE);

static inline unsigned pkt_align(unsigned n) { return (n + 63) & ~63u; }

struct mon_pgmap {
	char *ptr; // the page's kernel address
	struct page *pg;
};

struct mon_bin_reader {
	spinlock_t b_lock; // the ring and its counters; interrupts saved
	unsigned b_size;
	unsigned b_cnt; // bytes in use
	unsigned b_in; // where the next record goes
	unsigned b_out; // the oldest record
	unsigned b_read; // bytes of the oldest record already read()
	int mmap_active;
	unsigned cnt_lost;
	struct mon_pgmap *b_vec;
	struct waitqueue_head b_wait;
	struct mutex fetch_lock; // one consumer at a time
	struct usbmon_reader r;
	struct usbmon_bus *mbus;
};

static struct device_class *mon_bin_class;
static u32 mon_bin_dev0;
static struct cdev mon_bin_cdev;

// ---- the ring ----

static struct usbmon_event_header *mon_bin_hdr(struct mon_bin_reader *rp, unsigned off)
{
	// Records are 64-aligned: a header never crosses a page.
	return (struct usbmon_event_header *)(rp->b_vec[off / BIN_CHUNK].ptr + off % BIN_CHUNK);
}

static unsigned mon_bin_wrap(const struct mon_bin_reader *rp, unsigned off)
{
	return off >= rp->b_size ? off - rp->b_size : off;
}

// Copies into the ring at off (wrapping at its end); the offset after.
static unsigned mon_copy_to_buff(struct mon_bin_reader *rp, unsigned off, const void *from, unsigned len)
{
	const char *src = (const char *)from;
	while (len) {
		unsigned step = BIN_CHUNK - off % BIN_CHUNK;
		if (step > len)
			step = len;
		memcpy(rp->b_vec[off / BIN_CHUNK].ptr + off % BIN_CHUNK, src, step);
		src += step;
		len -= step;
		off = mon_bin_wrap(rp, off + step);
	}
	return off;
}

// Copies len ring bytes at off to the user; non-zero on a fault.
static int mon_copy_from_buff(struct mon_bin_reader *rp, unsigned off, io_buf to, unsigned len)
{
	while (len) {
		unsigned step = BIN_CHUNK - off % BIN_CHUNK;
		if (step > len)
			step = len;
		if (copy_to_iobuf(to, rp->b_vec[off / BIN_CHUNK].ptr + off % BIN_CHUNK, step))
			return -EFAULT;
		to += step;
		len -= step;
		off = mon_bin_wrap(rp, off + step);
	}
	return 0;
}

static int mon_buff_area_alloc(struct mon_bin_reader *rp, unsigned size) REQUIRES(rp->b_lock)
{
	size = pkt_align(size);
	if (rp->b_cnt + size > rp->b_size)
		return -1;
	unsigned offset = rp->b_in;
	rp->b_cnt += size;
	rp->b_in = mon_bin_wrap(rp, rp->b_in + size);
	return (int)offset;
}

// While the ring is mapped a record must lie in one piece: the tail it
// would cross is covered by a filler.
static int mon_buff_area_alloc_contiguous(struct mon_bin_reader *rp, unsigned size) REQUIRES(rp->b_lock)
{
	size = pkt_align(size);
	if (rp->b_cnt + size > rp->b_size)
		return -1;
	unsigned offset;
	if (rp->b_in + size > rp->b_size) {
		unsigned fill = rp->b_size - rp->b_in;
		if (rp->b_cnt + size + fill > rp->b_size)
			return -1;
		struct usbmon_event_header *ep = mon_bin_hdr(rp, rp->b_in);
		memset(ep, 0, BIN_HDR);
		ep->type = USBMON_EV_FILLER;
		ep->len_cap = fill - BIN_HDR;
		rp->b_cnt += size + fill;
		rp->b_in = size;
		offset = 0;
	} else {
		offset = rp->b_in;
		rp->b_cnt += size;
		rp->b_in += size;
		if (rp->b_in >= rp->b_size)
			rp->b_in = 0;
	}
	return (int)offset;
}

// Gives back the uncopied tail of the newest record.
static void mon_buff_area_shrink(struct mon_bin_reader *rp, unsigned size) REQUIRES(rp->b_lock)
{
	rp->b_cnt -= size;
	if (rp->b_in < size)
		rp->b_in += rp->b_size;
	rp->b_in -= size;
}

static void mon_buff_area_free(struct mon_bin_reader *rp, unsigned size) REQUIRES(rp->b_lock)
{
	rp->b_out = mon_bin_wrap(rp, rp->b_out + size);
	rp->b_cnt -= size;
}

// The aligned size of the oldest record.
static unsigned mon_bin_oldest_size(struct mon_bin_reader *rp) REQUIRES(rp->b_lock)
{
	return pkt_align(BIN_HDR + mon_bin_hdr(rp, rp->b_out)->len_cap);
}

static void mon_bin_release_oldest(struct mon_bin_reader *rp)
{
	spin_irqsave_guard guard(&rp->b_lock);
	mon_buff_area_free(rp, mon_bin_oldest_size(rp));
}

// ---- capture ----

static const u8 xfer_to_pipe[4] = {2, 0, 3, 1};

// Data after the descriptors: the bytes copied.
static unsigned mon_bin_get_data(struct mon_bin_reader *rp, unsigned offset, struct urb *urb, unsigned length,
				 u8 *flag) REQUIRES(rp->b_lock)
{
	if (urb->num_sgs == 0) {
		if (!urb->transfer_buffer) {
			*flag = 'Z';
			return 0;
		}
		mon_copy_to_buff(rp, offset, urb->transfer_buffer, length);
		return length;
	}
	if (urb->transfer_flags & URB_DMA_SG_COMBINED) {
		*flag = 'D';
		return 0;
	}
	unsigned copied = 0;
	struct sg_entry *sg = urb->sg;
	for (int i = 0; i < urb->num_sgs && copied < length; i++) {
		struct page *pg = sg_page(sg);
		if (PageHighMem(pg))
			break;
		unsigned n = sg->length < length - copied ? sg->length : length - copied;
		offset = mon_copy_to_buff(rp, offset, (char *)page_address(pg) + sg->offset, n);
		copied += n;
		if (sg_is_last(sg))
			break;
		sg = sg_next(sg);
	}
	if (copied == 0)
		*flag = 'D';
	return copied;
}

static void mon_bin_event(struct mon_bin_reader *rp, struct urb *urb, char ev_type, int status)
{
	struct timeval tv;
	do_gettimeofday(&tv);

	unsigned long flags;
	spin_lock_irqsave(&rp->b_lock, flags);

	const struct usb_endpoint_descriptor *epd = &urb->ep->desc;
	unsigned ndesc = 0;
	if (usb_endpoint_xfer_isoc(epd)) {
		if (urb->number_of_packets > 0)
			ndesc = (unsigned)urb->number_of_packets;
		if (ndesc > BIN_MAX_DESC)
			ndesc = BIN_MAX_DESC;
	}
	unsigned lendesc = ndesc * BIN_ISODESC;

	unsigned urb_length = ev_type == 'S' ? urb->transfer_buffer_length : urb->actual_length;
	unsigned length = urb_length;
	// A controller's actual length past the buffer is not read.
	if (length > urb->transfer_buffer_length)
		length = urb->transfer_buffer_length;
	if (length >= rp->b_size / 5)
		length = rp->b_size / 5;
	bool is_in = urb->transfer_flags & URB_DIR_IN;
	u8 data_tag = 0;
	if (is_in && ev_type == 'S') {
		length = 0;
		data_tag = '<';
	} else if (!is_in && ev_type == 'C') {
		length = 0;
		data_tag = '>';
	}

	unsigned total = BIN_HDR + lendesc + length;
	int got = rp->mmap_active ? mon_buff_area_alloc_contiguous(rp, total) : mon_buff_area_alloc(rp, total);
	if (got < 0) {
		rp->cnt_lost++;
		spin_unlock_irqrestore(&rp->b_lock, flags);
		return;
	}
	unsigned offset = (unsigned)got;

	struct usbmon_event_header *ep = mon_bin_hdr(rp, offset);
	memset(ep, 0, BIN_HDR);
	ep->type = (u8)ev_type;
	ep->xfer_type = xfer_to_pipe[usb_endpoint_type(epd)];
	ep->epnum = (u8)(usb_pipeendpoint(urb->pipe) | (is_in ? USB_DIR_IN : 0));
	ep->devnum = (u8)urb->dev->devnum;
	ep->busnum = (u16)urb->dev->bus->busnum;
	ep->id = (u32)(unsigned long)urb;
	ep->ts_sec = (s64)tv.tv_sec;
	ep->ts_usec = tv.tv_usec;
	ep->status = status;
	ep->len_urb = urb_length;
	ep->len_cap = length + lendesc;
	ep->xfer_flags = urb->transfer_flags;
	if (usb_endpoint_xfer_int(epd)) {
		ep->interval = urb->interval;
	} else if (usb_endpoint_xfer_isoc(epd)) {
		ep->interval = urb->interval;
		ep->start_frame = urb->start_frame;
		ep->s.iso.error_count = urb->error_count;
		ep->s.iso.numdesc = urb->number_of_packets;
	}
	ep->flag_setup = '-';
	if (usb_endpoint_xfer_control(epd) && ev_type == 'S') {
		if (urb->setup_packet) {
			memcpy(ep->s.setup, urb->setup_packet, 8);
			ep->flag_setup = 0;
		} else {
			ep->flag_setup = 'Z';
		}
	}
	ep->ndesc = ndesc;

	unsigned doff = mon_bin_wrap(rp, offset + BIN_HDR);
	for (unsigned i = 0; i < ndesc; i++) {
		const struct usb_iso_packet *fp = &urb->iso_frame_desc[i];
		struct usbmon_iso_desc d = {};
		d.status = fp->status;
		d.offset = fp->offset;
		d.length = ev_type == 'S' ? fp->length : fp->actual_length;
		doff = mon_copy_to_buff(rp, doff, &d, BIN_ISODESC);
	}

	if (length) {
		unsigned copied = mon_bin_get_data(rp, doff, urb, length, &data_tag);
		if (copied < length) {
			ep->len_cap -= length - copied;
			unsigned delta = pkt_align(total) - pkt_align(total - (length - copied));
			mon_buff_area_shrink(rp, delta);
		}
	}
	ep->flag_data = data_tag;

	spin_unlock_irqrestore(&rp->b_lock, flags);
	wake_up(&rp->b_wait);
}

static void mon_bin_submit(void *data, struct urb *urb)
{
	mon_bin_event((struct mon_bin_reader *)data, urb, 'S', -EINPROGRESS);
}

static void mon_bin_complete(void *data, struct urb *urb, int status)
{
	mon_bin_event((struct mon_bin_reader *)data, urb, 'C', status);
}

static void mon_bin_error(void *data, struct urb *urb, int error)
{
	auto *rp = (struct mon_bin_reader *)data;
	unsigned long flags;
	spin_lock_irqsave(&rp->b_lock, flags);
	int got = mon_buff_area_alloc(rp, BIN_HDR);
	if (got < 0) {
		// Not counted as lost: only captured events are.
		spin_unlock_irqrestore(&rp->b_lock, flags);
		return;
	}
	struct usbmon_event_header *ep = mon_bin_hdr(rp, (unsigned)got);
	memset(ep, 0, BIN_HDR);
	bool is_in = urb->transfer_flags & URB_DIR_IN;
	ep->type = 'E';
	ep->xfer_type = xfer_to_pipe[usb_endpoint_type(&urb->ep->desc)];
	ep->epnum = (u8)(usb_pipeendpoint(urb->pipe) | (is_in ? USB_DIR_IN : 0));
	ep->devnum = (u8)urb->dev->devnum;
	ep->busnum = (u16)urb->dev->bus->busnum;
	ep->id = (u32)(unsigned long)urb;
	ep->status = error;
	ep->flag_setup = '-';
	ep->flag_data = 'E';
	spin_unlock_irqrestore(&rp->b_lock, flags);
	wake_up(&rp->b_wait);
}

// ---- ring pages ----

static void mon_free_buff(struct mon_pgmap *map, unsigned npages)
{
	for (unsigned i = 0; i < npages; i++)
		if (map[i].pg)
			__free_page(map[i].pg);
}

static int mon_alloc_buff(struct mon_pgmap *map, unsigned npages)
{
	for (unsigned i = 0; i < npages; i++) {
		struct page *pg = alloc_page(GFP_KERNEL | __GFP_ZERO);
		if (!pg) {
			mon_free_buff(map, i);
			return -ENOMEM;
		}
		map[i].pg = pg;
		map[i].ptr = (char *)page_address(pg);
	}
	return 0;
}

static struct mon_pgmap *mon_ring_alloc(unsigned size)
{
	unsigned npages = size / BIN_CHUNK;
	auto *vec = (struct mon_pgmap *)kzalloc(sizeof(struct mon_pgmap) * npages, GFP_KERNEL);
	if (!vec)
		return nullptr;
	if (mon_alloc_buff(vec, npages)) {
		kfree(vec);
		return nullptr;
	}
	return vec;
}

static void mon_ring_free(struct mon_pgmap *vec, unsigned size)
{
	mon_free_buff(vec, size / BIN_CHUNK);
	kfree(vec);
}

// ---- open and release ----

static int mon_bin_open(struct inode *inode, struct file *file)
{
	mutex_guard guard(&usbmon_lock);
	struct usbmon_bus *mbus = usbmon_bus_lookup(MINOR(inode->i_rdev));
	if (!mbus)
		return -ENODEV;
	if (mbus != usbmon_bus_lookup(0) && !mbus->u_bus) {
		printk(KERN_ERR "usbmon: consistency error on open\n");
		return -ENODEV;
	}
	auto *rp = (struct mon_bin_reader *)kzalloc(sizeof(struct mon_bin_reader), GFP_KERNEL);
	if (!rp)
		return -ENOMEM;
	spin_lock_init(&rp->b_lock);
	init_waitqueue_head(&rp->b_wait);
	mutex_init(&rp->fetch_lock, "&rp->fetch_lock");
	rp->b_size = USBMON_RING_DEFAULT;
	rp->b_vec = mon_ring_alloc(rp->b_size);
	if (!rp->b_vec) {
		kfree(rp);
		return -ENOMEM;
	}
	rp->mbus = mbus;
	rp->r.r_data = rp;
	rp->r.submit = mon_bin_submit;
	rp->r.error = mon_bin_error;
	rp->r.complete = mon_bin_complete;
	usbmon_reader_add(mbus, &rp->r);
	file->private_data = rp;
	return 0;
}

static int mon_bin_release(struct inode *inode, struct file *file)
{
	auto *rp = (struct mon_bin_reader *)file->private_data;
	mutex_guard guard(&usbmon_lock);
	struct usbmon_bus *mbus = rp->mbus;
	if (mbus->nreaders <= 0) {
		printk(KERN_ERR "usbmon: consistency error on close\n");
		return 0;
	}
	usbmon_reader_del(mbus, &rp->r);
	mon_ring_free(rp->b_vec, rp->b_size);
	kfree(rp);
	return 0;
}

// ---- consumers ----

// Waits for a record, with the fetch mutex held.
static int mon_bin_wait_event(struct file *file, struct mon_bin_reader *rp)
{
	int err = 0;
	DEFINE_WAIT(wait);
	for (;;) {
		prepare_to_wait(&rp->b_wait, &wait, TASK_INTERRUPTIBLE);
		{
			spin_irqsave_guard guard(&rp->b_lock);
			if (rp->b_cnt != 0)
				break;
		}
		if (file->f_flags & O_NONBLOCK) {
			err = -EAGAIN;
			break;
		}
		schedule();
		if (signal_pending(current)) {
			err = -EINTR;
			break;
		}
	}
	finish_wait(&rp->b_wait, &wait);
	return err;
}

static ssize_t mon_bin_read(struct file *file, io_buf buf, size_t nbytes, loff_t *ppos)
{
	auto *rp = (struct mon_bin_reader *)file->private_data;
	mutex_guard guard(&rp->fetch_lock);
	int err = mon_bin_wait_event(file, rp);
	if (err)
		return err;
	// Capture never overwrites the oldest record, so it is read unlocked.
	struct usbmon_event_header *ep;
	{
		spin_irqsave_guard g(&rp->b_lock);
		ep = mon_bin_hdr(rp, rp->b_out);
	}
	size_t done = 0;
	if (rp->b_read < USBMON_HDR_SHORT) {
		size_t n = USBMON_HDR_SHORT - rp->b_read;
		if (n > nbytes)
			n = nbytes;
		if (copy_to_iobuf(buf, (char *)ep + rp->b_read, n))
			return -EFAULT;
		done += n;
		nbytes -= n;
		buf += n;
		rp->b_read += (unsigned)n;
	}
	if (rp->b_read >= USBMON_HDR_SHORT) {
		unsigned pos = rp->b_read - USBMON_HDR_SHORT;
		size_t n = ep->len_cap - pos;
		if (n > nbytes)
			n = nbytes;
		unsigned off = mon_bin_wrap(rp, rp->b_out + BIN_HDR);
		off = mon_bin_wrap(rp, off + pos);
		if (n && mon_copy_from_buff(rp, off, buf, (unsigned)n))
			return done ? (ssize_t)done : -EFAULT;
		done += n;
		rp->b_read += (unsigned)n;
	}
	if (rp->b_read >= USBMON_HDR_SHORT + ep->len_cap) {
		mon_bin_release_oldest(rp);
		rp->b_read = 0;
	}
	return (ssize_t)done;
}

// Releases up to n oldest records; the number released.
static int mon_bin_flush(struct mon_bin_reader *rp, unsigned n)
{
	unsigned i;
	{
		spin_irqsave_guard guard(&rp->b_lock);
		for (i = 0; i < n && rp->b_cnt; i++)
			mon_buff_area_free(rp, mon_bin_oldest_size(rp));
	}
	rp->b_read = 0;
	return (int)i;
}

static int mon_bin_get_event(struct file *file, struct mon_bin_reader *rp, const struct usbmon_get_arg *arg,
			     unsigned hdrbytes)
{
	mutex_guard guard(&rp->fetch_lock);
	int err = mon_bin_wait_event(file, rp);
	if (err)
		return err;
	struct usbmon_event_header *ep;
	{
		spin_irqsave_guard g(&rp->b_lock);
		ep = mon_bin_hdr(rp, rp->b_out);
	}
	if (copy_to_user((void __user *)(unsigned long)arg->hdr, ep, hdrbytes))
		return -EFAULT;
	unsigned step = ep->len_cap < arg->alloc ? ep->len_cap : arg->alloc;
	if (step && mon_copy_from_buff(rp, mon_bin_wrap(rp, rp->b_out + BIN_HDR),
				       io_buf::user((void __user *)(unsigned long)arg->data), step))
		return -EFAULT;
	mon_bin_release_oldest(rp);
	rp->b_read = 0;
	return 0;
}

// Offsets of up to max records from the oldest; none released.
static int mon_bin_fetch(struct file *file, struct mon_bin_reader *rp, u32 __user *vec, unsigned max)
{
	mutex_guard guard(&rp->fetch_lock);
	int err = mon_bin_wait_event(file, rp);
	if (err)
		return err;
	unsigned cur_out, bytes, size;
	{
		spin_irqsave_guard g(&rp->b_lock);
		cur_out = rp->b_out;
		bytes = rp->b_cnt;
		size = rp->b_size;
	}
	unsigned nevents = 0;
	while (bytes && nevents < max) {
		if (put_user(cur_out, &vec[nevents]))
			return -EFAULT;
		nevents++;
		unsigned rec = pkt_align(BIN_HDR + mon_bin_hdr(rp, cur_out)->len_cap);
		if (rec > bytes)
			break;
		bytes -= rec;
		cur_out += rec;
		if (cur_out >= size)
			cur_out -= size;
	}
	return (int)nevents;
}

static unsigned mon_bin_queued(struct mon_bin_reader *rp) REQUIRES(rp->b_lock)
{
	unsigned cur_out = rp->b_out, bytes = rp->b_cnt, n = 0;
	while (bytes) {
		n++;
		unsigned rec = pkt_align(BIN_HDR + mon_bin_hdr(rp, cur_out)->len_cap);
		if (rec > bytes)
			break;
		bytes -= rec;
		cur_out = mon_bin_wrap(rp, cur_out + rec);
	}
	return n;
}

static int mon_bin_set_ring(struct mon_bin_reader *rp, unsigned long arg)
{
	if (arg < USBMON_RING_MIN || arg > USBMON_RING_MAX)
		return -EINVAL;
	unsigned size = ((unsigned)arg + BIN_CHUNK - 1) & ~(BIN_CHUNK - 1);
	struct mon_pgmap *vec = mon_ring_alloc(size);
	if (!vec)
		return -ENOMEM;
	mutex_guard guard(&rp->fetch_lock);
	struct mon_pgmap *old;
	unsigned old_size;
	{
		spin_irqsave_guard g(&rp->b_lock);
		old = rp->b_vec;
		old_size = rp->b_size;
		rp->b_vec = vec;
		rp->b_size = size;
		// The mapping count stays: the areas still close later.
		rp->b_in = rp->b_out = rp->b_cnt = rp->b_read = 0;
		rp->cnt_lost = 0;
	}
	// Pages still mapped keep the reference their fault took.
	mon_ring_free(old, old_size);
	return 0;
}

static int mon_bin_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg)
{
	auto *rp = (struct mon_bin_reader *)file->private_data;
	switch (cmd) {
	case USBMON_IOC_URB_LEN: {
		spin_irqsave_guard g(&rp->b_lock);
		return rp->b_cnt ? (int)mon_bin_hdr(rp, rp->b_out)->len_cap : 0;
	}
	case USBMON_IOC_RING_SIZE: {
		spin_irqsave_guard g(&rp->b_lock);
		return (int)rp->b_size;
	}
	case USBMON_IOC_SET_RING_SIZE:
		return mon_bin_set_ring(rp, arg);
	case USBMON_IOC_GET:
	case USBMON_IOC_GETX: {
		struct usbmon_get_arg ga;
		if (copy_from_user(&ga, (const void __user *)arg, sizeof(ga)))
			return -EFAULT;
		if (ga.alloc > BIN_GET_MAX)
			return -EINVAL;
		return mon_bin_get_event(file, rp, &ga, cmd == USBMON_IOC_GET ? USBMON_HDR_SHORT : BIN_HDR);
	}
	case USBMON_IOC_MFLUSH: {
		mutex_guard guard(&rp->fetch_lock);
		return mon_bin_flush(rp, (unsigned)arg);
	}
	case USBMON_IOC_MFETCH: {
		struct usbmon_mfetch_arg ma;
		auto __user *uptr = (struct usbmon_mfetch_arg __user *)arg;
		if (copy_from_user(&ma, uptr, sizeof(ma)))
			return -EFAULT;
		if (ma.nflush) {
			int ret;
			{
				mutex_guard guard(&rp->fetch_lock);
				ret = mon_bin_flush(rp, ma.nflush);
			}
			if (put_user((u32)ret, &uptr->nflush))
				return -EFAULT;
		}
		int ret = mon_bin_fetch(file, rp, (u32 __user *)(unsigned long)ma.offvec, ma.nfetch);
		if (ret < 0)
			return ret;
		if (put_user((u32)ret, &uptr->nfetch))
			return -EFAULT;
		return 0;
	}
	case USBMON_IOC_STATS: {
		struct usbmon_stats_arg st;
		{
			spin_irqsave_guard g(&rp->b_lock);
			st.dropped = rp->cnt_lost;
			rp->cnt_lost = 0;
			st.queued = mon_bin_queued(rp);
		}
		if (copy_to_user((void __user *)arg, &st, sizeof(st)))
			return -EFAULT;
		return 0;
	}
	}
	return -ENOTTY;
}

static unsigned int mon_bin_poll(struct file *file, struct poll_hook *wait)
{
	auto *rp = (struct mon_bin_reader *)file->private_data;
	if (file->f_mode & FM_READ)
		poll_wait(file, &rp->b_wait, wait);
	spin_irqsave_guard g(&rp->b_lock);
	return rp->b_cnt ? POLLIN | POLLRDNORM : 0;
}

// ---- mapping ----

static void mon_bin_vma_open(struct vm_area_struct *vma)
{
	auto *rp = (struct mon_bin_reader *)vma->vm_private_data;
	spin_irqsave_guard g(&rp->b_lock);
	rp->mmap_active++;
}

static void mon_bin_vma_close(struct vm_area_struct *vma)
{
	auto *rp = (struct mon_bin_reader *)vma->vm_private_data;
	spin_irqsave_guard g(&rp->b_lock);
	rp->mmap_active--;
}

static unsigned mon_bin_vma_fault(struct vm_area_struct *vma, struct fault_request *req)
{
	auto *rp = (struct mon_bin_reader *)vma->vm_private_data;
	// Under the lock: a new ring size swaps the pages.
	spin_irqsave_guard g(&rp->b_lock);
	unsigned long offset = (unsigned long)req->pgoff * PAGE_SIZE;
	if (offset >= rp->b_size)
		return FAULT_SIGBUS;
	struct page *pg = rp->b_vec[offset / BIN_CHUNK].pg;
	get_page(pg);
	req->page = pg;
	return 0;
}

static constinit const struct vm_area_ops mon_bin_vm_ops = {
	.open = mon_bin_vma_open,
	.close = mon_bin_vma_close,
	.fault = mon_bin_vma_fault,
};

static int mon_bin_mmap(struct file *file, struct vm_area_struct *vma)
{
	vma->vm_ops = &mon_bin_vm_ops;
	vma->vm_flags |= AREA_RESERVED;
	vma->vm_private_data = file->private_data;
	mon_bin_vma_open(vma);
	return 0;
}

static constinit const struct file_operations mon_fops_binary = {
	.owner = nullptr,
	.llseek = no_llseek,
	.read = mon_bin_read,
	.poll = mon_bin_poll,
	.ioctl = mon_bin_ioctl,
	.mmap = mon_bin_mmap,
	.open = mon_bin_open,
	.release = mon_bin_release,
};

// ---- devices ----

int usbmon_bin_add(struct usbmon_bus *mbus, const struct usb_bus *ubus)
{
	unsigned minor = ubus ? (unsigned)ubus->busnum : 0;
	if (minor >= BIN_MAX_MINORS)
		return 0;
	struct device *dev = device_create(mon_bin_class, ubus ? ubus->controller : nullptr,
					   MKDEV(MAJOR(mon_bin_dev0), minor), nullptr, "usbmon%d", minor);
	if (IS_ERR(dev) || !dev)
		return 0;
	mbus->classdev = dev;
	return 1;
}

void mon_bin_remove_bus(struct usbmon_bus *mbus)
{
	device_destroy(mon_bin_class, mbus->classdev->devt);
	mbus->classdev = nullptr;
}

int usbmon_bin_init(void)
{
	mon_bin_class = class_create(nullptr, "usbmon");
	if (IS_ERR(mon_bin_class)) {
		int rc = (int)PTR_ERR(mon_bin_class);
		mon_bin_class = nullptr;
		return rc;
	}
	int rc = alloc_chrdev_region(&mon_bin_dev0, 0, BIN_MAX_MINORS, "usbmon");
	if (rc < 0)
		goto err_dev;
	cdev_init(&mon_bin_cdev, &mon_fops_binary);
	rc = cdev_add(&mon_bin_cdev, mon_bin_dev0, BIN_MAX_MINORS);
	if (rc < 0)
		goto err_add;
	return 0;

err_add:
	unregister_chrdev_region(mon_bin_dev0, BIN_MAX_MINORS);
err_dev:
	class_destroy(mon_bin_class);
	mon_bin_class = nullptr;
	return rc;
}

void mon_bin_chrdev_exit(void)
{
	cdev_del(&mon_bin_cdev);
	unregister_chrdev_region(mon_bin_dev0, BIN_MAX_MINORS);
	class_destroy(mon_bin_class);
	mon_bin_class = nullptr;
}

}
