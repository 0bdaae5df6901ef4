// Stand-ins for the FAT files other changes bring (inodes, directories,
// the cluster cache, regular files and the two name variants): just what a
// mount needs to build its root inode and unmount again. Each goes when
// the real file lands.
#include "kheaders_prep.h"
#include <orvane/fs.h>
#include <orvane/pagemap.h>
#include <orvane/slab.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include "../../fs/fat/fat.h"

extern "C" {

// Empty tables are enough here: the mount only needs their addresses, and no test in this
// directory lists or opens anything on the volume.
const struct file_operations fat_dir_operations = {};
const struct export_ops fat_export_ops = {};
const struct inode_operations vfat_dir_inode_operations = {};
const struct inode_operations msdos_dir_inode_operations = {};

// The VFS gets the inode embedded in the larger fat_inode; fat_destroy_inode uses MSDOS_I to get
// back from it to the object that the cache has to free.
struct inode *fat_alloc_inode(struct superblock *sb)
{
	struct fat_inode *ei = (struct fat_inode *)kmem_cache_alloc(fat_inode_cachep, GFP_KERNEL);
	return ei ? &ei->vfs_inode : nullptr;
}
void fat_destroy_inode(struct inode *inode) { kmem_cache_free(fat_inode_cachep, MSDOS_I(inode)); }
int fat_write_inode(struct inode *inode, int wait) { return 0; }
void fat_clear_inode(struct inode *inode) {}
void fat_delete_inode(struct inode *inode)
{
	// The pages must go first, because clear_inode expects an inode with no cached pages left.
	truncate_inode_pages(&inode->i_data, 0);
	clear_inode(inode);
}
// fat_alloc_inode hands out objects without touching their fields, so the lock, the lists and the
// VFS inode must be made ready here.
void fat_inode_init_once(void *obj)
{
	struct fat_inode *ei = (struct fat_inode *)obj;
	spin_lock_init(&ei->cache_lru_lock);
	INIT_LIST_HEAD(&ei->cache_lru);
	INIT_HLIST_NODE(&ei->i_fat_hash);
	inode_init_once(&ei->vfs_inode);
}
void fat_cache_init_once(struct fat_cache *cache) { INIT_LIST_HEAD(&cache->cache_list); }

void fat_hash_init(struct superblock *sb)
{
	struct fat_super_info *sbi = MSDOS_SB(sb);
	spin_lock_init(&sbi->inode_hash_lock);
	for (int i = 0; i < FAT_HASH_SIZE; i++)
		INIT_HLIST_HEAD(&sbi->inode_hashtable[i]);
}

// The chain's length, walked through the real FAT access.
int fat_compute_dir_size(struct inode *inode)
{
	struct fat_super_info *sbi = MSDOS_SB(inode->i_sb);
	struct fat_entry_cursor fatent;
	int clus = MSDOS_I(inode)->i_start, n = 0;
	fatent_init(&fatent);
	// A chain cannot have more links than there are cluster numbers, so the bound on n ends the
	// walk even if the chain runs in a circle.
	while (clus != FAT_ENT_EOF && (u32)n < sbi->max_cluster) {
		clus = fat_read_entry(inode, &fatent, clus);
		// A negative value is an error code, not a cluster. The loop is left with break so that
		// the cursor's buffer is released before the error is returned.
		if (clus < 0)
			break;
		n++;
	}
	fatent_brelse(&fatent);
	if (clus < 0)
		return clus;
	// Three clusters of 512 bytes (cluster_bits 9) give 3 << 9 = 1536.
	inode->i_size = (loff_t)n << sbi->cluster_bits;
	return 0;
}

int fat_count_subdirs(struct inode *dir) { return 0; }

// This and msdos_fill differ only in the directory operations and the last argument, 1 for vfat
// and 0 for msdos.
static int vfat_fill(struct superblock *sb, void *data, int silent)
{
	return fat_fill_super(sb, data, silent, &vfat_dir_inode_operations, 1);
}
static int msdos_fill(struct superblock *sb, void *data, int silent)
{
	return fat_fill_super(sb, data, silent, &msdos_dir_inode_operations, 0);
}
static int vfat_get_sb(struct fs_type *t, int flags, const char *dev, void *data, struct vfsmount *mnt)
{
	return get_sb_bdev(t, flags, dev, data, vfat_fill, mnt);
}
static int msdos_get_sb(struct fs_type *t, int flags, const char *dev, void *data, struct vfsmount *mnt)
{
	return get_sb_bdev(t, flags, dev, data, msdos_fill, mnt);
}

// Needs a block device: get_sb_bdev opens the one named in dev, and kill_block_super is its
// counterpart at unmount.
struct fs_type vfat_fs_type = {
	.name = "vfat",
	.fs_flags = FST_REQUIRES_DEV,
	.get_sb = vfat_get_sb,
	.kill_sb = kill_block_super,
};
struct fs_type msdos_fs_type = {
	.name = "msdos",
	.fs_flags = FST_REQUIRES_DEV,
	.get_sb = msdos_get_sb,
	.kill_sb = kill_block_super,
};

} // extern "C"
