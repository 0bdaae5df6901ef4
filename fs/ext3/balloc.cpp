// fs/ext3/balloc.cpp: group descriptors, block bitmaps, block allocation
// with per-file reservation windows, freeing under the journal, trim.
#include "ext3.h"
#include <orvane/jbd.h>
#include <orvane/abi/ext3.h>
#include <orvane/string.h>
#include <orvane/capability.h>
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/stat.h>
#include <orvane/blkdev.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/writeback.h>

namespace {

inline int bit_test(u32 nr, const void *addr) { return ext3_bitmap_test(nr, addr); }
// The result is read as the bit's former state: claim_block takes nonzero after a set to mean the
// block was already taken, and the freeing code takes zero after a clear to mean it was already
// free.
inline int bit_change(spinlock_t *lock, u32 nr, void *addr, bool set)
{
	return ext3_bitmap_change_locked(lock, nr, addr, set);
}

} // namespace

extern "C" {

// The next clear bit at or after offset below size, or size.
u32 ext3_find_next_zero_bit(const void *addr, u32 size, u32 offset)
{
	const u8 *p = (const u8 *)addr;
	while (offset < size) {
		// A full byte is skipped whole, but only from a byte boundary and only if all eight bits
		// lie below size. With size 20, a full byte at offset 8 jumps to 16, while bits 16 to 19
		// are tested one by one so that bits past the end are never looked at.
		if ((offset & 7) == 0 && offset + 8 <= size && p[offset >> 3] == 0xff) {
			offset += 8;
			continue;
		}
		if (!bit_test(offset, p))
			return offset;
		offset++;
	}
	return size;
}

int ext3_test_bit(u32 nr, const void *addr) { return bit_test(nr, addr); }
int ext3_set_bit_atomic(spinlock_t *lock, u32 nr, void *addr) { return bit_change(lock, nr, addr, true); }
int ext3_clear_bit_atomic(spinlock_t *lock, u32 nr, void *addr) { return bit_change(lock, nr, addr, false); }

u32 ext3_group_first_block_no(struct superblock *sb, u32 group)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	// Groups are counted from s_first_data_block, not from block 0. With first data block 1 and
	// 8192 blocks per group, group 1 starts at 8193.
	return group * sbi->s_blocks_per_group + le32_to_cpu(sbi->s_es->s_first_data_block);
}

// Blocks in the group (the last one may be short).
static u32 ext3_group_len(struct superblock *sb, u32 group)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	u32 first = ext3_group_first_block_no(sb, group);
	u32 count = le32_to_cpu(sbi->s_es->s_blocks_count);
	// A group that starts at or past the end has length 0, and this test also keeps the
	// subtraction below from wrapping. With first data block 1, 8192 blocks per group and 20000
	// blocks, group 2 starts at 16385 and gets 3615 blocks, and group 3 gets 0.
	if (first >= count)
		return 0;
	return count - first < sbi->s_blocks_per_group ? count - first : sbi->s_blocks_per_group;
}

// The descriptor points straight into a buffer held by s_group_desc, and *bh is handed out without
// taking a reference, so callers must not release it. They need the buffer to get journal access
// before changing the descriptor.
struct ext3_disk_group_desc *ext3_get_group_desc(struct superblock *sb, u32 block_group, struct buffer_head **bh)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	if (block_group >= sbi->s_groups_count) {
		ext3_fs_error(sb, "ext3_get_group_desc", "block_group >= groups_count - block_group = %d, groups_count = %lu",
			      (int)block_group, (unsigned long)sbi->s_groups_count);
		return nullptr;
	}
	// The high bits of the group number pick the descriptor block and the low bits the slot in it.
	// With 128 descriptors per block, group 300 is slot 44 of block 2. The mask works only while
	// s_desc_per_block is a power of two that matches s_desc_per_block_bits.
	u32 group_desc = block_group >> sbi->s_desc_per_block_bits;
	u32 offset = block_group & (sbi->s_desc_per_block - 1);
	if (group_desc >= sbi->s_gdb_count || !sbi->s_group_desc || !sbi->s_group_desc[group_desc]) {
		ext3_fs_error(sb, "ext3_get_group_desc",
			      "Group descriptor not loaded - block_group = %d, group_desc = %lu, desc = %lu",
			      (int)block_group, (unsigned long)group_desc, (unsigned long)offset);
		return nullptr;
	}
	struct ext3_disk_group_desc *desc = (struct ext3_disk_group_desc *)sbi->s_group_desc[group_desc]->b_data;
	if (bh)
		*bh = sbi->s_group_desc[group_desc];
	return desc + offset;
}

int ext3_group_has_super(struct superblock *sb, u32 group)
{
	// Without the sparse feature each group carries a superblock copy; with it the group number
	// decides.
	if (!ext3_has_ro_compat(EXT3_SB(sb)->s_es, EXT3_FEATURE_RO_COMPAT_SPARSE_SUPER))
		return 1;
	return ext3_sparse_group_has_super(group) ? 1 : 0;
}

// Tells how many blocks of the group hold descriptors. In the old layout a group with a superblock
// copy carries the complete table, and the other groups carry none.
u32 ext3_group_desc_blocks(struct superblock *sb, u32 group)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	u32 first_meta_bg = le32_to_cpu(sbi->s_es->s_first_meta_bg);
	u32 metagroup = group / sbi->s_desc_per_block;
	if (!ext3_has_incompat(sbi->s_es, EXT3_FEATURE_INCOMPAT_META_BG))
		return ext3_group_has_super(sb, group) ? sbi->s_gdb_count : 0;
	// Below the first meta group the descriptors keep the old layout: one
	// block per meta group before it.
	if (metagroup < first_meta_bg)
		return ext3_group_has_super(sb, group) ? first_meta_bg : 0;
	// In the meta group layout one descriptor block serves s_desc_per_block groups, and copies sit
	// in the first, second and last of them. With 128 per block, groups 128, 129 and 255 each hold
	// one block and group 200 holds none.
	u32 in_meta = group % sbi->s_desc_per_block;
	return (in_meta == 0 || in_meta == 1 || in_meta == sbi->s_desc_per_block - 1) ? 1 : 0;
}

