// fs/jffs2/super.cpp: the "jffs2" filesystem type: mounting on an MTD
// device, the per-mount state, the super-block operations (maintenance,
// sync, statistics, remount, unmount), file handles, and registration.
#include "vfs.h"
#include <orvane/dcache.h>
#include <orvane/export.h>
#include <orvane/libfs.h>
#include <orvane/mount.h>
#include <orvane/statfs.h>
#include <orvane/slab.h>
#include <orvane/vmalloc.h>
#include <orvane/init.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>

// Sets up and tears down a jffs2 mount, and supplies the callbacks the VFS uses while it is live.
// Module init creates the inode cache and registers the type. A mount then goes through
// jffs2_setup_super, which prepares locks, lists and operations, to jffs2_mount_media, which sizes
// the device, builds the in-memory state and installs the root. Maintenance, sync, remount and
// unmount share the jffs2_super_info in s_fs_info and take alloc_sem before flushing the write
// buffer. The collector thread must stop before that state is freed.
static struct kmem_cache *jffs2_inode_cachep;

static struct inode *jffs2_inode_alloc(struct superblock *)
{
	struct jffs2_i *f = (struct jffs2_i *)kmem_cache_alloc(jffs2_inode_cachep, GFP_KERNEL);
	if (!f)
		return nullptr;
	// The VFS only sees the inode embedded in the jffs2_i; jffs2_inode_free converts back to the
	// container before freeing.
	return &f->vfs_inode;
}

static void jffs2_inode_free(struct inode *inode) { kmem_cache_free(jffs2_inode_cachep, JFFS2_INODE_INFO(inode)); }

// Slab constructors run when an object's slab is populated, not on each allocation. The mutex and
// inode lists therefore have to be back in their initial state when an inode is freed.
static void jffs2_i_ctor(void *obj)
{
	struct jffs2_i *f = (struct jffs2_i *)obj;
	mutex_init(&f->sem, "&f->sem");
	inode_init_once(&f->vfs_inode);
}

static void jffs2_inode_clear(struct inode *inode)
{
	jffs2_clear_inode_state(JFFS2_SB_INFO(inode->i_sb), JFFS2_INODE_INFO(inode));
}

// The block array comes from vmalloc when the general allocator would
// have to find more than 128 KiB in one piece.
static bool jffs2_blocks_in_vmalloc(const struct jffs2_super_info *c)
{
	// The product is computed in size_t. nr_blocks must still have the value the array was
	// allocated with when jffs2_free_blocks asks, or the wrong allocator gets the pointer.
	return (size_t)c->nr_blocks * sizeof(struct jffs2_eraseblock) > 128 * 1024;
}

static void jffs2_free_blocks(struct jffs2_super_info *c)
{
	if (jffs2_blocks_in_vmalloc(c))
		vfree(c->blocks);
	else
		kfree(c->blocks);
	c->blocks = nullptr;
}

void jffs2_super_maintain(struct superblock *sb)
{
	struct jffs2_super_info *c = JFFS2_SB_INFO(sb);
	lock_super(sb);
	// Cleared before the work, so a jffs2_request_maintenance made while it runs sets the flag
	// again and earns another pass.
	sb->s_dirt = 0;
	if (!(sb->s_flags & MS_RDONLY)) {
		jffs2_gc_kick(c);
		jffs2_erase_pending(c, 0);
		// Inode 0 matches any inode recorded for the buffer, not one particular file.
		jffs2_wbuf_flush_for_inode(c, 0);
	}
	unlock_super(sb);
}

// The maintenance pass flushes only when an inode is recorded for the buffer. The padded flush
// then pushes out whatever is left, such as data written with inode 0. Flush errors are not passed
// on; the result is 0.
int jffs2_sync_all(struct superblock *sb, int)
{
	struct jffs2_super_info *c = JFFS2_SB_INFO(sb);
	jffs2_super_maintain(sb);
	mutex_lock(&c->alloc_sem);
	jffs2_wbuf_flush_padded(c);
	mutex_unlock(&c->alloc_sem);
	return 0;
}

