#include "testfs.h"
#include <orvane/pagemap.h>
#include <orvane/spinlock.h>
#include <orvane/kernel.h>
#include <cstdlib>

struct testfs_counts testfs;

static struct inode *testfs_alloc(struct superblock *)
{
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
	auto *ti = container_of(inode, struct testfs_inode, vfs);
	EXPECT_EQ(ti->magic, TESTFS_MAGIC);
	ti->magic = 0;
	testfs.destroy++;
	std::free(ti);
}

static void testfs_delete(struct inode *inode)
{
	testfs.del++;
	truncate_inode_pages(&inode->i_data, 0);
	clear_inode(inode);
}

static int testfs_write(struct inode *, int) { return testfs.write++, 0; }
static void testfs_clear(struct inode *) { testfs.clear++; }
static void testfs_dirty(struct inode *) { testfs.dirty++; }

constinit const struct sb_operations testfs_sops = {
	.alloc_inode = testfs_alloc,
	.destroy_inode = testfs_destroy,
	.dirty_inode = testfs_dirty,
	.write_inode = testfs_write,
	.drop_inode = nullptr,
	.delete_inode = testfs_delete,
	.clear_inode = testfs_clear,
};

void testfs_cache_boot(void)
{
	static bool done;
	if (done)
		return;
	done = true;
	inode_init_early();
	inode_init();
}

struct superblock *testfs_hand_sb(void)
{
	testfs_cache_boot();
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
	sb->s_flags &= ~SBF_ACTIVE;
	EXPECT_EQ(invalidate_inodes(sb), 0);
	EXPECT_TRUE(list_empty(&sb->s_inodes));
	std::free(sb);
}

void testfs_reset(void) { testfs = {}; }