// A descriptor is used only when its bitmaps and inode table lie in its own
// group behind the superblock and descriptor copies: the disk is not
// trusted, and a bad pointer would have us write over other metadata.
int ext3_group_desc_sane(struct superblock *sb, u32 group, const struct ext3_disk_group_desc *desc)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	u32 first = ext3_group_first_block_no(sb, group);
	u32 len = ext3_group_len(sb, group);
	u32 head = ext3_group_meta_blocks(sb, group);
	// The sums are 64-bit so that a huge block number read from disk cannot wrap into range. With
	// first 8193, len 8192 and head 3, the valid blocks are 8196 to 16384; a 256-block inode table
	// may start no later than 16129.
	u64 lo = (u64)first + head, hi = (u64)first + len;
	u32 bb = le32_to_cpu(desc->bg_block_bitmap), ib = le32_to_cpu(desc->bg_inode_bitmap);
	u32 it = le32_to_cpu(desc->bg_inode_table);
	const char *what = nullptr;
	u32 where = 0;
	if (bb < lo || bb >= hi)
		what = "Block bitmap", where = bb;
	else if (ib < lo || ib >= hi)
		what = "Inode bitmap", where = ib;
	else if (it < lo || (u64)it + sbi->s_itb_per_group > hi)
		what = "Inode table", where = it;
	else if ((bb >= it && bb < (u64)it + sbi->s_itb_per_group) ||
		 (ib >= it && ib < (u64)it + sbi->s_itb_per_group) || bb == ib)
		what = "Overlapping metadata", where = bb;
	if (!what)
		return 1;
	ext3_fs_error(sb, "ext3_group_desc_sane", "%s for group %d not in group (block %lu)!", what, (int)group,
		      (unsigned long)where);
	return 0;
}

// The journal's copy of the bitmap as last committed, or none.
static char *committed_copy(struct buffer_head *bh)
{
	// Callers hold the buffer's jbd state lock, because the journal may drop or replace the copy
	// at other times. The pointer must not be used after that lock is released.
	if (!buffer_has_jh(bh))
		return nullptr;
	return bh2jh(bh)->b_committed_data;
}

u32 ext3_total_free_blocks(struct superblock *sb)
{
	// A group whose descriptor cannot be had adds nothing to the sum. The counts are read without
	// the group locks, so on a filesystem in use the total is only an estimate.
	u32 sum = 0;
	for (u32 i = 0; i < EXT3_SB(sb)->s_groups_count; i++) {
		struct ext3_disk_group_desc *desc = ext3_get_group_desc(sb, i, nullptr);
		if (desc)
			sum += le16_to_cpu(desc->bg_free_blocks_count);
	}
	return sum;
}

// The group's metadata blocks must be marked in use.
static int ext3_valid_block_bitmap(struct superblock *sb, struct ext3_disk_group_desc *desc, u32 block_group,
				   struct buffer_head *bh)
{
	u32 group_first_block = ext3_group_first_block_no(sb, block_group);
	u32 bpg = EXT3_SB(sb)->s_blocks_per_group;
	u32 blk = le32_to_cpu(desc->bg_block_bitmap);
	// A block below the group wraps to a huge unsigned offset, so the single test against bpg
	// catches both sides. Block 100 in a group starting at 8193 gives 4294959203.
	u32 offset = blk - group_first_block;
	if (offset >= bpg || !bit_test(offset, bh->b_data))
		goto err_out;
	blk = le32_to_cpu(desc->bg_inode_bitmap);
	offset = blk - group_first_block;
	if (offset >= bpg || !bit_test(offset, bh->b_data))
		goto err_out;
	blk = le32_to_cpu(desc->bg_inode_table);
	offset = blk - group_first_block;
	if (offset >= bpg || offset + EXT3_SB(sb)->s_itb_per_group > bpg)
		goto err_out;
	for (u32 b = offset; b < offset + EXT3_SB(sb)->s_itb_per_group; b++)
		if (!bit_test(b, bh->b_data)) {
			blk = group_first_block + b;
			goto err_out;
		}
	return 1;
err_out:
	ext3_fs_error(sb, "ext3_valid_block_bitmap", "Invalid block bitmap - block_group = %d, block = %lu", (int)block_group,
		      (unsigned long)blk);
	return 0;
}

// Returns the group's bitmap with a reference the caller must drop with brelse, or null after
// reporting an error. The descriptor is checked first, since its block number decides which disk
// block is read and later written.
struct buffer_head *read_block_bitmap(struct superblock *sb, u32 block_group)
{
	struct ext3_disk_group_desc *desc = ext3_get_group_desc(sb, block_group, nullptr);
	if (!desc || !ext3_group_desc_sane(sb, block_group, desc))
		return nullptr;
	u32 bitmap_blk = le32_to_cpu(desc->bg_block_bitmap);
	struct buffer_head *bh = sb_getblk(sb, bitmap_blk);
	if (!bh)
		goto cannot;
	// A buffer that is already up to date is returned at once, so the bitmap contents are checked
	// only after a fresh read.
	if (bh_uptodate_or_lock(bh))
		return bh;
	if (bh_submit_read(bh) < 0) {
		brelse(bh);
		goto cannot;
	}
	// A failed check reports the error but the bitmap is still returned. ext3_new_blocks tests
	// each claimed run against the system zone before handing it out.
	ext3_valid_block_bitmap(sb, desc, block_group, bh);
	return bh;
cannot:
	ext3_fs_error(sb, "read_block_bitmap", "Cannot read block bitmap - block_group = %d, block_bitmap = %u",
		      (int)block_group, bitmap_blk);
	return nullptr;
}

// --- Reservation windows ---

static void ext3_rsv_window_dump(struct rbtree_root *root, const char *fn)
{
	// The tree is sorted by start, so comparing each window with its predecessor is enough to find
	// any overlap. Ends are inclusive, which is why a previous end equal to the next start is
	// already bad.
	struct ext3_rsv_window *prev = nullptr;
	bool bad = false;

	printk("Block Allocation Reservation Windows Map (%s):\n", fn);
	for (struct rbtree_node *n = rb_first(root); n; n = rb_next(n)) {
		struct ext3_rsv_window *rsv = rb_entry(n, struct ext3_rsv_window, rsv_node);
		printk("reservation window 0x%p start:  %lu, end:  %lu\n", (void *)rsv, (unsigned long)rsv->rsv_start,
		       (unsigned long)rsv->rsv_end);
		if (rsv->rsv_start && rsv->rsv_start >= rsv->rsv_end) {
			printk("Bad reservation %p (start >= end)\n", (void *)rsv);
			bad = true;
		}
		if (prev && prev->rsv_end >= rsv->rsv_start) {
			printk("Bad reservation %p (prev->end >= start)\n", (void *)rsv);
			bad = true;
		}
		prev = rsv;
	}
	printk("Window map complete.\n");
	if (bad)
		BUG();
}

static bool rsv_is_empty(const struct ext3_rsv_window *rsv)
{
	return rsv->rsv_end == EXT3_RESERVE_WINDOW_NOT_ALLOCATED;
}

// The window must touch the group and, unless grp_goal is negative, contain the goal. A negative
// goal means any block will do. Both ends of the window are inclusive, and an empty window has to
// be ruled out by the caller first.
static int goal_in_my_reservation(struct ext3_rsv_window *rsv, int grp_goal, u32 group, struct superblock *sb)
{
	u32 group_first_block = ext3_group_first_block_no(sb, group);
	u32 group_last_block = group_first_block + EXT3_SB(sb)->s_blocks_per_group - 1;
	if (rsv->rsv_start > group_last_block || rsv->rsv_end < group_first_block)
		return 0;
	if (grp_goal >= 0 && ((u32)grp_goal + group_first_block < rsv->rsv_start ||
			      (u32)grp_goal + group_first_block > rsv->rsv_end))
		return 0;
	return 1;
}

