// Until the /sys/kernel attributes exist: only their object, so that the
// directories others hang below /sys/kernel have a parent.
#include <orvane/kobject.h>
#include <orvane/init.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {
struct kobject *kernel_kobj;
EXPORT_SYMBOL(kernel_kobj);

int ksysfs_boot_init(void)
{
	kernel_kobj = kobject_create_and_add("kernel", nullptr);
	return kernel_kobj ? 0 : -ENOMEM;
}
core_initcall(ksysfs_boot_init);
}
