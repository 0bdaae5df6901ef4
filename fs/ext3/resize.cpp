// fs/ext3/resize.cpp: growing a mounted file system, by filling up the last
// group or by appending whole groups; new descriptor blocks come from the
// blocks reserved for them and listed by the resize inode, and the
// superblock and descriptors are copied into every backup group afterwards.
#include "ext3.h"
#include <orvane/abi/ext3.h>
#include <orvane/jbd.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/stat.h>
#include <orvane/err.h>
#include <orvane/errno.h>

extern "C" {

// Credits each step of a new group's set-up asks for at a time.
#define RESIZE_TRANS_BLOCKS 64

// The add-group request with the free-block count verification computes.
struct new_group_data {
	// A copy of the request, so that free_blocks_count can travel with it from verify_group_input
	// to the descriptor ext3_group_add fills in.
	struct ext3_new_group_record rec;
	u32 free_blocks_count;
};

// How many 32-bit block numbers fit in one block, 1024 for 4096-byte blocks. It bounds the backup
// lists and wraps the slots of the double-indirect block.
static inline u32 addr_per_block(struct superblock *sb)
{
	return sb->s_blocksize / sizeof(u32);
}

// Adds the first data block to whole groups: with first data block 1 and 8192 blocks per group,
// group 3 starts at 1 + 24576 = 24577.
static inline u32 group_first_block(struct superblock *sb, u32 group)
{
	return le32_to_cpu(EXT3_SB(sb)->s_es->s_first_data_block) + group * EXT3_SB(sb)->s_blocks_per_group;
}

static inline void set_bit_le(u32 nr, char *map)
{
	// Bits count from the low end of each byte: nr 10 gives byte 1 and mask 0x04. The update is a
	// plain read and write, so the caller must have the bitmap to itself.
	map[nr >> 3] = (char)(map[nr >> 3] | (1u << (nr & 7)));
}

// The next backup group: 1, 3, 5, 7, 9, 25, 27, ... with the sparse
// feature, else every group from 1.
static u32 ext3_backup_groups(struct superblock *sb, u32 *three, u32 *five, u32 *seven)
{
	// The three cursors belong to the caller, hold the next unused power of 3, 5 and 7, and must
	// start at 1, 5 and 7. Starting the first at 1 is what yields group 1, after which it becomes
	// 3, 9, 27.
	u32 *min = three;
	u32 mult = 3;
	if (!ext3_has_ro_compat(EXT3_SB(sb)->s_es, EXT3_FEATURE_RO_COMPAT_SPARSE_SUPER)) {
		// Without the sparse feature only the first cursor moves, one group at a time, and the
		// other two stay untouched.
		u32 ret = *min;
		*min += 1;
		return ret;
	}
	if (*five < *min) {
		min = five;
		mult = 5;
	}
	// Compared with the smaller of the first two, so min ends up at the smallest of the three.
	// With cursors 9, 25 and 7 this picks 7 and leaves 49 behind.
	if (*seven < *min) {
		min = seven;
		mult = 7;
	}
	u32 ret = *min;
	*min *= mult;
	return ret;
}

// Sets the bits from start_bit up to end_bit, used for the part of a bitmap block that stands for
// nothing. end_bit should be a multiple of 8, since the byte fill drops a remainder; the callers
// here pass the bits of a whole block.
void ext3_mark_bits_to_end(u32 start_bit, u32 end_bit, char *bitmap)
{
	if (start_bit >= end_bit)
		return;
	u32 i;
	// Single bits up to the next byte boundary, then whole bytes. For 13 to 32 the loop sets 13,
	// 14 and 15, and memset fills two bytes from byte 2.
	for (i = start_bit; i < ((start_bit + 7) & ~7u); i++)
		set_bit_le(i, bitmap);
	if (i < end_bit)
		memset(bitmap + (i >> 3), 0xff, (end_bit - i) >> 3);
}

// Ranges are half open: last is the first block after the range, so b == last counts as outside.
static inline bool outside(u32 b, u32 first, u32 last)
{
	return b < first || b >= last;
}

static inline bool inside(u32 b, u32 first, u32 last)
{
	return b >= first && b < last;
}

// Checks a request against the current size and computes its free blocks. The checks form one
// chain, so the first that fails prints its warning and the result is -EINVAL, whatever the cause.
// It runs without the superblock lock, which is why the later steps compare the group number
// again.
static int verify_group_input(struct superblock *sb, struct new_group_data *input)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	struct ext3_disk_super *es = sbi->s_es;
	struct ext3_new_group_record *r = &input->rec;
	u32 start = le32_to_cpu(es->s_blocks_count);
	// Cannot wrap when called from ext3_group_add, which has already refused a sum past 32 bits.
	u32 end = start + r->blocks_count;
	u32 group = r->group;
	// This sum may wrap for a bad inode_table, so the chain also tests itend < inode_table before
	// it relies on the range.
	u32 itend = r->inode_table + sbi->s_itb_per_group;
	// The blocks at the front of a group with a superblock copy: the copy itself, the descriptor
	// blocks and the reserved descriptor blocks. The bitmaps and inode table must stay clear of
	// them.
	u32 overhead = ext3_group_has_super(sb, group)
			       ? 1 + ext3_group_desc_blocks(sb, group) + le16_to_cpu(es->s_reserved_gdt_blocks)
			       : 0;
	u32 metaend = start + overhead;
	// The 2 stands for the two bitmaps. With 8192 blocks, an overhead of 258 and a 128-block inode
	// table, 8192 - 2 - 258 - 128 leaves 7804. The signed 64-bit result lets a group too small for
	// its metadata show up as negative.
	s64 free_blocks = (s64)r->blocks_count - 2 - overhead - sbi->s_itb_per_group;
	struct buffer_head *bh = nullptr;
	int err = -EINVAL;

	input->free_blocks_count = free_blocks < 0 ? 0 : (u32)free_blocks;
	if (ext3_test_opt(sb, EXT3_MOUNT_DEBUG))
		printk(KERN_DEBUG "EXT3-fs: adding %s group %u: %u blocks (%d free, %u reserved)\n",
		       ext3_group_has_super(sb, group) ? "normal" : "no-super", group, r->blocks_count,
		       (int)free_blocks, (u32)r->reserved_blocks);

	// A new group can only follow the last one directly, and only when that one is full; a partial
	// last group is filled by ext3_group_extend first. The order matters further down too: the
	// group's last block is read to prove the device reaches that far, before the positions of the
	// metadata are compared.
	if (group != sbi->s_groups_count)
		ext3_fs_warning(sb, "verify_group_input", "Cannot add at group %u (only %lu groups)", group,
				(unsigned long)sbi->s_groups_count);
	else if ((start - le32_to_cpu(es->s_first_data_block)) % sbi->s_blocks_per_group)
		ext3_fs_warning(sb, "verify_group_input", "Last group not full");
	else if (r->reserved_blocks > r->blocks_count / 5)
		ext3_fs_warning(sb, "verify_group_input", "Reserved blocks too high (%u)", (u32)r->reserved_blocks);
	// A group longer than a group cannot be described by its bitmap.
	else if (free_blocks < 0 || r->blocks_count > sbi->s_blocks_per_group)
		ext3_fs_warning(sb, "verify_group_input", "Bad blocks count %u", r->blocks_count);
	else if (!(bh = sb_bread(sb, end - 1)))
		ext3_fs_warning(sb, "verify_group_input", "Cannot read last block (%lu)", (unsigned long)(end - 1));
	else if (outside(r->block_bitmap, start, end))
		ext3_fs_warning(sb, "verify_group_input", "Block bitmap not in group (block %u)", r->block_bitmap);
	else if (outside(r->inode_bitmap, start, end))
		ext3_fs_warning(sb, "verify_group_input", "Inode bitmap not in group (block %u)", r->inode_bitmap);
	else if (outside(r->inode_table, start, end) || itend < r->inode_table || outside(itend - 1, start, end))
		ext3_fs_warning(sb, "verify_group_input", "Inode table not in group (blocks %u-%lu)", r->inode_table,
				(unsigned long)(itend - 1));
	else if (r->inode_bitmap == r->block_bitmap)
		ext3_fs_warning(sb, "verify_group_input", "Block bitmap same as inode bitmap (%u)", r->block_bitmap);
	else if (inside(r->block_bitmap, r->inode_table, itend))
		ext3_fs_warning(sb, "verify_group_input", "Block bitmap (%u) in inode table (%u-%lu)", r->block_bitmap,
				r->inode_table, (unsigned long)(itend - 1));
	else if (inside(r->inode_bitmap, r->inode_table, itend))
		ext3_fs_warning(sb, "verify_group_input", "Inode bitmap (%u) in inode table (%u-%lu)", r->inode_bitmap,
				r->inode_table, (unsigned long)(itend - 1));
	else if (inside(r->block_bitmap, start, metaend))
		ext3_fs_warning(sb, "verify_group_input", "Block bitmap (%u) in GDT table (%lu-%lu)", r->block_bitmap,
				(unsigned long)start, (unsigned long)(metaend - 1));
	else if (inside(r->inode_bitmap, start, metaend))
		ext3_fs_warning(sb, "verify_group_input", "Inode bitmap (%u) in GDT table (%lu-%lu)", r->inode_bitmap,
				(unsigned long)start, (unsigned long)(metaend - 1));
	else if (inside(r->inode_table, start, metaend) || inside(itend - 1, start, metaend))
		ext3_fs_warning(sb, "verify_group_input", "Inode table (%u-%lu) overlapsGDT table (%lu-%lu)",
				r->inode_table, (unsigned long)(itend - 1), (unsigned long)start,
				(unsigned long)(metaend - 1));
	else
		err = 0;
	// bh holds a buffer only if the chain got as far as reading the last block; before that it is
	// still null.
	brelse(bh);
	return err;
}

