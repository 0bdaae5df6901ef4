// kernel.hotplug: the helper program every uevent runs; registered by the
// uevent code itself so programs that only send events need no sysctl tree.
#include <orvane/kobject_uevent.h>
#include <orvane/sysctl.h>
#include <orvane/init.h>
#include <orvane/errno.h>

static struct sysctl_table uevent_kern_table[] = {
	{.name = "hotplug", .data = uevent_helper, .maxlen = UEVENT_HELPER_PATH_LEN, .mode = 0644,
	 .handler = proc_dostring, .strategy = sysctl_string},
	{},
};
static const struct sysctl_path_entry uevent_kern_path[] = {{"kernel", 1}, {nullptr, 0}};

static int uevent_sysctl_init(void)
{
	return register_sysctl_paths(uevent_kern_path, uevent_kern_table) ? 0 : -ENOMEM;
}
device_initcall(uevent_sysctl_init);