// The window holding goal, or the last one before it.
static struct ext3_rsv_window *search_reserve_window(struct rbtree_root *root, u32 goal)
{
	struct rbtree_node *n = root->rb_node;
	struct ext3_rsv_window *rsv;
	if (!n)
		return nullptr;
	do {
		rsv = rb_entry(n, struct ext3_rsv_window, rsv_node);
		if (goal < rsv->rsv_start)
			n = n->rb_left;
		else if (goal > rsv->rsv_end)
			n = n->rb_right;
		else
			return rsv;
	} while (n);
	// The descent can stop on the window just after goal, so step back one. With windows 100-107
	// and 200-207, goal 150 gives the first whichever node the descent ended on. If no window
	// starts at or before goal the result is null, which find_next_reservable_window turns into
	// -1.
	if (rsv->rsv_start > goal) {
		n = rb_prev(&rsv->rsv_node);
		rsv = n ? rb_entry(n, struct ext3_rsv_window, rsv_node) : nullptr;
	}
	return rsv;
}

// Only the start is compared on the way down, so the caller must already have chosen an end below
// the next window's start. A start inside an existing window breaks the rule that windows never
// overlap and stops the kernel. The tree changes here, so s_rsv_window_lock must be held.
void ext3_rsv_window_add(struct superblock *sb, struct ext3_rsv_window *rsv)
{
	struct rbtree_root *root = &EXT3_SB(sb)->s_rsv_window_root;
	struct rbtree_node **p = &root->rb_node;
	struct rbtree_node *parent = nullptr;
	u32 start = rsv->rsv_start;

	while (*p) {
		parent = *p;
		struct ext3_rsv_window *this_rsv = rb_entry(parent, struct ext3_rsv_window, rsv_node);
		if (start < this_rsv->rsv_start)
			p = &(*p)->rb_left;
		else if (start > this_rsv->rsv_end)
			p = &(*p)->rb_right;
		else {
			ext3_rsv_window_dump(root, "ext3_rsv_window_add");
			BUG();
		}
	}
	rb_link_node(&rsv->rsv_node, parent, p);
	rb_insert_color(&rsv->rsv_node, root);
}

// The caller holds s_rsv_window_lock and has checked that the window is not empty, since an empty
// one is not in the tree and must not be erased. The goal size is kept for the next booking.
static void rsv_window_remove(struct superblock *sb, struct ext3_rsv_window *rsv)
{
	rsv->rsv_start = EXT3_RESERVE_WINDOW_NOT_ALLOCATED;
	rsv->rsv_end = EXT3_RESERVE_WINDOW_NOT_ALLOCATED;
	rsv->rsv_alloc_hit = 0;
	rb_erase(&rsv->rsv_node, &EXT3_SB(sb)->s_rsv_window_root);
}

void ext3_init_alloc_info(struct inode *inode)
{
	// GFP_NOFS keeps memory reclaim from calling back into the filesystem. If the allocation
	// fails, alloc_info is not set here, and ext3_new_blocks works without a window when it finds
	// none.
	struct ext3_alloc_info *info = (struct ext3_alloc_info *)kmalloc(sizeof(*info), GFP_NOFS);
	if (!info)
		return;
	struct ext3_rsv_window *rsv = &info->rsv_window;
	rsv->rsv_start = EXT3_RESERVE_WINDOW_NOT_ALLOCATED;
	rsv->rsv_end = EXT3_RESERVE_WINDOW_NOT_ALLOCATED;
	// A goal size of 0 turns windows off for this file: ext3_new_blocks uses the window only when
	// the size is above 0.
	rsv->rsv_goal_size = ext3_test_opt(inode->i_sb, EXT3_MOUNT_RESERVATION) ? EXT3_DEFAULT_RESERVE_BLOCKS : 0;
	rsv->rsv_alloc_hit = 0;
	info->last_alloc_logical_block = 0;
	info->last_alloc_physical_block = 0;
	// The old pointer is not looked at, so this must run only while the inode has no alloc_info.
	EXT3_I(inode)->alloc_info = info;
}

void ext3_drop_reservation(struct inode *inode)
{
	struct ext3_alloc_info *info = EXT3_I(inode)->alloc_info;
	if (!info)
		return;
	struct ext3_rsv_window *rsv = &info->rsv_window;
	// The first test spares the lock when there is nothing to drop. It is repeated under the lock
	// because the window may have been removed in between, and erasing it twice would damage the
	// tree. The alloc_info itself stays, so a later allocation can book again.
	if (!rsv_is_empty(rsv)) {
		spinlock_t *lock = &EXT3_SB(inode->i_sb)->s_rsv_window_lock;
		spin_lock(lock);
		if (!rsv_is_empty(rsv))
			rsv_window_remove(inode->i_sb, rsv);
		spin_unlock(lock);
	}
}

// --- Bitmap search and claims ---

// Clear in the bitmap and, while a commit keeps one, in its committed copy.
static int ext3_test_allocatable(int nr, struct buffer_head *bh)
{
	// A block set only in the committed copy was freed after the last commit. Reusing it now could
	// overwrite data that a crash would bring back into use. The answer can be stale by the time
	// it is used, so claim_block checks both copies again.
	if (bit_test((u32)nr, bh->b_data))
		return 0;
	jbd_lock_bh_state(bh);
	char *committed = committed_copy(bh);
	int ret = !committed || !bit_test((u32)nr, committed);
	jbd_unlock_bh_state(bh);
	return ret;
}

// The first block in [start, maxblocks) clear in both copies, or -1.
static int bitmap_search_next_usable_block(int start, struct buffer_head *bh, int maxblocks)
{
	int next;
	jbd_lock_bh_state(bh);
	char *committed = committed_copy(bh);
	while (start < maxblocks) {
		next = (int)ext3_find_next_zero_bit(bh->b_data, (u32)maxblocks, (u32)start);
		if (next >= maxblocks)
			break;
		// The state lock is held for the whole search so that the committed copy cannot vanish
		// between steps.
		if (!committed || !bit_test((u32)next, committed)) {
			jbd_unlock_bh_state(bh);
			return next;
		}
		// Jump to the next bit clear in the committed copy, then go back to the live one. If the
		// live bitmap is clear from 10 on but the committed copy has 10 to 19 set, the search
		// resumes at 20 instead of trying ten blocks in turn.
		start = (int)ext3_find_next_zero_bit(committed, (u32)maxblocks, (u32)next);
	}
	jbd_unlock_bh_state(bh);
	return -1;
}

