// drivers/input/input-proc.cpp: /proc/bus/input: "devices" (one block a
// device, pollable for changes) and "handlers".
#include "input_priv.h"
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/fs.h>
#include <orvane/kobject.h>
#include <orvane/poll.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/slab.h>
#include <orvane/vsprintf.h>

unsigned int input_devices_state;
DECLARE_WAIT_QUEUE_HEAD(input_devices_poll_wait);

static struct proc_dir_entry *proc_bus_input_dir;

extern "C" void input_wakeup_procfs_readers(void)
{
	input_devices_state++;
	wake_up(&input_devices_poll_wait);
}

namespace {

// Each open file reports each change once: its version follows the counter.
unsigned int input_proc_devices_poll(struct file *file, struct poll_hook *wait)
{
	poll_wait(file, &input_devices_poll_wait, wait);
	struct seq_file *seq = (struct seq_file *)file->private_data;
	if (seq->version != input_devices_state) {
		seq->version = input_devices_state;
		return POLLIN | POLLRDNORM;
	}
	return 0;
}

// The lists stay locked from start to stop; an interrupted start hands
// stop its error and holds nothing.
void *input_list_start(struct seq_file *, loff_t *pos, struct list_head *head) NO_THREAD_SAFETY_ANALYSIS
{
	int error = mutex_lock_interruptible(&input_mutex);
	if (error)
		return ERR_PTR(error);
	return seq_list_start(head, *pos);
}

// Releases what a successful start took (see input_list_start).
void input_list_stop(struct seq_file *, void *v) NO_THREAD_SAFETY_ANALYSIS
{
	if (!IS_ERR(v))
		mutex_unlock(&input_mutex);
}

void *input_devices_seq_start(struct seq_file *seq, loff_t *pos) { return input_list_start(seq, pos, &input_dev_list); }
void *input_devices_seq_next(struct seq_file *, void *v, loff_t *pos) { return seq_list_next(v, &input_dev_list, pos); }

void input_seq_print_bitmap(struct seq_file *seq, const char *name, const u32 *bitmap, u32 max)
{
	seq_printf(seq, "B: %s=", name);
	bool skip_empty = true;
	for (int i = (int)(max / 32); i >= 0; i--) {
		if (bitmap[i] == 0 && skip_empty)
			continue;
		skip_empty = false;
		char word[18];
		snprintf(word, sizeof(word), "%lx", (unsigned long)bitmap[i]);
		seq_printf(seq, "%s%s", word, i > 0 ? " " : "");
	}
	if (skip_empty)
		seq_putc(seq, '0');
	seq_putc(seq, '\n');
}

int input_devices_seq_show(struct seq_file *seq, void *v)
{
	struct input_dev *dev = container_of((struct list_head *)v, struct input_dev, node);
	char *path = kobject_get_path(&dev->dev.kobj, GFP_KERNEL);

	seq_printf(seq, "I: Bus=%04x Vendor=%04x Product=%04x Version=%04x\n", dev->id.bustype, dev->id.vendor,
		   dev->id.product, dev->id.version);
	seq_printf(seq, "N: Name=\"%s\"\n", dev->name ? dev->name : "");
	seq_printf(seq, "P: Phys=%s\n", dev->phys ? dev->phys : "");
	seq_printf(seq, "S: Sysfs=%s\n", path ? path : "");
	seq_printf(seq, "U: Uniq=%s\n", dev->uniq ? dev->uniq : "");
	seq_printf(seq, "H: Handlers=");
	struct input_handle *handle;
	list_for_each_entry(handle, &dev->h_list, d_node)
		seq_printf(seq, "%s ", handle->name);
	seq_putc(seq, '\n');

	input_seq_print_bitmap(seq, "EV", dev->evbit, EV_MAX);
	if (input_test_bit(EV_KEY, dev->evbit))
		input_seq_print_bitmap(seq, "KEY", dev->keybit, KEY_MAX);
	if (input_test_bit(EV_REL, dev->evbit))
		input_seq_print_bitmap(seq, "REL", dev->relbit, REL_MAX);
	if (input_test_bit(EV_ABS, dev->evbit))
		input_seq_print_bitmap(seq, "ABS", dev->absbit, ABS_MAX);
	if (input_test_bit(EV_MSC, dev->evbit))
		input_seq_print_bitmap(seq, "MSC", dev->mscbit, MSC_MAX);
	if (input_test_bit(EV_LED, dev->evbit))
		input_seq_print_bitmap(seq, "LED", dev->ledbit, LED_MAX);
	if (input_test_bit(EV_SND, dev->evbit))
		input_seq_print_bitmap(seq, "SND", dev->sndbit, SND_MAX);
	if (input_test_bit(EV_FF, dev->evbit))
		input_seq_print_bitmap(seq, "FF", dev->ffbit, FF_MAX);
	if (input_test_bit(EV_SW, dev->evbit))
		input_seq_print_bitmap(seq, "SW", dev->swbit, SW_MAX);
	seq_putc(seq, '\n');
	kfree(path);
	return 0;
}

constinit const struct seq_iter_ops input_devices_seq_ops = {
	.start = input_devices_seq_start,
	.stop = input_list_stop,
	.next = input_devices_seq_next,
	.show = input_devices_seq_show,
};

int input_proc_devices_open(struct inode *, struct file *file) { return seq_open(file, &input_devices_seq_ops); }

const struct file_operations input_devices_fileops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.poll = input_proc_devices_poll,
	.open = input_proc_devices_open,
	.release = seq_release,
};

