/*
 * Replaces the FAT driver's table access with a vector in memory and builds a mount around it, so
 * the cluster and inode code can run as a user program. fat_read_entry looks up the vector in
 * fake_fat and leaves the entry number in the cursor, which is where fat_write_entry then stores.
 * SetUp boots the shared kernel tables once and makes a new superblock for the test; TearDown
 * checks that no inode is left before freeing it.
 */
#include "fat_fakes.h"
#include "fake_pages.h"
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <orvane/cred.h>
#include <orvane/dcache.h>
#include <orvane/fs_struct.h>
#include <orvane/idr.h>
#include <orvane/mmzone.h>
#include <orvane/nsproxy.h>
#include <orvane/radix-tree.h>
#include <orvane/sched.h>
#include <orvane/writeback.h>

struct fake_fat fake_fat;

extern "C" {
struct kmem_cache *fat_cache_cachep;
struct kmem_cache *fat_inode_cachep;

void fat_fs_error(struct superblock *, const char *fmt, ...)
{
	char buf[256];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	fake_fat.errors.push_back(buf);
}

int fat_read_entry(struct inode *inode, struct fat_entry_cursor *fatent, int entry)
{
	struct fat_super_info *sbi = MSDOS_SB(inode->i_sb);
	// The hook runs before the entry is looked up, so a change it makes to the table is seen by
	// this same read.
	if (fake_fat.on_read)
		fake_fat.on_read(entry);
	fake_fat.reads++;
	// The lower bound is tested first, so a negative entry is refused before the cast could turn
	// it into a large number.
	if (entry < FAT_START_ENT || (u32)entry >= sbi->max_cluster) {
		fatent_brelse(fatent);
		fat_fs_error(inode->i_sb, "invalid access to FAT (entry 0x%08x)", entry);
		return -EIO;
	}
	if (entry == fake_fat.read_error_at)
		return -EIO;
	fatent->entry = entry;
	return (int)fake_fat.table.at(entry);
}

int fat_write_entry(struct inode *, struct fat_entry_cursor *fatent, int new_val, int wait)
{
	fake_fat.table.at(fatent->entry) = (u32)new_val;
	fake_fat.last_write_wait = wait;
	return 0;
}

int fat_count_subdirs(struct inode *) { return fake_fat.subdirs; }

// On an injected error the outputs are left untouched. Otherwise the entry lives in fake_fat and
// not in a buffer, hence the null bh.
int fat_get_dotdot_entry(struct inode *, struct buffer_head **bh, struct msdos_dir_entry **de, s64 *i_pos)
{
	if (fake_fat.dotdot_error)
		return fake_fat.dotdot_error;
	*bh = nullptr;
	*de = &fake_fat.dotdot;
	*i_pos = fake_fat.dotdot_pos;
	return 0;
}

// The buffer code's retry walks the zones; the page fake has none.
unsigned gfp_zone(gfp_t) { return 0; }
struct zoneref *zonelist_skip_zones(struct zoneref *z, unsigned, void *, struct zone **zone)
{
	*zone = nullptr;
	return z;
}

constinit const struct file_operations fat_dir_operations = {};
constinit const struct file_operations fat_file_operations = {};
constinit const struct inode_operations fat_file_inode_operations = {};
constinit const struct address_space_ops fat_aops = {};
}

static constinit const struct inode_operations fake_dir_iops = {};

// The inode operations are the driver's own, so new_inode and iput on this mount run its real
// allocation and clearing.
static constinit const struct sb_operations fake_fat_sops = {
	.alloc_inode = fat_alloc_inode,
	.destroy_inode = fat_destroy_inode,
	.write_inode = fat_write_inode,
	.clear_inode = fat_clear_inode,
};

// Links each cluster to the next and ends the last: {5, 6, 9} sets entry 5 to 6, 6 to 9 and 9 to
// FAT_ENT_EOF. Other entries keep their values, and an empty list writes nothing.
void fake_fat_chain(const std::vector<u32> &clusters)
{
	for (size_t i = 0; i < clusters.size(); i++)
		fake_fat.table.at(clusters[i]) = i + 1 < clusters.size() ? clusters[i + 1] : FAT_ENT_EOF;
}

