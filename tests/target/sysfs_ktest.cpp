// Removal of an object while a reader is inside its show routine waits
// for the show to return; the open file then finds the object gone. And
// kernel objects for the user-space sysfs check (usr/tests/sysfs_test.c):
// a directory with a number to show and store, a file whose store
// announces a change of the number, a binary file, a named group and a
// link to a second object. They stay for the program that runs next.
#include <orvane/kobject.h>
#include <orvane/sysfs.h>
#include <orvane/kstrtox.h>
#include <orvane/vsprintf.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/ktest.h>
#include <orvane/kobject_uevent.h>
#include <orvane/fs.h>
#include <orvane/fcntl.h>
#include <orvane/file.h>
#include <orvane/namei.h>
#include <orvane/mount.h>
#include <orvane/completion.h>
#include <orvane/kthread.h>
#include <orvane/sched.h>
#include <orvane/timer.h>
#include <orvane/err.h>
#include <asm/uaccess.h>

static struct kobject *ktest_sysfs_kobj;
static struct kobject *ktest_peer_kobj;
static long ktest_value;

static ssize_t value_show(struct kobject *, struct kobject_attribute *, char *buf)
{
	return sprintf(buf, "%ld\n", ktest_value);
}

static ssize_t value_store(struct kobject *, struct kobject_attribute *, const char *buf, size_t count)
{
	long v;
	if (strict_strtol(buf, 10, &v))
		return -EINVAL;
	ktest_value = v;
	return (ssize_t)count;
}

static ssize_t notify_store(struct kobject *kobj, struct kobject_attribute *, const char *, size_t count)
{
	sysfs_notify(kobj, nullptr, "value");
	return (ssize_t)count;
}

static ssize_t fixed_show(struct kobject *, struct kobject_attribute *, char *buf)
{
	return sprintf(buf, "fixed\n");
}

// An object of a set of its own, so its events reach the helper; writing
// its "trigger" sends a change event.
static struct kset *ktest_events;
static void ktest_ev_release(struct kobject *) {}
static struct ktype ktest_ev_ktype = {ktest_ev_release, &kobj_sysfs_ops, nullptr, nullptr, nullptr};
static struct kobject ktest_ev_kobj;

static ssize_t trigger_store(struct kobject *kobj, struct kobject_attribute *, const char *, size_t count)
{
	int err = kobject_uevent(kobj, KOBJ_CHANGE);
	return err ? err : (ssize_t)count;
}
static struct kobject_attribute trigger_attr = {{"trigger", nullptr, 0200}, nullptr, trigger_store};

static int uevent_object(void)
{
	ktest_events = kset_create_and_add("ktest_events", nullptr, nullptr);
	if (!ktest_events)
		return -ENOMEM;
	kobject_init(&ktest_ev_kobj, &ktest_ev_ktype);
	ktest_ev_kobj.kset = ktest_events;
	int err = kobject_add(&ktest_ev_kobj, nullptr, "ktest_ev");
	if (!err)
		err = sysfs_create_file(&ktest_ev_kobj, &trigger_attr.attr);
	return err;
}

static struct kobject_attribute value_attr = {{"value", nullptr, 0644}, value_show, value_store};
static struct kobject_attribute notify_attr = {{"notify", nullptr, 0200}, nullptr, notify_store};
static struct kobject_attribute fixed_attr = {{"fixed", nullptr, 0444}, fixed_show, nullptr};
static struct kobject_attribute grp_a = {{"a", nullptr, 0444}, fixed_show, nullptr};
static struct kobject_attribute grp_b = {{"b", nullptr, 0444}, fixed_show, nullptr};
static struct attribute *grp_attrs[] = {&grp_a.attr, &grp_b.attr, nullptr};
static const struct attribute_group grp = {"grp", nullptr, grp_attrs};

// Byte i of the blob is i.
static ssize_t blob_read(struct kobject *, struct bin_attribute *, char *buf, loff_t off, size_t count)
{
	for (size_t i = 0; i < count; i++)
		buf[i] = (char)(off + (loff_t)i);
	return (ssize_t)count;
}

static struct bin_attribute blob_attr = {{"blob", nullptr, 0444}, 64, nullptr, blob_read, nullptr, nullptr};

static struct completion slow_entered, slow_release, reader_done;
static int slow_returned, removal_done, removal_seen_by_releaser = -1;
static ssize_t reader_result;

