// Recording fakes of sysfs and uevent sending, for kernel-object tests.
#pragma once
#include <string>
#include <vector>

struct kobject;

struct fake_sysfs_dir {
	const kobject *kobj;
	const kobject *parent;
	std::string name;
	std::vector<std::string> files;
};

// Directories that exist now, in creation order.
extern std::vector<fake_sysfs_dir> fake_sysfs_dirs;
// Next call of each kind fails with this error when non-zero.
extern int fake_sysfs_create_file_error;
extern int fake_sysfs_rename_error;
extern int fake_sysfs_move_error;
extern int fake_sysfs_forgotten_type;
const fake_sysfs_dir *fake_sysfs_find(const kobject *kobj);
void fake_sysfs_reset();

struct fake_uevent {
	const kobject *kobj;
	int action;
	std::string path;
	std::vector<std::string> env;
};
extern std::vector<fake_uevent> fake_uevents;
void fake_uevent_reset();

// The message-log fake (fake_printk.cpp): the last message and the counts.
extern "C" {
extern char fake_printk_last[512];
extern unsigned fake_printk_count;
extern unsigned fake_dump_stack_count;
}
