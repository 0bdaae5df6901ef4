// Until the rest of the driver is linked in.
#include "kheaders_prep.h"
#include "../../fs/ext3/ext3.h"
#include <orvane/jbd.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/mpage.h>
#include <orvane/vsprintf.h>

extern "C" {

// Messages beyond the buffer are cut off by vsnprintf. The callers start and end the argument
// list.
static void report(struct superblock *sb, const char *kind, const char *function, const char *fmt, va_list ap)
{
	char buf[256];
	vsnprintf(buf, sizeof(buf), fmt, ap);
	printk("EXT3-fs %s (device %s): %s: %s\n", kind, sb->s_id, function, buf);
}

// Only logs and marks the in-memory mount state; it neither aborts the journal nor stops the
// caller, which has to back out by itself.
void ext3_fs_error(struct superblock *sb, const char *function, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	report(sb, "error", function, fmt, ap);
	va_end(ap);
	EXT3_SB(sb)->s_mount_state |= EXT3_ERROR_FS;
}

void ext3_fs_warning(struct superblock *sb, const char *function, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	report(sb, "warning", function, fmt, ap);
	va_end(ap);
}

// Unlike ext3_fs_error this aborts the journal, so later journal work fails; without a journal it
// only logs.
void ext3_fs_abort(struct superblock *sb, const char *function, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	report(sb, "abort", function, fmt, ap);
	va_end(ap);
	if (EXT3_SB(sb)->s_journal)
		journal_abort(EXT3_SB(sb)->s_journal, -EIO);
}

void ext3_report_std_error(struct superblock *sb, const char *function, int errno_)
{
	printk("EXT3-fs error (device %s) in %s: error %d\n", sb->s_id, function, errno_);
}

struct journal_handle *ext3_journal_start_sb(struct superblock *sb, int nblocks)
{
	struct journal *journal = EXT3_SB(sb)->s_journal;
	// The failure is an encoded pointer, so callers must test with IS_ERR and not against null.
	if (!journal)
		return static_cast<struct journal_handle *>(ERR_PTR(-EROFS));
	return journal_start(journal, nblocks);
}

int ext3_journal_stop_report(const char *where, struct journal_handle *handle)
{
	// Read before journal_stop, which may free the handle. An error already recorded in the handle
	// wins over the one from stopping.
	int err = handle->h_err;
	int rc = journal_stop(handle);
	return err ? err : rc;
}

// This wrapper and those below drop the caller's name and pass the journal layer's result on
// unchanged.
int __ext3_journal_get_write_access(const char *, struct journal_handle *handle, struct buffer_head *bh)
{
	return journal_get_write_access(handle, bh);
}
int __ext3_journal_get_create_access(const char *, struct journal_handle *handle, struct buffer_head *bh)
{
	return journal_get_create_access(handle, bh);
}
int __ext3_journal_forget(const char *, struct journal_handle *handle, struct buffer_head *bh)
{
	return journal_forget(handle, bh);
}
int __ext3_journal_revoke(const char *, struct journal_handle *handle, u32 blocknr, struct buffer_head *bh)
{
	return journal_revoke(handle, blocknr, bh);
}
int __ext3_journal_dirty_metadata(const char *, struct journal_handle *handle, struct buffer_head *bh)
{
	return journal_dirty_metadata(handle, bh);
}

int ext3_journal_dirty_data(struct journal_handle *handle, struct buffer_head *bh)
{
	return journal_dirty_data(handle, bh);
}

void ext3_update_dynamic_rev(struct superblock *sb)
{
	struct ext3_disk_super *es = EXT3_SB(sb)->s_es;
	// A volume already at a dynamic revision keeps its own inode size and first inode.
	if (le32_to_cpu(es->s_rev_level) > EXT3_GOOD_OLD_REV)
		return;
	// Fills in the values revision 0 implied before the level says to read them. Only the buffer
	// changes here; logging it is left to the caller.
	es->s_first_ino = cpu_to_le32(EXT3_GOOD_OLD_FIRST_INO);
	es->s_inode_size = cpu_to_le16(EXT3_GOOD_OLD_INODE_SIZE);
	es->s_rev_level = cpu_to_le32(EXT3_DYNAMIC_REV);
}

// Takes the smaller of what the block map can address and what the inode's block count can
// express. With bits 10 the map gives 12 + 256 + 65536 + 16777216 blocks, about 16 GiB, and wins.
// With bits 12 the map reaches about 4 TiB, so the count's limit, one block short of 2 TiB,
// applies.
loff_t ext3_file_size_limit(int bits)
{
	u64 res = EXT3_NDIR_BLOCKS;
	// Block numbers take 4 bytes, so a block holds 2^(bits - 2) of them.
	u64 p = 1ull << (bits - 2);
	res += p + p * p + p * p * p;
	res <<= bits;
	// The block count of the inode, in 512-byte units, is 32 bits wide.
	u64 upper = (1ull << 32) - 1;
	// Converts 512-byte units to whole blocks and then to bytes, dropping any partial block.
	upper >>= (bits - 9);
	upper <<= bits;
	if (res > upper)
		res = upper;
	if (res > 0x7fffffffffffffffull)
		res = 0x7fffffffffffffffull;
	return (loff_t)res;
}

// The result points into a buffer the mount holds, so callers must not release it. At 32
// descriptors a block, group 35 is slot 3 of buffer 1. A group out of range gives null and leaves
// *bh untouched.
struct ext3_disk_group_desc *ext3_get_group_desc(struct superblock *sb, u32 group, struct buffer_head **bh)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	if (group >= sbi->s_groups_count)
		return nullptr;
	struct buffer_head *b = sbi->s_group_desc[group / sbi->s_desc_per_block];
	if (bh)
		*bh = b;
	return reinterpret_cast<struct ext3_disk_group_desc *>(b->b_data) + group % sbi->s_desc_per_block;
}

