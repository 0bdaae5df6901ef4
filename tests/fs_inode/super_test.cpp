// Super blocks: creation and sharing through sget and the get_sb helpers,
// kernel-internal mounts, the shutdown path, remount and ustat.
#include "testfs.h"
#include "fake_bdev.h"
#include "fake_sched.h"
#include "fake_printk.h"
#include "fake_workqueue.h"
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/err.h>
#include <orvane/backing-dev.h>
#include <orvane/rwsem.h>
#include <orvane/spinlock.h>
#include <asm/host-user.h>
#include <algorithm>
#include <vector>

// Running count of warnings, kept outside this program's namespace; tests compare it with an
// earlier reading, since nothing here sets it back to zero.
extern "C" unsigned host_warn_count;

namespace {

// Registers the five testfs types around each test and sets the counters to zero, so a test can
// state absolute numbers such as testfs_kills == 1. A test must put the mounts it made: TearDown
// expects the types to have no instances left.
struct supers : ::testing::Test {
	void SetUp() override
	{
		// Boots the caches for the first test and returns at once for later ones, so dentries,
		// inodes and device numbers live on from test to test.
		testfs_cache_boot();
		fake_sched_reset();
		testfs_reset();
		fake_bdev_reset();
		for (struct fs_type *t :
		     {&testfs_type, &testfs_single_type, &testfs_ns_type, &testfs_bdev_type, &testfs_sub_type})
			ASSERT_EQ(register_filesystem(t), 0);
	}
	void TearDown() override
	{
		for (struct fs_type *t :
		     {&testfs_type, &testfs_single_type, &testfs_ns_type, &testfs_bdev_type, &testfs_sub_type}) {
			// A mount that a test forgot to put leaves its instance on this list, and the type's
			// name in the message tells which helper made it.
			EXPECT_TRUE(list_empty(&t->fs_supers)) << t->name;
			unregister_filesystem(t);
		}
		fake_sched_reset();
	}
	static bool on_super_blocks(struct superblock *sb)
	{
		struct superblock *s;
		// The guard holds sb_lock until it goes out of scope, which also covers the early return
		// from inside the loop.
		spin_guard g(&sb_lock);
		list_for_each_entry(s, &super_blocks, s_list) if (s == sb) return true;
		return false;
	}
};

// Set callbacks for sget fill in a new instance before it is published; this one accepts it
// unchanged, with no device number and no key.
static int set_nothing(struct superblock *, void *) { return 0; }
static int set_fails(struct superblock *, void *) { return -EAGAIN; }
// Test half of a pair with set_data: set_data stores the key in s_fs_info and this compares by
// address, so a second sget with the same pointer finds the first instance.
static int same_data(struct superblock *sb, void *data) { return sb->s_fs_info == data; }
static int set_data(struct superblock *sb, void *data)
{
	sb->s_fs_info = data;
	return 0;
}
// Shuts down without returning an anonymous number or closing a device, because the set callbacks
// used with it take neither. The count shows when the last active reference went.
static void plain_kill(struct superblock *sb)
{
	testfs_kills++;
	generic_shutdown_super(sb);
}

// Follows one instance through sget by hand: created, shared through the test callback, released
// once without effect, then shut down by the last active reference.
TEST_F(supers, a_new_instance_reads_the_defaults_and_is_write_locked_for_its_creator)
{
	// The type lives on the stack, so it has to be unregistered before the test returns, and its
	// instance has to be gone by then.
	struct fs_type t = {"plainfs", 0, nullptr, plain_kill, nullptr, nullptr, {}};
	ASSERT_EQ(register_filesystem(&t), 0);
	// Without a test callback there is nothing to match an existing instance by, so sget makes a
	// new one.
	struct superblock *sb = sget(&t, nullptr, set_nothing, nullptr);
	ASSERT_FALSE(IS_ERR(sb));
	EXPECT_EQ(sb->s_maxbytes, 0x7fffffff);
	EXPECT_EQ(sb->s_time_gran, 1000000000u);
	EXPECT_EQ(sb->s_count, 0x40000000);
	EXPECT_EQ(atomic_read(&sb->s_active), 1);
	EXPECT_EQ(sb->s_op, &empty_sops);
	EXPECT_EQ(sb->s_root, nullptr);
	EXPECT_STREQ(sb->s_id, "plainfs");
	EXPECT_EQ(sb->s_type, &t);
	EXPECT_TRUE(anon_rwsem_is_locked(&sb->s_umount));
	// The check before this would also pass for a lock held by readers; a refused read attempt
	// proves that it is held for writing.
	EXPECT_FALSE(anon_down_read_trylock(&sb->s_umount));
	EXPECT_TRUE(on_super_blocks(sb));
	EXPECT_EQ(t.fs_supers.next, &sb->s_instances);

	// A filled instance is found again by the test, and shared.
	int key;
	sb->s_fs_info = &key;
	// A stack dentry that merely makes s_root non-null. It has to be taken out again before
	// shutdown, which would treat it as a real root to evict.
	struct dentry fake_root = {};
	sb->s_root = &fake_root;
	// sget returns a found instance with s_umount taken for writing, so the creator's hold must
	// end first or the next call would wait for its own caller.
	anon_up_write(&sb->s_umount);
	struct superblock *again = sget(&t, same_data, set_data, &key);
	EXPECT_EQ(again, sb);
	EXPECT_EQ(atomic_read(&sb->s_active), 2);
	// Sharing adds an active reference, 1 to 2, and leaves the passive count where creation put
	// it.
	EXPECT_EQ(sb->s_count, 0x40000000);
	// Releases s_umount as well as the active reference. The count goes from 2 to 1, so the type's
	// kill callback does not run yet.
	deactivate_locked_super(again);
	EXPECT_EQ(testfs_kills, 0);
	EXPECT_EQ(atomic_read(&sb->s_active), 1);

	sb->s_root = nullptr; // nothing to evict at shutdown
	deactivate_super(sb);
	EXPECT_EQ(testfs_kills, 1);
	EXPECT_FALSE(on_super_blocks(sb));
	EXPECT_TRUE(list_empty(&t.fs_supers));
	unregister_filesystem(&t);
}

// An error from the set callback comes back as an error pointer, and the half-made instance must
// not stay on the type's list.
TEST_F(supers, a_failing_set_leaves_nothing_behind)
{
	struct superblock *sb = sget(&testfs_type, nullptr, set_fails, nullptr);
	EXPECT_EQ(PTR_ERR(sb), -EAGAIN);
	EXPECT_TRUE(list_empty(&testfs_type.fs_supers));
}

// Two mounts of the same type and device name still get separate instances and separate device
// numbers, because get_sb_nodev never looks for an existing one.
TEST_F(supers, nodev_mounts_make_one_anonymous_instance_each)
{
	struct vfsmount *a = vfs_kern_mount(&testfs_type, 0, "none", nullptr);
	struct vfsmount *b = vfs_kern_mount(&testfs_type, 0, "none", nullptr);
	ASSERT_FALSE(IS_ERR(a));
	ASSERT_FALSE(IS_ERR(b));
	struct superblock *sa = a->mnt_sb, *sbb = b->mnt_sb;
	EXPECT_NE(sa, sbb);
	EXPECT_EQ(MAJOR(sa->s_dev), 0u);
	EXPECT_NE(sa->s_dev, sbb->s_dev);
	EXPECT_EQ(sa->s_bdi, &noop_backing_dev_info);
	EXPECT_TRUE(sa->s_flags & SBF_ACTIVE);
	EXPECT_EQ(a->mnt_root, sa->s_root);
	EXPECT_EQ(a->mnt_mountpoint, a->mnt_root);
	EXPECT_EQ(a->mnt_parent, a);
	// The creator's lock is released once the mount is built.
	EXPECT_FALSE(anon_rwsem_is_locked(&sa->s_umount));
	EXPECT_EQ(testfs.fill, 2);

	// Read before the put: the last reference may free the super block, after which sa must not be
	// used.
	u32 freed = sa->s_dev;
	mntput(a);
	EXPECT_EQ(testfs_kills, 1);
	EXPECT_EQ(testfs.put_super, 1);
	// The freed number is the lowest free one again.
	struct vfsmount *c = vfs_kern_mount(&testfs_type, 0, "none", nullptr);
	// b still holds its own number, so the gap left by a is the one handed out.
	EXPECT_EQ(c->mnt_sb->s_dev, freed);
	mntput(c);
	mntput(b);
	EXPECT_EQ(testfs_kills, 3);
}

// With no mount returned to the caller there is nothing to put, so the error path itself has to
// release the instance.
TEST_F(supers, a_failed_fill_shuts_the_instance_down_at_once)
{
	testfs_fill_error = -EIO;
	struct vfsmount *m = vfs_kern_mount(&testfs_type, 0, "none", nullptr);
	EXPECT_EQ(PTR_ERR(m), -EIO);
	// The fill failed before it set a root, yet the kill callback ran exactly once and without any
	// mntput here.
	EXPECT_EQ(testfs_kills, 1);
	EXPECT_EQ(vfs_kern_mount(nullptr, 0, "none", nullptr), ERR_PTR(-ENODEV));
}

// The second mount asks for other flags than the first, which turns into a remount of the shared
// instance instead of a second fill.
TEST_F(supers, a_single_instance_is_shared_and_remounted_even_when_the_remount_fails)
{
	struct vfsmount *a = vfs_kern_mount(&testfs_single_type, 0, "none", nullptr);
	ASSERT_FALSE(IS_ERR(a));
	testfs_remount_error = -EINVAL;
	struct vfsmount *b = vfs_kern_mount(&testfs_single_type, MS_RDONLY, "none", nullptr);
	ASSERT_FALSE(IS_ERR(b));
	EXPECT_EQ(a->mnt_sb, b->mnt_sb);
	EXPECT_EQ(testfs.fill, 1);
	EXPECT_EQ(testfs.remount, 1);
	// The refused remount keeps the old flags, so the second mount succeeds but stays writable
	// although it asked for MS_RDONLY.
	EXPECT_FALSE(a->mnt_sb->s_flags & MS_RDONLY);
	EXPECT_EQ(atomic_read(&a->mnt_sb->s_active), 2);
	mntput(b);
	EXPECT_EQ(testfs_kills, 0);
	mntput(a);
	EXPECT_EQ(testfs_kills, 1);
}

// Two mounts with &k1 share an instance and one with &k2 gets its own: three mounts, two fills
// and, at the end, two kills.
TEST_F(supers, keyed_instances_are_one_per_key)
{
	// Just the addresses serve as keys; the values are never read, so they need no initial value.
	int k1, k2;
	struct vfsmount *a = vfs_kern_mount(&testfs_ns_type, 0, "none", &k1);
	struct vfsmount *b = vfs_kern_mount(&testfs_ns_type, 0, "none", &k1);
	struct vfsmount *c = vfs_kern_mount(&testfs_ns_type, 0, "none", &k2);
	EXPECT_EQ(a->mnt_sb, b->mnt_sb);
	EXPECT_NE(a->mnt_sb, c->mnt_sb);
	EXPECT_EQ(a->mnt_sb->s_fs_info, &k1);
	EXPECT_EQ(testfs.fill, 2);
	for (struct vfsmount *m : {a, b, c})
		mntput(m);
	// The put of a leaves the shared instance alive for b, so the three puts shut down two
	// instances.
	EXPECT_EQ(testfs_kills, 2);
}

// The type is looked up by the part before the dot, and what follows the dot is stored in
// s_subtype if the type carries FST_HAS_SUBTYPE.
TEST_F(supers, subtypes_come_from_the_name_after_the_dot)
{
	struct vfsmount *m = do_kern_mount("testfs_sub.fuse", 0, "none", nullptr);
	ASSERT_FALSE(IS_ERR(m));
	EXPECT_STREQ(m->mnt_sb->s_subtype, "fuse");
	mntput(m);
	m = do_kern_mount("testfs_sub", 0, "none", nullptr);
	ASSERT_FALSE(IS_ERR(m));
	EXPECT_STREQ(m->mnt_sb->s_subtype, "");
	mntput(m);
	// The type exists and takes subtypes, but an empty one is refused, and that happens after the
	// instance was built.
	EXPECT_EQ(do_kern_mount("testfs_sub.", 0, "none", nullptr), ERR_PTR(-EINVAL));
	EXPECT_EQ(do_kern_mount("testfs.fuse", 0, "none", nullptr), ERR_PTR(-ENODEV));
	EXPECT_EQ(do_kern_mount("no_such_fs", 0, "none", nullptr), ERR_PTR(-ENODEV));
	// Two from the mounts that succeeded and one from the empty subtype, whose instance was made
	// and then shut down. The two -ENODEV calls never got as far as an instance.
	EXPECT_EQ(testfs_kills, 3);
}

// The limit is signed, so a filesystem can set one below zero; the mount code warns about it but
// does not fail the mount.
TEST_F(supers, a_negative_size_limit_is_reported_and_the_mount_goes_on)
{
	// testfs_fill copies this into s_maxbytes because it is non-zero.
	testfs_maxbytes = -1;
	fake_printk_clear();
	unsigned warns = host_warn_count;
	struct vfsmount *m = vfs_kern_mount(&testfs_type, 0, "none", nullptr);
	ASSERT_FALSE(IS_ERR(m));
	EXPECT_NE(std::strstr(fake_printk_log, "testfs set sb->s_maxbytes to negative value (-1)"), nullptr);
	EXPECT_EQ(host_warn_count, warns + 1);
	mntput(m);
}

// kern_mount_data takes no device name, so the type's name stands in for it.
TEST_F(supers, kernel_mounts_carry_the_kernmount_flag_and_the_type_name)
{
	struct vfsmount *m = kern_mount_data(&testfs_type, nullptr);
	ASSERT_FALSE(IS_ERR(m));
	EXPECT_TRUE(m->mnt_sb->s_flags & SBF_KERNMOUNT);
	EXPECT_STREQ(m->mnt_devname, "testfs");
	mntput(m);
}

// Leaves one inode referenced across the last mntput and checks that shutdown logs it and still
// takes the instance off the type's list.
TEST_F(supers, busy_inodes_at_shutdown_are_reported)
{
	struct vfsmount *m = vfs_kern_mount(&testfs_type, 0, "none", nullptr);
	struct superblock *sb = m->mnt_sb;
	struct inode *leak = new_inode(sb);
	// A passive reference keeps the record for the inode's late put.
	spin_lock(&sb_lock);
	// Without this the last mntput could free the super block while leak still points to it. The
	// put_super at the end gives the reference back.
	sb->s_count++;
	spin_unlock(&sb_lock);
	fake_printk_clear();
	mntput(m);
	EXPECT_NE(std::strstr(fake_printk_log, "VFS: Busy inodes after unmount of testfs. Self-destruct in 5 "
						"seconds.  Have a nice day...\n"),
		  nullptr);
	// The instance is off every list all the same.
	EXPECT_TRUE(list_empty(&testfs_type.fs_supers));
	// Must come before put_super: releasing the inode goes through the super block's operations,
	// so the record has to outlive it.
	iput(leak);
	put_super(sb);
}

// do_remount_sb is called with s_umount held for writing, so the lock is taken once here and kept
// over the whole series of calls.
TEST_F(supers, remount_changes_only_the_remountable_flags)
{
	struct vfsmount *m = vfs_kern_mount(&testfs_type, MS_NOSUID, "none", nullptr);
	struct superblock *sb = m->mnt_sb;
	anon_down_write(&sb->s_umount);
	EXPECT_EQ(do_remount_sb(sb, MS_RDONLY | MS_SYNCHRONOUS | MS_NODEV | MS_I_VERSION, nullptr, 0), 0);
	// MS_NODEV was asked for but is not taken over, and MS_NOSUID was left out but stays: neither
	// can be changed by a remount. The other three can.
	EXPECT_EQ(sb->s_flags & ~SBF_ACTIVE, MS_NOSUID | MS_RDONLY | MS_SYNCHRONOUS | MS_I_VERSION);
	// When the filesystem refuses, the flags stay as they were: the request for 0 would have
	// cleared MS_RDONLY, and it is still set.
	testfs_remount_error = -ENOSPC;
	EXPECT_EQ(do_remount_sb(sb, 0, nullptr, 0), -ENOSPC);
	EXPECT_TRUE(sb->s_flags & MS_RDONLY);
	testfs_remount_error = 0;
	// A frozen instance refuses a remount, here one that would make it writable; once it is thawed
	// the same request passes.
	sb->s_frozen = 1;
	EXPECT_EQ(do_remount_sb(sb, 0, nullptr, 0), -EBUSY);
	sb->s_frozen = 0;
	EXPECT_EQ(do_remount_sb(sb, 0, nullptr, 0), 0);
	EXPECT_FALSE(sb->s_flags & MS_RDONLY);

	// A file open for writing keeps the instance writable unless forced.
	struct inode *reg = new_inode(sb);
	// The file type matters: it is a regular file open for writing that blocks the change to
	// read-only.
	reg->i_mode = S_IFREG | 0644;
	struct dentry d = {};
	d.d_inode = reg;
	d.d_sb = sb;
	struct file f = {};
	spin_lock_init(&f.f_lock);
	f.f_path.dentry = &d;
	f.f_path.mnt = m;
	f.f_mode = FM_READ | FM_WRITE;
	atomic_set(&f.f_count, 1);
	// An open through the VFS would link the file here; the remount looks through this list to
	// find writers.
	list_add(&f.f_u.fu_list, &sb->s_files);
	EXPECT_EQ(do_remount_sb(sb, MS_RDONLY, nullptr, 0), -EBUSY);
	EXPECT_FALSE(sb->s_flags & MS_RDONLY);
	m->mnt_writers++; // the write reference the open holds
	// The last argument forces the change: the request that just got -EBUSY now passes, and the
	// open file loses FM_WRITE instead of blocking it.
	EXPECT_EQ(do_remount_sb(sb, MS_RDONLY, nullptr, 1), 0);
	EXPECT_TRUE(sb->s_flags & MS_RDONLY);
	EXPECT_FALSE(f.f_mode & FM_WRITE);
	// f is on the stack, so it must leave the list before the instance is shut down and before the
	// test returns.
	list_del(&f.f_u.fu_list);
	anon_up_write(&sb->s_umount);
	// With no links left, the last iput deletes the inode instead of keeping it in the cache.
	reg->i_nlink = 0;
	iput(reg);
	mntput(m);
}

// Checks that the device is the key for sharing, and that fake_bdev_opens returns to the number of
// instances holding the device after successes and failures alike.
TEST_F(supers, block_device_instances_are_shared_per_device)
{
	struct bdev disk;
	fake_bdev_add(&disk, "disk0", MKDEV(8, 1), 2048);
	struct vfsmount *a = vfs_kern_mount(&testfs_bdev_type, 0, "disk0", nullptr);
	ASSERT_FALSE(IS_ERR(a));
	struct superblock *sb = a->mnt_sb;
	EXPECT_EQ(sb->s_bdev, &disk);
	EXPECT_EQ(sb->s_dev, MKDEV(8, 1));
	EXPECT_EQ(sb->s_blocksize, 2048u);
	// The shift that belongs to the block size: 2048 is 2 to the 11th.
	EXPECT_EQ(sb->s_blocksize_bits, 11);
	EXPECT_STREQ(sb->s_id, "disk0");
	EXPECT_EQ(sb->s_mode, FM_READ | FM_WRITE);
	EXPECT_EQ(disk.bd_super, sb);

	struct vfsmount *b = vfs_kern_mount(&testfs_bdev_type, 0, "disk0", nullptr);
	ASSERT_FALSE(IS_ERR(b));
	EXPECT_EQ(b->mnt_sb, sb);
	EXPECT_EQ(b->mnt_root, a->mnt_root);
	EXPECT_EQ(fake_bdev_opens, 1); // the second open was closed again
	// An instance is either read-only or read-write for all its mounts, so asking for the other
	// mode is refused, and the extra open is closed again.
	EXPECT_EQ(vfs_kern_mount(&testfs_bdev_type, MS_RDONLY, "disk0", nullptr), ERR_PTR(-EBUSY));
	EXPECT_EQ(fake_bdev_opens, 1);

	// Found by device while mounted.
	struct superblock *got = get_super(&disk);
	// The two lookups return different holds: get_super is undone by drop_super, while
	// super_get_active_for_bdev adds an active reference and needs deactivate_locked_super.
	EXPECT_EQ(got, sb);
	drop_super(got);
	got = super_get_active_for_bdev(&disk);
	EXPECT_EQ(got, sb);
	deactivate_locked_super(got);

	// A device that turned read-only refuses a read-write remount.
	fake_bdev_set_ro(&disk, 1);
	anon_down_write(&sb->s_umount);
	EXPECT_EQ(do_remount_sb(sb, 0, nullptr, 0), -EACCES);
	// Going read-only needs no write access to the device, so this passes where the read-write
	// request got -EACCES.
	EXPECT_EQ(do_remount_sb(sb, MS_RDONLY, nullptr, 0), 0);
	anon_up_write(&sb->s_umount);
	fake_bdev_set_ro(&disk, 0);

	int syncs = fake_bdev_syncs;
	// b is not the last user of the instance; the put of a is what shuts it down and closes the
	// device.
	mntput(b);
	mntput(a);
	EXPECT_GT(fake_bdev_syncs, syncs); // the device's buffers are written at shutdown
	EXPECT_EQ(fake_bdev_opens, 0);
	EXPECT_EQ(disk.bd_super, nullptr);
	EXPECT_EQ(get_super(&disk), nullptr);
	EXPECT_EQ(get_super(nullptr), nullptr);

	EXPECT_EQ(vfs_kern_mount(&testfs_bdev_type, 0, "nodisk", nullptr), ERR_PTR(-ENOENT));
	// A frozen device takes no new mount. The open made for the attempt must be closed again, as
	// the count below shows.
	disk.bd_fsfreeze_count = 1;
	EXPECT_EQ(vfs_kern_mount(&testfs_bdev_type, 0, "disk0", nullptr), ERR_PTR(-EBUSY));
	EXPECT_EQ(fake_bdev_opens, 0);
}

// The remount is deferred to a work item, so nothing changes until fake_workqueue_run executes it.
// An instance without a block device is passed over.
TEST_F(supers, emergency_remount_turns_device_instances_read_only)
{
	struct bdev disk;
	fake_bdev_add(&disk, "disk1", MKDEV(8, 2), 1024);
	struct vfsmount *dev = vfs_kern_mount(&testfs_bdev_type, 0, "disk1", nullptr);
	struct vfsmount *mem = vfs_kern_mount(&testfs_type, 0, "none", nullptr);
	schedule_emergency_remount();
	fake_printk_clear();
	// Exactly one item was queued, whatever the number of instances.
	EXPECT_EQ(fake_workqueue_run(), 1u);
	EXPECT_TRUE(dev->mnt_sb->s_flags & MS_RDONLY);
	EXPECT_FALSE(mem->mnt_sb->s_flags & MS_RDONLY);
	EXPECT_NE(std::strstr(fake_printk_log, "Emergency Remount complete\n"), nullptr);
	mntput(dev);
	mntput(mem);
}

// Only a is marked dirty, so one write is expected. testfs_write_super clears s_dirt, which is why
// the second pass finds nothing and the count stays at 1.
TEST_F(supers, dirty_instances_are_written_by_the_periodic_writer)
{
	struct vfsmount *a = vfs_kern_mount(&testfs_type, 0, "none", nullptr);
	struct vfsmount *b = vfs_kern_mount(&testfs_type, 0, "none", nullptr);
	a->mnt_sb->s_dirt = 1;
	write_dirty_supers();
	EXPECT_EQ(testfs.write_super, 1);
	EXPECT_EQ(a->mnt_sb->s_dirt, 0);
	write_dirty_supers();
	EXPECT_EQ(testfs.write_super, 1);
	mntput(a);
	mntput(b);
}

TEST_F(supers, ustat_reports_free_blocks_and_inodes_of_a_mounted_instance)
{
	struct vfsmount *m = vfs_kern_mount(&testfs_type, 0, "none", nullptr);
	u32 dev = m->mnt_sb->s_dev; // major 0, a small minor: the old encoding is the same
	auto *ubuf = (unsigned char *)host_user_map(HOST_USER_PAGE);
	// The pattern reveals what the call wrote: 20 bytes of result, with bytes 8 to 19 cleared, and
	// byte 20 still 0xaa.
	std::memset(ubuf, 0xaa, 32);
	EXPECT_EQ(sys_ustat(dev, (void __user *)ubuf), 0);
	// Big-endian on the board; here the host's order.
	s32 tfree;
	u32 tinode;
	std::memcpy(&tfree, ubuf, 4);
	std::memcpy(&tinode, ubuf + 4, 4);
	// testfs_statfs reports 0x100000005 free blocks; cut to 32 bits that leaves 5.
	EXPECT_EQ(tfree, 5); // the low word of the free-block count
	EXPECT_EQ(tinode, 7u);
	for (int i = 8; i < 20; i++)
		EXPECT_EQ(ubuf[i], 0) << i;
	EXPECT_EQ(ubuf[20], 0xaa);
	// Ten bytes are left before the end of the mapped page and the result needs 20, so the copy
	// fails.
	EXPECT_EQ(sys_ustat(dev, (void __user *)(HOST_USER_BASE + HOST_USER_PAGE - 10)), -EFAULT);
	// Decodes to major 0xfff, minor 0, which belongs to no instance.
	EXPECT_EQ(sys_ustat(0xfff00, (void __user *)ubuf), -EINVAL);
	host_user_unmap();
	mntput(m);
}

TEST_F(supers, ustat_decodes_the_old_device_number_layout)
{
	struct vfsmount *m = vfs_kern_mount(&testfs_type, 0, "none", nullptr);
	struct superblock *sb = m->mnt_sb;
	u32 saved = sb->s_dev;
	// Overwrites the anonymous number to get a minor wider than 8 bits. The saved one must be back
	// before mntput, since shutdown frees the number it finds in s_dev.
	sb->s_dev = MKDEV(3, 0x12345);
	auto *ubuf = (unsigned char *)host_user_map(HOST_USER_PAGE);
	// major in bits 8-19, minor's low byte in 0-7, its high bits in 20-31
	EXPECT_EQ(sys_ustat((0x123u << 20) | (3u << 8) | 0x45u, (void __user *)ubuf), 0);
	// Without the high bits the minor is 0x45 instead of 0x12345, and no instance has that number.
	EXPECT_EQ(sys_ustat((3u << 8) | 0x45u, (void __user *)ubuf), -EINVAL);
	host_user_unmap();
	sb->s_dev = saved;
	mntput(m);
}

} // namespace