static int jffs2_fs_stats(struct dentry *dentry, struct fs_stats *buf)
{
	struct jffs2_super_info *c = JFFS2_SB_INFO(dentry->d_sb);
	buf->type = JFFS2_SUPER_MAGIC;
	buf->bsize = 1u << PAGE_SHIFT;
	buf->blocks = c->flash_size >> PAGE_SHIFT;
	buf->files = 0;
	buf->ffree = 0;
	buf->namelen = JFFS2_MAX_NAME_LEN;
	buf->fsid[0] = JFFS2_SUPER_MAGIC;
	buf->fsid[1] = (u32)c->mtd->index;

	spin_lock(&c->erase_completion_lock);
	// Dirty space counts as available because collection can turn it into free space. The write
	// reserve is subtracted and the result stops at 0 instead of wrapping. With 1000 KiB dirty
	// plus free, 128 KiB sectors and 5 reserved blocks, 360 KiB remain, or 90 pages of 4 KiB.
	u64 avail = (u64)c->dirty_size + c->free_size;
	u64 reserve = (u64)c->sector_size * c->resv_blocks_write;
	avail = avail > reserve ? avail - reserve : 0;
	spin_unlock(&c->erase_completion_lock);
	buf->bavail = buf->bfree = avail >> PAGE_SHIFT;
	return 0;
}

static int jffs2_remount(struct superblock *sb, int *flags, char *)
{
	struct jffs2_super_info *c = JFFS2_SB_INFO(sb);
	// A mount flagged read-only in its own state cannot be made writable, whatever the caller
	// asks.
	if ((c->flags & JFFS2_SB_FLAG_RO) && !(*flags & MS_RDONLY))
		return -EROFS;
	// Whatever the new mode, the collector of the old one stops first and
	// the write buffer goes out before a read-only mount can hold it.
	if (!(sb->s_flags & MS_RDONLY)) {
		jffs2_gc_thread_stop(c);
		mutex_lock(&c->alloc_sem);
		jffs2_wbuf_flush_padded(c);
		mutex_unlock(&c->alloc_sem);
	}
	if (!(*flags & MS_RDONLY))
		jffs2_gc_thread_start(c);
	*flags |= MS_NOATIME;
	return 0;
}

static void jffs2_release_super(struct superblock *sb)
{
	struct jffs2_super_info *c = JFFS2_SB_INFO(sb);
	if (sb->s_dirt)
		jffs2_super_maintain(sb);
	// The flush needs the block table and the buffer, so it comes before both are freed.
	mutex_lock(&c->alloc_sem);
	jffs2_wbuf_flush_padded(c);
	mutex_unlock(&c->alloc_sem);
	jffs2_inocache_free_all(c);
	jffs2_free_all_refs(c);
	jffs2_free_blocks(c);
	jffs2_media_cleanup(c);
	kfree(c->inocache_list);
	c->inocache_list = nullptr;
	// Last, so the device also completes the page just flushed.
	if (c->mtd->sync)
		c->mtd->sync(c->mtd);
}

static const struct sb_operations jffs2_super_ops = {
	.alloc_inode = jffs2_inode_alloc,
	.destroy_inode = jffs2_inode_free,
	.dirty_inode = jffs2_inode_dirtied,
	.put_super = jffs2_release_super,
	.write_super = jffs2_super_maintain,
	.sync_fs = jffs2_sync_all,
	.statfs = jffs2_fs_stats,
	.remount_fs = jffs2_remount,
	.clear_inode = jffs2_inode_clear,
};

// --- File handles ---

static struct inode *jffs2_export_get_inode(struct superblock *sb, u64 ino, u32)
{
	// The handle's generation is dropped: an inode is matched by number alone.
	return jffs2_get_inode(sb, (unsigned long)ino);
}

static struct dentry *jffs2_handle_to_dentry(struct superblock *sb, void *fid, int fh_len, int fh_type)
{
	return generic_fh_to_dentry(sb, (struct fid *)fid, fh_len, fh_type, jffs2_export_get_inode);
}

static struct dentry *jffs2_handle_to_parent(struct superblock *sb, void *fid, int fh_len, int fh_type)
{
	return generic_fh_to_parent(sb, (struct fid *)fid, fh_len, fh_type, jffs2_export_get_inode);
}

