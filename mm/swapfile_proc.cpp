// /proc/swaps: the header, then one line per area in use, in table order.
#include <orvane/swap.h>
#include <orvane/fs.h>
#include <orvane/init.h>
#include <orvane/mutex.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/abi/stat.h>
#include <asm/page.h>

namespace {

// The token of the header line.
void *const HEADER_TOKEN = (void *)1;

// swapon_mutex is held from start to stop
void *swaps_start(struct seq_file *, loff_t *pos) NO_THREAD_SAFETY_ANALYSIS
{
	mutex_lock(&swapon_mutex);
	if (!*pos)
		return HEADER_TOKEN;
	loff_t l = *pos;
	for (u32 i = 0; i < nr_swapfiles; i++) {
		struct swap_info_struct *p = &swap_info[i];
		if (!(p->flags & SWP_USED) || !p->swap_map)
			continue;
		if (!--l)
			return p;
	}
	return nullptr;
}

void *swaps_next(struct seq_file *, void *v, loff_t *pos)
{
	struct swap_info_struct *p = v == HEADER_TOKEN ? swap_info : (struct swap_info_struct *)v + 1;
	for (; p < swap_info + nr_swapfiles; p++) {
		if (!(p->flags & SWP_USED) || !p->swap_map)
			continue;
		++*pos;
		return p;
	}
	return nullptr;
}

// releases the mutex swaps_start took
void swaps_stop(struct seq_file *, void *) NO_THREAD_SAFETY_ANALYSIS { mutex_unlock(&swapon_mutex); }

int swaps_show(struct seq_file *m, void *v)
{
	if (v == HEADER_TOKEN) {
		seq_puts(m, "Filename\t\t\t\tType\t\tSize\tUsed\tPriority\n");
		return 0;
	}
	auto *p = (struct swap_info_struct *)v;
	struct file *file = p->swap_file;
	int len = seq_path(m, &file->f_path, " \t\n\\");
	seq_printf(m, "%*s%s\t%u\t%u\t%d\n", len < 40 ? 40 - len : 1, " ",
		   S_ISBLK(file->f_mapping->host->i_mode) ? "partition" : "file\t", p->pages << (PAGE_SHIFT - 10),
		   p->inuse_pages << (PAGE_SHIFT - 10), p->prio);
	return 0;
}

const struct seq_iter_ops swaps_op = {
	.start = swaps_start,
	.stop = swaps_stop,
	.next = swaps_next,
	.show = swaps_show,
};

int swaps_open(struct inode *, struct file *file) { return seq_open(file, &swaps_op); }

const struct file_operations swaps_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = swaps_open,
	.release = seq_release,
};

} // namespace

extern "C" int swaps_proc_init(void)
{
	proc_create("swaps", 0, nullptr, &swaps_fops);
	return 0;
}
device_initcall(swaps_proc_init);