// A block's buffer, zeroed, with write access taken.
struct buffer_head *bclean(struct journal_handle *handle, struct superblock *sb, u32 blk)
{
	// Gets the buffer without reading the disk, because the whole block is overwritten. Failure
	// comes back as an error pointer, not null, so callers test IS_ERR. On success the caller owns
	// the reference and still has to mark the buffer dirty in the journal.
	struct buffer_head *bh = sb_getblk(sb, blk);
	if (!bh)
		return static_cast<struct buffer_head *>(ERR_PTR(-EIO));
	int err = ext3_journal_get_write_access(handle, bh);
	if (err) {
		brelse(bh);
		return static_cast<struct buffer_head *>(ERR_PTR(err));
	}
	// Filled and marked up to date under the buffer lock, so that a reader waiting for the lock
	// finds the zeroed block and does not fetch the old one from disk.
	lock_buffer(bh);
	memset(bh->b_data, 0, sb->s_blocksize);
	set_buffer_uptodate(bh);
	unlock_buffer(bh);
	return bh;
}

// Makes sure the handle has at least thresh credits, so that a long set-up can run through several
// transactions. bh is the buffer the caller goes on changing across the call.
int extend_or_restart_transaction(struct journal_handle *handle, int thresh, struct buffer_head *bh)
{
	if (handle->h_credits >= thresh)
		return 0;
	int err = journal_extend(handle, RESIZE_TRANS_BLOCKS);
	if (err < 0)
		return err;
	// A positive result means the running transaction has no room for more credits, which is no
	// failure: the handle moves on to a new transaction instead.
	if (err) {
		err = journal_restart(handle, RESIZE_TRANS_BLOCKS);
		if (err)
			return err;
		// Write access holds for one transaction only, so after the restart it must be taken again
		// for bh. Without it the caller would go on changing a buffer the new transaction does not
		// know.
		err = __ext3_journal_get_write_access("extend_or_restart_transaction", handle, bh);
		if (err)
			return err;
	}
	return 0;
}

