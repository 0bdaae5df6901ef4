/*
 * Implements a small in-memory filesystem whose operations count their calls in testfs, so tests
 * can check what the inode and super-block code asked for. A mount goes from a type's get_sb
 * callback through the matching get_sb helper to testfs_fill, which sets the operations and the
 * root; the last put reaches a kill callback that counts and shuts down. The testfs_fill_error,
 * testfs_remount_error and testfs_maxbytes variables steer later calls until testfs_reset clears
 * them. Instances can also be built by hand, without a type or a mount, and must then be released
 * by their own function.
 */
#include "testfs.h"
#include <orvane/pagemap.h>
#include <orvane/spinlock.h>
#include <orvane/kernel.h>
#include <orvane/idr.h>
#include <orvane/radix-tree.h>
#include <orvane/cred.h>
#include <orvane/fs_struct.h>
#include <orvane/nsproxy.h>
#include <orvane/sched.h>
#include <orvane/dcache.h>
#include <orvane/statfs.h>
#include <cstdlib>

struct testfs_counts testfs;

static struct inode *testfs_alloc(struct superblock *)
{
	// Zeroed memory, because inode_init_once and the inode cache do not have to set the fields of
	// this record that lie outside the inode.
	auto *ti = static_cast<testfs_inode *>(std::calloc(1, sizeof(testfs_inode)));
	if (!ti)
		return nullptr;
	ti->magic = TESTFS_MAGIC;
	inode_init_once(&ti->vfs);
	testfs.alloc++;
	return &ti->vfs;
}

static void testfs_destroy(struct inode *inode)
{
	// The cache knows just the embedded inode, so the record is found from its address; the magic
	// catches an inode that did not come from testfs_alloc.
	auto *ti = container_of(inode, struct testfs_inode, vfs);
	EXPECT_EQ(ti->magic, TESTFS_MAGIC);
	ti->magic = 0;
	testfs.destroy++;
	std::free(ti);
}

static void testfs_delete(struct inode *inode)
{
	testfs.del++;
	// Pages go first: clear_inode expects an inode with no cached pages left.
	truncate_inode_pages(&inode->i_data, 0);
	clear_inode(inode);
}

static int testfs_write(struct inode *, int) { return testfs.write++, 0; }
static void testfs_clear(struct inode *) { testfs.clear++; }
static void testfs_dirty(struct inode *) { testfs.dirty++; }
static void testfs_put_super(struct superblock *) { testfs.put_super++; }
static void testfs_write_super(struct superblock *sb)
{
	testfs.write_super++;
	// Marks the instance clean, otherwise the periodic writer would come back to it on its next
	// pass.
	sb->s_dirt = 0;
}
static int testfs_statfs(struct dentry *, struct fs_stats *st)
{
	st->type = TESTFS_MAGIC;
	st->bsize = 1024;
	// Wider than 32 bits on purpose, so a caller with a 32-bit field shows whether it keeps the
	// low word, 5.
	st->bfree = 0x100000005ull;
	st->ffree = 7;
	return 0;
}
int testfs_remount_error;
static int testfs_remount(struct superblock *, int *flags, char *)
{
	testfs.remount++;
	// Counted above even when it fails, so a test can tell a refused remount from one that was
	// never tried.
	return testfs_remount_error;
}

constinit const struct sb_operations testfs_sops = {
	.alloc_inode = testfs_alloc,
	.destroy_inode = testfs_destroy,
	.dirty_inode = testfs_dirty,
	.write_inode = testfs_write,
	.drop_inode = nullptr,
	.delete_inode = testfs_delete,
	.put_super = testfs_put_super,
	.write_super = testfs_write_super,
	.statfs = testfs_statfs,
	.remount_fs = testfs_remount,
	.clear_inode = testfs_clear,
};

// The filesystem core as the boot brings it up (rootfs as the first
// root), with the boot task as an administrator.
void testfs_cache_boot(void)
{
	static bool done;
	// The boot steps must not run twice in one program, so later calls do nothing.
	if (done)
		return;
	done = true;
	// Static because init_task keeps a pointer to it after this function returns.
	static struct cred admin;
	admin.cap_effective.cap[0] = 1u << CAP_SYS_ADMIN;
	init_task.cred = &admin;
	init_task.fs = &initial_fs_context;
	init_task.namespaces = &boot_nsproxy;
	idr_cache_boot_init();
	radix_tree_boot_init();
	dhash_entries_option((char *)"1000");
	vfs_boot_hashes_early();
	vfs_boot_caches_init(16384);
}

