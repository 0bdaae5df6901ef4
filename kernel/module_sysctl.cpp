// kernel.modules_disabled: accepts only 1, so once set it stays set.
// Registered by the module code itself, so the common tables do not pull
// the loader into every program that links them.
#include <orvane/module.h>
#include <orvane/sysctl.h>
#include <orvane/init.h>
#include <orvane/errno.h>

static int modules_disabled_min = 1;
static int modules_disabled_max = 1;

static struct sysctl_table module_kern_table[] = {
	{.name = "modules_disabled", .data = &modules_disabled, .maxlen = sizeof(int), .mode = 0644,
	 .handler = proc_dointvec_minmax, .extra1 = &modules_disabled_min, .extra2 = &modules_disabled_max},
	{},
};
static const struct sysctl_path_entry module_kern_path[] = {{"kernel", 1}, {nullptr, 0}};

static int module_sysctl_init(void)
{
	return register_sysctl_paths(module_kern_path, module_kern_table) ? 0 : -ENOMEM;
}
device_initcall(module_sysctl_init);
