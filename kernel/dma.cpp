// ISA DMA channels: a claim is one atomic exchange, so two claimers cannot
// both win; channel 4 cascades the second controller from the start.
#include <orvane/dma.h>
#include <orvane/atomic.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/printk.h>
#include <orvane/fs.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/init.h>

extern "C" {

// A channel is held while its lock is 1: claiming swaps in 1, freeing swaps in 0, and the old
// value tells the caller whether it changed anything. The same table feeds the proc file "dma",
// read through a seq_file iterator that yields one record, and that record prints every held
// channel.
struct dma_chan {
	atomic_t lock;
	const char *device_id;
};

// With no other channel claimed, the listing is the single line " 4: cascade".
static struct dma_chan dma_chan_busy[MAX_DMA_CHANNELS] = {
	{}, {}, {}, {}, {{1}, "cascade"}, {}, {}, {},
};

int request_dma(unsigned int channel, const char *device_id)
{
	if (channel >= MAX_DMA_CHANNELS)
		return -EINVAL;
	if (atomic_xchg(&dma_chan_busy[channel].lock, 1) != 0)
		return -EBUSY;
	// Reached only by the winner of the exchange, so a losing claimer leaves the holder's name
	// alone. Just the pointer is kept: the string must outlive the claim.
	dma_chan_busy[channel].device_id = device_id;
	return 0;
}
EXPORT_SYMBOL(request_dma);

void free_dma(unsigned int channel)
{
	if (channel >= MAX_DMA_CHANNELS) {
		printk(KERN_WARNING "Trying to free DMA%d\n", channel);
		return;
	}
	if (atomic_xchg(&dma_chan_busy[channel].lock, 0) == 0)
		printk(KERN_WARNING "Trying to free free DMA%d\n", channel);
}
EXPORT_SYMBOL(free_dma);

// The 1 is a mere non-null token that dma_show ignores. dma_next moves the position to 1, where a
// further start returns null.
static void *dma_start(struct seq_file *, loff_t *pos) { return *pos == 0 ? (void *)1 : nullptr; }
static void *dma_next(struct seq_file *, void *, loff_t *pos)
{
	++*pos;
	return nullptr;
}
static void dma_stop(struct seq_file *, void *) {}
static int dma_show(struct seq_file *m, void *)
{
	for (int i = 0; i < MAX_DMA_CHANNELS; i++)
		if (atomic_read(&dma_chan_busy[i].lock))
			seq_printf(m, "%2d: %s\n", i, dma_chan_busy[i].device_id);
	return 0;
}

const struct seq_iter_ops dma_seq_ops = {
	.start = dma_start,
	.stop = dma_stop,
	.next = dma_next,
	.show = dma_show,
};

static int proc_dma_open(struct inode *, struct file *file) { return seq_open(file, &dma_seq_ops); }

static const struct file_operations proc_dma_operations = {
	.owner = nullptr, .llseek = seq_lseek, .read = seq_read, .write = nullptr,
	.open = proc_dma_open, .release = seq_release,
};

int __init dma_proc_init(void)
{
	proc_create("dma", 0, nullptr, &proc_dma_operations);
	return 0;
}
device_initcall(dma_proc_init);

}