// Tries three searches in order: a free block close to start, then a wholly free byte, then any
// usable bit. The result is only a candidate, which the caller still has to claim.
static int find_next_usable_block(int start, struct buffer_head *bh, int maxblocks)
{
	if (start > 0) {
		// Near the goal first: up to the next multiple of 64.
		int end_goal = (start + 63) & ~63;
		// For start 70 the near search ends at 128; the clamp matters in a short group or window,
		// where bits past maxblocks must not be taken.
		if (end_goal > maxblocks)
			end_goal = maxblocks;
		int here = (int)ext3_find_next_zero_bit(bh->b_data, (u32)end_goal, (u32)start);
		if (here < end_goal && ext3_test_allocatable(here, bh))
			return here;
	}
	// A zero byte means eight free blocks in a row, a better place to begin a new run than a
	// single hole. Only the first such byte is tried; if it lies before start, or its first block
	// is not allocatable, the bit search below takes over.
	const u8 *p = (const u8 *)bh->b_data;
	for (int byte = start >> 3; byte < (maxblocks + 7) >> 3; byte++)
		if (p[byte] == 0) {
			int here = byte * 8;
			if (here >= start && here < maxblocks && ext3_test_allocatable(here, bh))
				return here;
			break;
		}
	return bitmap_search_next_usable_block(start, bh, maxblocks);
}

// Sets the bit unless it is set, or set in the committed copy.
static int claim_block(spinlock_t *lock, int block, struct buffer_head *bh)
{
	int ret = 1;
	jbd_lock_bh_state(bh);
	// Setting the bit first settles races with other allocators: only one of them sees it change
	// from clear to set. If the committed copy still has the block in use, the claim is undone.
	// The state lock keeps that copy in place between the set and the test.
	if (bit_change(lock, (u32)block, bh->b_data, true))
		ret = 0;
	else {
		char *committed = committed_copy(bh);
		if (committed && bit_test((u32)block, committed)) {
			bit_change(lock, (u32)block, bh->b_data, false);
			ret = 0;
		}
	}
	jbd_unlock_bh_state(bh);
	return ret;
}

// Claims up to *count blocks from grp_goal (or the first usable block) in
// the window's part of the group, or the whole group: the first block's
// group offset, or -1.
static int ext3_alloc_in_group(struct superblock *sb, u32 group, struct buffer_head *bitmap_bh, int grp_goal,
			       u32 *count, struct ext3_rsv_window *my_rsv)
{
	u32 group_first_block = ext3_group_first_block_no(sb, group);
	int glen = (int)ext3_group_len(sb, group);
	spinlock_t *lock = ext3_group_lock(sb, group);
	int start, end;
	u32 num = 0;

	if (my_rsv) {
		// A window may begin in an earlier group or run on into the next, so it is cut to this
		// group's real length. The caller makes sure that the window touches the group; otherwise
		// the subtraction for e would wrap.
		start = my_rsv->rsv_start >= group_first_block ? (int)(my_rsv->rsv_start - group_first_block) : 0;
		u64 e = (u64)my_rsv->rsv_end - group_first_block + 1;
		end = e > (u64)glen ? glen : (int)e;
		// A goal outside the window is dropped, and the search then begins at the window's start.
		if (start <= grp_goal && grp_goal < end)
			start = grp_goal;
		else
			grp_goal = -1;
	} else {
		start = grp_goal > 0 ? grp_goal : 0;
		end = glen;
	}
	if (start >= end)
		goto fail_access;

repeat:
	if (grp_goal < 0 || !ext3_test_allocatable(grp_goal, bitmap_bh)) {
		grp_goal = find_next_usable_block(start, bitmap_bh, end);
		if (grp_goal < 0)
			goto fail_access;
		// The byte search may land just after a few free blocks, so step back over up to seven of
		// them rather than leave a small hole. From start 0, if byte 5 is the first free byte and
		// blocks 37 to 39 are free too, the run begins at 37 and not at 40. With a window the
		// position is left alone.
		if (!my_rsv)
			for (int i = 0; i < 7 && grp_goal > start && ext3_test_allocatable(grp_goal - 1, bitmap_bh); i++)
				grp_goal--;
	}
	start = grp_goal;
	// Another task may take the block between the test and the claim. Go on from the next one,
	// which is tested again at repeat.
	if (!claim_block(lock, grp_goal, bitmap_bh)) {
		start++;
		grp_goal++;
		if (start >= end)
			goto fail_access;
		goto repeat;
	}
	num++;
	grp_goal++;
	// The run grows only while the next block is free and can be claimed, so the caller may get
	// fewer blocks than it asked for, but they are always contiguous.
	while (num < *count && grp_goal < end && ext3_test_allocatable(grp_goal, bitmap_bh) &&
	       claim_block(lock, grp_goal, bitmap_bh)) {
		num++;
		grp_goal++;
	}
	*count = num;
	// grp_goal now points just past the run. After claiming 40, 41 and 42 it is 43 with num 3,
	// which gives 40.
	return grp_goal - (int)num;
fail_access:
	*count = num;
	return -1;
}

// Books [cur, cur + goal size - 1] in the first gap after the search head;
// the caller holds the window lock. 0 or -1.
static int find_next_reservable_window(struct ext3_rsv_window *search_head, struct ext3_rsv_window *my_rsv,
				       struct superblock *sb, u32 start_block, u32 last_block)
{
	struct ext3_rsv_window *rsv = search_head, *prev_rsv = nullptr;
	u32 size = my_rsv->rsv_goal_size;
	u32 cur = start_block;

	if (!search_head)
		return -1;
	for (;;) {
		// Each pass moves cur past the window at hand, then measures the gap up to the next. With
		// windows 100-107 and 112-119, size 8 and start 100, cur becomes 108; 108 + 8 is above
		// 112, so it moves on to 120 and, with no window after that, books 120-127.
		if (cur <= rsv->rsv_end)
			cur = rsv->rsv_end + 1;
		// Only the start has to lie in the group; the window's end may reach into the next one, a
		// case ext3_book_window looks for.
		if (cur > last_block)
			return -1;
		prev_rsv = rsv;
		struct rbtree_node *next = rb_next(&rsv->rsv_node);
		rsv = next ? rb_entry(next, struct ext3_rsv_window, rsv_node) : nullptr;
		if (!rsv)
			break;
		if ((u64)cur + size <= rsv->rsv_start)
			break;
	}
	// If the gap follows my_rsv itself, its place in the tree does not change and new bounds are
	// enough. Otherwise it has to leave the tree before its start changes, because the tree is
	// ordered by start, and it is then inserted again.
	if (prev_rsv != my_rsv && !rsv_is_empty(my_rsv))
		rsv_window_remove(sb, my_rsv);
	my_rsv->rsv_start = cur;
	my_rsv->rsv_end = cur + size - 1;
	my_rsv->rsv_alloc_hit = 0;
	if (prev_rsv != my_rsv)
		ext3_rsv_window_add(sb, my_rsv);
	return 0;
}