// Without the sparse feature every group counts as having a superblock copy.
int ext3_group_has_super(struct superblock *sb, u32 group)
{
	if (ext3_has_ro_compat(EXT3_SB(sb)->s_es, EXT3_FEATURE_RO_COMPAT_SPARSE_SUPER) &&
	    !ext3_sparse_group_has_super(group))
		return 0;
	return 1;
}

void ext3_init_alloc_info(struct inode *inode)
{
	auto *ai = (struct ext3_alloc_info *)kzalloc(sizeof(struct ext3_alloc_info), GFP_KERNEL);
	// Null if the allocation failed, which test_clear_inode accepts.
	EXT3_I(inode)->alloc_info = ai;
}

// Nothing to undo: ext3_new_blocks below allocates without reservation windows.
void ext3_drop_reservation(struct inode *) {}

// Adds delta, negative for allocation, to the free counts of the group and the volume, then logs
// both with the bitmap. The caller must already hold write access to the bitmap and have changed
// its bits.
static int bitmap_update(struct journal_handle *handle, struct superblock *sb, u32 group, struct buffer_head *bitmap,
			 int delta)
{
	struct buffer_head *gd_bh;
	struct ext3_disk_group_desc *gd = ext3_get_group_desc(sb, group, &gd_bh);
	// Access to both buffers is obtained before either count changes, so a failure leaves the
	// counts as they were.
	int err = journal_get_write_access(handle, gd_bh);
	if (!err)
		err = journal_get_write_access(handle, EXT3_SB(sb)->s_sbh);
	if (err)
		return err;
	gd->bg_free_blocks_count = cpu_to_le16((u16)(le16_to_cpu(gd->bg_free_blocks_count) + delta));
	struct ext3_disk_super *es = EXT3_SB(sb)->s_es;
	es->s_free_blocks_count = cpu_to_le32((u32)((s32)le32_to_cpu(es->s_free_blocks_count) + delta));
	journal_dirty_metadata(handle, bitmap);
	journal_dirty_metadata(handle, gd_bh);
	return journal_dirty_metadata(handle, EXT3_SB(sb)->s_sbh);
}

