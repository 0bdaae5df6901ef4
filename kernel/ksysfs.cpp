// /sys/kernel: the uevent helper and sequence number, the profiling
// switch, the crash-kernel state and the kernel's own ELF notes; and the
// /proc file of execution domains.
#include <orvane/kobject.h>
#include <orvane/kobject_uevent.h>
#include <orvane/sysfs.h>
#include <orvane/init.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/profile.h>
#include <orvane/kexec.h>
#include <orvane/proc_fs.h>
#include <orvane/personality.h>
#include <orvane/ksysfs.h>

extern "C" {

struct kobject *kernel_kobj;
EXPORT_SYMBOL(kernel_kobj);

// The linker gathers the image's notes; the host build has none.
extern const char __start_notes[] __attribute__((weak));
extern const char __stop_notes[] __attribute__((weak));

static size_t kernel_notes_size(void) { return __start_notes ? (size_t)(__stop_notes - __start_notes) : 0; }

static ssize_t uevent_seqnum_show(struct kobject *, struct kobject_attribute *, char *buf)
{
	return sprintf(buf, "%llu\n", (unsigned long long)uevent_seqnum_read());
}

static ssize_t uevent_helper_show(struct kobject *, struct kobject_attribute *, char *buf)
{
	return sprintf(buf, "%s\n", uevent_helper);
}

// The buffer is the "hotplug" sysctl's too; it is replaced in place.
ssize_t uevent_helper_attr_store(struct kobject *, struct kobject_attribute *, const char *buf, size_t count)
{
	if (count + 1 > UEVENT_HELPER_PATH_LEN)
		return -ENOENT;
	memcpy(uevent_helper, buf, count);
	uevent_helper[count] = '\0';
	if (count && uevent_helper[count - 1] == '\n')
		uevent_helper[count - 1] = '\0';
	uevent_helper_changed();
	return (ssize_t)count;
}

static ssize_t profiling_show(struct kobject *, struct kobject_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", (int)prof_on__imv);
}

// Starts profiling as "profile=" would have at boot; only once.
ssize_t profiling_attr_store(struct kobject *, struct kobject_attribute *, const char *buf, size_t count)
{
	if (prof_on__imv)
		return -EEXIST;
	// sysfs hands over its own terminated page; the parser may cut it.
	profile_option((char *)buf);
	int ret = profile_buffer_setup();
	if (ret)
		return ret;
	ret = profile_proc_create();
	if (ret)
		return ret;
	return (ssize_t)count;
}

static ssize_t kexec_loaded_show(struct kobject *, struct kobject_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", kexec_loaded_image != nullptr);
}

static ssize_t kexec_crash_loaded_show(struct kobject *, struct kobject_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", kexec_crash_loaded_image != nullptr);
}

static ssize_t vmcoreinfo_show(struct kobject *, struct kobject_attribute *, char *buf)
{
	return sprintf(buf, "%lx %x\n", vmcoreinfo_note_phys(), (unsigned int)VMCOREINFO_BYTES);
}

static ssize_t notes_read(struct kobject *, struct bin_attribute *, char *buf, loff_t off, size_t count)
{
	// sysfs keeps off + count within the file's size.
	memcpy(buf, __start_notes + off, count);
	return (ssize_t)count;
}

static struct kobject_attribute uevent_seqnum_attr = {{"uevent_seqnum", nullptr, 0444}, uevent_seqnum_show, nullptr};
static struct kobject_attribute uevent_helper_attr = {{"uevent_helper", nullptr, 0644}, uevent_helper_show,
						      uevent_helper_attr_store};
static struct kobject_attribute profiling_attr = {{"profiling", nullptr, 0644}, profiling_show, profiling_attr_store};
static struct kobject_attribute kexec_loaded_attr = {{"kexec_loaded", nullptr, 0444}, kexec_loaded_show, nullptr};
static struct kobject_attribute kexec_crash_loaded_attr = {{"kexec_crash_loaded", nullptr, 0444},
							   kexec_crash_loaded_show, nullptr};
static struct kobject_attribute vmcoreinfo_attr = {{"vmcoreinfo", nullptr, 0444}, vmcoreinfo_show, nullptr};

static struct attribute *kernel_attrs[] = {
	&uevent_seqnum_attr.attr, &uevent_helper_attr.attr, &profiling_attr.attr, &kexec_loaded_attr.attr,
	&kexec_crash_loaded_attr.attr, &vmcoreinfo_attr.attr, nullptr,
};

static const struct attribute_group kernel_attr_group = {nullptr, nullptr, kernel_attrs};

static struct bin_attribute notes_attr = {
	.attr = {"notes", nullptr, 0444},
	.size = 0,
	.private_data = nullptr,
	.read = notes_read,
	.write = nullptr,
	.mmap = nullptr,
};

int ksysfs_boot_init(void)
{
	kernel_kobj = kobject_create_and_add("kernel", nullptr);
	if (!kernel_kobj)
		return -ENOMEM;
	int err = sysfs_create_group(kernel_kobj, &kernel_attr_group);
	if (err)
		goto kobj_exit;
	if (kernel_notes_size()) {
		notes_attr.size = kernel_notes_size();
		err = sysfs_create_bin_file(kernel_kobj, &notes_attr);
		if (err)
			goto group_exit;
	}
	// The per-user directories have nothing to set up here.
	return 0;

group_exit:
	sysfs_remove_group(kernel_kobj, &kernel_attr_group);
kobj_exit:
	kobject_put(kernel_kobj);
	kernel_kobj = nullptr;
	return err;
}
core_initcall(ksysfs_boot_init);

int __init execdomains_proc_init(void)
{
	proc_create("execdomains", 0, nullptr, &exec_domains_proc_fops);
	return 0;
}
device_initcall(execdomains_proc_init);

}
