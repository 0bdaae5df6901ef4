// drivers/char/misc.cpp: major 10, shared by small drivers. Registration
// hands out minors (fixed, or dynamic from 63 down), the open of the major
// switches the file to the registered driver's operations, loading a
// module named after the number when no driver has the minor yet.
#include <orvane/miscdevice.h>
#include <orvane/cdev.h>
#include <orvane/device.h>
#include <orvane/err.h>
#include <orvane/export.h>
#include <orvane/fs.h>
#include <orvane/init.h>
#include <orvane/kmod.h>
#include <orvane/module.h>
#include <orvane/mutex.h>
#include <orvane/printk.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/errno.h>

extern "C" {

#define DYNAMIC_MINORS 64

static struct list_head misc_list GUARDED_BY(misc_mutex) = LIST_HEAD_INIT(misc_list);
DEFINE_MUTEX(misc_mutex);
static u64 misc_minors; // bit n: minor n (0..63) taken
static struct device_class *misc_class;

static struct misc_dev_entry *misc_find(int minor)
{
	struct misc_dev_entry *c;
	list_for_each_entry(c, &misc_list, list)
		if (c->minor == minor)
			return c;
	return nullptr;
}

int misc_register(struct misc_dev_entry *misc)
{
	INIT_LIST_HEAD(&misc->list);
	mutex_lock(&misc_mutex);
	if (misc->minor != MISC_DYNAMIC_MINOR && misc_find(misc->minor)) {
		mutex_unlock(&misc_mutex);
		return -EBUSY;
	}
	if (misc->minor == MISC_DYNAMIC_MINOR) {
		int i = DYNAMIC_MINORS - 1;
		while (i >= 0 && (misc_minors & (1ull << i)))
			i--;
		if (i < 0) {
			mutex_unlock(&misc_mutex);
			return -EBUSY;
		}
		misc->minor = i;
	}
	if (misc->minor < DYNAMIC_MINORS)
		misc_minors |= 1ull << misc->minor;

	struct device *dev = device_create(misc_class, misc->parent, MKDEV(MISC_MAJOR, misc->minor), misc, "%s",
					   misc->name);
	if (IS_ERR(dev)) {
		if (misc->minor < DYNAMIC_MINORS)
			misc_minors &= ~(1ull << misc->minor);
		mutex_unlock(&misc_mutex);
		return (int)PTR_ERR(dev);
	}
	misc->this_device = dev;
	// Later devices override earlier defaults.
	list_add(&misc->list, &misc_list);
	mutex_unlock(&misc_mutex);
	return 0;
}
EXPORT_SYMBOL(misc_register);

int misc_deregister(struct misc_dev_entry *misc)
{
	if (list_empty(&misc->list))
		return -EINVAL;
	mutex_lock(&misc_mutex);
	list_del_init(&misc->list);
	device_destroy(misc_class, MKDEV(MISC_MAJOR, misc->minor));
	// Minor 0 keeps its bit, as it always has.
	if (misc->minor > 0 && misc->minor < DYNAMIC_MINORS)
		misc_minors &= ~(1ull << misc->minor);
	mutex_unlock(&misc_mutex);
	return 0;
}
EXPORT_SYMBOL(misc_deregister);

// The driver's operations with a reference on their module, or null.
static const struct file_operations *misc_fops_of(int minor, struct misc_dev_entry **entry)
{
	struct misc_dev_entry *c = misc_find(minor);
	if (!c || !c->fops || !try_module_get(c->fops->owner))
		return nullptr;
	*entry = c;
	return c->fops;
}

int misc_dev_open(struct inode *inode, struct file *file)
{
	int minor = (int)MINOR(inode->i_rdev);
	struct misc_dev_entry *entry = nullptr;

	mutex_lock(&misc_mutex);
	const struct file_operations *new_fops = misc_fops_of(minor, &entry);
	if (!new_fops) {
		mutex_unlock(&misc_mutex);
		request_module("char-major-%d-%d", MISC_MAJOR, minor);
		mutex_lock(&misc_mutex);
		new_fops = misc_fops_of(minor, &entry);
		if (!new_fops) {
			mutex_unlock(&misc_mutex);
			return -ENODEV;
		}
	}
	const struct file_operations *old_fops = file->f_op;
	file->f_op = new_fops;
	file->private_data = entry;
	int err = 0;
	if (new_fops->open) {
		err = new_fops->open(inode, file);
		if (err) {
			module_put(new_fops->owner);
			file->f_op = old_fops;
			(void)try_module_get(old_fops ? old_fops->owner : nullptr);
		}
	}
	if (old_fops)
		module_put(old_fops->owner);
	mutex_unlock(&misc_mutex);
	return err;
}

static const struct file_operations misc_major_fops = {
	.open = misc_dev_open,
};

// --- /proc/misc ---

// The list stays locked from start to stop.
static void *misc_seq_start(struct seq_file *, loff_t *pos) ACQUIRE(misc_mutex)
{
	mutex_lock(&misc_mutex);
	return seq_list_start(&misc_list, *pos);
}

static void *misc_seq_next(struct seq_file *, void *v, loff_t *pos) { return seq_list_next(v, &misc_list, pos); }

static void misc_seq_stop(struct seq_file *, void *) RELEASE(misc_mutex) { mutex_unlock(&misc_mutex); }

static int misc_seq_show(struct seq_file *seq, void *v)
{
	const struct misc_dev_entry *p = container_of((struct list_head *)v, struct misc_dev_entry, list);
	seq_printf(seq, "%3i %s\n", p->minor, p->name ? p->name : "");
	return 0;
}

static constinit const struct seq_iter_ops misc_seq_ops = {
	.start = misc_seq_start,
	.stop = misc_seq_stop,
	.next = misc_seq_next,
	.show = misc_seq_show,
};

static int misc_seq_open(struct inode *, struct file *file) { return seq_open(file, &misc_seq_ops); }

static const struct file_operations misc_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = misc_seq_open,
	.release = seq_release,
};

// The node name: the entry's own when it has one, and its mode.
static char *misc_devnode(struct device *dev, u32 *mode)
{
	const struct misc_dev_entry *c = (const struct misc_dev_entry *)dev_get_drvdata(dev);
	if (mode && c->mode)
		*mode = c->mode;
	if (!c->nodename)
		return nullptr;
	size_t n = strlen(c->nodename) + 1;
	char *name = (char *)kmalloc(n, GFP_KERNEL);
	if (name)
		memcpy(name, c->nodename, n);
	return name;
}

int misc_setup(void)
{
	struct proc_dir_entry *proc = proc_create("misc", 0, nullptr, &misc_proc_fops);
	misc_class = __class_create(nullptr, "misc", nullptr);
	if (IS_ERR(misc_class)) {
		int err = (int)PTR_ERR(misc_class);
		misc_class = nullptr;
		if (proc)
			remove_proc_entry("misc", nullptr);
		return err;
	}
	if (__register_chrdev(MISC_MAJOR, 0, 256, "misc", &misc_major_fops) < 0) {
		printk("unable to get major %d for misc devices\n", MISC_MAJOR);
		class_destroy(misc_class);
		misc_class = nullptr;
		if (proc)
			remove_proc_entry("misc", nullptr);
		return -EIO;
	}
	misc_class->devnode = misc_devnode;
	return 0;
}
subsys_initcall(misc_setup);

}
