// No sysfs tree: objects have no directories or files to create or remove.
#include <orvane/sysfs.h>

extern "C" {
int sysfs_init(void) { return 0; }
int sysfs_create_file(struct kobject *, const struct attribute *) { return 0; }
int sysfs_kobject_dir_create(struct kobject *) { return 0; }
int sysfs_kobject_dir_move(struct kobject *, struct kobject *) { return 0; }
void sysfs_kobject_dir_remove(struct kobject *) {}
int sysfs_kobject_dir_rename(struct kobject *, const char *) { return 0; }
void sysfs_namespace_forget(int, const void *) {}
}