// These tables and caches are global and outlive a test, so they are set up on the first call
// only.
static void fat_test_boot()
{
	static bool done;
	if (done)
		return;
	done = true;
	fake_pages_setup();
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
	fat_cache_cachep = kmem_cache_create("fat_cache", sizeof(struct fat_cache), 0, 0,
					     (void (*)(void *))fat_cache_init_once);
	fat_inode_cachep = kmem_cache_create("fat_inode_cache", sizeof(struct fat_inode), 0, 0, fat_inode_init_once);
}

void FatMount::SetUp()
{
	fat_test_boot();
	fake_fat = {};
	sb = static_cast<superblock *>(std::calloc(1, sizeof(superblock)));
	INIT_LIST_HEAD(&sb->s_inodes);
	INIT_LIST_HEAD(&sb->s_list);
	INIT_LIST_HEAD(&sb->s_dentry_lru);
	INIT_LIST_HEAD(&sb->s_files);
	mutex_init(&sb->s_lock, "&sb->s_lock");
	sb->s_op = &fake_fat_sops;
	sb->s_flags = SBF_ACTIVE;
	sb->s_time_gran = 1;
	sb->s_maxbytes = 0xffffffffLL;
	std::strcpy(sb->s_id, "fatfake");
	sbi = static_cast<fat_super_info *>(std::calloc(1, sizeof(fat_super_info)));
	sb->s_fs_info = sbi;
	sbi->options.isvfat = 1;
	sbi->dir_ops = &fake_dir_iops;
	fat_hash_init(sb);
	geometry(4, 100, 16);
}

// Clusters must hold a power of two of blocks, since the shift comes from counting trailing zeros:
// 4 gives 9 + 2 = 11, and 1 << 11 is 2048.
void FatMount::geometry(unsigned spc, u32 max_cluster, int fat_bits)
{
	sb->s_blocksize = 512;
	sb->s_blocksize_bits = 9;
	sbi->sec_per_clus = (u16)spc;
	sbi->cluster_size = 512 * spc;
	sbi->cluster_bits = (u16)(9 + __builtin_ctz(spc));
	sbi->fat_bits = (u8)fat_bits;
	sbi->max_cluster = max_cluster;
	sbi->dir_per_block = 16;
	sbi->dir_per_block_bits = 4;
	sbi->dir_start = 40;
	// 512 entries at 16 to a block fill 32 blocks, so the root area from block 40 ends where the
	// data starts, at 72.
	sbi->dir_entries = 512;
	sbi->data_start = 72;
	sbi->root_cluster = fat_bits == 32 ? 2 : 0;
	// This wipes the table, so chains must be laid after the geometry is set.
	fake_fat.table.assign(max_cluster, 0);
}

void FatMount::TearDown()
{
	sb->s_flags &= ~SBF_ACTIVE;
	shrink_dcache_sb(sb);
	// A nonzero result means an inode is still in use, so a test that forgets to drop one fails
	// here.
	EXPECT_EQ(invalidate_inodes(sb), 0);
	EXPECT_TRUE(list_empty(&sb->s_inodes));
	std::free(sbi);
	std::free(sb);
}

struct inode *FatMount::file_inode(int start, loff_t size)
{
	struct inode *inode = new_inode(sb);
	EXPECT_TRUE(inode);
	inode->i_mode = S_IFREG | 0644;
	MSDOS_I(inode)->i_start = MSDOS_I(inode)->i_logstart = start;
	inode->i_size = size;
	MSDOS_I(inode)->mmu_private = size;
	MSDOS_I(inode)->i_pos = 0;
	u64 csize = sbi->cluster_size;
	// Rounds the size up to whole clusters, then counts 512-byte blocks: 5120 bytes become 6144,
	// which is 12 blocks.
	inode->i_blocks = (((u64)size + csize - 1) & ~(csize - 1)) >> 9;
	return inode;
}

void FatMount::drop(struct inode *inode)
{
	// With no links left, the last iput deletes the inode instead of keeping it cached.
	inode->i_nlink = 0;
	iput(inode);
}
