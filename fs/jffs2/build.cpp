// fs/jffs2/build.cpp: building a mount's in-memory filesystem from the
// scan: link counts from the directory entries, removal of inodes no name
// reaches any more, list rotation to spread wear, and the space reserves.
#include "nodelist.h"
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vmalloc.h>
#include <orvane/abi/dirent.h>

// Calls fn for every inode cache of the table.
template <typename F> static void for_each_inode_cache(struct jffs2_super_info *c, F fn)
{
	for (int i = 0; i < INOCACHE_HASHSIZE; i++) {
		struct jffs2_inode_cache *ic = c->inocache_list[i];
		while (ic) {
			// The successor is read before the call, so the walk does not depend on ic once fn has
			// had it.
			struct jffs2_inode_cache *next = ic->next;
			fn(ic);
			ic = next;
		}
	}
}

extern "C" {

#define BLOCKS_VMALLOC_LIMIT (128u * 1024)

// Leaves the caller's head pointer dangling, so whoever keeps the head must set it to null
// afterwards. A null list is fine.
static void free_dirent_list(struct jffs2_dir_entry *fd)
{
	while (fd) {
		struct jffs2_dir_entry *next = fd->next;
		jffs2_free_dir_entry(fd);
		fd = next;
	}
}

// Turns names into link data. For a directory pino_nlink holds the parent's inode number, for
// anything else the count of names: a subdirectory of inode 5 gets 5, a file with two names gets
// 2. Zero means unreachable in both cases.
static void jffs2_build_inode_pass1(struct jffs2_super_info *c, struct jffs2_inode_cache *ic)
{
	for (struct jffs2_dir_entry *fd = ic->scan_dents; fd; fd = fd->next) {
		if (!fd->ino)
			continue;
		struct jffs2_inode_cache *child = jffs2_inocache_find(c, fd->ino);
		if (!child) {
			// A name for an inode that is not on the medium.
			jffs2_mark_node_obsolete(c, fd->raw);
			// The entry stays on scan_dents; the later passes free it.
			continue;
		}
		if (fd->type == DT_DIR) {
			// The first parent found keeps the directory; later claims are only reported.
			if (child->pino_nlink) {
				JFFS2_ERROR("child dir \"%s\" (ino #%u) of dir ino #%u appears to be a hard link\n", fd->name,
					    fd->ino, ic->ino);
				continue;
			}
			child->pino_nlink = ic->ino;
		} else {
			child->pino_nlink++;
		}
	}
}

// Obsoletes the inode's nodes and uses up its scan_dents, taking back the links those names gave.
// A child left with no link is not dropped here: its entry moves to dead_fds, which the caller
// must drain and free.
void jffs2_drop_unlinked_inode(struct jffs2_super_info *c, struct jffs2_inode_cache *ic,
			       struct jffs2_dir_entry **dead_fds)
{
	for (struct jffs2_node_ref *raw = ic->nodes; raw != ic_chain_end(ic); raw = raw->next_in_ino)
		jffs2_mark_node_obsolete(c, raw);

	while (ic->scan_dents) {
		struct jffs2_dir_entry *fd = ic->scan_dents;
		struct jffs2_inode_cache *child;

		// Unhook the entry first: below it is either freed or has its next pointer reused for the
		// dead_fds chain.
		ic->scan_dents = fd->next;
		child = fd->ino ? jffs2_inocache_find(c, fd->ino) : nullptr;
		if (!child) {
			jffs2_free_dir_entry(fd);
			continue;
		}
		bool dropped = false;
		if (fd->type == DT_DIR) {
			// Only the parent that won the link may take it away: a
			// second (ignored) parent must not kill a live directory.
			if (child->pino_nlink == ic->ino) {
				child->pino_nlink = 0;
				dropped = true;
			}
		} else if (child->pino_nlink) {
			// With both names of a file in dead directories, the first takes the count from 2 to 1
			// and is freed, the second reaches 0 and is queued. The test above keeps a zero count
			// from wrapping.
			child->pino_nlink--;
			dropped = !child->pino_nlink;
		}
		if (dropped) {
			fd->next = *dead_fds;
			*dead_fds = fd;
		} else {
			jffs2_free_dir_entry(fd);
		}
	}
}

static int jffs2_build_filesystem(struct jffs2_super_info *c)
{
	struct jffs2_dir_entry *dead_fds = nullptr;
	int ret;

	c->flags |= JFFS2_SB_FLAG_SCANNING;
	ret = jffs2_scan_medium(c);
	c->flags &= ~JFFS2_SB_FLAG_SCANNING;
	if (ret) {
		for_each_inode_cache(c, [](struct jffs2_inode_cache *ic) {
			free_dirent_list(ic->scan_dents);
			ic->scan_dents = nullptr;
		});
		jffs2_inocache_free_all(c);
		jffs2_free_all_refs(c);
		return -EIO;
	}

	c->flags |= JFFS2_SB_FLAG_BUILDING;

	for_each_inode_cache(c, [c](struct jffs2_inode_cache *ic) {
		if (ic->scan_dents) {
			jffs2_build_inode_pass1(c, ic);
			cond_resched();
		}
	});

	// Needs the complete counts, so it cannot be merged with the walk above: a name seen later
	// could still link this inode.
	for_each_inode_cache(c, [c, &dead_fds](struct jffs2_inode_cache *ic) {
		if (ic->pino_nlink)
			return;
		jffs2_drop_unlinked_inode(c, ic, &dead_fds);
		cond_resched();
	});

	// A work list in place of recursion, so deep trees do not use up the kernel stack. Dropping
	// directory 10 queues its subdirectory 11, whose drop queues the files named only there. The
	// entry leaves the list before the call, which pushes new ones at the front.
	while (dead_fds) {
		struct jffs2_dir_entry *fd = dead_fds;
		dead_fds = fd->next;
		struct jffs2_inode_cache *ic = jffs2_inocache_find(c, fd->ino);
		if (ic)
			jffs2_drop_unlinked_inode(c, ic, &dead_fds);
		jffs2_free_dir_entry(fd);
	}

	// No scan entries may outlive the build: the first word of an inode
	// cache ends its node chain.
	for_each_inode_cache(c, [](struct jffs2_inode_cache *ic) {
		free_dirent_list(ic->scan_dents);
		ic->scan_dents = nullptr;
	});

	c->flags &= ~JFFS2_SB_FLAG_BUILDING;

	jffs2_rotate_block_lists(c);
	return 0;
}

// Expects flash_size and a non-zero sector_size to be set. On failure the block table is freed
// again and c->blocks is null.
int jffs2_mount_build(struct jffs2_super_info *c)
{
	size_t size;
	bool vmalloced;
	int ret;

	c->free_size = c->flash_size;
	c->nr_blocks = c->flash_size / c->sector_size;
	size = sizeof(struct jffs2_eraseblock) * c->nr_blocks;
	// Remembered because the failure path must free with the matching function.
	vmalloced = size > BLOCKS_VMALLOC_LIMIT;
	c->blocks = (struct jffs2_eraseblock *)(vmalloced ? vmalloc(size) : kmalloc(size, GFP_KERNEL));
	if (!c->blocks)
		return -ENOMEM;
	memset(c->blocks, 0, size);
	for (u32 i = 0; i < c->nr_blocks; i++) {
		INIT_LIST_HEAD(&c->blocks[i].list);
		c->blocks[i].offset = i * c->sector_size;
		c->blocks[i].free_size = c->sector_size;
	}
	INIT_LIST_HEAD(&c->clean_list);
	INIT_LIST_HEAD(&c->very_dirty_list);
	INIT_LIST_HEAD(&c->dirty_list);
	INIT_LIST_HEAD(&c->erasable_list);
	INIT_LIST_HEAD(&c->erasable_pending_wbuf_list);
	INIT_LIST_HEAD(&c->erasing_list);
	INIT_LIST_HEAD(&c->erase_checking_list);
	INIT_LIST_HEAD(&c->erase_pending_list);
	INIT_LIST_HEAD(&c->erase_complete_list);
	INIT_LIST_HEAD(&c->free_list);
	INIT_LIST_HEAD(&c->bad_list);
	INIT_LIST_HEAD(&c->bad_used_list);
	c->highest_ino = 1;

	ret = jffs2_build_filesystem(c);
	if (ret) {
		if (vmalloced)
			vfree(c->blocks);
		else
			kfree(c->blocks);
		c->blocks = nullptr;
		return ret;
	}
	jffs2_set_reserve_levels(c);
	return 0;
}

static u32 list_length(struct list_head *head)
{
	u32 n = 0;
	for (struct list_head *p = head->next; p != head; p = p->next)
		n++;
	return n;
}

// Takes the head out and puts it back after element r (0-based), so the
// list starts at element r + 1.
static void rotate_list(struct list_head *head, u32 count)
{
	// Must be read before list_del, which takes the head out of the ring. The list must not be
	// empty. For A B C, count 0 gives B C A and count 2 leaves A B C.
	struct list_head *n = head->next;

	list_del(head);
	while (count--)
		n = n->next;
	list_add(head, n);
}

void jffs2_rotate_block_lists(struct jffs2_super_info *c)
{
	struct list_head *counted[] = { &c->clean_list, &c->very_dirty_list, &c->dirty_list, &c->erasable_list };

	for (struct list_head *l : counted) {
		u32 n = list_length(l);
		// The test on n also avoids a division by zero.
		if (n)
			rotate_list(l, jffs2_pseudo_random % n);
	}
	// This counter need not equal the list's length: with the head taken out, a larger count just
	// goes round the ring again.
	if (c->nr_erasing_blocks && !list_empty(&c->erase_pending_list))
		rotate_list(&c->erase_pending_list, jffs2_pseudo_random % c->nr_erasing_blocks);
	if (c->nr_free_blocks && !list_empty(&c->free_list))
		rotate_list(&c->free_list, jffs2_pseudo_random % c->nr_free_blocks);
}

void jffs2_set_reserve_levels(struct jffs2_super_info *c)
{
	// 2% of the medium plus 100 bytes a block, in whole blocks.
	u32 size = c->flash_size / 50 + c->nr_blocks * 100 + c->sector_size - 1;

	// Example: 8 MiB in 64 KiB blocks gives 167772 + 12800 + 65535 = 246107, or 3 whole blocks, so
	// writes reserve 5 and the collector triggers below 6.
	c->resv_blocks_deletion = 2;
	c->resv_blocks_write = (u8)(c->resv_blocks_deletion + size / c->sector_size);
	c->resv_blocks_gctrigger = (u8)(c->resv_blocks_write + 1);
	c->resv_blocks_gcmerge = 3;
	c->resv_blocks_gcbad = 0;
	// jffs2_gc_needed reports work once very_dirty_list holds this many blocks; bit-writeable
	// flash waits for ten times as many.
	c->vdirty_blocks_gctrigger = c->resv_blocks_gctrigger;
	if (c->mtd->flags & MTD_FLAG_BIT_WRITEABLE)
		c->vdirty_blocks_gctrigger = (u8)(c->vdirty_blocks_gctrigger * 10);
	// One block plus 1% of the medium: when free blocks run short, jffs2_gc_needed wants more dirt
	// than this before it asks for a pass.
	c->nospc_dirty_size = c->sector_size + c->flash_size / 100;
}

}
