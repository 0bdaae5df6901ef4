// /proc/swaps: the header, then one line per swap area in use. No swap
// area can be switched on in this build (swapon is not provided), so the
// table is empty and the file shows the header alone.
#include <orvane/swap.h>
#include <orvane/fs.h>
#include <orvane/init.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>

namespace {

int swaps_show(struct seq_file *m, void *)
{
	seq_puts(m, "Filename\t\t\t\tType\t\tSize\tUsed\tPriority\n");
	return 0;
}

int swaps_open(struct inode *, struct file *file) { return single_open(file, swaps_show, nullptr); }

const struct file_operations swaps_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = swaps_open,
	.release = single_release,
};

} // namespace

extern "C" int swaps_proc_init(void)
{
	proc_create("swaps", 0, nullptr, &swaps_fops);
	return 0;
}
device_initcall(swaps_proc_init);