// Writes the new group's bitmaps, descriptor copies, cleared reserved
// blocks and inode table while the group is still beyond the group count.
static int setup_new_group_blocks(struct superblock *sb, struct new_group_data *input)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	struct ext3_new_group_record *r = &input->rec;
	u32 start = group_first_block(sb, r->group);
	bool has_super = ext3_group_has_super(sb, r->group);
	u32 reserved_gdb = has_super ? le16_to_cpu(sbi->s_es->s_reserved_gdt_blocks) : 0;
	u32 gdblocks = ext3_group_desc_blocks(sb, r->group);
	struct buffer_head *bh;
	u32 block, bit, i;
	int err = 0, err2;

	struct journal_handle *handle = ext3_journal_start_sb(sb, RESIZE_TRANS_BLOCKS);
	if (IS_ERR(handle))
		return (int)PTR_ERR(handle);
	// The request was verified without this lock, so another resizer may have added the same group
	// since. The comparison under the lock catches that before a block is written.
	lock_super(sb);
	if (r->group != sbi->s_groups_count) {
		err = -EBUSY;
		goto exit_journal;
	}
	// Starts with every block free; a bit is set below as each metadata block gets its place. The
	// buffer stays held through the loops, which is why extend_or_restart_transaction is given it.
	bh = bclean(handle, sb, r->block_bitmap);
	if (IS_ERR(bh)) {
		err = (int)PTR_ERR(bh);
		goto exit_journal;
	}
	// Only marks the superblock copy's block as used. Its contents arrive from update_backups,
	// once the group is counted.
	if (has_super)
		set_bit_le(0, bh->b_data);

	// Block and bit advance together, with bit the offset from the group's start. Descriptor
	// copies begin at offset 1, right after the superblock copy.
	for (i = 0, bit = 1, block = start + 1; i < gdblocks; i++, block++, bit++) {
		err = extend_or_restart_transaction(handle, 1, bh);
		if (err)
			goto exit_bh;
		struct buffer_head *gdb = sb_getblk(sb, block);
		if (!gdb) {
			err = -EIO;
			goto exit_bh;
		}
		err = ext3_journal_get_write_access(handle, gdb);
		if (err) {
			brelse(gdb);
			goto exit_bh;
		}
		lock_buffer(gdb);
		// These copies do not describe the new group yet, as its descriptor is filled in later.
		// update_backups then rewrites the one block that changed.
		memcpy(gdb->b_data, sbi->s_group_desc[i]->b_data, gdb->b_size);
		set_buffer_uptodate(gdb);
		unlock_buffer(gdb);
		ext3_journal_dirty_metadata(handle, gdb);
		set_bit_le(bit, bh->b_data);
		brelse(gdb);
	}

	// Reserved blocks follow the descriptor blocks: with two of those, the first reserved block is
	// at offset 3. The count is 0 in a group without a superblock copy, so the loop is skipped
	// there.
	for (i = 0, bit = gdblocks + 1, block = start + bit; i < reserved_gdb; i++, block++, bit++) {
		err = extend_or_restart_transaction(handle, 1, bh);
		if (err)
			goto exit_bh;
		struct buffer_head *gdb = bclean(handle, sb, block);
		if (IS_ERR(gdb)) {
			err = (int)PTR_ERR(gdb);
			goto exit_bh;
		}
		ext3_journal_dirty_metadata(handle, gdb);
		set_bit_le(bit, bh->b_data);
		brelse(gdb);
	}
	// verify_group_input has put both bitmaps inside the group, so neither difference can go below
	// zero or past the group.
	set_bit_le(r->block_bitmap - start, bh->b_data);
	set_bit_le(r->inode_bitmap - start, bh->b_data);

	// The table is zeroed block by block so that old disk contents cannot be taken for inodes.
	// This is usually the longest loop, and the credit check at its head keeps it from outrunning
	// the handle.
	for (i = 0, block = r->inode_table, bit = block - start; i < sbi->s_itb_per_group; i++, bit++, block++) {
		err = extend_or_restart_transaction(handle, 1, bh);
		if (err)
			goto exit_bh;
		struct buffer_head *it = bclean(handle, sb, block);
		if (IS_ERR(it)) {
			err = (int)PTR_ERR(it);
			goto exit_bh;
		}
		ext3_journal_dirty_metadata(handle, it);
		brelse(it);
		set_bit_le(bit, bh->b_data);
	}

	// Two credits, one for each bitmap, as both are dirtied without another check in between.
	err = extend_or_restart_transaction(handle, 2, bh);
	if (err)
		goto exit_bh;
	// Both bitmaps padded to the end of their block, as mke2fs pads them:
	// e2fsck checks the whole block, wider than a group when groups are small.
	ext3_mark_bits_to_end(r->blocks_count, sb->s_blocksize * 8, bh->b_data);
	ext3_journal_dirty_metadata(handle, bh);
	brelse(bh);

	bh = bclean(handle, sb, r->inode_bitmap);
	// Leaves by exit_journal, not exit_bh: the block bitmap is already released and bh is now an
	// error pointer, which must not reach brelse.
	if (IS_ERR(bh)) {
		err = (int)PTR_ERR(bh);
		goto exit_journal;
	}
	// With 1024 inodes per group and 4096-byte blocks, bits 1024 to 32767 are set, so the
	// allocator cannot hand out inodes the table has no room for.
	ext3_mark_bits_to_end(sbi->s_inodes_per_group, sb->s_blocksize * 8, bh->b_data);
	ext3_journal_dirty_metadata(handle, bh);
