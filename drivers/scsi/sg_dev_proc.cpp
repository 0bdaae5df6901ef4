// SCSI generic driver: the files of /proc/scsi/sg.
#include "sg_priv.h"
#include <orvane/capability.h>
#include <orvane/errno.h>
#include <orvane/fs.h>
#include <orvane/genhd.h>
#include <orvane/io_buf.h>
#include <orvane/jiffies.h>
#include <orvane/kstrtox.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_host.h>

namespace {

// Publishes the driver's settings and device state as text files, and lets an administrator change
// two of the settings. sg_proc_init walks a table of names, modes and file operations, so that
// table decides which files exist. Single-value files go through single_open with one show
// function. The per-device files share one iterator over map indices and differ only in how they
// show an index. Between lines only the index and the limit are kept, so a device is looked up
// afresh under sg_dev_table_lock for its own line.
constexpr const char *SG_VERSION_STR = "3.5.34";
constexpr const char *SG_VERSION_DATE = "20061027";
// The largest shared reserve size an administrator may set.
constexpr unsigned long SG_BIG_BUFF_MAX = 1048576;

// Null until sg_proc_init has made the directory and again after clean-up, which is how
// sg_proc_cleanup knows there is nothing to remove.
struct proc_dir_entry *sg_proc_sgp;

// One past the highest index in the map (0 when it is empty).
int sg_last_dev(void)
{
	int last = 0;
	u32 flags;
	read_lock_irqsave(&sg_dev_table_lock, flags);
	// Keeps the maximum instead of counting, since the map may have gaps: indices 0 and 3 give 4,
	// not 2. Returning 0 lets the walk go on to the next entry.
	idr_for_each(
		&sg_index_map,
		[](int id, void *, void *data) {
			int *l = (int *)data;
			if (id + 1 > *l)
				*l = id + 1;
			return 0;
		},
		&last);
	read_unlock_irqrestore(&sg_dev_table_lock, flags);
	return last;
}

// The administrator's decimal number written to a file: at most ten bytes
// of it count.
ssize_t sg_proc_number(const_io_buf buf, size_t count, unsigned long *num)
{
	if (!capable(CAP_SYS_ADMIN) || !capable(CAP_SYS_RAWIO))
		return -EACCES;
	char text[11];
	// The eleventh byte of text is kept for the terminator. Parsing stops at the first character
	// that is not a digit, so "64" with a newline gives 64, and text without a leading digit gives
	// 0, not an error.
	size_t n = count < 10 ? count : 10;
	if (copy_from_iobuf(text, buf, n))
		return -EFAULT;
	text[n] = '\0';
	*num = simple_strtoul(text, nullptr, 10);
	return 0;
}

int sg_proc_seq_show_int(struct seq_file *s, void *v)
{
	// private_data is the address passed to single_open, so a setting shown through here has to be
	// an int.
	seq_printf(s, "%d\n", *(int *)s->private_data);
	return 0;
}

int sg_proc_single_open_adio(struct inode *, struct file *file)
{
	return single_open(file, sg_proc_seq_show_int, &allow_dio);
}

ssize_t sg_proc_write_adio(struct file *, const_io_buf buf, size_t count, loff_t *)
{
	unsigned long num;
	ssize_t err = sg_proc_number(buf, count, &num);
	if (err)
		return err;
	allow_dio = num ? 1 : 0;
	// The whole count is reported as written although at most ten bytes were parsed, so the writer
	// does not come back with the rest.
	return (ssize_t)count;
}

int sg_proc_single_open_dressz(struct inode *, struct file *file)
{
	// The file named def_reserved_size shows and sets big_buff, not the variable called
	// def_reserved_size.
	return single_open(file, sg_proc_seq_show_int, &big_buff);
}

ssize_t sg_proc_write_dressz(struct file *, const_io_buf buf, size_t count, loff_t *)
{
	unsigned long num;
	ssize_t err = sg_proc_number(buf, count, &num);
	if (err)
		return err;
	// Compared before narrowing, so the cast to int loses nothing. 1048576 is accepted; 1048577
	// gives -ERANGE and leaves the old value.
	if (num > SG_BIG_BUFF_MAX)
		return -ERANGE;
	big_buff = (int)num;
	return (ssize_t)count;
}

int sg_proc_seq_show_version(struct seq_file *s, void *)
{
	seq_printf(s, "%d\t%s [%s]\n", SG_VERSION_NUM, SG_VERSION_STR, SG_VERSION_DATE);
	return 0;
}

int sg_proc_seq_show_devhdr(struct seq_file *s, void *)
{
	// These names must keep the order of the values printed by sg_proc_seq_show_dev, because the
	// two are separate files.
	seq_puts(s, "host\tchan\tid\tlun\ttype\topens\tqdepth\tbusy\tonline\n");
	return 0;
}

// The walk over indices 0 .. max-1, max taken when it starts.
struct sg_proc_iter {
	int index;
	int max;
};

void *dev_seq_start(struct seq_file *s, loff_t *pos)
{
	auto *it = (struct sg_proc_iter *)s->private_data;
	// The limit is refreshed only at position 0; a read resumed further on keeps the earlier one.
	// With an empty map the limit is 0 and no show function runs, not even for the debug file's
	// opening lines.
	if (*pos == 0)
		it->max = sg_last_dev();
	if (*pos >= it->max)
		return nullptr;
	it->index = (int)*pos;
	return it;
}

void *dev_seq_next(struct seq_file *s, void *v, loff_t *pos)
{
	auto *it = (struct sg_proc_iter *)v;
	// The position advances even at the end, so a later start there returns null too and the file
	// ends.
	++*pos;
	if (*pos >= it->max)
		return nullptr;
	it->index = (int)*pos;
	return it;
}

void dev_seq_stop(struct seq_file *, void *) {}

// The attached device of an index; the caller holds sg_dev_table_lock.
struct Sg_device *sg_proc_device(int index)
{
	auto *sdp = (struct Sg_device *)idr_find(&sg_index_map, index);
	// Null stands for a gap in the map as well as for a detached device. The caller must finish
	// with the result before it drops the lock.
	return sdp && sdp->device && !sdp->detached ? sdp : nullptr;
}

int sg_proc_seq_show_dev(struct seq_file *s, void *v)
{
	auto *it = (struct sg_proc_iter *)v;
	u32 flags;
	read_lock_irqsave(&sg_dev_table_lock, flags);
	struct Sg_device *sdp = sg_proc_device(it->index);
	if (sdp) {
		struct scsi_device *d = sdp->device;
		// The sixth value, under "opens", is a constant 1 and not a count of open files.
		seq_printf(s, "%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\n", (int)d->host->host_number, (int)d->channel,
			   (int)d->id, (int)d->lun, (int)d->type, 1, (int)d->queue_depth, (int)d->active_count,
			   scsi_device_online(d) ? 1 : 0);
	} else {
		// A gap still gets a line, so line n, counted from 0, describes index n here and in
		// device_strs.
		seq_puts(s, "-1\t-1\t-1\t-1\t-1\t-1\t-1\t-1\t-1\n");
	}
	read_unlock_irqrestore(&sg_dev_table_lock, flags);
	return 0;
}

int sg_proc_seq_show_devstrs(struct seq_file *s, void *v)
{
	auto *it = (struct sg_proc_iter *)v;
	u32 flags;
	read_lock_irqsave(&sg_dev_table_lock, flags);
	struct Sg_device *sdp = sg_proc_device(it->index);
	if (sdp) {
		struct scsi_device *d = sdp->device;
		// The precisions cap the strings at 8, 16 and 4 characters, so they need no terminator
		// within those widths.
		seq_printf(s, "%8.8s\t%16.16s\t%4.4s\n", d->vendor ? d->vendor : "", d->model ? d->model : "",
			   d->rev ? d->rev : "");
	} else {
		seq_puts(s, "<no active device>\n");
	}
	read_unlock_irqrestore(&sg_dev_table_lock, flags);
	return 0;
}

// The caller holds the file's rq_list_lock, which keeps done and the list steady while the line is
// printed.
void sg_proc_debug_req(struct seq_file *s, struct sg_file *fp, const struct sg_req *srp, u32 now)
{
	const struct sg_v3_header *hp = &srp->header;
	bool v3 = hp->interface_tag != 0;
	const char *prefix = "     ";
	if (srp->res_used)
		prefix = v3 && (hp->flags & SG_FLAG_MMAP_IO) ? "     mmap>> " : "     rb>> ";
	else if (hp->info & SG_INFO_DIRECT_IO_MASK)
		prefix = "     dio>> ";
	const char *state = srp->done == SG_RQ_INFLIGHT ? "act:" : srp->done == SG_RQ_DONE ? "rcv:" : "fin:";
	seq_printf(s, "%s%s id=%d blen=%d", prefix, state, hp->pack_id, (int)srp->data.bufflen);
	if (srp->done) {
		seq_printf(s, " dur=%d", (int)hp->duration);
	} else {
		// An old-header request keeps its reply length in header.timeout, so the file's timeout is
		// shown instead. The caller sampled now before taking the list lock, so a request queued
		// since may carry a later time and shows 0; now 5000 and duration 4800 show 200.
		int t_o = v3 ? (int)hp->timeout : (int)jiffies_to_msecs((u32)fp->timeout);
		// duration holds the queueing time until completion.
		int elap = now > hp->duration ? (int)(now - hp->duration) : 0;
		seq_printf(s, " t_o/elap=%d/%d", t_o, elap);
	}
	// The leading "ms" is the unit of the dur or elap number printed just before.
	seq_printf(s, "ms sgat=%d op=0x%02x\n", (int)srp->data.k_use_sg, (unsigned)srp->data.opcode);
}

// The caller holds sg_dev_table_lock, which guards the file list; each rq_list_lock nests inside
// it. The FD number is a position in that list, not a descriptor.
void sg_proc_debug_helper(struct seq_file *s, struct Sg_device *sdp)
{
	int k = 0;
	u32 now = sg_ms_now();
	struct sg_file *fp;
	list_for_each_entry(fp, &sdp->sfds, sfd_siblings) {
		k++;
		u32 flags;
		read_lock_irqsave(&fp->rq_list_lock, flags);
		seq_printf(s, "   FD(%d): timeout=%dms bufflen=%d (res)sgat=%d low_dma=%d\n", k,
			   (int)jiffies_to_msecs((u32)fp->timeout), (int)fp->reserve.bufflen,
			   (int)fp->reserve.k_use_sg, (int)fp->low_dma);
		seq_printf(s, "   cmd_q=%d f_packid=%d k_orphan=%d closed=%d\n", (int)fp->cmd_q, (int)fp->f_packid,
			   (int)fp->k_orphan, (int)fp->closed);
		if (!fp->head)
			seq_puts(s, "     No requests active\n");
		for (const struct sg_req *srp = fp->head; srp; srp = srp->next)
			sg_proc_debug_req(s, fp, srp, now);
		read_unlock_irqrestore(&fp->rq_list_lock, flags);
	}
}

int sg_proc_seq_show_debug(struct seq_file *s, void *v)
{
	auto *it = (struct sg_proc_iter *)v;
	if (it->index == 0) {
		seq_printf(s, "max_active_device=%d(origin 1)\n", it->max);
		seq_printf(s, " def_reserved_size=%d\n", big_buff);
	}
	u32 flags;
	read_lock_irqsave(&sg_dev_table_lock, flags);
	// Looked up without sg_proc_device, so that a detached device with files still open is listed.
	// Its host fields are then left unread.
	auto *sdp = (struct Sg_device *)idr_find(&sg_index_map, it->index);
	if (sdp && !list_empty(&sdp->sfds)) {
		struct scsi_device *d = sdp->device;
		seq_printf(s, " >>> device=%s ", sdp->disk->disk_name);
		if (sdp->detached)
			seq_puts(s, "detached pending close ");
		else
			seq_printf(s, "scsi%d chan=%d id=%d lun=%d   em=%d", (int)d->host->host_number,
				   (int)d->channel, (int)d->id, (int)d->lun, (int)d->host->methods->emulated);
		seq_printf(s, " sg_tablesize=%d excl=%d\n", sdp->sg_tablesize, (int)sdp->excl);
		sg_proc_debug_helper(s, sdp);
	}
	read_unlock_irqrestore(&sg_dev_table_lock, flags);
	return 0;
}

constinit const struct seq_iter_ops dev_seq_ops = {
	.start = dev_seq_start,
	.stop = dev_seq_stop,
	.next = dev_seq_next,
	.show = sg_proc_seq_show_dev,
};
constinit const struct seq_iter_ops devstrs_seq_ops = {
	.start = dev_seq_start,
	.stop = dev_seq_stop,
	.next = dev_seq_next,
	.show = sg_proc_seq_show_devstrs,
};
constinit const struct seq_iter_ops debug_seq_ops = {
	.start = dev_seq_start,
	.stop = dev_seq_stop,
	.next = dev_seq_next,
	.show = sg_proc_seq_show_debug,
};

int sg_proc_open_dev(struct inode *, struct file *file)
{
	// seq_open_private allocates one iterator per open file, where dev_seq_start finds it, so
	// these files must be closed with seq_release_private.
	return seq_open_private(file, &dev_seq_ops, sizeof(struct sg_proc_iter));
}
int sg_proc_open_devstrs(struct inode *, struct file *file)
{
	return seq_open_private(file, &devstrs_seq_ops, sizeof(struct sg_proc_iter));
}
int sg_proc_open_debug(struct inode *, struct file *file)
{
	return seq_open_private(file, &debug_seq_ops, sizeof(struct sg_proc_iter));
}
int sg_proc_single_open_version(struct inode *, struct file *file)
{
	return single_open(file, sg_proc_seq_show_version, nullptr);
}
int sg_proc_single_open_devhdr(struct inode *, struct file *file)
{
	return single_open(file, sg_proc_seq_show_devhdr, nullptr);
}

constinit const struct file_operations adio_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = sg_proc_write_adio,
	.open = sg_proc_single_open_adio,
	.release = single_release,
};
constinit const struct file_operations dressz_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = sg_proc_write_dressz,
	.open = sg_proc_single_open_dressz,
	.release = single_release,
};
constinit const struct file_operations version_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = sg_proc_single_open_version,
	.release = single_release,
};
constinit const struct file_operations devhdr_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = sg_proc_single_open_devhdr,
	.release = single_release,
};
constinit const struct file_operations dev_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = sg_proc_open_dev,
	.release = seq_release_private,
};
constinit const struct file_operations devstrs_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = sg_proc_open_devstrs,
	.release = seq_release_private,
};
constinit const struct file_operations debug_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = sg_proc_open_debug,
	.release = seq_release_private,
};

