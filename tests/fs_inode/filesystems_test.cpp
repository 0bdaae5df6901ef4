// The filesystem-type registry: registration, lookup with module loading
// and subtypes, and the boot list.
#include "testfs.h"
#include <orvane/fs.h>
#include <orvane/module.h>
#include "fake_module.h"

namespace {

struct fs_types : ::testing::Test {
	struct fs_type a = {}, b = {}, dev = {}, sub = {};
	void SetUp() override
	{
		testfs_cache_boot();
		fake_module_reset();
		a.name = "tfs_a";
		b.name = "tfs_b";
		dev.name = "tfs_dev";
		dev.fs_flags = FST_REQUIRES_DEV;
		sub.name = "tfs_sub";
		sub.fs_flags = FST_HAS_SUBTYPE;
	}
	void TearDown() override
	{
		for (struct fs_type *t : {&a, &b, &dev, &sub})
			unregister_filesystem(t);
		fake_module_reset();
	}
};

TEST_F(fs_types, a_type_or_a_name_registers_once)
{
	EXPECT_EQ(register_filesystem(&a), 0);
	EXPECT_EQ(register_filesystem(&b), 0);
	// a is linked now (its next is b): the same record again is refused.
	EXPECT_EQ(register_filesystem(&a), -EBUSY);
	struct fs_type twin = {};
	twin.name = "tfs_b";
	EXPECT_EQ(register_filesystem(&twin), -EBUSY);
	EXPECT_EQ(get_fs_type("tfs_a"), &a);
	EXPECT_EQ(get_fs_type("tfs_b"), &b);
	put_filesystem(&a);
	put_filesystem(&b);
	EXPECT_EQ(unregister_filesystem(&a), 0);
	EXPECT_EQ(unregister_filesystem(&a), -EINVAL);
	EXPECT_EQ(a.next, nullptr);
	EXPECT_EQ(get_fs_type("tfs_b"), &b);
	put_filesystem(&b);
	// Names are matched whole, not by prefix.
	EXPECT_EQ(get_fs_type("tfs_"), nullptr);
}

TEST_F(fs_types, a_missing_type_is_asked_of_the_module_loader_by_the_name_before_the_dot)
{
	static struct fs_type *late;
	late = &b;
	fake_module_on_request = [](const char *name) {
		if (!std::strcmp(name, "tfs_b"))
			register_filesystem(late);
	};
	EXPECT_EQ(get_fs_type("tfs_b.extra"), nullptr); // loaded, but no subtypes
	ASSERT_EQ(fake_module_request_count, 1);
	EXPECT_STREQ(fake_module_requests[0], "tfs_b");
	EXPECT_EQ(get_fs_type("tfs_b"), &b);
	put_filesystem(&b);
	EXPECT_EQ(fake_module_request_count, 1);
	EXPECT_EQ(get_fs_type("tfs_none"), nullptr);
	EXPECT_EQ(fake_module_request_count, 2);
}

TEST_F(fs_types, subtypes_need_the_type_to_accept_them)
{
	register_filesystem(&a);
	register_filesystem(&sub);
	EXPECT_EQ(get_fs_type("tfs_sub.fuse"), &sub);
	put_filesystem(&sub);
	EXPECT_EQ(get_fs_type("tfs_a.x"), nullptr);
}

TEST_F(fs_types, a_type_whose_module_is_going_is_not_handed_out)
{
	static struct module owner;
	a.owner = &owner;
	register_filesystem(&a);
	struct fs_type *t = get_fs_type("tfs_a");
	EXPECT_EQ(t, &a);
	EXPECT_EQ(fake_module_refcount(&owner), 1);
	put_filesystem(t);
	EXPECT_EQ(fake_module_refcount(&owner), 0);
	fake_module_set_going(&owner, true);
	EXPECT_EQ(get_fs_type("tfs_a"), nullptr);
	fake_module_set_going(&owner, false);
}

TEST_F(fs_types, the_boot_list_marks_nodev_types_and_stops_near_a_page)
{
	char buf[8192];
	// Whatever the boot registered comes first.
	std::string before(buf, get_filesystem_list(buf));
	register_filesystem(&dev);
	register_filesystem(&a);
	int len = get_filesystem_list(buf);
	EXPECT_EQ(std::string(buf, len), before + "\ttfs_dev\nnodev\ttfs_a\n");
	unregister_filesystem(&dev);
	unregister_filesystem(&a);

	// 300 types of 20-byte lines: lines are added while the text is below
	// 4016 bytes, so the last one starts below that and ends past it.
	static struct fs_type many[300];
	static char names[300][16];
	for (int i = 0; i < 300; i++) {
		std::snprintf(names[i], sizeof names[i], "tfs_many%05d", (unsigned short)i);
		many[i] = {};
		many[i].name = names[i];
		ASSERT_EQ(register_filesystem(&many[i]), 0);
	}
	int want = (int)before.size();
	while (want < 4016)
		want += 20;
	EXPECT_EQ(get_filesystem_list(buf), want);
	for (auto &t : many)
		unregister_filesystem(&t);
}

} // namespace