// Success falls through here as well, releasing the inode bitmap; on the error paths it is the
// block bitmap.
exit_bh:
	brelse(bh);
exit_journal:
	unlock_super(sb);
	err2 = ext3_journal_stop_report("setup_new_group_blocks", handle);
	if (err2 && !err)
		err = err2;
	return err;
}

// The backups a primary reserved descriptor block lists; every listed
// copy must sit where the backup group puts it.
int verify_reserved_gdb(struct superblock *sb, struct buffer_head *primary)
{
	u32 blk = (u32)primary->b_blocknr;
	u32 end = EXT3_SB(sb)->s_groups_count;
	// The starting values ext3_backup_groups expects, giving the order in which the list must be
	// laid out.
	u32 three = 1, five = 5, seven = 7;
	__le32 *p = reinterpret_cast<__le32 *>(primary->b_data);
	int gdbackups = 0;
	u32 grp;
	while ((grp = ext3_backup_groups(sb, &three, &five, &seven)) < end) {
		// Checked before the read: the list may not run past the block.
		if ((u32)gdbackups >= addr_per_block(sb))
			return -EFBIG;
		// blk lies in the first group, so adding whole groups gives the same offset in group grp.
		// For block 5 and 32768 blocks per group, the entry for group 3 must be 98304 + 5 = 98309.
		u32 want = grp * EXT3_SB(sb)->s_blocks_per_group + blk;
		if (le32_to_cpu(p[gdbackups]) != want) {
			ext3_fs_warning(sb, "verify_reserved_gdb", "reserved GDT %lu missing grp %d (%lu)",
					(unsigned long)blk, (int)grp, (unsigned long)want);
			return -EINVAL;
		}
		gdbackups++;
	}
	// The count is also the index of the first free entry, which reserve_backup_gdb uses for the
	// new group.
	return gdbackups;
}

// Turns the next reserved block into a live descriptor block when the new group is the first that
// block describes. Steps that can fail come first and the changes after them, so an error leaves
// the tables as they were. On success *primary is held through s_group_desc; on failure it is
// released and set to null.
int add_new_gdb(struct journal_handle *handle, struct inode *inode, struct ext3_new_group_record *input,
		struct buffer_head **primary)
{
	struct superblock *sb = inode->i_sb;
	struct ext3_super_info *sbi = EXT3_SB(sb);
	struct ext3_disk_super *es = sbi->s_es;
	// With 32 descriptors per block and the superblock in block 1, group 64 needs descriptor block
	// 2, found at block 1 + 1 + 2 = 4.
	u32 gdb_num = input->group / sbi->s_desc_per_block;
	u32 gdblock = (u32)sbi->s_sbh->b_blocknr + 1 + gdb_num;
	struct buffer_head *dind = nullptr;
	struct buffer_head **n_group_desc, **o_group_desc;
	struct ext3_inode_loc iloc;
	__le32 *data;
	int gdbackups, err;