struct sg_proc_leaf {
	const char *name;
	const struct file_operations *fops;
	umode_t mode;
};

constinit const struct sg_proc_leaf sg_proc_leaf_arr[] = {
	{"allow_dio", &adio_fops, S_IFREG | 0644},
	{"debug", &debug_fops, S_IFREG | 0444},
	{"def_reserved_size", &dressz_fops, S_IFREG | 0644},
	{"device_hdr", &devhdr_fops, S_IFREG | 0444},
	{"devices", &dev_fops, S_IFREG | 0444},
	{"device_strs", &devstrs_fops, S_IFREG | 0444},
	{"version", &version_fops, S_IFREG | 0444},
};

} // namespace

extern "C" {

void sg_proc_init(void)
{
	sg_proc_sgp = proc_mkdir("scsi/sg", nullptr);
	// No failure reaches the caller: without the directory there are simply no files, and a leaf
	// that cannot be created is passed over.
	if (!sg_proc_sgp)
		return;
	for (const auto &leaf : sg_proc_leaf_arr)
		(void)proc_create(leaf.name, leaf.mode, sg_proc_sgp, leaf.fops);
}

void sg_proc_cleanup(void)
{
	if (!sg_proc_sgp)
		return;
	// The entries go before the directory that holds them.
	for (const auto &leaf : sg_proc_leaf_arr)
		remove_proc_entry(leaf.name, sg_proc_sgp);
	remove_proc_entry("scsi/sg", nullptr);
	sg_proc_sgp = nullptr;
}

}
