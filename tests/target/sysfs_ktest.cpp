// Kernel objects for the user-space sysfs check (usr/tests/sysfs_test.c):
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

static int sysfs_objects(void)
{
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
	printk(KERN_INFO "sysfs_objects: /sys/ktest_sysfs %s\n", err ? "failed" : "ready");
	return err;
}
KTEST_LATE(sysfs_objects);
