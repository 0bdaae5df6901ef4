// /proc/schedstat (the run queue's counters, versioned) and the debug
// file sched_features, which shows the fair class's switches and turns
// one on or off per write.
#include "sched.h"
#include <orvane/errno.h>
#include <orvane/fs.h>
#include <orvane/jiffies.h>
#include <orvane/seq_file.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>

namespace {

constexpr int SCHEDSTAT_VERSION = 15;
constexpr u32 SCHEDSTAT_BUFFER_SIZE = 4096;
// The processor-mask text's scratch buffer: the mask of one processor
// with room to spare.
constexpr size_t SCHEDSTAT_MASK_TEXT = 16;
// The longest write taken: a feature name with its "NO_" and blanks.
constexpr size_t FEATURE_WRITE_MAX = 63;

} // namespace

extern "C" {

int schedstat_show(struct seq_file *m, void *)
{
	// There are no domain lines (one processor), but the mask text has
	// its buffer as it would for them.
	char *mask_text = (char *)kmalloc(SCHEDSTAT_MASK_TEXT, GFP_KERNEL);
	if (!mask_text)
		return -ENOMEM;
	struct run_queue *rq = &runqueue;
	seq_printf(m, "version %d\n", SCHEDSTAT_VERSION);
	seq_printf(m, "timestamp %lu\n", (unsigned long)jiffies);
	seq_printf(m, "cpu%d %u %u %u %u %u %u %llu %llu %lu", 0, rq->yld_count, rq->sched_switch, rq->sched_count,
		   rq->sched_goidle, rq->ttwu_count, rq->ttwu_local,
		   (unsigned long long)runqueue_cpu_time_total(rq),
		   (unsigned long long)runqueue_unlocked_read(&rq->queue_delay_total), (unsigned long)runqueue_arrivals(rq));
	seq_putc(m, '\n');
	kfree(mask_text);
	return 0;
}

int schedstat_open(struct inode *, struct file *filp)
{
	char *buf = (char *)kmalloc(SCHEDSTAT_BUFFER_SIZE, GFP_KERNEL);
	if (!buf)
		return -ENOMEM;
	int res = single_open(filp, schedstat_show, nullptr);
	if (res) {
		kfree(buf);
		return res;
	}
	struct seq_file *m = (struct seq_file *)filp->private_data;
	m->buffer = buf;
	m->size = SCHEDSTAT_BUFFER_SIZE;
	return 0;
}

constinit const struct file_operations schedstat_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = schedstat_open,
	.release = single_release,
};

int sched_features_show(struct seq_file *m, void *)
{
	u32 word = feat_word();
	for (int i = 0; i < SCHED_FEAT_COUNT; i++) {
		if (!(word & (1u << i)))
			seq_puts(m, "NO_");
		seq_printf(m, "%s ", sched_feature_names[i]);
	}
	seq_puts(m, "\n");
	return 0;
}

int sched_features_open(struct inode *, struct file *filp) { return single_open(filp, sched_features_show, nullptr); }

int sched_feature_apply(char *text)
{
	char *name = strstrip(text);
	bool clear = !strncmp(name, "NO_", 3);
	if (clear)
		name += 3;
	for (int i = 0; i < SCHED_FEAT_COUNT; i++) {
		if (strcmp(name, sched_feature_names[i]))
			continue;
		// A plain read-modify-write: writers are not serialised against
		// each other.
		if (clear)
			sysctl_sched_features &= ~(1u << i);
		else
			sysctl_sched_features |= 1u << i;
		// The pass mirrors the slice timer's switch.
		sched_pass_flags_update();
		return 0;
	}
	return -EINVAL;
}

ssize_t sched_features_write(struct file *, const_io_buf ubuf, size_t count, loff_t *ppos)
{
	char text[FEATURE_WRITE_MAX + 1];
	size_t n = count < FEATURE_WRITE_MAX ? count : FEATURE_WRITE_MAX;
	if (copy_from_iobuf(text, ubuf, n))
		return -EFAULT;
	text[n] = 0;
	int err = sched_feature_apply(text);
	if (err)
		return err;
	*ppos += (loff_t)n;
	return (ssize_t)n;
}

constinit const struct file_operations sched_features_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = sched_features_write,
	.open = sched_features_open,
	.release = single_release,
};
}