	if (ext3_test_opt(sb, EXT3_MOUNT_DEBUG))
		printk(KERN_DEBUG "EXT3-fs: ext3_add_new_gdb: adding group block %lu\n", (unsigned long)gdb_num);
	if (sbi->s_sbh->b_blocknr != le32_to_cpu(es->s_first_data_block)) {
		ext3_fs_warning(sb, "add_new_gdb", "won't resize using backup superblock at %llu",
				(unsigned long long)sbi->s_sbh->b_blocknr);
		return -EPERM;
	}
	// The new block goes right after the ones the mount holds.
	if (gdb_num != sbi->s_gdb_count)
		return -EINVAL;
	*primary = sb_bread(sb, gdblock);
	if (!*primary)
		return -EIO;
	gdbackups = verify_reserved_gdb(sb, *primary);
	if (gdbackups < 0) {
		err = gdbackups;
		goto exit_bh;
	}
	// The resize inode's double-indirect block lists the primary reserved blocks, each in the slot
	// of its descriptor number. The slot must name exactly the block about to be taken.
	dind = sb_bread(sb, le32_to_cpu(EXT3_I(inode)->block_map[EXT3_DIND_BLOCK]));
	if (!dind) {
		err = -EIO;
		goto exit_bh;
	}
	data = reinterpret_cast<__le32 *>(dind->b_data);
	if (le32_to_cpu(data[gdb_num % addr_per_block(sb)]) != gdblock) {
		ext3_fs_warning(sb, "add_new_gdb", "new group %u GDT block %lu not reserved", input->group,
				(unsigned long)gdblock);
		err = -EINVAL;
		goto exit_dind;
	}
	// Write access to the superblock, the new block, the double-indirect block and the inode is
	// secured before the first change. These four are what the caller's credits have to cover.
	err = ext3_journal_get_write_access(handle, sbi->s_sbh);
	if (err)
		goto exit_dind;
	err = ext3_journal_get_write_access(handle, *primary);
	if (err)
		goto exit_dind;
	err = ext3_journal_get_write_access(handle, dind);
	if (err)
		goto exit_dind;
	err = ext3_reserve_inode_write(handle, inode, &iloc);
	if (err)
		goto exit_dind;
	// GFP_NOFS keeps memory reclaim from calling back into the file system while this handle is
	// open.
	n_group_desc = static_cast<struct buffer_head **>(kmalloc((gdb_num + 1) * sizeof(*n_group_desc), GFP_NOFS));
	if (!n_group_desc) {
		err = -ENOMEM;
		ext3_fs_warning(sb, "add_new_gdb", "not enough memory for %lu groups", (unsigned long)(gdb_num + 1));
		// The inode will not be logged on this path, so the buffer ext3_reserve_inode_write took
		// is dropped here.
		brelse(iloc.bh);
		goto exit_dind;
	}

	// From here on the block no longer belongs to the resize inode, and nothing below takes an
	// error exit.
	data[gdb_num % addr_per_block(sb)] = 0;
	ext3_journal_dirty_metadata(handle, dind);
	brelse(dind);
	// The inode gives up the block and its copies: with three backups and 4096-byte blocks that is
	// 4 * 4096 = 16384 bytes.
	inode_sub_bytes(inode, (loff_t)(gdbackups + 1) * sb->s_blocksize);
	ext3_log_inode_at(handle, inode, &iloc);
	// Until now the block held the list of its backups, which would otherwise be read as group
	// descriptors.
	memset((*primary)->b_data, 0, sb->s_blocksize);
	ext3_journal_dirty_metadata(handle, *primary);

	o_group_desc = sbi->s_group_desc;
	// gdb_num equals s_gdb_count, so the copied entries fill all but the last slot and the new
	// block takes that one.
	memcpy(n_group_desc, o_group_desc, sbi->s_gdb_count * sizeof(*n_group_desc));
	n_group_desc[gdb_num] = *primary;
	sbi->s_group_desc = n_group_desc;
	sbi->s_gdb_count++;
	kfree(o_group_desc);

	// One block moves from reserved to in use, so their sum stays the same and the metadata in
	// front of a group keeps its length.
	es->s_reserved_gdt_blocks = cpu_to_le16((u16)(le16_to_cpu(es->s_reserved_gdt_blocks) - 1));
	ext3_journal_dirty_metadata(handle, sbi->s_sbh);
	return 0;

exit_dind:
	brelse(dind);
exit_bh:
	brelse(*primary);
	*primary = nullptr;
	return err;
}

// Lists the new group's reserved descriptor copies in the primary reserved
// blocks, so that later descriptor blocks reach them.
static int reserve_backup_gdb(struct journal_handle *handle, struct inode *inode, struct new_group_data *input)
{
	struct superblock *sb = inode->i_sb;
	struct ext3_super_info *sbi = EXT3_SB(sb);
	// The caller comes here only when this count is not zero.
	u32 reserved_gdb = le16_to_cpu(sbi->s_es->s_reserved_gdt_blocks);
	struct buffer_head *dind;
	struct ext3_inode_loc iloc;
	__le32 *data, *end;
	int gdbackups = 0;
	u32 res = 0, i, blk;
	int err = 0;

	auto **primary = static_cast<struct buffer_head **>(kmalloc(reserved_gdb * sizeof(struct buffer_head *), GFP_NOFS));
	if (!primary)
		return -ENOMEM;
	dind = sb_bread(sb, le32_to_cpu(EXT3_I(inode)->block_map[EXT3_DIND_BLOCK]));
	if (!dind) {
		err = -EIO;
		goto exit_free;
	}
	// The first reserved block follows the superblock and the live descriptor blocks: with the
	// superblock in block 0 and three descriptor blocks, that is block 4, listed in slot 3.
	blk = (u32)sbi->s_sbh->b_blocknr + 1 + sbi->s_gdb_count;
	data = reinterpret_cast<__le32 *>(dind->b_data) + (sbi->s_gdb_count % addr_per_block(sb));
	end = reinterpret_cast<__le32 *>(dind->b_data) + addr_per_block(sb);
	for (res = 0; res < reserved_gdb; res++, blk++) {
		if (le32_to_cpu(*data) != blk) {
			ext3_fs_warning(sb, "reserve_backup_gdb", "reserved block %lu not at offset %ld", (unsigned long)blk,
					(long)(data - reinterpret_cast<__le32 *>(dind->b_data)));
			err = -EINVAL;
			goto exit_bh;
		}
		primary[res] = sb_bread(sb, blk);
		if (!primary[res]) {
			err = -EIO;
			goto exit_bh;
		}
		// The count depends on the number of groups and the sparse feature, not on the block, so
		// it is the same for each one and the last value serves them all below.
		gdbackups = verify_reserved_gdb(sb, primary[res]);
		// The new entry must fit in the block too.
		if (gdbackups >= 0 && (u32)gdbackups >= addr_per_block(sb))
			gdbackups = -EFBIG;
		if (gdbackups < 0) {
			// Released here because the clean-up loop covers only entries below res.
			brelse(primary[res]);
			err = gdbackups;
			goto exit_bh;
		}
		// The list is circular: after the last slot of the double-indirect block it goes on at
		// slot 0, matching the remainder add_new_gdb takes.
		if (++data >= end)
			data = reinterpret_cast<__le32 *>(dind->b_data);
	}
	// Access to all blocks comes before the first change, so a refusal cannot leave the new group
	// listed in some blocks and absent from others.
	for (i = 0; i < reserved_gdb; i++) {
		err = ext3_journal_get_write_access(handle, primary[i]);
		if (err)
			goto exit_bh;
	}
	err = ext3_reserve_inode_write(handle, inode, &iloc);
	if (err)
		goto exit_bh;
	blk = input->rec.group * sbi->s_blocks_per_group;
	for (i = 0; i < reserved_gdb; i++) {
		data = reinterpret_cast<__le32 *>(primary[i]->b_data);
		// Written in the form verify_reserved_gdb will demand once the group is counted: for group
		// 5, 32768 blocks per group and reserved block 4, the entry is 163844.
		data[gdbackups] = cpu_to_le32(blk + (u32)primary[i]->b_blocknr);
		int err2 = ext3_journal_dirty_metadata(handle, primary[i]);
		if (!err)
			err = err2;
	}
	inode_add_bytes(inode, (loff_t)reserved_gdb * sb->s_blocksize);
	ext3_log_inode_at(handle, inode, &iloc);

exit_bh:
	// res is the number of blocks read and kept, all of them on success and fewer after an early
	// error.
	while (res-- > 0)
		brelse(primary[res]);
	brelse(dind);
exit_free:
	kfree(primary);
	return err;
}