// Books a window at or after the goal that holds at least one usable block, and returns 0, or -1
// if the group has no room. It alternates between finding a gap among the windows, under the
// window lock, and checking the bitmap for a free block, without it.
static int ext3_book_window(struct ext3_rsv_window *my_rsv, int grp_goal, struct superblock *sb, u32 group,
			    struct buffer_head *bitmap_bh)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	u32 group_first_block = ext3_group_first_block_no(sb, group);
	u32 group_end_block = group_first_block + sbi->s_blocks_per_group - 1;
	spinlock_t *rsv_lock = &sbi->s_rsv_window_lock;
	u32 start_block = grp_goal < 0 ? group_first_block : (u32)grp_goal + group_first_block;
	struct ext3_rsv_window *search_head;

	if (!rsv_is_empty(my_rsv)) {
		// A window that runs on into the next group and already holds the
		// start has nothing more to give here.
		if (my_rsv->rsv_start <= group_end_block && my_rsv->rsv_end > group_end_block &&
		    start_block >= my_rsv->rsv_start)
			return -1;
		// A file that used more than half its window gets one twice as large, up to the maximum.
		// After 5 hits in a window of 8 blocks, a goal size of 8 becomes 16.
		if (my_rsv->rsv_alloc_hit > (my_rsv->rsv_end - my_rsv->rsv_start + 1) / 2) {
			u32 size = my_rsv->rsv_goal_size * 2;
			my_rsv->rsv_goal_size = size > EXT3_MAX_RESERVE_BLOCKS ? EXT3_MAX_RESERVE_BLOCKS : size;
		}
	}
	spin_lock(rsv_lock);
	search_head = search_reserve_window(&sbi->s_rsv_window_root, start_block);
	for (;;) {
		if (find_next_reservable_window(search_head, my_rsv, sb, start_block, group_end_block) < 0) {
			if (!rsv_is_empty(my_rsv))
				rsv_window_remove(sb, my_rsv);
			spin_unlock(rsv_lock);
			return -1;
		}
		spin_unlock(rsv_lock);

		int glen = (int)ext3_group_len(sb, group);
		// The search runs to the end of the group, not just of the window. A hit beyond the window
		// shows how far the next try can jump. If nothing is usable up to the group's end, the
		// window is given up so that it does not block other files.
		int first_free = bitmap_search_next_usable_block((int)(my_rsv->rsv_start - group_first_block), bitmap_bh,
								 glen);
		if (first_free < 0) {
			spin_lock(rsv_lock);
			if (!rsv_is_empty(my_rsv))
				rsv_window_remove(sb, my_rsv);
			spin_unlock(rsv_lock);
			return -1;
		}
		// The next round starts from the free block just found, which skips the used stretch in
		// one step.
		start_block = (u32)first_free + group_first_block;
		if (start_block >= my_rsv->rsv_start && start_block <= my_rsv->rsv_end)
			return 0;
		// The window holds nothing free: move it on past the used blocks.
		search_head = my_rsv;
		spin_lock(rsv_lock);
	}
}

static void ext3_extend_window(struct ext3_rsv_window *my_rsv, struct superblock *sb, u32 size)
{
	spinlock_t *rsv_lock = &EXT3_SB(sb)->s_rsv_window_lock;
	// A longer window is only a help, so a busy lock is not waited for. The window then stays as
	// it is and the allocation may return fewer blocks.
	if (!spin_trylock(rsv_lock))
		return;
	struct rbtree_node *next = rb_next(&my_rsv->rsv_node);
	if (!next)
		my_rsv->rsv_end += size;
	else {
		struct ext3_rsv_window *next_rsv = rb_entry(next, struct ext3_rsv_window, rsv_node);
		// Growth stops right before the next window. If this one ends at 127 and the next starts
		// at 130, a request for 5 more finds a gap of 2 and the end becomes 129.
		if (next_rsv->rsv_start - my_rsv->rsv_end - 1 >= size)
			my_rsv->rsv_end += size;
		else
			my_rsv->rsv_end = next_rsv->rsv_start - 1;
	}
	spin_unlock(rsv_lock);
}

// -1 with *errp 0: nothing here; -1 with *errp set: a hard error.
static int ext3_try_to_allocate_with_rsv(struct superblock *sb, struct journal_handle *handle, u32 group,
					 struct buffer_head *bitmap_bh, int grp_goal, struct ext3_rsv_window *my_rsv,
					 u32 *count, int *errp)
{
	u32 group_first_block = ext3_group_first_block_no(sb, group);
	u32 group_last_block = group_first_block + EXT3_SB(sb)->s_blocks_per_group - 1;
	int ret = 0;
	u32 num = *count;

	*errp = 0;
	// From here the journal keeps the committed copy of the bitmap.
	int fatal = ext3_journal_get_undo_access(handle, bitmap_bh);
	if (fatal) {
		*errp = fatal;
		return -1;
	}
	if (!my_rsv) {
		ret = ext3_alloc_in_group(sb, group, bitmap_bh, grp_goal, count, nullptr);
		goto out;
	}
	for (;;) {
		// A new window is needed if there is none, if the last try found nothing in the old one,
		// or if the goal lies outside it. The loop ends with a claimed run or when
		// ext3_book_window finds no more room in the group.
		if (rsv_is_empty(my_rsv) || ret < 0 || !goal_in_my_reservation(my_rsv, grp_goal, group, sb)) {
			if (my_rsv->rsv_goal_size < *count)
				my_rsv->rsv_goal_size = *count;
			ret = ext3_book_window(my_rsv, grp_goal, sb, group, bitmap_bh);
			if (ret < 0)
				break;
			// The window may have been booked beyond the goal; then any block in it will do.
			if (!goal_in_my_reservation(my_rsv, grp_goal, group, sb))
				grp_goal = -1;
		} else if (grp_goal >= 0) {
			// Counts the blocks from the goal to the window's end, both included. With the end at
			// 127 and the goal at block 125 that is 3, so a request for 8 asks for 5 more.
			u32 curr = my_rsv->rsv_end - ((u32)grp_goal + group_first_block) + 1;
			if (curr < *count)
				ext3_extend_window(my_rsv, sb, *count - curr);
		}
		if (my_rsv->rsv_start > group_last_block || my_rsv->rsv_end < group_first_block) {
			ext3_rsv_window_dump(&EXT3_SB(sb)->s_rsv_window_root, "ext3_try_to_allocate_with_rsv");
			BUG();
		}
		ret = ext3_alloc_in_group(sb, group, bitmap_bh, grp_goal, &num, my_rsv);
		if (ret >= 0) {
			my_rsv->rsv_alloc_hit += num;
			*count = num;
			break;
		}
		// ext3_alloc_in_group set num to 0 when it failed, so restore the full request before the
		// next window is tried.
		num = *count;
	}
out:
	if (ret >= 0) {
		fatal = ext3_journal_dirty_metadata(handle, bitmap_bh);
		if (fatal) {
			*errp = fatal;
			return -1;
		}
		return ret;
	}
	// Nothing was claimed, so the undo access is given back and the bitmap is not marked dirty.
	journal_release_buffer(handle, bitmap_bh);
	return -1;
}