namespace {

// Ties the instance to the device without opening it or making a root, so a lookup by device finds
// an instance that is not mounted.
static int set_bdev_only(struct superblock *sb, void *data)
{
	sb->s_bdev = (struct bdev *)data;
	return 0;
}

// What one iterate_supers walk saw of the instances a test made.
struct super_walk {
	std::vector<struct superblock *> mine; // the test's instances
	std::vector<struct superblock *> seen; // in visiting order
	struct vfsmount *unmount_at = nullptr;  // unmounted while the walk is on it
	struct superblock *skipped = nullptr;
	struct superblock *stop_at = nullptr;
	int pinned_ok = 1; // every visit held the walk's passive reference
};

// A non-zero result makes the walk pass over the instance without visiting it.
static int super_walk_skip(struct superblock *sb, void *arg) { return sb == ((super_walk *)arg)->skipped; }

static int super_walk_visit(struct superblock *sb, void *arg)
{
	auto *w = (super_walk *)arg;
	// The walk also meets instances that are not the test's own, such as the root filesystem's;
	// they are left out so that the recorded order is exact.
	if (std::find(w->mine.begin(), w->mine.end(), sb) == w->mine.end())
		return 0;
	w->seen.push_back(sb);
	if (sb->s_count != S_BIAS + 1)
		w->pinned_ok = 0;
	if (w->unmount_at && w->unmount_at->mnt_sb == sb) {
		struct vfsmount *m = w->unmount_at;
		// Cleared first so the unmount happens once, even though the walk starts over afterwards.
		w->unmount_at = nullptr;
		mntput(m); // the instance leaves super_blocks; the pin keeps the record
	}
	// Non-zero ends the walk and makes iterate_supers return this instance.
	return sb == w->stop_at;
}

TEST_F(supers, the_walk_pins_each_instance_restarts_when_one_leaves_and_stops_where_asked)
{
	struct vfsmount *a = vfs_kern_mount(&testfs_type, 0, "none", nullptr);
	struct vfsmount *b = vfs_kern_mount(&testfs_type, 0, "none", nullptr);
	struct vfsmount *c = vfs_kern_mount(&testfs_type, 0, "none", nullptr);
	struct vfsmount *d = vfs_kern_mount(&testfs_type, 0, "none", nullptr);
	struct superblock *sa = a->mnt_sb, *sb = b->mnt_sb, *sc = c->mnt_sb, *sd = d->mnt_sb;

	// b leaves while visited: the walk starts again from the head, where a
	// is seen a second time; d is skipped.
	super_walk w;
	w.mine = {sa, sb, sc, sd};
	w.unmount_at = b;
	w.skipped = sd;
	EXPECT_EQ(iterate_supers(super_walk_skip, super_walk_visit, &w), nullptr);
	// The walk sees a, then b, which unmounts itself; it restarts and sees a again, then c. d
	// never reaches the visitor.
	EXPECT_EQ(w.seen, (std::vector<struct superblock *>{sa, sb, sa, sc}));
	EXPECT_TRUE(w.pinned_ok);
	EXPECT_FALSE(on_super_blocks(sb));
	// Two visits took two pins on a, and both were given back.
	EXPECT_EQ(sa->s_count, S_BIAS);

	// Stopping keeps the reference for the caller.
	super_walk s;
	s.mine = {sa, sc, sd};
	s.stop_at = sc;
	EXPECT_EQ(iterate_supers(nullptr, super_walk_visit, &s), sc);
	EXPECT_EQ(s.seen, (std::vector<struct superblock *>{sa, sc}));
	EXPECT_EQ(sc->s_count, S_BIAS + 1);
	put_super(sc);
	EXPECT_EQ(sc->s_count, S_BIAS);
	mntput(a);
	mntput(c);
	mntput(d);
}

TEST_F(supers, an_unmounted_instance_of_a_device_is_passed_over_holding_it_across_the_yield)
{
	struct bdev disk;
	fake_bdev_add(&disk, "disk2", MKDEV(8, 3), 1024);
	struct fs_type t = {"plainfs", 0, nullptr, plain_kill, nullptr, nullptr, {}};
	register_filesystem(&t);
	// Made but never filled: s_root stays null.
	struct superblock *sb = sget(&t, nullptr, set_bdev_only, &disk);
	ASSERT_FALSE(IS_ERR(sb));
	anon_up_write(&sb->s_umount);
	int count_during_yield = 0;
	// Runs when the lookup yields and samples the passive count at that moment. It captures locals
	// by reference, so it is removed before the test returns.
	fake_schedule_hook = [&] { count_during_yield = sb->s_count; };
	// The instance matches the device but has no root, so no active reference is handed out and
	// the counts end where they began.
	EXPECT_EQ(super_get_active_for_bdev(&disk), nullptr);
	EXPECT_EQ(count_during_yield, S_BIAS + 1);
	EXPECT_EQ(sb->s_count, S_BIAS);
	EXPECT_EQ(atomic_read(&sb->s_active), 1);
	EXPECT_EQ(get_super(&disk), nullptr);
	fake_schedule_hook = nullptr;
	// deactivate_locked_super releases s_umount, so the lock dropped after sget has to be taken
	// again first.
	anon_down_write(&sb->s_umount);
	deactivate_locked_super(sb);
	EXPECT_EQ(testfs_kills, 1);
	unregister_filesystem(&t);
}

} // namespace