// The caller owns the returned reference and must brelse it.
static struct buffer_head *bitmap_of(struct superblock *sb, u32 group)
{
	return sb_bread(sb, le32_to_cpu(ext3_get_group_desc(sb, group, nullptr)->bg_block_bitmap));
}

// First fit from the goal, group by group, one run of up to *count blocks.
u32 ext3_new_blocks(struct journal_handle *handle, struct inode *inode, u32 goal, u32 *count, int *errp)
{
	struct superblock *sb = inode->i_sb;
	struct ext3_super_info *sbi = EXT3_SB(sb);
	u32 first = le32_to_cpu(sbi->s_es->s_first_data_block);
	u32 total = le32_to_cpu(sbi->s_es->s_blocks_count);
	// An unusable goal falls back to the first data block instead of failing.
	if (goal < first || goal >= total)
		goal = first;
	u32 group = (goal - first) / sbi->s_blocks_per_group;
	// One pass more than there are groups: the goal's group is visited again at the end from bit
	// 0, covering the bits before the goal. With 3 groups and a goal in group 1 the order is 1, 2,
	// 0, 1.
	for (u32 tries = 0; tries <= sbi->s_groups_count; tries++, group = (group + 1) % sbi->s_groups_count) {
		u32 start = tries == 0 ? (goal - first) % sbi->s_blocks_per_group : 0;
		// The last group may be short: 10000 blocks, first block 1 and 8192 a group leave 10000 -
		// 1 - 8192 = 1807 bits in group 1.
		u32 in_group = group + 1 == sbi->s_groups_count ? total - first - group * sbi->s_blocks_per_group
								: sbi->s_blocks_per_group;
		struct buffer_head *bm = bitmap_of(sb, group);
		u8 *bits = reinterpret_cast<u8 *>(bm->b_data);
		for (u32 i = start; i < in_group; i++) {
			if (bits[i >> 3] & (1u << (i & 7)))
				continue;
			// The journal must be given the buffer before the first bit changes.
			int err = journal_get_write_access(handle, bm);
			if (err) {
				brelse(bm);
				*errp = err;
				return 0;
			}
			u32 n = 0;
			// The run stops at the requested length, the group's end or the first used bit, so
			// callers must read *count back.
			while (n < *count && i + n < in_group && !(bits[(i + n) >> 3] & (1u << ((i + n) & 7)))) {
				bits[(i + n) >> 3] |= (u8)(1u << ((i + n) & 7));
				n++;
			}
			err = bitmap_update(handle, sb, group, bm, -(int)n);
			brelse(bm);
			if (err) {
				*errp = err;
				return 0;
			}
			*count = n;
			*errp = 0;
			// i_blocks counts 512-byte units: 3 blocks of 1024 bytes add 6.
			inode->i_blocks += (u64)n << (sb->s_blocksize_bits - 9);
			// Turns the bit back into a block number: bit 5 of group 1, with first block 1 and
			// 8192 a group, is 8198.
			return first + group * sbi->s_blocks_per_group + i;
		}
		brelse(bm);
	}
	*errp = -ENOSPC;
	return 0;
}

// The range must lie within one group, since only the first block's bitmap is loaded.
void ext3_free_blocks(struct journal_handle *handle, struct inode *inode, u32 block, u32 count)
{
	struct superblock *sb = inode->i_sb;
	struct ext3_super_info *sbi = EXT3_SB(sb);
	u32 first = le32_to_cpu(sbi->s_es->s_first_data_block);
	u32 group = (block - first) / sbi->s_blocks_per_group;
	u32 bit = (block - first) % sbi->s_blocks_per_group;
	struct buffer_head *bm = bitmap_of(sb, group);
	// There is no error return; on failure the blocks simply stay allocated.
	if (journal_get_write_access(handle, bm)) {
		brelse(bm);
		return;
	}
	u8 *bits = reinterpret_cast<u8 *>(bm->b_data);
	u32 freed = 0;
	for (u32 i = 0; i < count; i++) {
		u32 b = bit + i;
		// Only bits that were set are counted, so freeing a block twice is reported without
		// inflating the free counts or shrinking i_blocks twice.
		if (bits[b >> 3] & (1u << (b & 7))) {
			bits[b >> 3] &= (u8)~(1u << (b & 7));
			freed++;
		} else {
			ext3_fs_error(sb, "ext3_free_blocks", "bit already cleared for block %lu",
				      (unsigned long)(block + i));
		}
	}
	bitmap_update(handle, sb, group, bm, (int)freed);
	brelse(bm);
	inode->i_blocks -= (u64)freed << (sb->s_blocksize_bits - 9);
}

