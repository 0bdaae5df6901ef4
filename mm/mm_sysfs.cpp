// /sys/kernel/mm: the directory memory-management services put their
// attributes under.
#include <orvane/mm.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/kobject.h>

extern "C" {
struct kobject *mm_kobj;
EXPORT_SYMBOL(mm_kobj);

int mm_sysfs_init(void)
{
	mm_kobj = kobject_create_and_add("mm", kernel_kobj);
	return mm_kobj ? 0 : -ENOMEM;
}
}
module_init(mm_sysfs_init);