// Decides whether the caller may allocate at all. With 500 reserved blocks an ordinary user needs
// 501 free; at 500 or below only the reserved uid, a member of the reserved group, or a holder of
// CAP_SYS_RESOURCE goes on. A reserved gid of 0 means that no group has this right.
static int ext3_has_free_blocks(struct ext3_super_info *sbi)
{
	s64 free_blocks = sbi->s_freeblocks_counter;
	s64 root_blocks = le32_to_cpu(sbi->s_es->s_r_blocks_count);
	u32 fsuid = current->cred ? current->cred->fsuid : 0;
	if (free_blocks < root_blocks + 1 && !capable(CAP_SYS_RESOURCE) && sbi->s_resuid != fsuid &&
	    (sbi->s_resgid == 0 || !in_group_p(sbi->s_resgid)))
		return 0;
	return 1;
}

// Freed blocks stay unusable until the commit that frees them, so forcing a commit may turn a
// failed allocation into a successful one. If the counter starts at 0, at most four calls get as
// far as the commit.
int ext3_retry_after_nospc(struct superblock *sb, int *retries)
{
	if (!ext3_has_free_blocks(EXT3_SB(sb)) || (*retries)++ > 3)
		return 0;
	return journal_force_commit_nested(EXT3_SB(sb)->s_journal);
}

// A run that overlaps the group's bitmaps or inode table.
static bool in_system_zone(struct ext3_disk_group_desc *gdp, u32 block, u32 count, u32 itb)
{
	u32 bb = le32_to_cpu(gdp->bg_block_bitmap), ib = le32_to_cpu(gdp->bg_inode_bitmap);
	u64 it = le32_to_cpu(gdp->bg_inode_table);
	// The end is inclusive and 64-bit. The table test finds any overlap, even a run that covers
	// the whole table with both its ends outside.
	u64 end = (u64)block + count - 1;
	if (block <= bb && bb <= end)
		return true;
	if (block <= ib && ib <= end)
		return true;
	return block < it + itb && end >= it;
}

// Allocates one contiguous run of up to *count blocks and returns its first block, or 0 with *errp
// set. It tries the goal's group near the goal, then the other groups without a goal, and finally
// starts over without a reservation window. On success *count is lowered to what was really
// claimed.
u32 ext3_new_blocks(struct journal_handle *handle, struct inode *inode, u32 goal, u32 *count, int *errp)
{
	struct superblock *sb = inode->i_sb;
	struct ext3_super_info *sbi = EXT3_SB(sb);
	struct ext3_disk_super *es = sbi->s_es;
	struct buffer_head *bitmap_bh = nullptr, *gdp_bh;
	struct ext3_disk_group_desc *gdp;
	struct ext3_rsv_window *my_rsv = nullptr;
	struct ext3_alloc_info *block_i = EXT3_I(inode)->alloc_info;
	u32 first_data = le32_to_cpu(es->s_first_data_block);
	u32 blocks_count = le32_to_cpu(es->s_blocks_count);
	u32 ngroups = sbi->s_groups_count;
	u32 windowsz = 0, free_blocks, ret_block;
	u32 group_no, goal_group;
	int grp_alloc_blk = -1, fatal = 0;
	u32 num = *count;

	*errp = -ENOSPC;
	// Charged first; every exit gives back what was not allocated.
	inode_add_bytes(inode, (loff_t)num << sb->s_blocksize_bits);
	mark_inode_dirty(inode);

	if (block_i && block_i->rsv_window.rsv_goal_size > 0) {
		windowsz = block_i->rsv_window.rsv_goal_size;
		my_rsv = &block_i->rsv_window;
	}
	if (!ext3_has_free_blocks(sbi))
		goto out;
	// A goal outside the filesystem is only a poor hint, not an error; the search then starts from
	// the first data block.
	if (goal < first_data || goal >= blocks_count)
		goal = first_data;
	group_no = (goal - first_data) / sbi->s_blocks_per_group;
	goal_group = group_no;
retry_alloc:
	gdp = ext3_get_group_desc(sb, group_no, &gdp_bh);
	if (!gdp)
		goto io_error;
	free_blocks = le16_to_cpu(gdp->bg_free_blocks_count);
	// The group has too few free blocks for a full window and none is booked yet, so allocate
	// directly instead of searching for a gap.
	if (my_rsv && free_blocks < windowsz && free_blocks > 0 && rsv_is_empty(my_rsv))
		my_rsv = nullptr;
	if (free_blocks > 0) {
		int grp_target_blk = (int)((goal - first_data) % sbi->s_blocks_per_group);
		brelse(bitmap_bh);
		bitmap_bh = read_block_bitmap(sb, group_no);
		if (!bitmap_bh)
			goto io_error;
		grp_alloc_blk = ext3_try_to_allocate_with_rsv(sb, handle, group_no, bitmap_bh, grp_target_blk, my_rsv,
							      &num, &fatal);
		if (fatal)
			goto out;
		if (grp_alloc_blk >= 0)
			goto allocated;
	}
	// The group number is raised before use, so the goal's group comes up again last, this time
	// without a goal. With 4 groups and goal group 2 the order is 3, 0, 1, 2.
	for (u32 bgi = 0; bgi < ngroups; bgi++) {
		if (++group_no >= ngroups)
			group_no = 0;
		gdp = ext3_get_group_desc(sb, group_no, &gdp_bh);
		if (!gdp)
			goto io_error;
		free_blocks = le16_to_cpu(gdp->bg_free_blocks_count);
		if (!free_blocks)
			continue;
		// Groups with little space are skipped without reading their bitmaps.
		if (my_rsv && free_blocks <= windowsz / 2)
			continue;
		brelse(bitmap_bh);
		bitmap_bh = read_block_bitmap(sb, group_no);
		if (!bitmap_bh)
			goto io_error;
		grp_alloc_blk = ext3_try_to_allocate_with_rsv(sb, handle, group_no, bitmap_bh, -1, my_rsv, &num, &fatal);
		if (fatal)
			goto out;
		if (grp_alloc_blk >= 0)
			goto allocated;
	}
	if (my_rsv) {
		// Full of other files' windows: once more without one.
		my_rsv = nullptr;
		windowsz = 0;
		group_no = goal_group;
		num = *count;
		goto retry_alloc;
	}
	goto out;

allocated:
	// The journal must have the descriptor buffer before the free count in it is changed below.
	fatal = ext3_journal_get_write_access(handle, gdp_bh);
	if (fatal)
		goto out;
	ret_block = (u32)grp_alloc_blk + ext3_group_first_block_no(sb, group_no);
	if (in_system_zone(gdp, ret_block, num, sbi->s_itb_per_group)) {
		ext3_fs_error(sb, "ext3_new_block", "Allocating block in system zone - blocks from %lu, length %lu",
			      (unsigned long)ret_block, (unsigned long)num);
		// The claimed bits stay set, so the next search moves past them.
		num = *count;
		goto retry_alloc;
	}
	if ((u64)ret_block + num - 1 >= blocks_count) {
		ext3_fs_error(sb, "ext3_new_block", "block(%lu) >= blocks count(%d) - block_group = %d, es == %p ",
			      (unsigned long)ret_block, (int)blocks_count, (int)group_no, (void *)es);
		goto out;
	}
	spin_lock(ext3_group_lock(sb, group_no));
	gdp->bg_free_blocks_count = cpu_to_le16((u16)(le16_to_cpu(gdp->bg_free_blocks_count) - num));
	spin_unlock(ext3_group_lock(sb, group_no));
	sbi->s_freeblocks_counter -= num;
	fatal = ext3_journal_dirty_metadata(handle, gdp_bh);
	if (fatal)
		goto out;
	*errp = 0;
	brelse(bitmap_bh);
	// Give back the part of the charge that the shorter run did not use. A request for 8 blocks
	// that got 3 returns 5 blocks' worth of bytes.
	if (num < *count)
		inode_sub_bytes(inode, (loff_t)(*count - num) << sb->s_blocksize_bits);
	*count = num;
	return ret_block;

io_error:
	fatal = -EIO;
// With fatal at 0 this is an ordinary failure, such as a full disk, and *errp keeps the -ENOSPC
// set at the start. Only hard errors are reported and replace it.
out:
	if (fatal) {
		*errp = fatal;
		ext3_report_std_error(sb, "ext3_new_blocks", fatal);
	}
	inode_sub_bytes(inode, (loff_t)*count << sb->s_blocksize_bits);
	brelse(bitmap_bh);
	return 0;
}

