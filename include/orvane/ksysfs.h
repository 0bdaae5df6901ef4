// include/orvane/ksysfs.h: the /sys/kernel attribute writes and the small
// start-up calls beside them (kernel_kobj itself is in kobject.h).
#pragma once
#include <orvane/types.h>

extern "C" {
struct kobject;
struct kobject_attribute;

// A path of at most 255 bytes (a trailing newline dropped), else -ENOENT.
ssize_t uevent_helper_attr_store(struct kobject *kobj, struct kobject_attribute *attr, const char *buf,
				 size_t count);
// -EEXIST once profiling runs; else the text is the "profile=" value.
ssize_t profiling_attr_store(struct kobject *kobj, struct kobject_attribute *attr, const char *buf, size_t count);
int execdomains_proc_init(void);
}
