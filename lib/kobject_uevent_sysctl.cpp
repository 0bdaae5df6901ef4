// kernel.hotplug: the helper program every uevent runs; registered by the
// uevent code itself so programs that only send events need no sysctl tree.
#include <orvane/kobject_uevent.h>
#include <orvane/sysctl.h>
#include <orvane/init.h>
#include <orvane/errno.h>

// The string handlers, and the buffer's writers told of a new path.
static int uevent_helper_dostring(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp, loff_t *ppos)
{
	int err = proc_dostring(entry, write, buffer, lenp, ppos);
	if (write)
		uevent_helper_changed();
	return err;
}

static int uevent_helper_string(struct sysctl_table *entry, void __user *oldval, u32 __user *oldlenp,
				void __user *newval, u32 newlen)
{
	int ret = sysctl_string(entry, oldval, oldlenp, newval, newlen);
	if (newval && newlen)
		uevent_helper_changed();
	return ret;
}

static struct sysctl_table uevent_kern_table[] = {
	{.name = "hotplug", .data = uevent_helper, .maxlen = UEVENT_HELPER_PATH_LEN, .mode = 0644,
	 .handler = uevent_helper_dostring, .strategy = uevent_helper_string},
	{},
};
static const struct sysctl_path_entry uevent_kern_path[] = {{"kernel", 1}, {nullptr, 0}};

static int uevent_sysctl_init(void)
{
	return register_sysctl_paths(uevent_kern_path, uevent_kern_table) ? 0 : -ENOMEM;
}
device_initcall(uevent_sysctl_init);