u32 ext3_new_one_block(struct journal_handle *handle, struct inode *inode, u32 goal, int *errp)
{
	u32 count = 1;
	return ext3_new_blocks(handle, inode, goal, &count, errp);
}

void ext3_free_blocks_sb(struct journal_handle *handle, struct superblock *sb, u32 block, u32 count, u32 *freed)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	struct buffer_head *bitmap_bh = nullptr, *gd_bh;
	struct ext3_disk_group_desc *desc;
	u32 first_data = le32_to_cpu(sbi->s_es->s_first_data_block);
	u32 blocks_count = le32_to_cpu(sbi->s_es->s_blocks_count);
	int err = 0;

	*freed = 0;
	// The middle test catches a sum that wraps past 32 bits, which the last test alone would let
	// through.
	if (block < first_data || block + count < block || block + count > blocks_count) {
		ext3_fs_error(sb, "ext3_free_blocks", "Freeing blocks not in datazone - block = %lu, count = %lu",
			      (unsigned long)block, (unsigned long)count);
		goto error_return;
	}
	while (count) {
		u32 overflow = 0;
		u32 block_group = (block - first_data) / sbi->s_blocks_per_group;
		u32 bit = (block - first_data) % sbi->s_blocks_per_group;
		// A run is freed one group at a time. With 8192 blocks per group, bit 8190 and count 5,
		// this round frees 2 blocks and leaves 3 in overflow for the next round, which starts at
		// bit 0 of the next group.
		if (bit + count > sbi->s_blocks_per_group) {
			overflow = bit + count - sbi->s_blocks_per_group;
			count -= overflow;
		}
		brelse(bitmap_bh);
		bitmap_bh = read_block_bitmap(sb, block_group);
		if (!bitmap_bh)
			goto error_return;
		desc = ext3_get_group_desc(sb, block_group, &gd_bh);
		if (!desc)
			goto error_return;
		u32 bb = le32_to_cpu(desc->bg_block_bitmap), ib = le32_to_cpu(desc->bg_inode_bitmap);
		u64 it = le32_to_cpu(desc->bg_inode_table), itb = sbi->s_itb_per_group;
		u64 last = (u64)block + count - 1;
		if ((block <= bb && bb <= last) || (block <= ib && ib <= last) || (block >= it && block < it + itb) ||
		    (last >= it && last < it + itb)) {
			ext3_fs_error(sb, "ext3_free_blocks", "Freeing blocks in system zones - Block = %lu, count = %lu",
				      (unsigned long)block, (unsigned long)count);
			goto error_return;
		}
		// Journal access to both buffers comes before the first change, so a failure here leaves
		// this group untouched.
		err = ext3_journal_get_undo_access(handle, bitmap_bh);
		if (err)
			goto error_return;
		err = ext3_journal_get_write_access(handle, gd_bh);
		if (err)
			goto error_return;

		u32 group_freed = 0;
		spinlock_t *lock = ext3_group_lock(sb, block_group);
		jbd_lock_bh_state(bitmap_bh);
		for (u32 i = 0; i < count; i++) {
			// Undo access made the copy. Committed bit first: the
			// allocator tests the live bit before the committed one.
			char *committed = committed_copy(bitmap_bh);
			BUG_ON(!committed);
			// The bit set in the committed copy keeps the block from being allocated again until
			// the journal has committed the free.
			bit_change(lock, bit + i, committed, true);
			if (!bit_change(lock, bit + i, bitmap_bh->b_data, false)) {
				// The state lock is a spinlock and is dropped around the error report. The same is
				// done below before rescheduling, and for that reason the committed copy is looked
				// up again for each block.
				jbd_unlock_bh_state(bitmap_bh);
				ext3_fs_error(sb, "ext3_free_blocks_sb", "bit already cleared for block %lu",
					      (unsigned long)(block + i));
				jbd_lock_bh_state(bitmap_bh);
			} else
				group_freed++;
			if (need_resched()) {
				jbd_unlock_bh_state(bitmap_bh);
				cond_resched();
				jbd_lock_bh_state(bitmap_bh);
			}
		}
		jbd_unlock_bh_state(bitmap_bh);

		spin_lock(lock);
		desc->bg_free_blocks_count = cpu_to_le16((u16)(le16_to_cpu(desc->bg_free_blocks_count) + group_freed));
		spin_unlock(lock);
		// Only what was really cleared: a bit found clear is already counted free.
		sbi->s_freeblocks_counter += group_freed;
		err = ext3_journal_dirty_metadata(handle, bitmap_bh);
		// Both buffers were changed, so the descriptor is marked dirty even if the bitmap failed;
		// the first error is the one kept.
		int ret = ext3_journal_dirty_metadata(handle, gd_bh);
		if (!err)
			err = ret;
		*freed += group_freed;
		if (err)
			break;
		block += count;
		count = overflow;
	}
error_return:
	brelse(bitmap_bh);
	if (err)
		ext3_report_std_error(sb, "ext3_free_blocks_sb", err);
}

void ext3_free_blocks(struct journal_handle *handle, struct inode *inode, u32 block, u32 count)
{
	struct superblock *sb = inode->i_sb;
	if (!sb) {
		printk("ext3_free_blocks: nonexistent device");
		return;
	}
	u32 freed = 0;
	ext3_free_blocks_sb(handle, sb, block, count, &freed);
	// The inode's byte count falls only by the blocks whose bits were really cleared, which may be
	// fewer than count.
	if (freed) {
		inode_sub_bytes(inode, (loff_t)freed << sb->s_blocksize_bits);
		mark_inode_dirty(inode);
	}
}

// --- Trim ---

