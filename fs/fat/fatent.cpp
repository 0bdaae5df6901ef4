// fs/fat/fatent.cpp: reading and writing FAT entries of the three widths
// through one cursor, keeping the backup FATs equal to the first, cluster
// allocation, freeing chains and counting free clusters.
#include "fat.h"
#include <orvane/blkdev.h>
#include <orvane/bug.h>
#include <orvane/string.h>
#include <orvane/export.h>
#include <orvane/err.h>
#include <orvane/errno.h>

extern "C" {

// One page of 512-byte blocks: the most buffers collected per batch.
#define FAT_BATCH_BHS 8
// The FAT is read ahead in groups of this many bytes while counting.
#define FAT_READA_SIZE (128 * 1024)

// Two neighbouring FAT12 entries share a byte: its read-modify-write must
// not interleave with the neighbour's.
static DEFINE_SPINLOCK(fat12_entry_lock);

// A FAT12 entry takes a byte and a half, so entry n starts at byte n + n/2. With 512-byte blocks,
// entry 341 starts at byte 511: offset 511 of the first FAT block, with its second byte in the
// next one.
static void fat12_ent_blocknr(struct superblock *sb, int entry, int *offset, sector_t *blocknr)
{
	struct fat_super_info *sbi = MSDOS_SB(sb);
	u32 bytes = (u32)entry + ((u32)entry >> 1);
	WARN_ON(!fat_valid_cluster(sbi, (u32)entry));
	*offset = (int)(bytes & (sb->s_blocksize - 1));
	*blocknr = sbi->fat_start + (bytes >> sb->s_blocksize_bits);
}

// FAT16 and FAT32 entries are whole powers of two wide, so a shift gives the byte position. With
// 512-byte blocks, FAT32 entry 300 is at byte 1200: the third block of the FAT, offset 176.
static void fat_ent_blocknr(struct superblock *sb, int entry, int *offset, sector_t *blocknr)
{
	struct fat_super_info *sbi = MSDOS_SB(sb);
	u32 bytes = (u32)entry << sbi->fatent_shift;
	WARN_ON(!fat_valid_cluster(sbi, (u32)entry));
	*offset = (int)(bytes & (sb->s_blocksize - 1));
	*blocknr = sbi->fat_start + (bytes >> sb->s_blocksize_bits);
}

static void fat12_ent_set_ptr(struct fat_entry_cursor *fatent, int offset)
{
	struct buffer_head **bhs = fatent->bhs;
	// The number of held buffers says whether the entry straddles two blocks. The two byte
	// pointers hide that from the get and put code, which never needs to know where the second
	// byte lives.
	if (fatent->nr_bhs == 1) {
		WARN_ON(offset >= (int)bhs[0]->b_size - 1);
		fatent->u.ent12_p[0] = (u8 *)bhs[0]->b_data + offset;
		fatent->u.ent12_p[1] = (u8 *)bhs[0]->b_data + offset + 1;
	} else {
		WARN_ON(offset != (int)bhs[0]->b_size - 1);
		fatent->u.ent12_p[0] = (u8 *)bhs[0]->b_data + offset;
		fatent->u.ent12_p[1] = (u8 *)bhs[1]->b_data;
	}
}

static void fat16_ent_set_ptr(struct fat_entry_cursor *fatent, int offset)
{
	WARN_ON(offset & (2 - 1));
	fatent->u.ent16_p = (__le16 *)(fatent->bhs[0]->b_data + offset);
}

static void fat32_ent_set_ptr(struct fat_entry_cursor *fatent, int offset)
{
	WARN_ON(offset & (4 - 1));
	fatent->u.ent32_p = (__le32 *)(fatent->bhs[0]->b_data + offset);
}

// On success the cursor owns one or two buffer references and points at the entry. On failure it
// owns none and nr_bhs is 0, so releasing or reusing it afterwards is harmless.
static int fat12_ent_bread(struct superblock *sb, struct fat_entry_cursor *fatent, int offset, sector_t blocknr)
{
	struct buffer_head **bhs = fatent->bhs;
	WARN_ON(offset >= (int)sb->s_blocksize);
	fatent->fat_inode = MSDOS_SB(sb)->fat_inode;
	bhs[0] = sb_bread(sb, blocknr);
	if (!bhs[0])
		goto err;
	// With 512-byte blocks, offset 510 still fits in one block, while offset 511 needs the second.
	if (offset + 1 < (int)sb->s_blocksize) {
		fatent->nr_bhs = 1;
	} else {
		// The entry's second byte is the next block's first.
		bhs[1] = sb_bread(sb, blocknr + 1);
		if (!bhs[1])
			goto err_brelse;
		fatent->nr_bhs = 2;
	}
	fat12_ent_set_ptr(fatent, offset);
	return 0;

err_brelse:
	// The first block was read but the second was not. Its reference is dropped here because
	// nr_bhs = 0 hides it from any later release.
	brelse(bhs[0]);
	bhs[0] = nullptr;
err:
	fatent->nr_bhs = 0;
	return -EIO;
}

static int fat_ent_bread(struct superblock *sb, struct fat_entry_cursor *fatent, int offset, sector_t blocknr)
{
	const struct fatent_ops *ops = MSDOS_SB(sb)->fatent_ops;
	WARN_ON(offset >= (int)sb->s_blocksize);
	fatent->fat_inode = MSDOS_SB(sb)->fat_inode;
	fatent->bhs[0] = sb_bread(sb, blocknr);
	if (!fatent->bhs[0]) {
		fatent->nr_bhs = 0;
		return -EIO;
	}
	fatent->nr_bhs = 1;
	// This reader serves both FAT16 and FAT32, so the pointer type is left to the width's own
	// ent_set_ptr.
	ops->ent_set_ptr(fatent, offset);
	return 0;
}

static int fat12_ent_get(struct fat_entry_cursor *fatent)
{
	u8 **p = fatent->u.ent12_p;
	int next;
	spin_lock(&fat12_entry_lock);
	// An odd entry owns the high nibble of its first byte and the whole second byte; an even one
	// owns the whole first byte and the low nibble of the second. Odd bytes 0xC5, 0xAB read as
	// 0xABC; even bytes 0xBC, 0x5A read as 0xABC too.
	if (fatent->entry & 1)
		next = (*p[0] >> 4) | (*p[1] << 4);
	else
		next = (*p[1] << 8) | *p[0];
	spin_unlock(&fat12_entry_lock);
	next &= 0x0fff;
	// Everything from the bad-cluster mark up becomes FAT_ENT_EOF, so chain walkers test one end
	// value whatever the width.
	if (next >= BAD_FAT12)
		next = FAT_ENT_EOF;
	return next;
}

static int fat16_ent_get(struct fat_entry_cursor *fatent)
{
	int next = le16_to_cpu(*fatent->u.ent16_p);
	WARN_ON((unsigned long)fatent->u.ent16_p & (2 - 1));
	if (next >= BAD_FAT16)
		next = FAT_ENT_EOF;
	return next;
}

static int fat32_ent_get(struct fat_entry_cursor *fatent)
{
	// Only 28 bits count. Masking the rest also keeps the result non-negative, which leaves
	// negative values free to mean an error in fat_read_entry.
	int next = (int)(le32_to_cpu(*fatent->u.ent32_p) & 0x0fffffff);
	WARN_ON((unsigned long)fatent->u.ent32_p & (4 - 1));
	if (next >= BAD_FAT32)
		next = FAT_ENT_EOF;
	return next;
}

static void fat12_ent_put(struct fat_entry_cursor *fatent, int new_val)
{
	u8 **p = fatent->u.ent12_p;
	if (new_val == FAT_ENT_EOF)
		new_val = EOF_FAT12;
	spin_lock(&fat12_entry_lock);
	// The nibble belonging to the neighbour is kept. Writing 0xABC to an odd entry gives 0xC in
	// the high half of the first byte and 0xAB in the second; to an even entry, 0xBC and then 0xA
	// in the low half.
	if (fatent->entry & 1) {
		*p[0] = (u8)((new_val << 4) | (*p[0] & 0x0f));
		*p[1] = (u8)(new_val >> 4);
	} else {
		*p[0] = (u8)(new_val & 0xff);
		*p[1] = (u8)((*p[1] & 0xf0) | (new_val >> 8));
	}
	spin_unlock(&fat12_entry_lock);
	mark_buffer_dirty_inode(fatent->bhs[0], fatent->fat_inode);
	// A straddling entry changed both blocks, so both must be written back.
	if (fatent->nr_bhs == 2)
		mark_buffer_dirty_inode(fatent->bhs[1], fatent->fat_inode);
}

static void fat16_ent_put(struct fat_entry_cursor *fatent, int new_val)
{
	if (new_val == FAT_ENT_EOF)
		new_val = EOF_FAT16;
	*fatent->u.ent16_p = cpu_to_le16((u16)new_val);
	mark_buffer_dirty_inode(fatent->bhs[0], fatent->fat_inode);
}

static void fat32_ent_put(struct fat_entry_cursor *fatent, int new_val)
{
	// The top four bits are reserved: keep what the volume holds there.
	u32 keep = le32_to_cpu(*fatent->u.ent32_p) & 0xf0000000;
	*fatent->u.ent32_p = cpu_to_le32(((u32)new_val & 0x0fffffff) | keep);
	mark_buffer_dirty_inode(fatent->bhs[0], fatent->fat_inode);
}

// Moves to the following entry within the held buffers. A return of 0 means that entry is not
// fully held: the entry number has still advanced, but the pointers are null and the block must be
// read again before any get or put.
static int fat12_ent_next(struct fat_entry_cursor *fatent)
{
	u8 **p = fatent->u.ent12_p;
	struct buffer_head **bhs = fatent->bhs;
	// The next entry's second byte.
	u8 *nextp = p[1] + 1 + (fatent->entry & 1);

	fatent->entry++;
	if (fatent->nr_bhs == 1) {
		// The second byte must lie inside the block. In a 512-byte first block, entry 340 uses
		// bytes 510 and 511, so entry 341 would need byte 512 and the step stops.
		if (nextp < (u8 *)bhs[0]->b_data + bhs[0]->b_size) {
			p[0] = nextp - 1;
			p[1] = nextp;
			return 1;
		}
	} else {
		// Past a straddling entry both bytes lie in the second block.
		p[0] = nextp - 1;
		p[1] = nextp;
		// The first block is finished with, so its reference goes and the second takes its slot.
		// The cursor is then an ordinary single-buffer one, as the nr_bhs == 1 branch expects.
		brelse(bhs[0]);
		bhs[0] = bhs[1];
		bhs[1] = nullptr;
		fatent->nr_bhs = 1;
		return 1;
	}
	p[0] = nullptr;
	p[1] = nullptr;
	return 0;
}

static int fat16_ent_next(struct fat_entry_cursor *fatent)
{
	const struct buffer_head *bh = fatent->bhs[0];
	fatent->entry++;
	// The step is allowed only if the current entry is not the last in the block: with 512 bytes,
	// the entry at offset 510 is the last.
	if ((u8 *)fatent->u.ent16_p < (u8 *)bh->b_data + bh->b_size - 2) {
		fatent->u.ent16_p++;
		return 1;
	}
	fatent->u.ent16_p = nullptr;
	return 0;
}

static int fat32_ent_next(struct fat_entry_cursor *fatent)
{
	const struct buffer_head *bh = fatent->bhs[0];
	fatent->entry++;
	if ((u8 *)fatent->u.ent32_p < (u8 *)bh->b_data + bh->b_size - 4) {
		fatent->u.ent32_p++;
		return 1;
	}
	fatent->u.ent32_p = nullptr;
	return 0;
}

static constinit const struct fatent_ops fat12_ops = {
	.ent_blocknr = fat12_ent_blocknr,
	.ent_set_ptr = fat12_ent_set_ptr,
	.ent_bread = fat12_ent_bread,
	.ent_get = fat12_ent_get,
	.ent_put = fat12_ent_put,
	.ent_next = fat12_ent_next,
};

static constinit const struct fatent_ops fat16_ops = {
	.ent_blocknr = fat_ent_blocknr,
	.ent_set_ptr = fat16_ent_set_ptr,
	.ent_bread = fat_ent_bread,
	.ent_get = fat16_ent_get,
	.ent_put = fat16_ent_put,
	.ent_next = fat16_ent_next,
};

static constinit const struct fatent_ops fat32_ops = {
	.ent_blocknr = fat_ent_blocknr,
	.ent_set_ptr = fat32_ent_set_ptr,
	.ent_bread = fat_ent_bread,
	.ent_get = fat32_ent_get,
	.ent_put = fat32_ent_put,
	.ent_next = fat32_ent_next,
};

// Must run before any other function here, since all of them go through fatent_ops or take
// fat_lock.
void fat_entry_access_init(struct superblock *sb)
{
	struct fat_super_info *sbi = MSDOS_SB(sb);
	mutex_init(&sbi->fat_lock, "&sbi->fat_lock");
	switch (sbi->fat_bits) {
	case 32:
		sbi->fatent_shift = 2;
		sbi->fatent_ops = &fat32_ops;
		break;
	case 16:
		sbi->fatent_shift = 1;
		sbi->fatent_ops = &fat16_ops;
		break;
	case 12:
		// FAT12 positions are not a plain shift. Its ops use fat12_ent_blocknr, which does not
		// read this field.
		sbi->fatent_shift = -1;
		sbi->fatent_ops = &fat12_ops;
		break;
	}
}

// Points the cursor at the entry in the buffers it already holds; 0 when
// they are not the right ones.
static int fat_ent_update_ptr(struct superblock *sb, struct fat_entry_cursor *fatent, int offset, sector_t blocknr)
{
	struct fat_super_info *sbi = MSDOS_SB(sb);
	struct buffer_head **bhs = fatent->bhs;
	// Matching on the block number spares a new read when a chain stays within one FAT block.
	if (!fatent->nr_bhs || bhs[0]->b_blocknr != blocknr)
		return 0;
	if (sbi->fat_bits == 12) {
		if (offset + 1 < (int)sb->s_blocksize) {
			// The wanted entry lies wholly in the first block, so the second buffer is released;
			// fat12_ent_set_ptr picks its case from nr_bhs.
			if (fatent->nr_bhs == 2) {
				brelse(bhs[1]);
				bhs[1] = nullptr;
				fatent->nr_bhs = 1;
			}
		} else {
			if (fatent->nr_bhs != 2 || bhs[1]->b_blocknr != blocknr + 1)
				return 0;
		}
	}
	sbi->fatent_ops->ent_set_ptr(fatent, offset);
	return 1;
}

// Returns the entry's value (the next cluster, FAT_ENT_FREE or FAT_ENT_EOF) or a negative error.
// The cursor keeps its buffers between calls, so a caller can walk a chain with one cursor and
// must release it at the end.
int fat_read_entry(struct inode *inode, struct fat_entry_cursor *fatent, int entry)
{
	struct superblock *sb = inode->i_sb;
	struct fat_super_info *sbi = MSDOS_SB(sb);
	const struct fatent_ops *ops = sbi->fatent_ops;
	int offset;
	sector_t blocknr;

	// The range test comes before any block arithmetic, so a damaged link cannot lead to a read
	// outside the FAT. The cursor is released here as well.
	if (entry < FAT_START_ENT || (u32)entry >= sbi->max_cluster) {
		fatent_brelse(fatent);
		fat_fs_error(sb, "invalid access to FAT (entry 0x%08x)", entry);
		return -EIO;
	}
	fatent_set_entry(fatent, entry);
	ops->ent_blocknr(sb, entry, &offset, &blocknr);
	if (!fat_ent_update_ptr(sb, fatent, offset, blocknr)) {
		fatent_brelse(fatent);
		int err = ops->ent_bread(sb, fatent, offset, blocknr);
		if (err)
			return err;
	}
	return ops->ent_get(fatent);
}

// The buffers must belong to the first FAT, because each copy's block is found by adding whole FAT
// lengths. With a length of 9 blocks, block 3 is copied to block 12 for the second FAT and to 21
// for a third.
int fat_mirror_blocks(struct superblock *sb, struct buffer_head **bhs, int nr_bhs)
{
	struct fat_super_info *sbi = MSDOS_SB(sb);
	int err = 0;

	for (int copy = 1; copy < sbi->fats; copy++) {
		sector_t backup = (sector_t)sbi->fat_length * (sector_t)copy;
		for (int n = 0; n < nr_bhs; n++) {
			// The backup block is not read from disk: it is overwritten in full, and then marked
			// up to date.
			struct buffer_head *c_bh = sb_getblk(sb, backup + bhs[n]->b_blocknr);
			if (!c_bh)
				return -ENOMEM;
			memcpy(c_bh->b_data, bhs[n]->b_data, sb->s_blocksize);
			set_buffer_uptodate(c_bh);
			mark_buffer_dirty_inode(c_bh, sbi->fat_inode);
			if (sb->s_flags & MS_SYNCHRONOUS)
				err = sync_dirty_buffer(c_bh);
			brelse(c_bh);
			if (err)
				return err;
		}
	}
	return 0;
}

// The cursor must already stand on the entry, as fat_read_entry leaves it. With wait set, the
// first FAT is written out before the backups are touched, and a failure there leaves them
// unchanged.
int fat_write_entry(struct inode *inode, struct fat_entry_cursor *fatent, int new_val, int wait)
{
	struct superblock *sb = inode->i_sb;
	MSDOS_SB(sb)->fatent_ops->ent_put(fatent, new_val);
	if (wait) {
		int err = fat_sync_buffers(fatent->bhs, fatent->nr_bhs);
		if (err)
			return err;
	}
	return fat_mirror_blocks(sb, fatent->bhs, fatent->nr_bhs);
}

// Stops at the end of the volume as well as at the end of the held buffers.
static inline int fat_ent_next(struct fat_super_info *sbi, struct fat_entry_cursor *fatent)
{
	// The entry moves on even when this says stop: callers loop on it.
	return sbi->fatent_ops->ent_next(fatent) && (u32)fatent->entry < sbi->max_cluster;
}

static int fat_ent_read_block(struct superblock *sb, struct fat_entry_cursor *fatent)
{
	const struct fatent_ops *ops = MSDOS_SB(sb)->fatent_ops;
	sector_t blocknr;
	int offset;
	// The read overwrites the buffer slots, so the old references have to be dropped first.
	fatent_brelse(fatent);
	ops->ent_blocknr(sb, fatent->entry, &offset, &blocknr);
	return ops->ent_bread(sb, fatent, offset, blocknr);
}

// Adds the cursor's buffers to the list, taking a reference on each new one.
static void fat_collect_bhs(struct buffer_head **bhs, int *nr_bhs, struct fat_entry_cursor *fatent)
{
	for (int n = 0; n < fatent->nr_bhs; n++) {
		int i;
		// Neighbouring entries often share a block. Listing it once avoids writing and mirroring
		// it repeatedly.
		for (i = 0; i < *nr_bhs; i++)
			if (fatent->bhs[n] == bhs[i])
				break;
		if (i == *nr_bhs) {
			get_bh(fatent->bhs[n]);
			bhs[i] = fatent->bhs[n];
			(*nr_bhs)++;
		}
	}
}

// Claims nr_cluster free clusters, links them into one chain ending in FAT_ENT_EOF and stores
// their numbers in cluster[]. It is all or nothing: on any error, what was claimed is freed again.
int fat_claim_clusters(struct inode *inode, int *cluster, int nr_cluster)
{
	struct superblock *sb = inode->i_sb;
	struct fat_super_info *sbi = MSDOS_SB(sb);
	const struct fatent_ops *ops = sbi->fatent_ops;
	struct fat_entry_cursor fatent, prev_ent;
	struct buffer_head *bhs[FAT_BATCH_BHS];
	int i, count, err, nr_bhs, idx_clus;

	// Each claimed entry can add two buffers when it straddles blocks, so half the list size is
	// the most that surely fits: 4 clusters, 8 buffers.
	BUG_ON(nr_cluster < 1 || nr_cluster > FAT_BATCH_BHS / 2);

	mutex_lock(&sbi->fat_lock);
	// The early refusal needs a count that is both set and marked valid; otherwise the scan
	// decides.
	if (sbi->free_clusters != FAT_FREE_UNSET && sbi->free_valid && sbi->free_clusters < (u32)nr_cluster) {
		mutex_unlock(&sbi->fat_lock);
		return -ENOSPC;
	}
	err = nr_bhs = idx_clus = 0;
	count = FAT_START_ENT;
	fatent_init(&prev_ent);
	fatent_init(&fatent);
	// The search resumes after the last claimed cluster instead of rescanning the front of the
	// FAT. The start may be past the end, which the wrap in the loop handles.
	fatent_set_entry(&fatent, (int)(sbi->prev_free + 1));
	while ((u32)count < sbi->max_cluster) {
		if ((u32)fatent.entry >= sbi->max_cluster)
			fatent.entry = FAT_START_ENT;
		fatent_set_entry(&fatent, fatent.entry);
		err = fat_ent_read_block(sb, &fatent);
		if (err)
			goto out;
		do {
			if (ops->ent_get(&fatent) == FAT_ENT_FREE) {
				int entry = fatent.entry;
				// The new entry is closed before the previous one is pointed at it, so the chain
				// always has an end. Claiming 10 and then 12 writes 10=EOF, 12=EOF, 10=12.
				ops->ent_put(&fatent, FAT_ENT_EOF);
				if (prev_ent.nr_bhs)
					ops->ent_put(&prev_ent, entry);
				fat_collect_bhs(bhs, &nr_bhs, &fatent);
				sbi->prev_free = (u32)entry;
				if (sbi->free_clusters != FAT_FREE_UNSET)
					sbi->free_clusters--;
				sb->s_dirt = 1;
				cluster[idx_clus++] = entry;
				if (idx_clus == nr_cluster)
					goto out;
				// The list holds references on these buffers, so
				// the copy stays usable after the cursor moves on.
				prev_ent = fatent;
			}
			// Counts the entries examined, not the position, so the scan ends after one full pass
			// even when it began mid-FAT and wrapped.
			count++;
			if ((u32)count == sbi->max_cluster)
				break;
		} while (fat_ent_next(sbi, &fatent));
	}

	// A whole pass found too few: the count is now known.
	sbi->free_clusters = 0;
	sbi->free_valid = 1;
	sb->s_dirt = 1;
	err = -ENOSPC;

out:
	// The lock must go before the rollback below, because fat_free_clusters takes it itself.
	mutex_unlock(&sbi->fat_lock);
	fatent_brelse(&fatent);
	if (!err) {
		if (inode_needs_sync(inode))
			err = fat_sync_buffers(bhs, nr_bhs);
		if (!err)
			err = fat_mirror_blocks(sb, bhs, nr_bhs);
	}
	for (i = 0; i < nr_bhs; i++)
		brelse(bhs[i]);
	// The claimed clusters form one chain, so freeing from the first releases them all.
	if (err && idx_clus)
		fat_free_clusters(inode, cluster[0]);
	return err;
}

// Tells the device a run of freed clusters holds nothing; its answer does
// not matter to the file system.
static void fat_discard_run(struct superblock *sb, int first, int last)
{
	struct fat_super_info *sbi = MSDOS_SB(sb);
	// Discards are given in 512-byte sectors: with 4096-byte blocks the shift is 3, so one block
	// counts as 8.
	unsigned shift = sb->s_blocksize_bits - 9;
	u64 start = (u64)fat_clus_to_blknr(sbi, first) << shift;
	u64 len = ((u64)(last - first + 1) * sbi->sec_per_clus) << shift;
	blkdev_issue_discard(sb->s_bdev, start, len, GFP_NOFS, 2);
}

// Frees the chain from cluster to its end, handling the FAT buffers in batches of at most
// FAT_BATCH_BHS. The starting cluster must be in use: a free entry anywhere on the way is reported
// as an error.
int fat_free_clusters(struct inode *inode, int cluster)
{
	struct superblock *sb = inode->i_sb;
	struct fat_super_info *sbi = MSDOS_SB(sb);
	const struct fatent_ops *ops = sbi->fatent_ops;
	struct fat_entry_cursor fatent;
	struct buffer_head *bhs[FAT_BATCH_BHS];
	int i, err, nr_bhs;
	int first_cl = cluster;

	nr_bhs = 0;
	fatent_init(&fatent);
	mutex_lock(&sbi->fat_lock);
	// Each step frees the entry it stands on before moving on, so a chain
	// that loops back meets a free entry and stops there; an entry past the
	// volume is refused by the read.
	do {
		cluster = fat_read_entry(inode, &fatent, cluster);
		if (cluster < 0) {
			err = cluster;
			goto error;
		} else if (cluster == FAT_ENT_FREE) {
			fat_fs_error(sb, "%s: deleting FAT entry beyond EOF", "fat_free_clusters");
			err = -EIO;
			goto error;
		}
		// Adjacent clusters are gathered into one discard. For the chain 5, 6, 7, 20 the run 5 to
		// 7 goes out when 7 links to 20, and the run of 20 alone when its end mark is read.
		if (cluster != fatent.entry + 1) {
			fat_discard_run(sb, first_cl, fatent.entry);
			first_cl = cluster;
		}
		ops->ent_put(&fatent, FAT_ENT_FREE);
		// An unset count stays unset, as adding to it would turn the marker into a false number.
		if (sbi->free_clusters != FAT_FREE_UNSET) {
			sbi->free_clusters++;
			sb->s_dirt = 1;
		}
		// The test counts the cursor's buffers as if all were new, so it may flush early but the
		// list never overflows. The cursor's own buffers join the next batch just below.
		if (nr_bhs + fatent.nr_bhs > FAT_BATCH_BHS) {
			if (sb->s_flags & MS_SYNCHRONOUS) {
				err = fat_sync_buffers(bhs, nr_bhs);
				if (err)
					goto error;
			}
			err = fat_mirror_blocks(sb, bhs, nr_bhs);
			if (err)
				goto error;
			for (i = 0; i < nr_bhs; i++)
				brelse(bhs[i]);
			nr_bhs = 0;
		}
		fat_collect_bhs(bhs, &nr_bhs, &fatent);
	} while (cluster != FAT_ENT_EOF);

	if (sb->s_flags & MS_SYNCHRONOUS) {
		err = fat_sync_buffers(bhs, nr_bhs);
		if (err)
			goto error;
	}
	err = fat_mirror_blocks(sb, bhs, nr_bhs);
	goto done;

error:
	// What was freed before the fault stays freed: the backups get it too.
	fat_mirror_blocks(sb, bhs, nr_bhs);
done:
	fatent_brelse(&fatent);
	for (i = 0; i < nr_bhs; i++)
		brelse(bhs[i]);
	mutex_unlock(&sbi->fat_lock);
	return err;
}
EXPORT_SYMBOL(fat_free_clusters);

// Starts all the writes and then waits for each, returning only when every buffer is finished. An
// unsupported operation takes precedence over an I/O error, and its flag is cleared so that it
// does not linger on the buffer.
int fat_sync_buffers(struct buffer_head **bhs, int nr_bhs)
{
	int err = 0;
	ll_rw_block(BH_KIND_SWRITE, nr_bhs, bhs);
	for (int i = 0; i < nr_bhs; i++) {
		wait_on_buffer(bhs[i]);
		if (buffer_eopnotsupp(bhs[i])) {
			clear_buffer_eopnotsupp(bhs[i]);
			err = -EOPNOTSUPP;
		} else if (!err && !buffer_uptodate(bhs[i])) {
			err = -EIO;
		}
	}
	return err;
}

// Stores the result in sbi->free_clusters and returns only 0 or an error. The FAT is scanned only
// when no valid count exists; a failed read leaves the stored count as it was.
int fat_count_free(struct superblock *sb)
{
	struct fat_super_info *sbi = MSDOS_SB(sb);
	const struct fatent_ops *ops = sbi->fatent_ops;
	struct fat_entry_cursor fatent;
	sector_t fat_end = (sector_t)sbi->fat_start + sbi->fat_length;
	sector_t reada_blocks = FAT_READA_SIZE >> sb->s_blocksize_bits;
	sector_t next_reada = sbi->fat_start;
	u32 free;
	int err = 0;

	mutex_lock(&sbi->fat_lock);
	if (sbi->free_clusters != FAT_FREE_UNSET && sbi->free_valid)
		goto out;

	free = 0;
	fatent_init(&fatent);
	fatent_set_entry(&fatent, FAT_START_ENT);
	while ((u32)fatent.entry < sbi->max_cluster) {
		int offset;
		sector_t blocknr;
		// Read-ahead follows the blocks really reached (a FAT12 entry
		// across two blocks reads its first block twice) and never runs
		// past the FAT's end.
		ops->ent_blocknr(sb, fatent.entry, &offset, &blocknr);
		// With 512-byte blocks a group is 256 blocks. The next group is requested when the scan
		// reaches its first block, and the last one is cut to what remains of the FAT.
		if (blocknr >= next_reada && blocknr < fat_end) {
			sector_t n = fat_end - blocknr < reada_blocks ? fat_end - blocknr : reada_blocks;
			for (sector_t b = 0; b < n; b++)
				__breadahead(sb->s_bdev, blocknr + b, sb->s_blocksize);
			next_reada = blocknr + n;
		}
		err = ops->ent_bread(sb, &fatent, offset, blocknr);
		if (err)
			goto out;
		do {
			if (ops->ent_get(&fatent) == FAT_ENT_FREE)
				free++;
		} while (fat_ent_next(sbi, &fatent));
		// The entry number survives the release and already names the first entry not yet counted,
		// which is where the outer loop reads next.
		fatent_brelse(&fatent);
	}
	sbi->free_clusters = free;
	sbi->free_valid = 1;
	sb->s_dirt = 1;
out:
	mutex_unlock(&sbi->fat_lock);
	return err;
}

} // extern "C"