void *input_handlers_seq_start(struct seq_file *seq, loff_t *pos)
{
	return input_list_start(seq, pos, &input_handler_list);
}
void *input_handlers_seq_next(struct seq_file *, void *v, loff_t *pos)
{
	return seq_list_next(v, &input_handler_list, pos);
}

int input_handlers_seq_show(struct seq_file *seq, void *v)
{
	struct input_handler *handler = container_of((struct list_head *)v, struct input_handler, node);
	// The line's position, counted from the list's head.
	u16 number = 0;
	for (struct list_head *n = input_handler_list.next; n != &handler->node; n = n->next)
		number++;
	seq_printf(seq, "N: Number=%u Name=%s", number, handler->name);
	if (handler->fops)
		seq_printf(seq, " Minor=%d", handler->minor);
	seq_putc(seq, '\n');
	return 0;
}

constinit const struct seq_iter_ops input_handlers_seq_ops = {
	.start = input_handlers_seq_start,
	.stop = input_list_stop,
	.next = input_handlers_seq_next,
	.show = input_handlers_seq_show,
};

int input_proc_handlers_open(struct inode *, struct file *file) { return seq_open(file, &input_handlers_seq_ops); }

const struct file_operations input_handlers_fileops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = input_proc_handlers_open,
	.release = seq_release,
};

} // namespace

extern "C" {

int input_proc_init(void)
{
	proc_bus_input_dir = proc_mkdir("bus/input", nullptr);
	if (!proc_bus_input_dir)
		return -ENOMEM;
	if (!proc_create("devices", 0, proc_bus_input_dir, &input_devices_fileops))
		goto fail_dir;
	if (!proc_create("handlers", 0, proc_bus_input_dir, &input_handlers_fileops))
		goto fail_devices;
	return 0;

fail_devices:
	remove_proc_entry("devices", proc_bus_input_dir);
fail_dir:
	remove_proc_entry("bus/input", nullptr);
	proc_bus_input_dir = nullptr;
	return -ENOMEM;
}

void input_proc_exit(void)
{
	remove_proc_entry("devices", proc_bus_input_dir);
	remove_proc_entry("handlers", proc_bus_input_dir);
	remove_proc_entry("bus/input", nullptr);
	proc_bus_input_dir = nullptr;
}

}