// Claims and discards the free extents of [first, end) of one group: the
// blocks trimmed, or an error.
static long ext3_trim_all_free(struct superblock *sb, u32 group, u32 first, u32 end, u32 minblocks)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	struct buffer_head *bitmap_bh, *gdp_bh;
	struct ext3_disk_group_desc *gdp;
	spinlock_t *lock = ext3_group_lock(sb, group);
	u32 group_first = ext3_group_first_block_no(sb, group);
	u32 b = sb->s_blocksize_bits;
	long trimmed = 0;
	int err = 0, ret;
	u32 free_blocks;

	// Two buffers are changed in this transaction: the bitmap and the group descriptor.
	struct journal_handle *handle = ext3_journal_start_sb(sb, 2);
	if (IS_ERR(handle))
		return PTR_ERR(handle);
	bitmap_bh = read_block_bitmap(sb, group);
	if (!bitmap_bh) {
		err = -EIO;
		goto err_out;
	}
	err = ext3_journal_get_undo_access(handle, bitmap_bh);
	if (err)
		goto err_out;
	gdp = ext3_get_group_desc(sb, group, &gdp_bh);
	if (!gdp) {
		err = -EIO;
		goto err_out;
	}
	err = ext3_journal_get_write_access(handle, gdp_bh);
	if (err)
		goto err_out;
	free_blocks = le16_to_cpu(gdp->bg_free_blocks_count);

	while (first < end) {
		int start = bitmap_search_next_usable_block((int)first, bitmap_bh, (int)end);
		if (start < 0)
			break;
		u32 next = (u32)start;
		// Claiming the extent keeps allocators away from it while the discard runs; otherwise new
		// data could be written there and then discarded. claim_block also refuses blocks that are
		// still in use in the committed copy, so what a crash could bring back is not discarded.
		while (next < end && claim_block(lock, (int)next, bitmap_bh))
			next++;
		// Someone else took the first block after the search found it; go on behind it.
		if (next == (u32)start) {
			first = next + 1;
			continue;
		}
		u32 count = next - (u32)start;
		spin_lock(lock);
		// The claimed blocks leave the free counts for the time of the discard, so that the counts
		// agree with the bitmap.
		gdp->bg_free_blocks_count = cpu_to_le16((u16)(le16_to_cpu(gdp->bg_free_blocks_count) - count));
		spin_unlock(lock);
		sbi->s_freeblocks_counter -= count;

		ret = 0;
		// An extent below minblocks is claimed only to measure it and is released without a
		// discard.
		if (count >= minblocks) {
			// Block numbers become 512-byte sectors. With 4096-byte blocks the shift is 3, so
			// block 100 is sector 800.
			u64 sector = (u64)(group_first + (u32)start) << (b - 9);
			ret = blkdev_issue_discard(sb->s_bdev, sector, (u64)count << (b - 9), GFP_NOFS, 2);
			if (!ret)
				trimmed += count;
		}
		u32 cleared = 0;
		// The blocks are released even when the discard failed. Only the live bits are cleared and
		// the committed copy is left alone, so they can be allocated again at once.
		for (u32 i = (u32)start; i < next; i++) {
			if (!bit_change(lock, i, bitmap_bh->b_data, false))
				ext3_fs_error(sb, "ext3_trim_all_free", "bit already cleared for block %lu",
					      (unsigned long)(group_first + i));
			else
				cleared++;
		}
		spin_lock(lock);
		gdp->bg_free_blocks_count = cpu_to_le16((u16)(le16_to_cpu(gdp->bg_free_blocks_count) + cleared));
		spin_unlock(lock);
		sbi->s_freeblocks_counter += cleared;

		if (ret < 0) {
			if (ret != -EOPNOTSUPP)
				ext3_fs_warning(sb, "ext3_trim_all_free", "Discard command returned error %d\n", ret);
			err = ret;
			break;
		}
		if (signal_pending(current)) {
			err = -ERESTARTSYS;
			break;
		}
		cond_resched();
		// Stop when the free blocks not yet trimmed could no longer make up one extent. With 100
		// free, 95 trimmed and minblocks 10, at most 5 are left.
		if ((long)free_blocks - trimmed < (long)minblocks)
			break;
		first = next;
	}
	ret = ext3_journal_dirty_metadata(handle, bitmap_bh);
	if (!err)
		err = ret;
	ret = ext3_journal_dirty_metadata(handle, gdp_bh);
	if (!err)
		err = ret;
err_out:
	ret = ext3_journal_stop(handle);
	if (!err)
		err = ret;
	brelse(bitmap_bh);
	// An error takes the place of the count, so blocks trimmed in this group before the error are
	// not reported.
	return err ? err : trimmed;
}

int ext3_trim_range(struct superblock *sb, struct ext3_trim_request *range)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	u32 b = sb->s_blocksize_bits;
	u32 first_data = le32_to_cpu(sbi->s_es->s_first_data_block);
	u32 blocks_count = le32_to_cpu(sbi->s_es->s_blocks_count);
	// The request is in bytes and the work is done in whole blocks; all three values are rounded
	// down.
	u64 start = range->start >> b, len = range->len >> b, minlen = range->minlen >> b;
	u64 trimmed = 0;
	int ret = 0;

	// Extents are searched within one group, so a longer minimum could never be met. The limit
	// also makes the later cast of minlen to u32 lossless.
	if (minlen > sbi->s_blocks_per_group)
		return -EINVAL;
	if (start >= blocks_count) {
		range->len = 0;
		return 0;
	}
	u64 end = start + len < start ? blocks_count : start + len;
	if (end > blocks_count)
		end = blocks_count;
	if (start < first_data)
		start = first_data;
	if (end <= start) {
		range->len = 0;
		return 0;
	}
	u32 first_group = (u32)((start - first_data) / sbi->s_blocks_per_group);
	u32 first_off = (u32)((start - first_data) % sbi->s_blocks_per_group);
	u32 last_group = (u32)((end - 1 - first_data) / sbi->s_blocks_per_group);
	// end is exclusive, so its last block picks the group and the offset is raised by one again.
	// With first data block 1, 8192 blocks per group and end 16385, the last group is 1 and
	// last_off is 8192, the whole group.
	u32 last_off = (u32)((end - 1 - first_data) % sbi->s_blocks_per_group) + 1;
	if (last_group >= sbi->s_groups_count) {
		last_group = sbi->s_groups_count - 1;
		last_off = ext3_group_len(sb, last_group);
	}
	for (u32 group = first_group; group <= last_group; group++) {
		struct ext3_disk_group_desc *gdp = ext3_get_group_desc(sb, group, nullptr);
		if (!gdp)
			break;
		u32 from = group == first_group ? first_off : 0;
		u32 to = group == last_group ? last_off : ext3_group_len(sb, group);
		// A group with fewer free blocks than minlen cannot hold a long enough extent, so it is
		// skipped without opening a transaction.
		if (le16_to_cpu(gdp->bg_free_blocks_count) < minlen)
			continue;
		long r = ext3_trim_all_free(sb, group, from, to, (u32)minlen);
		if (r < 0) {
			ret = (int)r;
			break;
		}
		trimmed += (u64)r;
	}
	// The caller gets the trimmed amount back in bytes. After an error it covers the groups
	// finished before the failing one.
	range->len = trimmed << b;
	return ret;
}

}