static ssize_t slow_show(struct kobject *, struct kobject_attribute *, char *buf)
{
	complete(&slow_entered);
	wait_for_completion(&slow_release);
	slow_returned = 1;
	return sprintf(buf, "slow\n");
}

static struct kobject_attribute slow_attr = {{"slow", nullptr, 0444}, slow_show, nullptr};

static ssize_t kernel_buffer_read(struct file *f, char *buf, size_t n, loff_t *pos)
{
	return f->f_op->read(f, io_buf::kernel(buf), n, pos);
}

static int slow_reader(void *data)
{
	char buf[16];
	loff_t pos = 0;
	reader_result = kernel_buffer_read((struct file *)data, buf, sizeof(buf), &pos);
	complete(&reader_done);
	return 0;
}

// Lets the show return a while after the removal started; what it saw of
// the removal then tells whether the removal waited.
static int slow_releaser(void *)
{
	msleep(20);
	removal_seen_by_releaser = removal_done;
	complete(&slow_release);
	return 0;
}

static int removal_waits_for_show(void)
{
	init_completion(&slow_entered);
	init_completion(&slow_release);
	init_completion(&reader_done);
	struct kobject *obj = kobject_create_and_add("ktest_slow", nullptr);
	if (!obj)
		return -ENOMEM;
	int err = sysfs_create_file(obj, &slow_attr.attr);
	struct lookup_data ld;
	if (!err)
		err = vfs_path_lookup(sysfs_mount->mnt_root, sysfs_mount, "ktest_slow/slow", 0, &ld);
	if (err) {
		kobject_put(obj);
		return err;
	}
	struct file *f = dentry_open(ld.position.dentry, ld.position.mnt, O_RDONLY, current->cred);
	if (IS_ERR(f)) {
		kobject_put(obj);
		return (int)PTR_ERR(f);
	}
	struct task_struct *reader = kthread_create(slow_reader, f, "ktest_sysfs_rd");
	struct task_struct *releaser = kthread_create(slow_releaser, nullptr, "ktest_sysfs_rel");
	if (IS_ERR(reader) || IS_ERR(releaser))
		return -ENOMEM;
	wake_up_process(reader);
	wait_for_completion(&slow_entered);
	wake_up_process(releaser);
	kobject_del(obj);
	removal_done = 1;
	wait_for_completion(&reader_done);
	char buf[16];
	loff_t pos = 0;
	ssize_t again = kernel_buffer_read(f, buf, sizeof(buf), &pos);
	fput(f);
	kobject_put(obj);
	printk(KERN_INFO "sysfs_objects: removal waited %s, show returned %d, read %d, then %d\n",
	       removal_seen_by_releaser == 0 ? "yes" : "no", slow_returned, (int)reader_result, (int)again);
	return removal_seen_by_releaser == 0 && slow_returned && reader_result == 5 && again == -ENODEV ? 0 : -EINVAL;
}

static int sysfs_objects(void)
{
	int removal = removal_waits_for_show();
	if (removal)
		return removal;

	ktest_sysfs_kobj = kobject_create_and_add("ktest_sysfs", nullptr);
	ktest_peer_kobj = kobject_create_and_add("ktest_peer", nullptr);
	if (!ktest_sysfs_kobj || !ktest_peer_kobj)
		return -ENOMEM;
	int err = sysfs_create_file(ktest_sysfs_kobj, &value_attr.attr);
	if (!err)
		err = sysfs_create_file(ktest_sysfs_kobj, &notify_attr.attr);
	if (!err)
		err = sysfs_create_file(ktest_sysfs_kobj, &fixed_attr.attr);
	if (!err)
		err = sysfs_create_bin_file(ktest_sysfs_kobj, &blob_attr);
	if (!err)
		err = sysfs_create_group(ktest_sysfs_kobj, &grp);
	if (!err)
		err = sysfs_create_link(ktest_sysfs_kobj, ktest_peer_kobj, "peer");
	// A second directory of the same name is refused.
	if (!err) {
		struct kobject *dup = kobject_create_and_add("ktest_sysfs", nullptr);
		if (dup) {
			kobject_put(dup);
			err = -EINVAL;
		}
	}
	if (!err)
		err = uevent_object();
	printk(KERN_INFO "sysfs_objects: /sys/ktest_sysfs %s\n", err ? "failed" : "ready");
	return err;
}
KTEST_LATE(sysfs_objects);
