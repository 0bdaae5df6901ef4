// Mounting on MTD devices: the three ways of naming one, what the super
// block keeps, a second mount of the same device, a fill that fails, and
// names that are no MTD device.
#include "../fs_namei/fixture.h"
#include <string>
#include <vector>
#include "ram_mtd.h"
#include "fake_printk.h"
#include "kheaders_prep.h"
#include <orvane/mtd/mtd.h>
#include <orvane/libfs.h>
#include <orvane/mount.h>
#include <orvane/fs.h>
#include <orvane/capability.h>

namespace {

// Shared by test_fill and the tests: how often it ran, the silent argument it last got, and an
// error it should return. SetUp clears all three.
int fill_calls, fill_silent, fill_result;

int test_fill(struct superblock *sb, void *, int silent)
{
	// Counted before the forced error, so a failed fill is counted too.
	fill_calls++;
	fill_silent = silent;
	if (fill_result)
		return fill_result;
	sb->s_magic = 0x4d54;
	sb->s_op = &simple_super_ops;
	struct inode *root = new_inode(sb);
	if (!root)
		return -ENOMEM;
	root->i_mode = S_IFDIR | 0755;
	root->i_ino = 1;
	root->i_op = &simple_dir_inode_operations;
	root->i_fop = &simple_dir_operations;
	// On success the root dentry takes over the inode reference; on failure it is still ours and
	// iput has to drop it.
	sb->s_root = d_alloc_root(root);
	if (!sb->s_root) {
		iput(root);
		return -ENOMEM;
	}
	return 0;
}

// Binds test_fill to get_sb_mtd, since the file system type has no place for a fill function.
int test_get_sb(struct fs_type *type, int flags, const char *name, void *data, struct vfsmount *mnt)
{
	return get_sb_mtd(type, flags, name, data, test_fill, mnt);
}

// kill_mtd_super is the counterpart of get_sb_mtd: it gives back the hold on the device when the
// super block goes.
struct fs_type mtdtest_type = {.name = "mtdtest", .get_sb = test_get_sb, .kill_sb = kill_mtd_super};

class SuperTest : public VfsTree {
protected:
	std::vector<ram_mtd *> devs;
	void SetUp() override
	{
		VfsTree::SetUp();
		ram_mtd_core_boot();
		// The file system type stays registered for the whole process, while SetUp runs for every
		// test.
		static bool registered;
		if (!registered)
			ASSERT_EQ(register_filesystem(&mtdtest_type), 0);
		registered = true;
		fake_printk_clear();
		fill_calls = fill_silent = fill_result = 0;
	}
	void TearDown() override
	{
		for (ram_mtd *r : devs) {
			// A hold left over would make the removal below answer -EBUSY and leave the record in
			// the table.
			EXPECT_EQ(r->mtd.usecount, 0) << r->mtd.name;
			del_mtd_device(&r->mtd);
			ram_mtd_free(r);
		}
		VfsTree::TearDown();
	}
	ram_mtd *add(const char *name)
	{
		ram_mtd *r = ram_mtd_new(name, 0x20000, 0x10000);
		devs.push_back(r);
		EXPECT_EQ(add_mtd_device(&r->mtd), 0);
		return r;
	}
	// The mounted device, or the error. Read-only: no flusher thread runs
	// here, and a read-only super block has nothing to write back.
	static struct vfsmount *mount(const char *name, int flags = 0)
	{
		return vfs_kern_mount(&mtdtest_type, flags | (int)MS_RDONLY, name, nullptr);
	}
	static bool logged(const char *text) { return strstr(fake_printk_log, text) != nullptr; }
};

TEST_F(SuperTest, name_forms_reach_the_same_device)
{
	// Occupies slot 0, so that NVRAM gets number 1 and the search by name has to pass another
	// device first.
	add("boot");
	ram_mtd *nv = add("NVRAM");
	// Creating device nodes needs this capability.
	TestCred admin(0, 0, {CAP_MKNOD});
	// On the block major the minor is the slot number itself, so minor 1 means NVRAM.
	ASSERT_EQ(kernel_mknod("/mtdblock1", S_IFBLK | 0600, MKDEV(MTD_BLOCK_MAJOR, 1)), 0);
	for (const char *name : {"mtd:NVRAM", "mtd1", "mtd01", "mtd0x1", "/mtdblock1"}) {
		fill_calls = 0;
		struct vfsmount *m = mount(name);
		ASSERT_FALSE(IS_ERR(m)) << name << " " << PTR_ERR(m);
		struct superblock *sb = m->mnt_sb;
		EXPECT_EQ(sb->s_mtd, &nv->mtd) << name;
		// The device number is the block one even when the mount named the device by name or
		// number.
		EXPECT_EQ(sb->s_dev, MKDEV(MTD_BLOCK_MAJOR, 1)) << name;
		EXPECT_EQ(sb->s_bdi, nv->mtd.backing_dev_info) << name;
		EXPECT_TRUE(sb->s_flags & SBF_ACTIVE) << name;
		EXPECT_EQ(fill_calls, 1) << name;
		EXPECT_EQ(fill_silent, 0) << name;
		EXPECT_EQ(nv->mtd.usecount, 1) << name;
		// A mounted device cannot go away.
		EXPECT_EQ(del_mtd_device(&nv->mtd), -EBUSY);
		// Dropping the only mount ends the super block and its hold, so the next name form starts
		// with a fresh fill.
		mntput(m);
		EXPECT_EQ(nv->mtd.usecount, 0) << name;
	}
	EXPECT_EQ(devs[0]->mtd.usecount, 0); // taken and given back by the name search
}

TEST_F(SuperTest, a_hexadecimal_number_reaches_the_last_slot)
{
	for (int i = 0; i < MAX_MTD_DEVICES; i++)
		add("d");
	// 0x1f is 31, the last of the 32 slots. All devices share one name, so only the number can
	// tell them apart.
	struct vfsmount *m = mount("mtd0x1f");
	ASSERT_FALSE(IS_ERR(m));
	EXPECT_EQ(m->mnt_sb->s_mtd, &devs[31]->mtd);
	mntput(m);
}

TEST_F(SuperTest, names_that_mount_nothing)
{
	add("boot");
	TestCred admin(0, 0, {CAP_MKNOD});
	ASSERT_EQ(kernel_mknod("/sda", S_IFBLK | 0600, MKDEV(8, 0)), 0);
	ASSERT_EQ(kernel_mknod("/mtdblock7", S_IFBLK | 0600, MKDEV(MTD_BLOCK_MAJOR, 7)), 0);
	mkdir("dir");
	// A name that is not "mtd" plus a complete number is tried as a path and gives -ENOENT. A
	// proper number or an MTD node without a device gives -ENODEV, a path to something other than
	// a block device -ENOTBLK, and a foreign block device -EINVAL. MS_SILENT drops the notice but
	// keeps the error.
	struct {
		const char *name;
		int flags, err;
		const char *notice; // null: nothing logged
	} cases[] = {
		{"mtd:NVRAM", 0, -ENOENT, "<5>MTD: MTD device with name \"NVRAM\" not found.\n"},
		{"mtd3x", 0, -ENOENT, nullptr},
		{"mtd", 0, -ENOENT, nullptr},
		{"mtd5", 0, -ENODEV, nullptr},
		{"mtd99", 0, -ENODEV, nullptr},
		{"mtd4294967297", 0, -ENODEV, nullptr},
		{"/mtdblock7", 0, -ENODEV, nullptr},
		{"/dir", 0, -ENOTBLK, nullptr},
		{"/sda", 0, -EINVAL, "<5>MTD: Attempt to mount non-MTD device \"/sda\"\n"},
		{"/sda", (int)MS_SILENT, -EINVAL, nullptr},
	};
	for (auto &c : cases) {
		fake_printk_clear();
		struct vfsmount *m = mount(c.name, c.flags);
		ASSERT_TRUE(IS_ERR(m)) << c.name;
		EXPECT_EQ(PTR_ERR(m), c.err) << c.name;
		if (c.notice)
			EXPECT_TRUE(logged(c.notice)) << c.name << ": " << fake_printk_log;
		else
			EXPECT_EQ(fake_printk_len, 0u) << c.name << ": " << fake_printk_log;
		// Not reset between rows, so it covers all names tried so far.
		EXPECT_EQ(fill_calls, 0);
	}
	struct vfsmount unused {};
	// Called directly to pass a null name, which is refused with -EINVAL.
	EXPECT_EQ(get_sb_mtd(&mtdtest_type, 0, nullptr, nullptr, test_fill, &unused), -EINVAL);
}

TEST_F(SuperTest, a_second_mount_shares_the_super_block_and_the_hold)
{
	ram_mtd *r = add("jffs");
	struct vfsmount *m1 = mount("mtd:jffs", (int)MS_SILENT);
	ASSERT_FALSE(IS_ERR(m1));
	EXPECT_EQ(fill_silent, 1);
	// Another name form for the same device finds the existing super block: no second fill, and
	// the hold taken by this lookup is given back.
	struct vfsmount *m2 = mount("mtd0");
	ASSERT_FALSE(IS_ERR(m2));
	EXPECT_EQ(m1->mnt_sb, m2->mnt_sb);
	EXPECT_EQ(fill_calls, 1);
	EXPECT_EQ(r->mtd.usecount, 1);
	// The first mount still uses the super block, so its single hold remains until m1 is dropped
	// too.
	mntput(m2);
	EXPECT_EQ(r->mtd.usecount, 1);
	mntput(m1);
	EXPECT_EQ(r->mtd.usecount, 0);
}

TEST_F(SuperTest, a_failed_fill_gives_the_device_back)
{
	ram_mtd *r = add("bad");
	fill_result = -EIO;
	struct vfsmount *m = mount("mtd:bad");
	ASSERT_TRUE(IS_ERR(m));
	EXPECT_EQ(PTR_ERR(m), -EIO);
	// The failed mount has released its hold, although no mount exists whose removal could do it.
	EXPECT_EQ(r->mtd.usecount, 0);
	fill_result = 0;
	m = mount("mtd:bad");
	ASSERT_FALSE(IS_ERR(m));
	// The second attempt fills again, so the super block of the failed one was not kept for reuse.
	EXPECT_EQ(fill_calls, 2);
	mntput(m);
	EXPECT_EQ(r->mtd.usecount, 0);
}

} // namespace