static struct dentry *jffs2_get_parent(struct dentry *child)
{
	BUG_ON(!S_ISDIR(child->d_inode->i_mode));
	struct jffs2_i *f = JFFS2_INODE_INFO(child->d_inode);
	// For a directory, pino_nlink holds the parent's inode number rather than a link count.
	u32 pino = f->inocache->pino_nlink;
	JFFS2_DEBUG("Parent of directory ino #%u is #%u\n", f->inocache->ino, pino);
	// d_obtain_alias accepts an error pointer and returns it as an error, so a failed lookup needs
	// no check here.
	return d_obtain_alias(jffs2_get_inode(child->d_inode->i_sb, pino));
}

static const struct export_ops jffs2_export_ops = {
	.fh_to_dentry = jffs2_handle_to_dentry,
	.fh_to_parent = jffs2_handle_to_parent,
	.get_parent = jffs2_get_parent,
};

// --- Mounting ---

static int jffs2_mount_media(struct superblock *sb, void *, int)
{
	struct jffs2_super_info *c = JFFS2_SB_INFO(sb);
	struct inode *root_i;
	int ret;

	c->flash_size = (u32)c->mtd->size;
	c->sector_size = c->mtd->erasesize;
	if (!c->sector_size)
		return -EINVAL;
	// Only whole sectors are used. A size of 1000 KiB with 128 KiB sectors gives 7 blocks and is
	// cut to 896 KiB.
	u32 blocks = c->flash_size / c->sector_size;
	if (c->flash_size != blocks * c->sector_size) {
		c->flash_size = blocks * c->sector_size;
		printk(KERN_INFO "jffs2: Flash size not aligned to erasesize, reducing to %dKiB\n",
		       (int)(c->flash_size / 1024));
	}
	if (c->flash_size < 5 * c->sector_size) {
		printk(KERN_ERR "jffs2: Too few erase blocks (%d)\n", (int)(c->flash_size / c->sector_size));
		return -EINVAL;
	}
	// The default for markers stored in line; jffs2_media_setup overrides it for some media, so it
	// must be set first.
	c->cleanmarker_size = sizeof(struct jffs2_unknown_node);

	ret = jffs2_media_setup(c);
	if (ret)
		return ret;
	c->inocache_list = (struct jffs2_inode_cache **)kcalloc(INOCACHE_HASHSIZE, sizeof(struct jffs2_inode_cache *),
								 GFP_KERNEL);
	if (!c->inocache_list) {
		ret = -ENOMEM;
		goto out_media;
	}
	ret = jffs2_mount_build(c);
	if (ret)
		goto out_inohash;

	root_i = jffs2_get_inode(sb, JFFS2_ROOT_INO);
	if (IS_ERR(root_i)) {
		ret = (int)PTR_ERR(root_i);
		goto out_root;
	}
	sb->s_root = d_alloc_root(root_i);
	if (!sb->s_root) {
		// No dentry took over the root inode's reference, so it is dropped by hand.
		iput(root_i);
		ret = -ENOMEM;
		goto out_root;
	}
	sb->s_maxbytes = 0xFFFFFFFF;
	sb->s_blocksize = PAGE_CACHE_SIZE;
	sb->s_blocksize_bits = PAGE_CACHE_SHIFT;
	sb->s_magic = JFFS2_SUPER_MAGIC;
	if (!jffs2_is_readonly(c))
		jffs2_gc_thread_start(c);
	return 0;

// The labels undo the steps in reverse and fall through, so a failure jumps to the label for the
// last step that succeeded.
out_root:
	jffs2_inocache_free_all(c);
	jffs2_free_all_refs(c);
	jffs2_free_blocks(c);
out_inohash:
	kfree(c->inocache_list);
	c->inocache_list = nullptr;
out_media:
	jffs2_media_cleanup(c);
	return ret;
}