#include "fake_crypto_deps.h"
#include <orvane/proc_fs.h>

namespace {

TEST_F(fs_types, proc_filesystems_lists_every_type_with_its_device_field)
{
	register_filesystem(&dev);
	register_filesystem(&a);
	proc_filesystems_init();
	std::string text = fake_proc_read("filesystems");
	EXPECT_NE(text.find("\ttfs_dev\n"), std::string::npos) << text;
	EXPECT_EQ(text.find("nodev\ttfs_dev\n"), std::string::npos) << text;
	EXPECT_NE(text.find("nodev\ttfs_a\n"), std::string::npos) << text;
	remove_proc_entry("filesystems", nullptr);
}

} // namespace

#include <asm/host-user.h>

namespace {

TEST_F(fs_types, the_sysfs_call_maps_names_and_indexes)
{
	int base = (int)sys_sysfs(3, 0, 0);
	ASSERT_EQ(register_filesystem(&a), 0);
	ASSERT_EQ(register_filesystem(&b), 0);
	EXPECT_EQ(sys_sysfs(3, 0, 0), base + 2);

	char *u = (char *)host_user_map(HOST_USER_PAGE);
	std::strcpy(u, "tfs_b");
	EXPECT_EQ(sys_sysfs(1, (unsigned long)u, 0), base + 1);
	std::strcpy(u, "tfs_");
	EXPECT_EQ(sys_sysfs(1, (unsigned long)u, 0), -EINVAL);
	EXPECT_EQ(sys_sysfs(1, HOST_USER_BASE + HOST_USER_PAGE, 0), -EFAULT);

	char *out = u + 64;
	EXPECT_EQ(sys_sysfs(2, base + 0, (unsigned long)out), 0);
	EXPECT_STREQ(out, "tfs_a");
	EXPECT_EQ(sys_sysfs(2, base + 2, (unsigned long)out), -EINVAL);
	// The name and its NUL must fit before the end of user memory.
	EXPECT_EQ(sys_sysfs(2, base + 1, HOST_USER_BASE + HOST_USER_PAGE - 5), -EFAULT);
	EXPECT_EQ(sys_sysfs(2, base + 1, HOST_USER_BASE + HOST_USER_PAGE - 6), 0);

	// A type whose module is going is not named; the walk goes past it and
	// no later entry has index 0 by then.
	static struct module owner;
	a.owner = &owner;
	fake_module_set_going(&owner, true);
	EXPECT_EQ(sys_sysfs(2, base + 0, (unsigned long)out), -EINVAL);
	EXPECT_EQ(sys_sysfs(2, base + 1, (unsigned long)out), 0);
	fake_module_set_going(&owner, false);

	EXPECT_EQ(sys_sysfs(4, 0, 0), -EINVAL);
	EXPECT_EQ(sys_sysfs(0, 0, 0), -EINVAL);
	host_user_unmap();
}

} // namespace
