// fs/ext2/balloc.cpp: group descriptors, block bitmaps, block allocation
// with per-file reservation windows, and freeing.
#include "ext2.h"
#include <orvane/string.h>
#include <orvane/capability.h>
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/printk.h>
#include <orvane/errno.h>

extern "C" {

// Finds the first clear bit in [offset, size) and returns size when there is none, so callers
// compare the result with their limit.
u32 ext2_find_next_zero_bit(const void *addr, u32 size, u32 offset)
{
	const u8 *p = (const u8 *)addr;
	while (offset < size) {
		// A full byte is skipped whole, but just when it lies entirely below size. With size 20
		// and offset 8, a byte of 0xff moves on to 16, and bits 16 to 19 are then tested singly.
		if ((offset & 7) == 0 && offset + 8 <= size && p[offset >> 3] == 0xff) {
			offset += 8;
			continue;
		}
		if (!ext2_test_bit(offset, p))
			return offset;
		offset++;
	}
	return size;
}

// All groups share lock 0. It guards both the bitmap bits and the free counts in the descriptors.
static spinlock_t *sb_bgl_lock(struct ext2_super_info *sbi) { return bgl_lock_ptr(sbi->s_blockgroup_lock, 0); }

// Looks a descriptor up in the descriptor blocks held by the superblock info. The buffer handed
// back through bh gets no reference of its own, so callers must not release it. On failure the
// result is null and *bh is left untouched.
struct ext3_disk_group_desc *ext2_get_group_desc(struct superblock *sb, u32 block_group, struct buffer_head **bh)
{
	struct ext2_super_info *sbi = EXT2_SB(sb);
	if (block_group >= sbi->s_groups_count) {
		ext2_fs_error(sb, "ext2_get_group_desc", "block_group >= groups_count - block_group = %d, groups_count = %lu",
			      (int)block_group, (unsigned long)sbi->s_groups_count);
		return nullptr;
	}
	// The high bits of the group number choose the descriptor block, the low bits the entry in it.
	// With 128 descriptors per block, group 130 is entry 2 of block 1.
	u32 group_desc = block_group >> sbi->s_desc_per_block_bits;
	u32 offset = block_group & (sbi->s_desc_per_block - 1);
	if (group_desc >= sbi->s_gdb_count || !sbi->s_group_desc[group_desc]) {
		ext2_fs_error(sb, "ext2_get_group_desc", "Group descriptor not loaded - block_group = %d, group_desc = %lu, desc = %lu",
			      (int)block_group, (unsigned long)group_desc, (unsigned long)offset);
		return nullptr;
	}
	struct ext3_disk_group_desc *desc =
		(struct ext3_disk_group_desc *)sbi->s_group_desc[group_desc]->b_data;
	if (bh)
		*bh = sbi->s_group_desc[group_desc];
	return desc + offset;
}

int ext2_group_has_super(struct superblock *sb, u32 group)
{
	if (!ext2_has_ro_compat(sb, EXT3_FEATURE_RO_COMPAT_SPARSE_SUPER))
		return 1;
	return ext3_sparse_group_has_super(group);
}

// A group without a superblock copy holds no descriptor copies either, hence 0.
u32 ext2_group_desc_blocks(struct superblock *sb, u32 group)
{
	return ext2_group_has_super(sb, group) ? EXT2_SB(sb)->s_gdb_count : 0;
}

// One count summed over the descriptors; a missing one adds nothing.
static u32 ext2_sum_descs(struct superblock *sb, __le16 ext3_disk_group_desc::*count)
{
	u32 sum = 0;
	for (u32 i = 0; i < EXT2_SB(sb)->s_groups_count; i++) {
		struct ext3_disk_group_desc *desc = ext2_get_group_desc(sb, i, nullptr);
		if (desc)
			sum += le16_to_cpu(desc->*count);
	}
	return sum;
}

u32 ext2_total_free_blocks(struct superblock *sb) { return ext2_sum_descs(sb, &ext3_disk_group_desc::bg_free_blocks_count); }
u32 ext2_total_free_inodes(struct superblock *sb) { return ext2_sum_descs(sb, &ext3_disk_group_desc::bg_free_inodes_count); }
u32 ext2_total_dirs(struct superblock *sb) { return ext2_sum_descs(sb, &ext3_disk_group_desc::bg_used_dirs_count); }

// Bitmap blocks of group metadata must be marked in use.
static int ext2_valid_block_bitmap(struct superblock *sb, struct ext3_disk_group_desc *desc, u32 block_group,
				   struct buffer_head *bh)
{
	u32 group_first_block = ext2_group_first_block_no(sb, block_group);
	u32 bpg = EXT2_SB(sb)->s_blocks_per_group;
	u32 bitmap_blk = le32_to_cpu(desc->bg_block_bitmap);
	// The subtraction is unsigned: a bitmap block below the group wraps to a huge offset and fails
	// the same range test as one above it.
	u32 offset = bitmap_blk - group_first_block;
	if (offset >= bpg || !ext2_test_bit(offset, bh->b_data))
		goto err_out;
	bitmap_blk = le32_to_cpu(desc->bg_inode_bitmap);
	offset = bitmap_blk - group_first_block;
	if (offset >= bpg || !ext2_test_bit(offset, bh->b_data))
		goto err_out;
	bitmap_blk = le32_to_cpu(desc->bg_inode_table);
	offset = bitmap_blk - group_first_block;
	{
		// The inode table is a run, so it must fit in the group as a whole and have each of its
		// bits set.
		u32 end = offset + EXT2_SB(sb)->s_itb_per_group;
		if (offset >= bpg || end > bpg)
			goto err_out;
		for (u32 b = offset; b < end; b++)
			if (!ext2_test_bit(b, bh->b_data)) {
				// Names the first table block that is marked free, for the message below.
				bitmap_blk = group_first_block + b;
				goto err_out;
			}
	}
	return 1;
err_out:
	ext2_fs_error(sb, "ext2_valid_block_bitmap", "Invalid block bitmap - block_group = %d, block = %lu",
		      (int)block_group, (unsigned long)bitmap_blk);
	return 0;
}

// Returns the group's block bitmap with a reference the caller must drop, or null if the
// descriptor, the buffer or the read fails.
struct buffer_head *ext2_load_block_bitmap(struct superblock *sb, u32 block_group)
{
	struct ext3_disk_group_desc *desc = ext2_get_group_desc(sb, block_group, nullptr);
	if (!desc)
		return nullptr;
	u32 bitmap_blk = le32_to_cpu(desc->bg_block_bitmap);
	struct buffer_head *bh = sb_getblk(sb, bitmap_blk);
	if (!bh)
		return nullptr;
	// A buffer that is already up to date is returned without a new check; otherwise it comes back
	// locked, ready for the read.
	if (bh_uptodate_or_lock(bh))
		return bh;
	if (bh_submit_read(bh) < 0) {
		brelse(bh);
		return nullptr;
	}
	// The result is not used: a bitmap that fails the check is reported and still returned.
	// Callers test their runs with in_system_zone.
	ext2_valid_block_bitmap(sb, desc, block_group, bh);
	return bh;
}

static void ext2_group_adjust_free(struct superblock *sb, u32 group_no, struct ext3_disk_group_desc *desc,
				   struct buffer_head *bh, int count)
{
	// Allocation passes a negative count and freeing a positive one. Zero changes nothing, so
	// nothing is marked dirty.
	if (count) {
		struct ext2_super_info *sbi = EXT2_SB(sb);
		// The count is read, changed and written back, so two updates at once would lose one
		// without the lock.
		spin_lock(sb_bgl_lock(sbi));
		desc->bg_free_blocks_count = cpu_to_le16((u16)(le16_to_cpu(desc->bg_free_blocks_count) + count));
		spin_unlock(sb_bgl_lock(sbi));
		sb->s_dirt = 1;
		mark_buffer_dirty(bh);
	}
}

// --- Reservation windows ---

static void ext2_rsv_window_dump(struct rbtree_root *root, const char *fn)
{
	struct rbtree_node *n = rb_first(root);
	struct ext2_rsv_window *prev = nullptr;
	bool bad = false;

	printk("Block Allocation Reservation Windows Map (%s):\n", fn);
	while (n) {
		struct ext2_rsv_window *rsv = rb_entry(n, struct ext2_rsv_window, rsv_node);
		printk("reservation window 0x%p start: %lu, end: %lu\n", (void *)rsv, (unsigned long)rsv->rsv_start,
		       (unsigned long)rsv->rsv_end);
		if (rsv->rsv_start && rsv->rsv_start >= rsv->rsv_end) {
			printk("Bad reservation %p (start >= end)\n", (void *)rsv);
			bad = true;
		}
		// Windows have inclusive ends and must rise without overlap: after 100 to 107 the next may
		// start at 108, but not at 107.
		if (prev && prev->rsv_end >= rsv->rsv_start) {
			printk("Bad reservation %p (prev->end >= start)\n", (void *)rsv);
			bad = true;
		}
		prev = rsv;
		n = rb_next(n);
	}
	printk("Window map complete.\n");
	if (bad)
		BUG();
}

// Tells whether the window touches the group and, for a goal of 0 or more, whether the goal lies
// inside it. A negative goal means any block will do. With the group starting at 8192 and a window
// of 8200 to 8207, goal 8 is inside and goal 16 is not.
static int goal_in_my_reservation(struct ext2_rsv_window *rsv, int grp_goal, u32 group, struct superblock *sb)
{
	u32 group_first_block = ext2_group_first_block_no(sb, group);
	u32 group_last_block = group_first_block + EXT2_SB(sb)->s_blocks_per_group - 1;
	if (rsv->rsv_start > group_last_block || rsv->rsv_end < group_first_block)
		return 0;
	if (grp_goal >= 0 && (grp_goal + group_first_block < rsv->rsv_start ||
			      grp_goal + group_first_block > rsv->rsv_end))
		return 0;
	return 1;
}

// Returns the window that contains goal, or else the last one before it; null if there is none.
// With windows 10 to 17 and 30 to 37, goal 20 gives the first and goal 5 gives null.
static struct ext2_rsv_window *search_reserve_window(struct rbtree_root *root, u32 goal)
{
	struct rbtree_node *n = root->rb_node;
	struct ext2_rsv_window *rsv;
	if (!n)
		return nullptr;
	do {
		rsv = rb_entry(n, struct ext2_rsv_window, rsv_node);
		if (goal < rsv->rsv_start)
			n = n->rb_left;
		else if (goal > rsv->rsv_end)
			n = n->rb_right;
		else
			return rsv;
	} while (n);
	// rsv is where the goal would go: step back to the one before it.
	if (rsv->rsv_start > goal) {
		n = rb_prev(&rsv->rsv_node);
		rsv = n ? rb_entry(n, struct ext2_rsv_window, rsv_node) : nullptr;
	}
	return rsv;
}

// Links a window into the tree by its start. Start and end must be set beforehand, and a start
// inside another window is a fatal error. The callers here hold the window lock.
void ext2_rsv_window_add(struct superblock *sb, struct ext2_rsv_window *rsv)
{
	struct rbtree_root *root = &EXT2_SB(sb)->s_rsv_window_root;
	struct rbtree_node *node = &rsv->rsv_node;
	u32 start = rsv->rsv_start;
	struct rbtree_node **p = &root->rb_node;
	struct rbtree_node *parent = nullptr;

	while (*p) {
		parent = *p;
		struct ext2_rsv_window *this_rsv = rb_entry(parent, struct ext2_rsv_window, rsv_node);
		if (start < this_rsv->rsv_start)
			p = &(*p)->rb_left;
		else if (start > this_rsv->rsv_end)
			p = &(*p)->rb_right;
		else {
			ext2_rsv_window_dump(root, "ext2_rsv_window_add");
			BUG();
		}
	}
	rb_link_node(node, parent, p);
	rb_insert_color(node, root);
}

static void ext2_rsv_window_remove(struct superblock *sb, struct ext2_rsv_window *rsv)
{
	// Overwriting the range before rb_erase is fine, since erasing follows the node's links and
	// not its key. The goal size is kept for the next window.
	rsv->rsv_start = EXT2_RESERVE_WINDOW_NOT_ALLOCATED;
	rsv->rsv_end = EXT2_RESERVE_WINDOW_NOT_ALLOCATED;
	rsv->rsv_alloc_hit = 0;
	rb_erase(&rsv->rsv_node, &EXT2_SB(sb)->s_rsv_window_root);
}

static bool rsv_is_empty(const struct ext2_rsv_window *rsv) { return rsv->rsv_end == EXT2_RESERVE_WINDOW_NOT_ALLOCATED; }

// Gives the inode its reservation state, with an empty window. If memory runs out the inode simply
// has none, and ext2_new_blocks then allocates without a window.
void ext2_init_alloc_info(struct inode *inode)
{
	struct ext2_inode *ei = EXT2_I(inode);
	// GFP_NOFS keeps memory reclaim from calling back into the filesystem.
	struct ext2_alloc_info *info = (struct ext2_alloc_info *)kmalloc(sizeof(*info), GFP_NOFS);
	if (!info)
		return;
	struct ext2_rsv_window *rsv = &info->rsv_window;
	rsv->rsv_start = EXT2_RESERVE_WINDOW_NOT_ALLOCATED;
	rsv->rsv_end = EXT2_RESERVE_WINDOW_NOT_ALLOCATED;
	// A goal size of 0 turns windows off for this inode, because ext2_new_blocks uses a window
	// just for a size above 0.
	rsv->rsv_goal_size = test_opt(inode->i_sb, EXT2_MOUNT_RESERVATION) ? EXT2_DEFAULT_RESERVE_BLOCKS : 0;
	rsv->rsv_alloc_hit = 0;
	info->last_alloc_logical_block = 0;
	info->last_alloc_physical_block = 0;
	ei->i_block_alloc_info = info;
}

void ext2_drop_reservation(struct inode *inode)
{
	struct ext2_alloc_info *info = EXT2_I(inode)->i_block_alloc_info;
	if (!info)
		return;
	struct ext2_rsv_window *rsv = &info->rsv_window;
	if (!rsv_is_empty(rsv)) {
		spinlock_t *lock = &EXT2_SB(inode->i_sb)->s_rsv_window_lock;
		spin_lock(lock);
		// Tested again under the lock, since the window may have been removed after the first
		// look. Erasing it twice would corrupt the tree.
		if (!rsv_is_empty(rsv))
			ext2_rsv_window_remove(inode->i_sb, rsv);
		spin_unlock(lock);
	}
}

// Claims up to *count blocks from grp_goal (or the first usable block) in
// [start, end) of the group: the first block's group offset, or -1.
static int ext2_alloc_in_group(struct superblock *sb, u32 group, struct buffer_head *bitmap_bh, int grp_goal,
			       u32 *count, struct ext2_rsv_window *my_rsv)
{
	struct ext2_super_info *sbi = EXT2_SB(sb);
	u32 group_first_block = ext2_group_first_block_no(sb, group);
	u32 bpg = sbi->s_blocks_per_group;
	int start, end;
	u32 num = 0;

	// A window may reach beyond the group, so it is clipped to it. With a group starting at 8192,
	// a window of 8200 to 8207 gives start 8 and an exclusive end of 16.
	if (my_rsv) {
		if (my_rsv->rsv_start >= group_first_block)
			start = (int)(my_rsv->rsv_start - group_first_block);
		else
			start = 0;
		end = (int)(my_rsv->rsv_end - group_first_block + 1);
		if (end > (int)bpg)
			end = (int)bpg;
		if (start <= grp_goal && grp_goal < end)
			start = grp_goal;
		else
			grp_goal = -1;
	} else {
		if (grp_goal > 0)
			start = grp_goal;
		else
			start = 0;
		end = (int)bpg;
	}
	BUG_ON(start > (int)bpg);

repeat:
	if (grp_goal < 0) {
		int next = -1;
		if (start > 0) {
			// Looks close by first, up to the next multiple of 64: from start 70, bits 70 to 127
			// are searched.
			u32 end_goal = ((u32)start + 63) & ~63u;
			if (end_goal > (u32)end)
				end_goal = (u32)end;
			u32 here = ext2_find_next_zero_bit(bitmap_bh->b_data, end_goal, (u32)start);
			if (here < end_goal)
				next = (int)here;
		}
		if (next < 0) {
			// A wholly free byte, then any free bit.
			const u8 *p = (const u8 *)bitmap_bh->b_data;
			for (u32 byte = (u32)start >> 3; byte < ((u32)end + 7) >> 3; byte++)
				if (p[byte] == 0) {
					// The first free byte may begin before start: with start 10, byte 1 begins at
					// bit 8 and is not taken. The search for any free bit follows then.
					u32 b = byte * 8;
					if (b >= (u32)start && b < (u32)end)
						next = (int)b;
					break;
				}
		}
		if (next < 0) {
			u32 here = ext2_find_next_zero_bit(bitmap_bh->b_data, (u32)end, (u32)start);
			if (here >= (u32)end)
				goto fail_access;
			next = (int)here;
			if (!my_rsv)
				for (int i = 0; i < 7 && next > start && !ext2_test_bit((u32)next - 1, bitmap_bh->b_data);
				     i++)
					next--;
		} else if (!my_rsv) {
			// Steps back over up to 7 free blocks, so that the run begins right after the used one
			// and leaves no small hole. If bit 40 was found and 37 to 39 are free but 36 is used,
			// the run starts at 37.
			for (int i = 0; i < 7 && next > start && !ext2_test_bit((u32)next - 1, bitmap_bh->b_data); i++)
				next--;
		}
		start = next;
		grp_goal = next;
	}
	start = grp_goal;
	// The atomic set returns the old bit, so a nonzero result means the block is already taken,
	// perhaps since the search. The goal is no longer negative, so the repeat tries the following
	// blocks one by one without searching again.
	if (ext2_set_bit_atomic(sb_bgl_lock(sbi), (u32)grp_goal, bitmap_bh->b_data)) {
		start++;
		grp_goal++;
		if (start >= end)
			goto fail_access;
		goto repeat;
	}
	num++;
	grp_goal++;
	// Grows the run until it is long enough, meets the end or hits a used block; the result may be
	// shorter than asked.
	while (num < *count && grp_goal < end &&
	       !ext2_set_bit_atomic(sb_bgl_lock(sbi), (u32)grp_goal, bitmap_bh->b_data)) {
		num++;
		grp_goal++;
	}
	*count = num;
	// The goal now stands just past the run: 3 blocks claimed from 100 leave it at 103, and 100 is
	// returned.
	return grp_goal - (int)num;
fail_access:
	*count = num;
	return -1;
}

// Books [cur, cur + size - 1] after the search head; the caller holds the
// window lock. 0 or -1.
static int find_next_reservable_window(struct ext2_rsv_window *search_head, struct ext2_rsv_window *my_rsv,
				       struct superblock *sb, u32 start_block, u32 last_block)
{
	struct rbtree_node *next, *prev;
	struct ext2_rsv_window *rsv = search_head, *prev_rsv = nullptr;
	u32 cur;
	u32 size = (u16)my_rsv->rsv_goal_size;

	// Without a window at or before the start there is no place to begin the walk.
	if (!search_head)
		return -1;
	cur = start_block;
	while (1) {
		// Moves past the current window, then tests the gap before the next one. For size 8 from
		// block 100, with windows 100 to 107 and 112 to 119, the gap at 108 is too short, and the
		// new window starts at 120.
		if (cur <= rsv->rsv_end)
			cur = rsv->rsv_end + 1;
		// Just the start must lie within the range; the end may run into the next group, and
		// ext2_alloc_in_group clips it.
		if (cur > last_block)
			return -1;
		prev_rsv = rsv;
		next = rb_next(&rsv->rsv_node);
		rsv = next ? rb_entry(next, struct ext2_rsv_window, rsv_node) : nullptr;
		if (!rsv)
			break;
		if (cur + size <= rsv->rsv_start)
			break;
	}
	prev = &prev_rsv->rsv_node;
	// Removal resets the range, so it has to come before the new one is written. If the walk ended
	// on my_rsv itself, the window moves into the gap behind it, the tree order holds and the node
	// stays linked.
	if (prev_rsv != my_rsv && !rsv_is_empty(my_rsv))
		ext2_rsv_window_remove(sb, my_rsv);
	my_rsv->rsv_start = cur;
	my_rsv->rsv_end = cur + size - 1;
	my_rsv->rsv_alloc_hit = 0;
	if (prev_rsv != my_rsv)
		ext2_rsv_window_add(sb, my_rsv);
	(void)prev;
	return 0;
}

// Books a window in the group that holds at least one free block, judged by the bitmap. Returns 0,
// or -1 with the window left as it was or removed.
static int alloc_new_reservation(struct ext2_rsv_window *my_rsv, int grp_goal, struct superblock *sb, u32 group,
				 struct buffer_head *bitmap_bh)
{
	struct ext2_super_info *sbi = EXT2_SB(sb);
	struct ext2_rsv_window *search_head;
	u32 group_first_block = ext2_group_first_block_no(sb, group);
	u32 group_end_block = group_first_block + sbi->s_blocks_per_group - 1;
	u32 start_block;
	spinlock_t *rsv_lock = &sbi->s_rsv_window_lock;

	if (grp_goal < 0)
		start_block = group_first_block;
	else
		start_block = (u32)grp_goal + group_first_block;

	u32 size = (u16)my_rsv->rsv_goal_size;
	if (!rsv_is_empty(my_rsv)) {
		// The window already crosses into the next group and the goal is not before it. It is
		// kept, so that the search can use its remainder there.
		if (my_rsv->rsv_start <= group_end_block && my_rsv->rsv_end > group_end_block &&
		    start_block >= my_rsv->rsv_start)
			return -1;
		// A window that was more than half used doubles the next one, up to the maximum: 5 hits in
		// a window of 8 ask for 16.
		if (my_rsv->rsv_alloc_hit > (my_rsv->rsv_end - my_rsv->rsv_start + 1) / 2) {
			size = size * 2;
			if (size > EXT2_MAX_RESERVE_BLOCKS)
				size = EXT2_MAX_RESERVE_BLOCKS;
			my_rsv->rsv_goal_size = size;
		}
	}
	spin_lock(rsv_lock);
	search_head = search_reserve_window(&sbi->s_rsv_window_root, start_block);
// The window lock is held each time control arrives here.
retry:
	if (find_next_reservable_window(search_head, my_rsv, sb, start_block, group_end_block) < 0) {
		if (!rsv_is_empty(my_rsv))
			ext2_rsv_window_remove(sb, my_rsv);
		spin_unlock(rsv_lock);
		return -1;
	}
	spin_unlock(rsv_lock);

	// The bitmap is scanned without the window lock, as the window is already booked and other
	// files need not wait for the scan.
	u32 first_free_block = ext2_find_next_zero_bit(bitmap_bh->b_data, group_end_block - group_first_block + 1,
						      my_rsv->rsv_start - group_first_block);
	if (first_free_block >= group_end_block - group_first_block + 1) {
		spin_lock(rsv_lock);
		if (!rsv_is_empty(my_rsv))
			ext2_rsv_window_remove(sb, my_rsv);
		spin_unlock(rsv_lock);
		return -1;
	}
	start_block = first_free_block + group_first_block;
	// The window is good once the first free block falls inside it.
	if (start_block >= my_rsv->rsv_start && start_block <= my_rsv->rsv_end)
		return 0;
	// Otherwise the walk resumes from this window with the free block as the new start, so it
	// moves forward and ends at the group's last block.
	search_head = my_rsv;
	spin_lock(rsv_lock);
	goto retry;
}

static void try_to_extend_reservation(struct ext2_rsv_window *my_rsv, struct superblock *sb, int size)
{
	spinlock_t *rsv_lock = &EXT2_SB(sb)->s_rsv_window_lock;
	// A longer window is a bonus, so a busy lock is not waited for.
	if (!spin_trylock(rsv_lock))
		return;
	struct rbtree_node *next = rb_next(&my_rsv->rsv_node);
	if (!next)
		my_rsv->rsv_end += (u32)size;
	else {
		struct ext2_rsv_window *next_rsv = rb_entry(next, struct ext2_rsv_window, rsv_node);
		// Takes what the gap allows. With this window ending at 107 and the next starting at 112,
		// 3 more blocks give an end of 110, while 6 are cut to 111.
		if (next_rsv->rsv_start - my_rsv->rsv_end - 1 >= (u32)size)
			my_rsv->rsv_end += (u32)size;
		else
			my_rsv->rsv_end = next_rsv->rsv_start - 1;
	}
	spin_unlock(rsv_lock);
}

// Allocates within a group, through the window if there is one. Returns the group offset of the
// first block and sets *count to the number obtained, or returns a negative value if the group has
// nothing to offer.
static int ext2_try_to_allocate_with_rsv(struct superblock *sb, u32 group, struct buffer_head *bitmap_bh,
					 int grp_goal, struct ext2_rsv_window *my_rsv, u32 *count)
{
	u32 group_first_block, group_last_block;
	int ret = 0;
	u32 num = *count;

	if (!my_rsv)
		return ext2_alloc_in_group(sb, group, bitmap_bh, grp_goal, count, nullptr);

	group_first_block = ext2_group_first_block_no(sb, group);
	group_last_block = group_first_block + EXT2_SB(sb)->s_blocks_per_group - 1;
	while (1) {
		// A new window is needed when there is none, when the last try found it full, or when it
		// misses the group or the goal.
		if (rsv_is_empty(my_rsv) || ret < 0 || !goal_in_my_reservation(my_rsv, grp_goal, group, sb)) {
			if ((u16)my_rsv->rsv_goal_size < *count)
				my_rsv->rsv_goal_size = *count;
			ret = alloc_new_reservation(my_rsv, grp_goal, sb, group, bitmap_bh);
			if (ret < 0)
				break;
			// The new window may have been booked past the goal; any free block in it is then
			// accepted.
			if (!goal_in_my_reservation(my_rsv, grp_goal, group, sb))
				grp_goal = -1;
		} else if (grp_goal >= 0) {
			// Blocks left from the goal to the window's end. With the goal at 104 and the end at
			// 107 that is 4, so a request for 6 asks for 2 more.
			int curr = (int)(my_rsv->rsv_end - ((u32)grp_goal + group_first_block) + 1);
			if (curr < (int)*count)
				try_to_extend_reservation(my_rsv, sb, (int)*count - curr);
		}
		if (my_rsv->rsv_start > group_last_block || my_rsv->rsv_end < group_first_block) {
			ext2_rsv_window_dump(&EXT2_SB(sb)->s_rsv_window_root, "ext2_try_to_allocate_with_rsv");
			BUG();
		}
		ret = ext2_alloc_in_group(sb, group, bitmap_bh, grp_goal, &num, my_rsv);
		if (ret >= 0) {
			// These hits decide in alloc_new_reservation whether the next window doubles.
			my_rsv->rsv_alloc_hit += num;
			*count = num;
			break;
		}
		// The failed try overwrote num. With ret negative, the next turn books another window.
		num = *count;
	}
	return ret;
}

static int ext2_has_free_blocks(struct ext2_super_info *sbi)
{
	s64 free_blocks = sbi->s_freeblocks_counter;
	s64 root_blocks = le32_to_cpu(sbi->s_es->s_r_blocks_count);
	// The last blocks are kept for privileged users. With 100 reserved, an ordinary caller is
	// served at 101 free blocks but refused at 100. A reserved group of 0 exempts nobody by
	// membership.
	if (free_blocks < root_blocks + 1 && !capable(CAP_SYS_RESOURCE) && sbi->s_resuid != ext2_fsuid() &&
	    (sbi->s_resgid == 0 || !in_group_p(sbi->s_resgid)))
		return 0;
	return 1;
}

// A run that overlaps the group's bitmaps or inode table.
static bool in_system_zone(struct ext3_disk_group_desc *gdp, u32 block, u32 count, u32 itb)
{
	u32 bb = le32_to_cpu(gdp->bg_block_bitmap), ib = le32_to_cpu(gdp->bg_inode_bitmap);
	u32 it = le32_to_cpu(gdp->bg_inode_table);
	// Inclusive end, computed in 64 bits so that a large run cannot wrap.
	u64 end = (u64)block + count - 1;
	if (block <= bb && bb <= end)
		return true;
	if (block <= ib && ib <= end)
		return true;
	if (block >= it && block < (u64)it + itb)
		return true;
	if (end >= it && end < (u64)it + itb)
		return true;
	return false;
}

// Allocates up to *count blocks near goal and returns the first block number, or 0 with the reason
// in *errp. It tries the goal's group, then the other groups, then all of them again without the
// window. On success *count is what was obtained, which may be less than asked; on failure it is
// unchanged.
u32 ext2_new_blocks(struct inode *inode, u32 goal, u32 *count, int *errp)
{
	struct buffer_head *bitmap_bh = nullptr;
	struct buffer_head *gdp_bh;
	int group_no;
	int goal_group;
	int grp_target_blk;
	int grp_alloc_blk;
	u32 ret_block;
	int bgi;
	int performed_allocation = 0;
	u32 free_blocks;
	struct superblock *sb;
	struct ext3_disk_group_desc *gdp;
	struct ext3_disk_super *es;
	struct ext2_super_info *sbi;
	struct ext2_rsv_window *my_rsv = nullptr;
	struct ext2_alloc_info *block_i;
	u16 windowsz = 0;
	u32 ngroups;
	u32 num = *count;

	*errp = -ENOSPC;
	sb = inode->i_sb;
	if (!sb) {
		printk("ext2_new_blocks: nonexistent device");
		return 0;
	}
	// Charge the blocks to the inode first; what is not used goes back.
	inode_add_bytes(inode, (loff_t)num << sb->s_blocksize_bits);
	mark_inode_dirty(inode);

	sbi = EXT2_SB(sb);
	es = sbi->s_es;
	block_i = EXT2_I(inode)->i_block_alloc_info;
	if (block_i) {
		windowsz = (u16)block_i->rsv_window.rsv_goal_size;
		if (windowsz > 0)
			my_rsv = &block_i->rsv_window;
	}
	if (!ext2_has_free_blocks(sbi)) {
		*errp = -ENOSPC;
		goto out;
	}
	// An out-of-range goal is a hint that cannot be used, so the search starts at the first data
	// block.
	if (goal < sbi->s_first_data_block || goal >= sbi->s_blocks_count)
		goal = sbi->s_first_data_block;
	group_no = (int)((goal - sbi->s_first_data_block) / sbi->s_blocks_per_group);
	goal_group = group_no;
retry_alloc:
	gdp = ext2_get_group_desc(sb, (u32)group_no, &gdp_bh);
	if (!gdp)
		goto io_error;
	free_blocks = le16_to_cpu(gdp->bg_free_blocks_count);
	// The group has fewer free blocks than a window wants and none is booked yet, so the
	// allocation goes on without one.
	if (my_rsv && free_blocks < windowsz && free_blocks > 0 && rsv_is_empty(my_rsv))
		my_rsv = nullptr;
	if (free_blocks > 0) {
		grp_target_blk = (int)((goal - sbi->s_first_data_block) % sbi->s_blocks_per_group);
		// A retry comes back here holding the previous group's bitmap.
		brelse(bitmap_bh);
		bitmap_bh = ext2_load_block_bitmap(sb, (u32)group_no);
		if (!bitmap_bh)
			goto io_error;
		grp_alloc_blk = ext2_try_to_allocate_with_rsv(sb, (u32)group_no, bitmap_bh, grp_target_blk, my_rsv,
							     &num);
		if (grp_alloc_blk >= 0)
			goto allocated;
	}
	ngroups = sbi->s_groups_count;
	// Visits the groups after the goal's and comes round to it last, now without a goal: with 4
	// groups and goal group 2 the order is 3, 0, 1, 2.
	for (bgi = 0; bgi < (int)ngroups; bgi++) {
		group_no++;
		if (group_no >= (int)ngroups)
			group_no = 0;
		gdp = ext2_get_group_desc(sb, (u32)group_no, &gdp_bh);
		if (!gdp)
			goto io_error;
		free_blocks = le16_to_cpu(gdp->bg_free_blocks_count);
		if (!free_blocks)
			continue;
		// A group this full is a poor place for a window: for a size of 8, groups with 4 or fewer
		// free blocks are passed over.
		if (my_rsv && free_blocks <= (u32)(windowsz / 2))
			continue;
		brelse(bitmap_bh);
		bitmap_bh = ext2_load_block_bitmap(sb, (u32)group_no);
		if (!bitmap_bh)
			goto io_error;
		grp_alloc_blk = ext2_try_to_allocate_with_rsv(sb, (u32)group_no, bitmap_bh, -1, my_rsv, &num);
		if (grp_alloc_blk >= 0)
			goto allocated;
	}
	// Windows of other files, or the skips above, may have hidden free blocks, so the whole search
	// runs once more without a window before giving up.
	if (my_rsv) {
		my_rsv = nullptr;
		windowsz = 0;
		group_no = goal_group;
		num = *count;
		goto retry_alloc;
	}
	*errp = -ENOSPC;
	goto out;

allocated:
	ret_block = (u32)grp_alloc_blk + ext2_group_first_block_no(sb, (u32)group_no);
	if (in_system_zone(gdp, ret_block, num, sbi->s_itb_per_group)) {
		ext2_fs_error(sb, "ext2_new_blocks", "Allocating block in system zone - blocks from %lu, length %lu",
			      (unsigned long)ret_block, (unsigned long)num);
		// The bits stay set: the next search moves past them.
		num = *count;
		goto retry_alloc;
	}
	performed_allocation = 1;
	if ((u64)ret_block + num - 1 >= sbi->s_blocks_count) {
		ext2_fs_error(sb, "ext2_new_blocks", "block(%lu) >= blocks count(%d) - block_group = %d, es == %p ",
			      (unsigned long)ret_block, (int)sbi->s_blocks_count, group_no, (void *)es);
		goto out;
	}
	ext2_group_adjust_free(sb, (u32)group_no, gdp, gdp_bh, -(int)num);
	sbi->s_freeblocks_counter -= num;
	mark_buffer_dirty(bitmap_bh);
	if (sb->s_flags & MS_SYNCHRONOUS)
		sync_dirty_buffer(bitmap_bh);
	*errp = 0;
	brelse(bitmap_bh);
	// Returns the unused part of the charge: 5 blocks obtained out of 8 give back 3.
	if (num < *count)
		inode_sub_bytes(inode, (loff_t)(*count - num) << sb->s_blocksize_bits);
	*count = num;
	return ret_block;

io_error:
	*errp = -EIO;
out:
	(void)performed_allocation;
	// Nothing was handed out, so the whole charge made at the start goes back.
	inode_sub_bytes(inode, (loff_t)*count << sb->s_blocksize_bits);
	brelse(bitmap_bh);
	return 0;
}

u32 ext2_new_one_block(struct inode *inode, u32 goal, int *errp)
{
	u32 count = 1;
	return ext2_new_blocks(inode, goal, &count, errp);
}

// Frees a run of blocks group by group, then corrects the filesystem's free counter and the
// inode's size in bytes once for all that was freed.
void ext2_free_blocks(struct inode *inode, u32 block, u32 count)
{
	struct buffer_head *bitmap_bh = nullptr;
	struct buffer_head *bh2;
	u32 block_group;
	u32 bit;
	u32 i;
	u32 overflow;
	struct superblock *sb = inode->i_sb;
	struct ext2_super_info *sbi = EXT2_SB(sb);
	struct ext3_disk_group_desc *desc;
	u32 freed = 0, group_freed;

	// The middle test catches a block + count that wraps around 32 bits, which the last one would
	// miss.
	if (block < sbi->s_first_data_block || block + count < block ||
	    block + count > sbi->s_blocks_count) {
		ext2_fs_error(sb, "ext2_free_blocks", "Freeing blocks not in datazone - block = %lu, count = %lu",
			      (unsigned long)block, (unsigned long)count);
		goto error_return;
	}
do_more:
	overflow = 0;
	block_group = (block - sbi->s_first_data_block) / sbi->s_blocks_per_group;
	bit = (block - sbi->s_first_data_block) % sbi->s_blocks_per_group;
	// Cuts the run at the group's end. With 8192 blocks per group, 5 blocks from bit 8190 become 2
	// here and 3 for the next round.
	if (bit + count > sbi->s_blocks_per_group) {
		overflow = bit + count - sbi->s_blocks_per_group;
		count -= overflow;
	}
	brelse(bitmap_bh);
	bitmap_bh = ext2_load_block_bitmap(sb, block_group);
	if (!bitmap_bh)
		goto error_return;
	desc = ext2_get_group_desc(sb, block_group, &bh2);
	if (!desc)
		goto error_return;
	if (in_system_zone(desc, block, count, sbi->s_itb_per_group)) {
		ext2_fs_error(sb, "ext2_free_blocks", "Freeing blocks in system zones - Block = %lu, count = %lu",
			      (unsigned long)block, (unsigned long)count);
		goto error_return;
	}
	for (i = 0, group_freed = 0; i < count; i++) {
		// Counts just the bits that were set, so a block that was already free does not raise the
		// free counts.
		if (ext2_clear_bit_atomic(sb_bgl_lock(sbi), bit + i, bitmap_bh->b_data))
			group_freed++;
	}
	mark_buffer_dirty(bitmap_bh);
	if (sb->s_flags & MS_SYNCHRONOUS)
		sync_dirty_buffer(bitmap_bh);
	ext2_group_adjust_free(sb, block_group, desc, bh2, (int)group_freed);
	freed += group_freed;
	if (overflow) {
		block += count;
		count = overflow;
		goto do_more;
	}
// Errors in a later group also come here, so blocks freed in earlier groups are still accounted
// for.
error_return:
	brelse(bitmap_bh);
	if (freed) {
		sbi->s_freeblocks_counter += freed;
		sb->s_dirt = 1;
		inode_sub_bytes(inode, (loff_t)freed << sb->s_blocksize_bits);
		mark_inode_dirty(inode);
	}
}
}