int jffs2_setup_super(struct superblock *sb, void *data, int silent)
{
	struct jffs2_super_info *c = (struct jffs2_super_info *)kzalloc(sizeof(*c), GFP_KERNEL);
	if (!c)
		return -ENOMEM;
	// The state is attached to the super-block before anything else can fail. On an error it is
	// not freed here; jffs2_unmount finds it through s_fs_info and frees it.
	c->mtd = sb->s_mtd;
	c->os_priv = sb;
	sb->s_fs_info = c;

	mutex_init(&c->alloc_sem, "&c->alloc_sem");
	mutex_init(&c->erase_free_sem, "&c->erase_free_sem");
	init_waitqueue_head(&c->erase_wait);
	init_waitqueue_head(&c->inocache_wq);
	spin_lock_init(&c->erase_completion_lock);
	spin_lock_init(&c->inocache_lock);
	init_completion(&c->gc_thread_start);
	// No collector runs yet: a stop must not wait for one.
	init_completion(&c->gc_thread_exit);
	complete(&c->gc_thread_exit);
	// Empty lists until the build fills them, so an early failure's
	// teardown walks nothing.
	struct list_head *lists[] = {&c->clean_list, &c->very_dirty_list, &c->dirty_list, &c->erasable_list,
				     &c->erasable_pending_wbuf_list, &c->erasing_list, &c->erase_checking_list,
				     &c->erase_pending_list, &c->erase_complete_list, &c->free_list, &c->bad_list,
				     &c->bad_used_list};
	for (struct list_head *l : lists)
		INIT_LIST_HEAD(l);

	sb->s_flags |= MS_NOATIME;
	sb->s_xattr = nullptr;
	// Has to be in place before jffs2_mount_media, because the root inode is allocated through
	// alloc_inode.
	sb->s_op = &jffs2_super_ops;
	sb->s_export_op = &jffs2_export_ops;
	return jffs2_mount_media(sb, data, silent);
}

static int jffs2_mount(struct fs_type *type, int flags, const char *dev_name, void *data, struct vfsmount *mnt)
{
	return get_sb_mtd(type, flags, dev_name, data, jffs2_setup_super, mnt);
}

static void jffs2_unmount(struct superblock *sb) RELEASE(sb->s_umount)
{
	struct jffs2_super_info *c = JFFS2_SB_INFO(sb);
	// c is null when jffs2_setup_super could not allocate it; kfree below accepts that too.
	if (c && !(sb->s_flags & MS_RDONLY))
		jffs2_gc_thread_stop(c);
	// This shutdown can call jffs2_release_super, which still uses c, so c is freed only
	// afterwards.
	kill_mtd_super(sb);
	kfree(c);
}

static struct fs_type jffs2_fs_type = {
	.name = "jffs2",
	.fs_flags = 0,
	.get_sb = jffs2_mount,
	.kill_sb = jffs2_unmount,
};

int jffs2_module_init(void)
{
	printk(KERN_INFO "JFFS2 version 2.2. (NAND) log-structured flash filesystem\n");
	jffs2_inode_cachep = kmem_cache_create("jffs2_i", sizeof(struct jffs2_i), 0,
					       SLAB_RECLAIM_ACCOUNT | SLAB_MEM_SPREAD, jffs2_i_ctor);
	if (!jffs2_inode_cachep) {
		printk(KERN_ERR "JFFS2 error: Failed to initialise inode cache\n");
		return -ENOMEM;
	}
	int ret = jffs2_compressors_setup();
	if (ret) {
		printk(KERN_ERR "JFFS2 error: Failed to initialise compressors\n");
		goto out;
	}
	ret = jffs2_node_caches_create();
	if (ret) {
		printk(KERN_ERR "JFFS2 error: Failed to initialise slab caches\n");
		goto out_compressors;
	}
	// Registered last, since a mount may arrive at once and needs all the caches and compressors.
	ret = register_filesystem(&jffs2_fs_type);
	if (ret) {
		printk(KERN_ERR "JFFS2 error: Failed to register filesystem\n");
		goto out_caches;
	}
	return 0;

out_caches:
	jffs2_node_caches_destroy();
out_compressors:
	jffs2_compressors_cleanup();
out:
	kmem_cache_destroy(jffs2_inode_cachep);
	jffs2_inode_cachep = nullptr;
	return ret;
}

void jffs2_module_exit(void)
{
	// Unregistering first stops new mounts from reaching the caches destroyed below.
	unregister_filesystem(&jffs2_fs_type);
	jffs2_node_caches_destroy();
	jffs2_compressors_cleanup();
	kmem_cache_destroy(jffs2_inode_cachep);
	jffs2_inode_cachep = nullptr;
}

module_init(jffs2_module_init);
