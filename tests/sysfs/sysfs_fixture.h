// The booted VFS with sysfs, kernel objects made for a test, sysfs mounts
// with the namespace tags of a test's choosing, and file access through
// the simulated user memory.
#pragma once
#include <gtest/gtest.h>
#include "kernel_time_names.h"
#include <string>
#include <vector>
#include "../fs_namei/fixture.h"
#include "kheaders_prep.h"
#include <orvane/sysfs.h>
#include <orvane/kobject.h>
#include <orvane/kobject_uevent.h>
#include <orvane/fcntl.h>
#include <orvane/file.h>
#include <asm/host-user.h>
#include "fake_printk.h"

// The network namespace the test's task is in (the tag new mounts get).
extern const void *test_current_ns;
extern const struct kobject_namespace_type_ops test_net_ns_ops;

// A kernel object with a tag of its own, freed on its last put.
struct TestObj {
	struct kobject kobj;
	const void *tag;
};

// Plain objects; objects whose children are tagged; tagged members.
extern struct ktype test_plain_ktype;
extern struct ktype test_tagged_dir_ktype;
extern struct ktype test_tagged_member_ktype;

struct kobject *test_obj(const char *name, struct kobject *parent, struct ktype *type = &test_plain_ktype,
			 const void *tag = nullptr);

// A text attribute whose show and store the test steers.
struct TestAttr {
	struct kobject_attribute ka;
	std::string value;
	int shows = 0;
	int stores = 0;
	ssize_t show_ret = -1;   // -1: the value's length
	ssize_t store_ret = -1;  // -1: the count given
	size_t last_count = 0;
	bool last_terminated = false;
	TestAttr(const char *name, umode_t mode, bool with_store = true);
};

class SysfsTest : public ::testing::Test {
protected:
	struct vfsmount *mnt = nullptr;
	void SetUp() override;
	void TearDown() override;

	static struct vfsmount *mount_sysfs();
	// The dentry a walk of p in m ends at (null when it fails; err set).
	static struct dentry *lookup(struct vfsmount *m, const char *p, int *err = nullptr, bool follow = false);
	static bool exists(struct vfsmount *m, const char *p) { return lookup_put(m, p) == 0; }
	static int lookup_put(struct vfsmount *m, const char *p);
	static struct file *open_file(struct vfsmount *m, const char *p, int flags);
	// The text read from f at pos (count bytes asked); ret holds the result.
	static std::string read_at(struct file *f, loff_t pos, size_t count, ssize_t *ret = nullptr);
	static ssize_t write_text(struct file *f, const std::string &text);
	// The whole text of the file at path in the test's mount, or "<err>".
	std::string read(const std::string &path);
	static std::vector<std::string> list(struct vfsmount *m, const char *p);
	static std::string readlink(struct vfsmount *m, const char *p, int *ret = nullptr);
};
