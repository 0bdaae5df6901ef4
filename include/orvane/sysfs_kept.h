// include/orvane/sysfs_kept.h: files made from a table that lasts, which
// may wait for the first look into their directory.
#pragma once
#include <orvane/types.h>

extern "C" {
struct kobject;
struct attribute;

// The files of a null-ended table that is never freed (nor changed), all
// or none: they may wait, with their numbers, for the first look into
// kobj's directory.
[[nodiscard]] int sysfs_create_files_kept(struct kobject *kobj, const struct attribute *const *attrs);
// Whether a table lies in the image, and so lasts as long as the system.
bool sysfs_table_lasts(const void *table);
}