// Copies data into block blk_off of every backup group; a failure only
// asks for a check at the next boot.
void update_backups(struct superblock *sb, u32 blk_off, const void *data_in, u32 size)
{
	const char *data = static_cast<const char *>(data_in);
	struct ext3_super_info *sbi = EXT3_SB(sb);
	// Read after the group count has grown, so a group that was just added gets its copy too.
	u32 last = sbi->s_groups_count;
	u32 bpg = sbi->s_blocks_per_group;
	u32 three = 1, five = 5, seven = 7;
	u32 group;
	u32 rest = sb->s_blocksize - size;
	int err = 0, err2;

	struct journal_handle *handle = ext3_journal_start_sb(sb, RESIZE_TRANS_BLOCKS);
	if (IS_ERR(handle)) {
		// No group has been picked yet, and the warning below needs a number to print.
		group = 1;
		err = (int)PTR_ERR(handle);
		goto exit_err;
	}
	while ((group = ext3_backup_groups(sb, &three, &five, &seven)) < last) {
		// No buffer is held across a restart here, so there is no write access to renew, unlike in
		// extend_or_restart_transaction.
		if (handle->h_credits == 0 && journal_extend(handle, RESIZE_TRANS_BLOCKS)) {
			err = journal_restart(handle, RESIZE_TRANS_BLOCKS);
			if (err)
				break;
		}
		// blk_off is the block's number in the first group, and adding whole groups keeps the
		// offset: block 1 with 8192 blocks per group lands on 24577 in group 3.
		struct buffer_head *bh = sb_getblk(sb, group * bpg + blk_off);
		if (!bh) {
			err = -EIO;
			break;
		}
		err = ext3_journal_get_write_access(handle, bh);
		if (err) {
			brelse(bh);
			break;
		}
		lock_buffer(bh);
		memcpy(bh->b_data, data, size);
		// The copy may be shorter than the block, as with a superblock, and the tail is cleared so
		// that old disk contents do not stay behind it.
		if (rest)
			memset(bh->b_data + size, 0, rest);
		set_buffer_uptodate(bh);
		unlock_buffer(bh);
		ext3_journal_dirty_metadata(handle, bh);
		brelse(bh);
	}
	err2 = ext3_journal_stop_report("update_backups", handle);
	if (err2 && !err)
		err = err2;
exit_err:
	if (err) {
		ext3_fs_warning(sb, "update_backups",
				"can't update backup for group %d (err %d), forcing fsck on next reboot", (int)group, err);
		// The clean flag is dropped in memory and in the superblock buffer. The caller gets no
		// error, because the primary copies are already in place.
		sbi->s_mount_state &= (u16)~EXT3_VALID_FS;
		sbi->s_es->s_state &= cpu_to_le16((u16)~EXT3_VALID_FS);
		mark_buffer_dirty(sbi->s_sbh);
	}
}