namespace {

// Gives an anonymous number back the way an instance's shutdown does.
static void free_anon_number(u32 minor)
{
	// A throwaway super block that carries just the number. Shutdown unlinks it from both lists
	// and releases s_umount, so the lists must be initialised and the lock held beforehand.
	struct superblock sb = {};
	INIT_LIST_HEAD(&sb.s_list);
	INIT_LIST_HEAD(&sb.s_instances);
	init_anon_rwsem(&sb.s_umount);
	anon_down_write(&sb.s_umount);
	sb.s_dev = MKDEV(0, minor);
	kill_anon_super(&sb);
}

TEST_F(supers, anonymous_numbers_stop_below_two_to_the_twentieth_and_are_reused_lowest_first)
{
	struct superblock sb = {};
	std::vector<u32> taken;
	int err;
	// One super block is enough: each call overwrites s_dev, and the number stays taken until it
	// is freed by its minor.
	while ((err = set_anon_super(&sb, nullptr)) == 0)
		taken.push_back(sb.s_dev);
	EXPECT_EQ(err, -EMFILE);
	ASSERT_FALSE(taken.empty());
	// Minors have 20 bits, so the last one handed out is 1048575 and the next request fails.
	EXPECT_EQ(MINOR(taken.back()), (1u << 20) - 1);
	EXPECT_EQ(sb.s_bdi, &noop_backing_dev_info);
	// Every number below the limit was handed out (some may belong to
	// instances of earlier tests).
	EXPECT_GE(taken.size(), (1u << 20) - 8);

	// The higher number is freed first, so getting taken[7] back before taken[100] shows that the
	// order of freeing does not decide.
	free_anon_number(MINOR(taken[100]));
	free_anon_number(MINOR(taken[7]));
	EXPECT_EQ(set_anon_super(&sb, nullptr), 0);
	EXPECT_EQ(sb.s_dev, taken[7]);
	EXPECT_EQ(set_anon_super(&sb, nullptr), 0);
	EXPECT_EQ(sb.s_dev, taken[100]);
	EXPECT_EQ(set_anon_super(&sb, nullptr), -EMFILE);
	// Both freed numbers were taken again above, so each entry is in use here and is freed exactly
	// once.
	for (u32 dev : taken)
		free_anon_number(MINOR(dev));
	// All free again: the lowest comes first.
	EXPECT_EQ(set_anon_super(&sb, nullptr), 0);
	EXPECT_EQ(sb.s_dev, taken[0]);
	free_anon_number(MINOR(sb.s_dev));
}

} // namespace
