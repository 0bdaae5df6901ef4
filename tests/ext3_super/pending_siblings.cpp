// Until the rest of the driver is linked in.
#include "kheaders_prep.h"
#include "../../fs/ext3/ext3.h"
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/mbcache.h>
#include <orvane/vsprintf.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <stdarg.h>

extern "C" {

// Reports errors and warnings, sums the group descriptors' counters, keeps the reservation windows
// in a tree and loads inodes with just the fields a journal inode is checked by. The counters and
// the inode loader both go through desc(), which reads descriptor buffers already held in the
// mount record, so those must be loaded first. Inodes come from the driver's own inode cache and
// go back to it.
void ext3_fs_error(struct superblock *sb, const char *function, const char *fmt, ...)
{
	// vsnprintf cuts a longer message to 255 characters and a terminator.
	char msg[256];
	va_list args;
	va_start(args, fmt);
	vsnprintf(msg, sizeof(msg), fmt, args);
	va_end(args);
	printk("<2>EXT3-fs error (device %s): %s: %s\n", sb->s_id, function, msg);
}

void ext3_fs_warning(struct superblock *sb, const char *function, const char *fmt, ...)
{
	char msg[256];
	va_list args;
	va_start(args, fmt);
	vsnprintf(msg, sizeof(msg), fmt, args);
	va_end(args);
	printk("<4>EXT3-fs warning (device %s): %s: %s\n", sb->s_id, function, msg);
}

// Writes into the caller's buffer and returns it, so the text lives as long as nbuf does. The sign
// is turned round: -5 gives "error 5".
const char *ext3_error_text(struct superblock *, int errno_, char nbuf[16])
{
	snprintf(nbuf, 16, "error %d", -errno_);
	return nbuf;
}

// The quotient picks the buffer and the remainder the descriptor in it: with 32 per block, group
// 40 is descriptor 8 of buffer 1. g must be below the group count.
static struct ext3_disk_group_desc *desc(struct superblock *sb, u32 g)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	return reinterpret_cast<struct ext3_disk_group_desc *>(sbi->s_group_desc[g / sbi->s_desc_per_block]->b_data) +
	       g % sbi->s_desc_per_block;
}

// The disk keeps 16-bit counts per group; the sum is taken in 32 bits.
u32 ext3_total_free_blocks(struct superblock *sb)
{
	u32 n = 0;
	for (u32 g = 0; g < EXT3_SB(sb)->s_groups_count; g++)
		n += le16_to_cpu(desc(sb, g)->bg_free_blocks_count);
	return n;
}

u32 ext3_total_free_inodes(struct superblock *sb)
{
	u32 n = 0;
	for (u32 g = 0; g < EXT3_SB(sb)->s_groups_count; g++)
		n += le16_to_cpu(desc(sb, g)->bg_free_inodes_count);
	return n;
}

u32 ext3_total_dirs(struct superblock *sb)
{
	u32 n = 0;
	for (u32 g = 0; g < EXT3_SB(sb)->s_groups_count; g++)
		n += le16_to_cpu(desc(sb, g)->bg_used_dirs_count);
	return n;
}

int ext3_group_has_super(struct superblock *sb, u32 group)
{
	if (!ext3_has_ro_compat(EXT3_SB(sb)->s_es, EXT3_FEATURE_RO_COMPAT_SPARSE_SUPER))
		return 1;
	return ext3_sparse_group_has_super(group);
}

// Orders windows by their start; an equal start goes to the right. Overlaps are not checked.
void ext3_rsv_window_add(struct superblock *sb, struct ext3_rsv_window *rsv)
{
	struct rbtree_root *root = &EXT3_SB(sb)->s_rsv_window_root;
	struct rbtree_node **p = &root->rb_node, *parent = nullptr;
	while (*p) {
		parent = *p;
		struct ext3_rsv_window *w = container_of(parent, struct ext3_rsv_window, rsv_node);
		p = rsv->rsv_start < w->rsv_start ? &parent->rb_left : &parent->rb_right;
	}
	// The node must be linked at the empty slot the walk ended on before the tree is rebalanced.
	rb_link_node(&rsv->rsv_node, parent, p);
	rb_insert_color(&rsv->rsv_node, root);
}

// Hands out the generic inode embedded in the ext3 record; destroy_inode uses EXT3_I to get back
// to the whole record for the cache.
static struct inode *alloc_inode(struct superblock *)
{
	struct ext3_inode *ei = static_cast<struct ext3_inode *>(kmem_cache_alloc(ext3_inode_cachep, GFP_KERNEL));
	return ei ? &ei->vfs_inode : nullptr;
}

static void destroy_inode(struct inode *inode) { kmem_cache_free(ext3_inode_cachep, EXT3_I(inode)); }

constinit const struct sb_operations ext3_super_ops = {
	.alloc_inode = alloc_inode,
	.destroy_inode = destroy_inode,
};
constinit const struct export_ops ext3_export_ops = {};
const struct xattr_prefix_handler *ext3_xattr_handlers[] = {nullptr};

// Only what the journal set-up looks at: mode, links and size.
struct inode *ext3_load_inode(struct superblock *sb, u32 ino)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	// Number 0 must be stopped here, since ino - 1 would wrap to a huge index below.
	if (ino < 1 || ino > le32_to_cpu(sbi->s_es->s_inodes_count))
		return (struct inode *)ERR_PTR(-EIO);
	struct inode *inode = iget_locked(sb, ino);
	if (!inode)
		return (struct inode *)ERR_PTR(-ENOMEM);
	// Only a new inode comes back locked and unfilled; one found in memory is returned without
	// touching the disk.
	if (!(inode->i_state & IST_NEW))
		return inode;
	u32 g = (ino - 1) / sbi->s_inodes_per_group, idx = (ino - 1) % sbi->s_inodes_per_group;
	// With 1024-byte blocks and 128-byte records there are 8 per block: index 7 is at byte 896 of
	// the first table block, index 8 opens the next.
	u32 block = le32_to_cpu(desc(sb, g)->bg_inode_table) + idx / sbi->s_inodes_per_block;
	struct buffer_head *bh = sb_bread(sb, block);
	if (!bh) {
		// The inode is still locked and new; iget_failed marks it bad, wakes waiters and drops it.
		iget_failed(inode);
		return (struct inode *)ERR_PTR(-EIO);
	}
	auto *raw = reinterpret_cast<struct ext3_disk_inode *>(bh->b_data +
							       (idx % sbi->s_inodes_per_block) * sbi->s_inode_size);
	inode->i_mode = le16_to_cpu(raw->i_mode);
	inode->i_nlink = le16_to_cpu(raw->i_links_count);
	inode->i_size = le32_to_cpu(raw->i_size);
	inode->i_blocks = le32_to_cpu(raw->i_blocks);
	brelse(bh);
	// Done after the fields are filled, because others looking up the same number wait for this
	// unlock.
	unlock_new_inode(inode);
	return inode;
}

void ext3_orphan_cleanup(struct superblock *, struct ext3_disk_super *) {}

void ext3_xattr_cache_exit(void)
{
	mb_cache_destroy(ext3_xattr_cache);
	ext3_xattr_cache = nullptr;
}
}