// Adds one whole group in three stages: check the request, write the group's metadata beyond the
// current end, then link it in within one transaction under the superblock lock. A failure before
// the last stage leaves the visible file system unchanged. Backup copies follow once that
// transaction is closed.
int ext3_group_add(struct superblock *sb, struct ext3_new_group_record *record)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	struct ext3_disk_super *es = sbi->s_es;
	struct new_group_data input = {*record, 0};
	u32 group = record->group;
	bool has_super = ext3_group_has_super(sb, group);
	u32 reserved_gdb = has_super ? le16_to_cpu(es->s_reserved_gdt_blocks) : 0;
	// With 128 descriptors per block, group 130 uses slot 2 of descriptor block 1. Slot 0 means
	// that a new descriptor block is needed.
	u32 gdb_num = group / sbi->s_desc_per_block;
	u32 gdb_off = group % sbi->s_desc_per_block;
	struct buffer_head *primary = nullptr;
	struct inode *inode = nullptr;
	struct journal_handle *handle;
	struct ext3_disk_group_desc *gdp;
	int err, err2;

	if (gdb_off == 0 && !ext3_has_ro_compat(es, EXT3_FEATURE_RO_COMPAT_SPARSE_SUPER)) {
		ext3_fs_warning(sb, "ext3_group_add", "Can't resize non-sparse filesystem further");
		return -EPERM;
	}
	// An unsigned sum smaller than its first term has wrapped: 4294950000 + 32768 comes out as
	// 15472.
	if (le32_to_cpu(es->s_blocks_count) + record->blocks_count < le32_to_cpu(es->s_blocks_count)) {
		ext3_fs_warning(sb, "ext3_group_add", "blocks_count overflow\n");
		return -EINVAL;
	}
	if (le32_to_cpu(es->s_inodes_count) + sbi->s_inodes_per_group < le32_to_cpu(es->s_inodes_count)) {
		ext3_fs_warning(sb, "ext3_group_add", "inodes_count overflow\n");
		return -EINVAL;
	}
	// The resize inode is needed in two cases: the group holds reserved copies to be listed, or a
	// reserved block must become a descriptor block.
	if (reserved_gdb || gdb_off == 0) {
		if (!ext3_has_compat(es, EXT3_FEATURE_COMPAT_RESIZE_INODE) || !le16_to_cpu(es->s_reserved_gdt_blocks)) {
			ext3_fs_warning(sb, "ext3_group_add", "No reserved GDT blocks, can't resize");
			return -EPERM;
		}
		inode = ext3_load_inode(sb, EXT3_RESIZE_INO);
		if (IS_ERR(inode)) {
			ext3_fs_warning(sb, "ext3_group_add", "Error opening resize inode");
			// Returns directly, since exit_put would pass the error pointer to iput.
			return (int)PTR_ERR(inode);
		}
	}

	err = verify_group_input(sb, &input);
	if (err)
		goto exit_put;
	err = setup_new_group_blocks(sb, &input);
	if (err)
		goto exit_put;

	// Three credits cover the superblock, the descriptor block and the resize inode, plus one for
	// each reserved block that gets an entry. Without a superblock copy, 4 covers what add_new_gdb
	// changes.
	handle = ext3_journal_start_sb(sb, has_super ? 3 + (int)reserved_gdb : 4);
	if (IS_ERR(handle)) {
		err = (int)PTR_ERR(handle);
		goto exit_put;
	}
	lock_super(sb);
	// The lock was released after the group was set up, so the number is compared once more before
	// anything is linked in.
	if (group != sbi->s_groups_count) {
		ext3_fs_warning(sb, "ext3_group_add", "multiple resizers run on filesystem!");
		err = -EBUSY;
		goto exit_journal;
	}
	err = ext3_journal_get_write_access(handle, sbi->s_sbh);
	if (err)
		goto exit_journal;
	// A nonzero slot means the descriptor block is already loaded. Otherwise add_new_gdb supplies
	// it, and both branches leave primary with write access taken.
	if (gdb_off) {
		if (gdb_num >= sbi->s_gdb_count) {
			err = -EINVAL;
			goto exit_journal;
		}
		primary = sbi->s_group_desc[gdb_num];
		err = ext3_journal_get_write_access(handle, primary);
		if (err)
			goto exit_journal;
		if (reserved_gdb && ext3_group_desc_blocks(sb, group)) {
			err = reserve_backup_gdb(handle, inode, &input);
			if (err)
				goto exit_journal;
		}
	} else {
		err = add_new_gdb(handle, inode, record, &primary);
		if (err)
			goto exit_journal;
	}

	gdp = reinterpret_cast<struct ext3_disk_group_desc *>(primary->b_data) + gdb_off;
	gdp->bg_block_bitmap = cpu_to_le32(record->block_bitmap);
	gdp->bg_inode_bitmap = cpu_to_le32(record->inode_bitmap);
	gdp->bg_inode_table = cpu_to_le32(record->inode_table);
	gdp->bg_free_blocks_count = cpu_to_le16((u16)input.free_blocks_count);
	gdp->bg_free_inodes_count = cpu_to_le16((u16)sbi->s_inodes_per_group);

	es->s_blocks_count = cpu_to_le32(le32_to_cpu(es->s_blocks_count) + record->blocks_count);
	es->s_inodes_count = cpu_to_le32(le32_to_cpu(es->s_inodes_count) + sbi->s_inodes_per_group);
	// Everything the group count guards is in place before it grows.
	smp_wmb();
	// The group becomes visible here, so its descriptor and the raised totals must be written
	// before this line.
	sbi->s_groups_count++;
	ext3_journal_dirty_metadata(handle, primary);
	es->s_r_blocks_count = cpu_to_le32(le32_to_cpu(es->s_r_blocks_count) + record->reserved_blocks);
	sbi->s_freeblocks_counter += input.free_blocks_count;
	sbi->s_freeinodes_counter += sbi->s_inodes_per_group;
	ext3_journal_dirty_metadata(handle, sbi->s_sbh);

