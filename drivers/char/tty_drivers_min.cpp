// No terminal core yet: no driver registers, and no line discipline is
// listed.
#include <orvane/tty.h>
#include <orvane/fs.h>
#include <orvane/mutex.h>
#include <orvane/seq_file.h>

extern "C" {
LIST_HEAD(tty_drivers);
DEFINE_MUTEX(tty_mutex);
}

static int tty_ldiscs_show(struct seq_file *, void *) { return 0; }
static int tty_ldiscs_open(struct inode *, struct file *file) { return single_open(file, tty_ldiscs_show, nullptr); }

extern "C" constinit const struct file_operations tty_ldiscs_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = tty_ldiscs_open,
	.release = single_release,
};