struct superblock *testfs_hand_sb(void)
{
	testfs_cache_boot();
	// The caller gets a zeroed record that is on no global list and has no root; it is released
	// with testfs_hand_sb_free, not through put_super.
	auto *sb = static_cast<superblock *>(std::calloc(1, sizeof(superblock)));
	INIT_LIST_HEAD(&sb->s_inodes);
	INIT_LIST_HEAD(&sb->s_list);
	sb->s_op = &testfs_sops;
	sb->s_flags = SBF_ACTIVE;
	sb->s_blocksize_bits = 10;
	sb->s_time_gran = 1;
	std::strcpy(sb->s_id, "testfs");
	return sb;
}

void testfs_hand_sb_free(struct superblock *sb)
{
	// No longer active, so inodes are not kept in the cache from here on. Callers must have put
	// theirs already: invalidate_inodes reports any that are still in use.
	sb->s_flags &= ~SBF_ACTIVE;
	EXPECT_EQ(invalidate_inodes(sb), 0);
	EXPECT_TRUE(list_empty(&sb->s_inodes));
	std::free(sb);
}

void testfs_reset(void)
{
	// Clears the counters and the settings, but leaves instances and cached inodes alone.
	testfs = {};
	testfs_fill_error = testfs_remount_error = 0;
	testfs_maxbytes = 0;
	testfs_kills = 0;
}

int testfs_fill_error;
loff_t testfs_maxbytes;
int testfs_kills;

static int testfs_fill(struct superblock *sb, void *data, int silent)
{
	testfs.fill++;
	// Leaves before the operations and the root are set, so the shutdown that follows meets an
	// instance with s_root still null.
	if (testfs_fill_error)
		return testfs_fill_error;
	sb->s_op = &testfs_sops;
	sb->s_magic = TESTFS_MAGIC;
	if (testfs_maxbytes)
		sb->s_maxbytes = testfs_maxbytes;
	struct inode *root = new_inode(sb);
	if (!root)
		return -ENOMEM;
	root->i_mode = S_IFDIR | 0755;
	root->i_nlink = 2;
	sb->s_root = d_alloc_root(root);
	if (!sb->s_root) {
		// The root dentry takes over the inode reference only on success; after a failure it is
		// still ours to drop.
		iput(root);
		return -ENOMEM;
	}
	return 0;
}

// The four get_sb callbacks differ just in the helper they call, which decides whether an existing
// instance is shared; the fill is the same.
static int testfs_get_sb(struct fs_type *t, int flags, const char *, void *data, struct vfsmount *mnt)
{
	return get_sb_nodev(t, flags, data, testfs_fill, mnt);
}
static int testfs_get_sb_single(struct fs_type *t, int flags, const char *, void *data, struct vfsmount *mnt)
{
	return get_sb_single(t, flags, data, testfs_fill, mnt);
}
static int testfs_get_sb_ns(struct fs_type *t, int flags, const char *, void *data, struct vfsmount *mnt)
{
	return get_sb_ns(t, flags, data, testfs_fill, mnt);
}
static int testfs_get_sb_bdev(struct fs_type *t, int flags, const char *dev, void *data, struct vfsmount *mnt)
{
	return get_sb_bdev(t, flags, dev, data, testfs_fill, mnt);
}
static void testfs_kill_anon(struct superblock *sb)
{
	testfs_kills++;
	kill_anon_super(sb);
}
// Block-device instances need their own kill, because kill_block_super also writes out and closes
// the device.
static void testfs_kill_block(struct superblock *sb)
{
	testfs_kills++;
	kill_block_super(sb);
}

struct fs_type testfs_type = {"testfs", 0, testfs_get_sb, testfs_kill_anon, nullptr, nullptr, {}};
struct fs_type testfs_single_type = {"testfs_single", 0, testfs_get_sb_single, testfs_kill_anon, nullptr, nullptr, {}};
struct fs_type testfs_ns_type = {"testfs_ns", 0, testfs_get_sb_ns, testfs_kill_anon, nullptr, nullptr, {}};
struct fs_type testfs_bdev_type = {"testfs_bdev", FST_REQUIRES_DEV, testfs_get_sb_bdev, testfs_kill_block,
				   nullptr, nullptr, {}};
struct fs_type testfs_sub_type = {"testfs_sub", FST_HAS_SUBTYPE, testfs_get_sb, testfs_kill_anon, nullptr, nullptr, {}};