exit_journal:
	unlock_super(sb);
	err2 = ext3_journal_stop_report("ext3_group_add", handle);
	if (err2 && !err)
		err = err2;
	// Runs after the handle is stopped, because update_backups opens its own. The superblock goes
	// first, then the one descriptor block that changed.
	if (!err) {
		update_backups(sb, (u32)sbi->s_sbh->b_blocknr, reinterpret_cast<const char *>(es),
			       sizeof(struct ext3_disk_super));
		update_backups(sb, (u32)primary->b_blocknr, primary->b_data, (u32)primary->b_size);
	}
exit_put:
	if (inode)
		iput(inode);
	return err;
}

// Fills the last, partial group and never adds one, so the result may be smaller than the size
// asked for. Backup copies of the superblock follow after the transaction.
int ext3_group_extend(struct superblock *sb, struct ext3_disk_super *es, u32 n_blocks_count)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	u32 o_blocks_count = le32_to_cpu(es->s_blocks_count);
	u32 last, add, freed;
	struct buffer_head *bh;
	struct journal_handle *handle;
	int err;

	if (ext3_test_opt(sb, EXT3_MOUNT_DEBUG))
		printk(KERN_DEBUG "EXT3-fs: extending last group from %lu uto %lu blocks\n",
		       (unsigned long)o_blocks_count, (unsigned long)n_blocks_count);
	if (n_blocks_count == 0 || n_blocks_count == o_blocks_count)
		return 0;
	if ((u64)n_blocks_count > (~0ULL >> (sb->s_blocksize_bits - 9))) {
		printk(KERN_ERR "EXT3-fs: filesystem on %s: too large to resize to %lu blocks safely\n", sb->s_id,
		       (unsigned long)n_blocks_count);
		return -EINVAL;
	}
	if (n_blocks_count < o_blocks_count) {
		ext3_fs_warning(sb, "ext3_group_extend", "can't shrink FS - resize aborted");
		return -EBUSY;
	}
	// With 100000 blocks, first data block 0 and 32768 blocks per group, the last group holds
	// 1696, so up to 31072 can be added. A request for 200000 blocks then ends at 131072 with a
	// warning.
	last = (o_blocks_count - le32_to_cpu(es->s_first_data_block)) % sbi->s_blocks_per_group;
	if (last == 0) {
		ext3_fs_warning(sb, "ext3_group_extend", "need to use ext2online to resize further");
		return -EPERM;
	}
	add = sbi->s_blocks_per_group - last;
	if (o_blocks_count + add < o_blocks_count) {
		ext3_fs_warning(sb, "ext3_group_extend", "blocks_count overflow");
		return -EINVAL;
	}
	if (o_blocks_count + add > n_blocks_count)
		add = n_blocks_count - o_blocks_count;
	if (o_blocks_count + add < n_blocks_count)
		ext3_fs_warning(sb, "ext3_group_extend", "will only finish group (%lu blocks, %u new)",
				(unsigned long)(o_blocks_count + add), add);

	// Only proves that the device reaches the new end; the contents are not used.
	bh = sb_bread(sb, o_blocks_count + add - 1);
	if (!bh) {
		ext3_fs_warning(sb, "ext3_group_extend", "can't read last block, resize aborted");
		return -ENOSPC;
	}
	brelse(bh);

	handle = ext3_journal_start_sb(sb, 3);
	if (IS_ERR(handle)) {
		err = (int)PTR_ERR(handle);
		ext3_fs_warning(sb, "ext3_group_extend", "error %d on journal start", err);
		return err;
	}
	lock_super(sb);
	// The old size was read without the lock, and add was worked out from it, so a change in
	// between makes both stale.
	if (o_blocks_count != le32_to_cpu(es->s_blocks_count)) {
		ext3_fs_warning(sb, "ext3_group_extend", "multiple resizers run on filesystem!");
		unlock_super(sb);
		ext3_journal_stop_report("ext3_group_extend", handle);
		return -EBUSY;
	}
	err = ext3_journal_get_write_access(handle, sbi->s_sbh);
	if (err) {
		ext3_fs_warning(sb, "ext3_group_extend", "error %d on journal write access", err);
		unlock_super(sb);
		ext3_journal_stop_report("ext3_group_extend", handle);
		return err;
	}
	// The size is raised first, so that the added range lies inside the file system when it is
	// freed below.
	es->s_blocks_count = cpu_to_le32(o_blocks_count + add);
	ext3_journal_dirty_metadata(handle, sbi->s_sbh);
	unlock_super(sb);

	// Hands the added blocks to the allocator by freeing them, as if they had been in use: bits
	// past a short group's end are kept set, the way setup_new_group_blocks pads them.
	ext3_free_blocks_sb(handle, sb, o_blocks_count, add, &freed);
	err = ext3_journal_stop_report("ext3_group_extend", handle);
	if (err)
		return err;
	if (ext3_test_opt(sb, EXT3_MOUNT_DEBUG))
		printk(KERN_DEBUG "EXT3-fs: extended group to %u blocks\n", le32_to_cpu(es->s_blocks_count));
	update_backups(sb, (u32)sbi->s_sbh->b_blocknr, reinterpret_cast<const char *>(es),
		       sizeof(struct ext3_disk_super));
	return 0;
}

}