// Pushes the inode onto the on-disk orphan list, whose head is s_last_orphan and whose links are
// the dtime fields. If the head is 12, adding inode 15 stores 12 in its dtime and makes 15 the
// head.
int ext3_orphan_add(struct journal_handle *handle, struct inode *inode)
{
	struct superblock *sb = inode->i_sb;
	struct ext3_super_info *sbi = EXT3_SB(sb);
	struct ext3_inode *ei = EXT3_I(inode);
	// Already listed; a second push would overwrite the link to the rest of the list.
	if (!list_empty(&ei->orphan_link))
		return 0;
	struct ext3_inode_loc iloc;
	int err = journal_get_write_access(handle, sbi->s_sbh);
	if (!err)
		err = ext3_reserve_inode_write(handle, inode, &iloc);
	if (err)
		return err;
	ei->dtime = le32_to_cpu(sbi->s_es->s_last_orphan);
	sbi->s_es->s_last_orphan = cpu_to_le32((u32)inode->i_ino);
	err = journal_dirty_metadata(handle, sbi->s_sbh);
	int rc = ext3_log_inode_at(handle, inode, &iloc);
	if (!err)
		err = rc;
	list_add(&ei->orphan_link, &sbi->s_orphan);
	return err;
}

int ext3_orphan_del(struct journal_handle *handle, struct inode *inode)
{
	struct superblock *sb = inode->i_sb;
	struct ext3_super_info *sbi = EXT3_SB(sb);
	struct ext3_inode *ei = EXT3_I(inode);
	if (list_empty(&ei->orphan_link))
		return 0;
	// Saved now because dtime is zeroed before the inode is logged.
	u32 next = ei->dtime;
	list_del_init(&ei->orphan_link);
	// Without a handle only the in-memory list changes and the on-disk one stays as it is.
	if (!handle)
		return 0;
	// The inode is the head of the list in the cases run here.
	int err = journal_get_write_access(handle, sbi->s_sbh);
	if (err)
		return err;
	sbi->s_es->s_last_orphan = cpu_to_le32(next);
	err = journal_dirty_metadata(handle, sbi->s_sbh);
	ei->dtime = 0;
	int rc = ext3_log_inode(handle, inode);
	return err ? err : rc;
}

static u64 test_bmap(struct address_space *mapping, u32 block)
{
	return generic_block_bmap(mapping, block, ext3_get_block);
}
static int test_readpage(struct file *, struct page *page) { return block_read_full_page(page, ext3_get_block); }

// Only page reads and block lookup are provided, and each inode passed to ext3_choose_page_ops
// gets this same table.
static const struct address_space_ops test_page_ops = {
	.readpage = test_readpage,
	.bmap = test_bmap,
};

void ext3_choose_page_ops(struct inode *inode) { inode->i_mapping->a_ops = &test_page_ops; }

const struct file_operations ext3_file_ops = {};
const struct inode_operations ext3_file_inode_ops = {};
const struct file_operations ext3_dir_ops = {};
const struct inode_operations ext3_dir_inode_ops = {};
const struct inode_operations ext3_special_inode_ops = {};
// The symlink tables are empty but must stay distinct objects: the load test tells fast links from
// slow ones by comparing i_op with their addresses.
const struct inode_operations ext3_slow_symlink_ops = {};
const struct inode_operations ext3_fast_symlink_ops = {};
}
