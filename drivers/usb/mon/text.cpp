// drivers/usb/mon/text.cpp: the monitor's text files in debugfs
// "usb/usbmon": one line per URB event for every open reader of a bus's
// "t" and "u" files, and a statistics file per bus.
#include "usbmon.h"
#include <orvane/debugfs.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/fcntl.h>
#include <orvane/fs.h>
#include <orvane/io_buf.h>
#include <orvane/libfs.h>
#include <orvane/mm.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/scatterlist.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/timekeeping.h>
#include <orvane/usb/usb.h>
#include <orvane/wait.h>

extern "C" {

static constexpr int TEXT_QUEUE_MAX = 105;
static constexpr int TEXT_DATA_MAX = 32;
static constexpr int TEXT_ISO_MAX = 5;
static constexpr int TEXT_LINE_SIZE = 250;
static constexpr int TEXT_STATS_SIZE = 80;

struct mon_text_iso {
	int status;
	unsigned offset;
	unsigned length;
};

struct mon_text_event {
	struct list_head e_link;
	char type;
	unsigned long id;
	unsigned tstamp;
	int busnum;
	unsigned devnum;
	unsigned epnum;
	bool is_in;
	unsigned xfertype;
	int length;
	int status;
	int interval;
	int start_frame;
	int error_count;
	char setup_flag;
	char data_flag;
	int numdesc;
	struct mon_text_iso isodesc[TEXT_ISO_MAX];
	unsigned char setup[8];
	unsigned char data[TEXT_DATA_MAX];
	int data_len; // bytes of data captured
};

struct mon_text_reader {
	struct kmem_cache *e_slab;
	int nevents;
	struct list_head e_list; // under the bus record's lock
	struct usbmon_reader r;
	struct usbmon_bus *mbus;
	struct waitqueue_head wait;
	struct mutex printf_lock;
	char *printf_buf;
	bool u_format;
	char slab_name[32];
};

static struct dentry *mon_dir;

static void mon_text_ctor(void *mem)
{
	// Stale fields of a reused event show up as 0xe5 rather than as data.
	memset(mem, 0xe5, sizeof(struct mon_text_event));
}

static unsigned mon_text_tstamp(void)
{
	struct timeval tv;
	do_gettimeofday(&tv);
	return (unsigned)((tv.tv_sec & 0xffff) * 1000000u + (unsigned)tv.tv_usec);
}

static char mon_text_setup(struct mon_text_event *ep, struct urb *urb, char ev_type)
{
	if (ev_type != 'S' || ep->xfertype != USB_ENDPOINT_XFER_CONTROL)
		return '-';
	if (!urb->setup_packet)
		return 'Z';
	memcpy(ep->setup, urb->setup_packet, 8);
	return 0;
}

static char mon_text_data(struct mon_text_event *ep, struct urb *urb, int len, char ev_type)
{
	if (len <= 0)
		return 'L';
	if (len > TEXT_DATA_MAX)
		len = TEXT_DATA_MAX;
	// A controller's actual length past the buffer is not read.
	if ((unsigned)len > urb->transfer_buffer_length)
		len = (int)urb->transfer_buffer_length;
	if (ep->is_in) {
		if (ev_type != 'C')
			return '<';
	} else if (ev_type != 'S') {
		return '>';
	}
	if (urb->num_sgs == 0) {
		if (!urb->transfer_buffer)
			return 'Z';
		memcpy(ep->data, urb->transfer_buffer, len);
		ep->data_len = len;
		return 0;
	}
	// Only the first segment: enough for the 32 bytes shown.
	struct sg_entry *sg = urb->sg;
	struct page *pg = sg_page(sg);
	if (PageHighMem(pg))
		return 'D';
	int n = (int)sg->length < len ? (int)sg->length : len;
	memcpy(ep->data, (char *)page_address(pg) + sg->offset, n);
	ep->data_len = n;
	return 0;
}

static void mon_text_queue(struct mon_text_reader *rp, struct mon_text_event *ep)
{
	list_add_tail(&ep->e_link, &rp->e_list);
	rp->nevents++;
	wake_up(&rp->wait);
}

// A new event, or null with the loss counted.
static struct mon_text_event *mon_text_alloc(struct mon_text_reader *rp)
{
	struct mon_text_event *ep = nullptr;
	if (rp->nevents < TEXT_QUEUE_MAX)
		ep = (struct mon_text_event *)kmem_cache_alloc(rp->e_slab, GFP_ATOMIC);
	if (!ep)
		rp->mbus->text_lost++;
	return ep;
}

static void mon_text_event(struct mon_text_reader *rp, struct urb *urb, char ev_type, int status)
{
	unsigned tstamp = mon_text_tstamp();
	struct mon_text_event *ep = mon_text_alloc(rp);
	if (!ep)
		return;
	ep->type = ev_type;
	ep->id = (unsigned long)urb;
	ep->tstamp = tstamp;
	ep->busnum = urb->dev->bus->busnum;
	ep->devnum = (unsigned)urb->dev->devnum;
	ep->epnum = usb_pipeendpoint(urb->pipe);
	ep->is_in = urb->transfer_flags & URB_DIR_IN;
	ep->xfertype = urb->ep->desc.bmAttributes & USB_ENDPOINT_XFERTYPE_MASK;
	ep->length = ev_type == 'S' ? (int)urb->transfer_buffer_length : (int)urb->actual_length;
	ep->status = status;
	ep->interval = 0;
	ep->start_frame = 0;
	ep->error_count = 0;
	ep->numdesc = 0;
	ep->data_len = 0;
	if (ep->xfertype == USB_ENDPOINT_XFER_INT) {
		ep->interval = urb->interval;
	} else if (ep->xfertype == USB_ENDPOINT_XFER_ISOC) {
		ep->interval = urb->interval;
		ep->start_frame = urb->start_frame;
		ep->error_count = urb->error_count;
		ep->numdesc = urb->number_of_packets;
		for (int i = 0; i < urb->number_of_packets && i < TEXT_ISO_MAX; i++) {
			const struct usb_iso_packet *fp = &urb->iso_frame_desc[i];
			ep->isodesc[i].status = fp->status;
			ep->isodesc[i].offset = fp->offset;
			ep->isodesc[i].length = ev_type == 'S' ? fp->length : fp->actual_length;
		}
	}
	ep->setup_flag = mon_text_setup(ep, urb, ev_type);
	ep->data_flag = mon_text_data(ep, urb, ep->length, ev_type);
	mon_text_queue(rp, ep);
}

static void mon_text_submit(void *data, struct urb *urb)
{
	mon_text_event((struct mon_text_reader *)data, urb, 'S', -EINPROGRESS);
}

static void mon_text_complete(void *data, struct urb *urb, int status)
{
	mon_text_event((struct mon_text_reader *)data, urb, 'C', status);
}

static void mon_text_error(void *data, struct urb *urb, int error)
{
	auto *rp = (struct mon_text_reader *)data;
	struct mon_text_event *ep = mon_text_alloc(rp);
	if (!ep)
		return;
	ep->type = 'E';
	ep->id = (unsigned long)urb;
	ep->busnum = 0;
	ep->devnum = (unsigned)urb->dev->devnum;
	ep->epnum = usb_pipeendpoint(urb->pipe);
	ep->xfertype = urb->ep->desc.bmAttributes & USB_ENDPOINT_XFERTYPE_MASK;
	ep->is_in = urb->transfer_flags & URB_DIR_IN;
	ep->tstamp = 0;
	ep->length = 0;
	ep->status = error;
	ep->interval = ep->start_frame = ep->error_count = ep->numdesc = ep->data_len = 0;
	ep->setup_flag = '-';
	ep->data_flag = 'E';
	mon_text_queue(rp, ep);
}

// ---- reading ----

static struct mon_text_event *mon_text_fetch(struct mon_text_reader *rp)
{
	spin_irqsave_guard guard(&rp->mbus->lock);
	if (list_empty(&rp->e_list))
		return nullptr;
	struct mon_text_event *ep = list_first_entry(&rp->e_list, struct mon_text_event, e_link);
	list_del(&ep->e_link);
	rp->nevents--;
	return ep;
}

static struct mon_text_event *mon_text_wait(struct mon_text_reader *rp, struct file *file, int *err)
{
	struct mon_text_event *ep;
	DEFINE_WAIT(wait);
	for (;;) {
		prepare_to_wait(&rp->wait, &wait, TASK_INTERRUPTIBLE);
		ep = mon_text_fetch(rp);
		if (ep)
			break;
		if (file->f_flags & O_NONBLOCK) {
			*err = -EAGAIN;
			break;
		}
		schedule();
		if (signal_pending(current)) {
			*err = -EINTR;
			break;
		}
	}
	finish_wait(&rp->wait, &wait);
	return ep;
}

// Appends to the line, bounded by what is left of it.
struct line {
	char *buf;
	int cnt;
	int size;
	void add(const char *fmt, ...) __printf(2, 3)
	{
		if (cnt >= size - 1)
			return;
		va_list ap;
		va_start(ap, fmt);
		int n = vsnprintf(buf + cnt, size - cnt, fmt, ap);
		va_end(ap);
		cnt += n < size - cnt ? n : size - 1 - cnt;
	}
};

static void mon_text_setup_part(struct line *l, const struct mon_text_event *ep)
{
	if (ep->setup_flag == 0) {
		const unsigned char *s = ep->setup;
		l->add(" s %02x %02x %04x %04x %04x", s[0], s[1], (unsigned)(s[2] | s[3] << 8),
		       (unsigned)(s[4] | s[5] << 8), (unsigned)(s[6] | s[7] << 8));
	} else if (ep->setup_flag == '-') {
		l->add(" %d", ep->status);
	} else {
		l->add(" %c __ __ ____ ____ ____", ep->setup_flag);
	}
}

static void mon_text_data_part(struct line *l, const struct mon_text_event *ep)
{
	if (ep->length < 1) {
		l->add("\n");
		return;
	}
	if (ep->data_flag != 0) {
		l->add(" %c\n", ep->data_flag);
		return;
	}
	l->add(" =");
	for (int i = 0; i < ep->data_len; i++) {
		if (i % 4 == 0)
			l->add(" ");
		l->add("%02x", ep->data[i]);
	}
	l->add("\n");
}

static const char xfer_letters[4] = {'C', 'Z', 'B', 'I'};

static int mon_text_format(const struct mon_text_event *ep, bool u_format, char *buf)
{
	struct line l = {buf, 0, TEXT_LINE_SIZE};
	char xfer = xfer_letters[ep->xfertype & 3];
	char dir = ep->is_in ? 'i' : 'o';
	if (!u_format) {
		l.add("%lx %u %c %c%c:%03u:%02u", ep->id, ep->tstamp, ep->type, xfer, dir, ep->devnum, ep->epnum);
		mon_text_setup_part(&l, ep);
	} else {
		l.add("%lx %u %c %c%c:%d:%03u:%u", ep->id, ep->tstamp, ep->type, xfer, dir, ep->busnum, ep->devnum,
		      ep->epnum);
		if (ep->type == 'E') {
			mon_text_setup_part(&l, ep);
		} else if (ep->xfertype == USB_ENDPOINT_XFER_ISOC) {
			if (ep->type == 'S')
				l.add(" %d:%d:%d", ep->status, ep->interval, ep->start_frame);
			else
				l.add(" %d:%d:%d:%d", ep->status, ep->interval, ep->start_frame, ep->error_count);
			l.add(" %d", ep->numdesc);
			for (int i = 0; i < ep->numdesc && i < TEXT_ISO_MAX; i++)
				l.add(" %d:%u:%u", ep->isodesc[i].status, ep->isodesc[i].offset, ep->isodesc[i].length);
		} else if (ep->xfertype == USB_ENDPOINT_XFER_INT) {
			l.add(" %d:%d", ep->status, ep->interval);
		} else {
			mon_text_setup_part(&l, ep);
		}
	}
	l.add(" %d", ep->length);
	mon_text_data_part(&l, ep);
	return l.cnt;
}

static ssize_t mon_text_read(struct file *file, io_buf buf, size_t count, loff_t *ppos)
{
	auto *rp = (struct mon_text_reader *)file->private_data;
	int err = 0;
	struct mon_text_event *ep = mon_text_wait(rp, file, &err);
	if (!ep)
		return err;
	ssize_t ret;
	{
		mutex_guard guard(&rp->printf_lock);
		size_t n = (size_t)mon_text_format(ep, rp->u_format, rp->printf_buf);
		if (n > count)
			n = count;
		ret = copy_to_iobuf(buf, rp->printf_buf, n) ? -EFAULT : (ssize_t)n;
	}
	kmem_cache_free(rp->e_slab, ep);
	return ret;
}

// ---- open and release ----

static int mon_text_open_common(struct inode *inode, struct file *file, bool u_format)
{
	mutex_guard guard(&usbmon_lock);
	auto *mbus = (struct usbmon_bus *)inode->i_private;
	auto *rp = (struct mon_text_reader *)kzalloc(sizeof(struct mon_text_reader), GFP_KERNEL);
	if (!rp)
		return -ENOMEM;
	INIT_LIST_HEAD(&rp->e_list);
	init_waitqueue_head(&rp->wait);
	mutex_init(&rp->printf_lock, "&rp->printf_lock");
	rp->u_format = u_format;
	rp->printf_buf = (char *)kmalloc(TEXT_LINE_SIZE, GFP_KERNEL);
	if (!rp->printf_buf) {
		kfree(rp);
		return -ENOMEM;
	}
	snprintf(rp->slab_name, sizeof(rp->slab_name), "mon_text_%p", (void *)rp);
	rp->e_slab = kmem_cache_create(rp->slab_name, sizeof(struct mon_text_event), sizeof(long), 0, mon_text_ctor);
	if (!rp->e_slab) {
		kfree(rp->printf_buf);
		kfree(rp);
		return -ENOMEM;
	}
	rp->mbus = mbus;
	rp->r.r_data = rp;
	rp->r.submit = mon_text_submit;
	rp->r.error = mon_text_error;
	rp->r.complete = mon_text_complete;
	usbmon_reader_add(mbus, &rp->r);
	file->private_data = rp;
	return 0;
}

static int mon_text_open_t(struct inode *inode, struct file *file) { return mon_text_open_common(inode, file, false); }
static int mon_text_open_u(struct inode *inode, struct file *file) { return mon_text_open_common(inode, file, true); }

static int mon_text_release(struct inode *inode, struct file *file)
{
	auto *rp = (struct mon_text_reader *)file->private_data;
	mutex_guard guard(&usbmon_lock);
	struct usbmon_bus *mbus = rp->mbus;
	if (mbus->nreaders <= 0) {
		printk(KERN_ERR "usbmon: consistency error on close\n");
		return 0;
	}
	usbmon_reader_del(mbus, &rp->r);
	// Detached: no capture adds to the queue any more.
	while (!list_empty(&rp->e_list)) {
		struct mon_text_event *ep = list_first_entry(&rp->e_list, struct mon_text_event, e_link);
		list_del(&ep->e_link);
		kmem_cache_free(rp->e_slab, ep);
	}
	kmem_cache_destroy(rp->e_slab);
	kfree(rp->printf_buf);
	kfree(rp);
	return 0;
}

static constinit const struct file_operations mon_fops_text_t = {
	.owner = nullptr,
	.llseek = no_llseek,
	.read = mon_text_read,
	.open = mon_text_open_t,
	.release = mon_text_release,
};

static constinit const struct file_operations mon_fops_text_u = {
	.owner = nullptr,
	.llseek = no_llseek,
	.read = mon_text_read,
	.open = mon_text_open_u,
	.release = mon_text_release,
};

// ---- statistics ----

struct mon_stat_snap {
	int len;
	char text[TEXT_STATS_SIZE];
};

static int mon_stat_open(struct inode *inode, struct file *file)
{
	auto *mbus = (struct usbmon_bus *)inode->i_private;
	auto *sp = (struct mon_stat_snap *)kmalloc(sizeof(struct mon_stat_snap), GFP_KERNEL);
	if (!sp)
		return -ENOMEM;
	int nreaders;
	unsigned events, lost;
	{
		spin_irqsave_guard guard(&mbus->lock);
		nreaders = mbus->nreaders;
		events = mbus->events;
		lost = mbus->text_lost;
	}
	int n = snprintf(sp->text, TEXT_STATS_SIZE, "nreaders %d events %u text_lost %u\n", nreaders, events, lost);
	sp->len = n < TEXT_STATS_SIZE ? n : TEXT_STATS_SIZE - 1;
	file->private_data = sp;
	return 0;
}

static ssize_t mon_stat_read(struct file *file, io_buf buf, size_t count, loff_t *ppos)
{
	auto *sp = (struct mon_stat_snap *)file->private_data;
	return simple_read_from_buffer(buf, count, ppos, sp->text, sp->len);
}

static int mon_stat_release(struct inode *inode, struct file *file)
{
	kfree(file->private_data);
	return 0;
}

static constinit const struct file_operations mon_fops_stat = {
	.owner = nullptr,
	.read = mon_stat_read,
	.open = mon_stat_open,
	.release = mon_stat_release,
};

// ---- the files of a bus ----

int usbmon_text_add(struct usbmon_bus *mbus, const struct usb_bus *ubus)
{
	enum { NAMESZ = 10 };
	char name[NAMESZ];
	int busnum = ubus ? ubus->busnum : 0;
	struct dentry *d;

	if (ubus) {
		if (snprintf(name, NAMESZ, "%dt", busnum) >= NAMESZ)
			goto err_print_t;
		d = debugfs_create_file(name, 0600, mon_dir, mbus, &mon_fops_text_t);
		if (!d || IS_ERR(d))
			goto err_create_t;
		mbus->dent_t = d;
	}
	if (snprintf(name, NAMESZ, "%du", busnum) >= NAMESZ)
		goto err_print_u;
	d = debugfs_create_file(name, 0600, mon_dir, mbus, &mon_fops_text_u);
	if (!d || IS_ERR(d))
		goto err_create_u;
	mbus->dent_u = d;
	if (snprintf(name, NAMESZ, "%ds", busnum) >= NAMESZ)
		goto err_print_s;
	d = debugfs_create_file(name, 0600, mon_dir, mbus, &mon_fops_stat);
	if (!d || IS_ERR(d))
		goto err_create_s;
	mbus->dent_s = d;
	return 1;

err_create_s:
err_print_s:
	debugfs_remove(mbus->dent_u);
	mbus->dent_u = nullptr;
err_create_u:
err_print_u:
	if (ubus) {
		debugfs_remove(mbus->dent_t);
		mbus->dent_t = nullptr;
	}
err_create_t:
err_print_t:
	return 0;
}

void mon_text_remove_bus(struct usbmon_bus *mbus)
{
	debugfs_remove(mbus->dent_u);
	mbus->dent_u = nullptr;
	if (mbus->dent_t) {
		debugfs_remove(mbus->dent_t);
		mbus->dent_t = nullptr;
	}
	debugfs_remove(mbus->dent_s);
	mbus->dent_s = nullptr;
}

int usbmon_text_init(void)
{
	struct dentry *d = debugfs_create_dir("usbmon", usb_debug_root);
	if (IS_ERR(d)) {
		printk(KERN_NOTICE "usbmon: debugfs is not available\n");
		return -ENODEV;
	}
	if (!d) {
		printk(KERN_NOTICE "usbmon: unable to create usbmon directory\n");
		return -ENODEV;
	}
	mon_dir = d;
	return 0;
}

void mon_text_debugfs_exit(void)
{
	debugfs_remove(mon_dir);
	mon_dir = nullptr;
}

}
