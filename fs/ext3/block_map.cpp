// fs/ext3/block_map.cpp: the 15-slot block map: logical file blocks to
// disk blocks, and the allocation and splicing of missing branches under
// the journal.
#include "ext3.h"
#include <orvane/jbd.h>
#include <orvane/bio.h>
#include <orvane/sched.h>
#include <orvane/string.h>
#include <orvane/time.h>
#include <orvane/err.h>
#include <orvane/errno.h>

extern "C" {

// Translates logical file blocks into runs of disk blocks and, on request, allocates what is
// missing. ext3_map_file_blocks is the centre: it turns the block number into a path of table
// slots, reads that path without a lock, and takes truncate_mutex only when it may have to
// allocate. The chain array carries the state between steps: chain[0] points into the inode's
// block_map, and later links hold a buffer reference that must be dropped. A new branch is built
// completely before splice_branch hooks it in through one pointer.
bool ext3_block_ref_bad(struct inode *inode, u32 nr)
{
	struct superblock *sb = inode->i_sb;
	struct ext3_super_info *sbi = EXT3_SB(sb);
	struct ext3_disk_super *es = sbi->s_es;
	u32 first = le32_to_cpu(es->s_first_data_block);
	if (nr <= first || nr >= le32_to_cpu(es->s_blocks_count))
		return true;
	if (inode->i_ino == EXT3_RESIZE_INO)
		return false;
	u32 group = ext3_block_group(first, sbi->s_blocks_per_group, nr);
	u32 group_start = ext3_group_first_block(first, sbi->s_blocks_per_group, group);
	if (!ext3_has_incompat(es, EXT3_FEATURE_INCOMPAT_META_BG) && ext3_group_has_super(sb, group) &&
	    nr < group_start + 1 + sbi->s_gdb_count + le16_to_cpu(es->s_reserved_gdt_blocks))
		return true;
	struct ext3_disk_group_desc *desc = ext3_get_group_desc(sb, group, nullptr);
	if (!desc)
		return true;
	u32 table = le32_to_cpu(desc->bg_inode_table);
	return nr == le32_to_cpu(desc->bg_block_bitmap) || nr == le32_to_cpu(desc->bg_inode_bitmap) ||
	       (nr >= table && nr < table + sbi->s_itb_per_group);
}

static void report_bad_ref(struct inode *inode, const char *function, u32 nr)
{
	ext3_fs_error(inode->i_sb, function, "bad block %lu in the block map of inode %lu", (unsigned long)nr,
		      (unsigned long)inode->i_ino);
}

// A symbolic link may keep its target text in the block map itself, and truncating that text as if
// it were block numbers would free unrelated blocks. Such a link owns no blocks except perhaps an
// attribute block, so i_blocks equals that block's sectors, for example 4096 >> 9 = 8.
bool ext3_truncatable(struct inode *inode)
{
	if (inode->i_flags & (INODE_APPEND_ONLY | INODE_IMMUTABLE))
		return false;
	if (S_ISREG(inode->i_mode) || S_ISDIR(inode->i_mode))
		return true;
	if (S_ISLNK(inode->i_mode)) {
		u64 xattr_sectors = EXT3_I(inode)->xattr_block ? (inode->i_sb->s_blocksize >> 9) : 0;
		return inode->i_blocks != xattr_sectors;
	}
	return false;
}

// Returns the number of slots on the path, or 0 if the block is negative or too large. With 1024
// pointers per table, block 5000 becomes 4988 after the direct slots and 3964 after the
// single-indirect range. That gives the double-indirect slot, then 3964 >> 10 = 3, then 3964 &
// 1023 = 892. The boundary is 1023 - 892 = 131, the number of slots after this one in the last
// table.
int ext3_block_to_path(struct inode *inode, u32 i_block, int offsets[4], int *boundary)
{
	// Logical blocks are u32 here; callers that hold a signed number pass it
	// through unchanged, so the top bit stands for a negative block.
	s64 block = (s32)i_block;
	int ptrs_bits = (int)EXT3_SB(inode->i_sb)->s_addr_per_block_bits;
	s64 ptrs = (s64)1 << ptrs_bits;
	s64 double_blocks = (s64)1 << (ptrs_bits * 2);
	int n = 0;
	int final = 0;

	if (block < 0) {
		ext3_fs_warning(inode->i_sb, "ext3_block_to_path", "block < 0");
	} else if (block < EXT3_NDIR_BLOCKS) {
		offsets[n++] = (int)block;
		final = EXT3_NDIR_BLOCKS;
	} else if ((block -= EXT3_NDIR_BLOCKS) < ptrs) {
		offsets[n++] = EXT3_IND_BLOCK;
		offsets[n++] = (int)block;
		final = (int)ptrs;
	} else if ((block -= ptrs) < double_blocks) {
		offsets[n++] = EXT3_DIND_BLOCK;
		offsets[n++] = (int)(block >> ptrs_bits);
		offsets[n++] = (int)(block & (ptrs - 1));
		final = (int)ptrs;
	} else if (((block -= double_blocks) >> (ptrs_bits * 2)) < ptrs) {
		offsets[n++] = EXT3_TIND_BLOCK;
		offsets[n++] = (int)(block >> (ptrs_bits * 2));
		offsets[n++] = (int)((block >> ptrs_bits) & (ptrs - 1));
		offsets[n++] = (int)(block & (ptrs - 1));
		final = (int)ptrs;
	} else {
		ext3_fs_warning(inode->i_sb, "ext3_block_to_path", "block > big");
	}
	if (boundary)
		*boundary = final - 1 - (int)(block & (ptrs - 1));
	return n;
}

// The key is a snapshot of the pointer, while p still addresses the live slot. verify_chain
// compares the two later to notice a change.
static void add_chain(struct ext3_chain *p, struct buffer_head *bh, __le32 *v)
{
	p->p = v;
	p->key = *v;
	p->bh = bh;
}

// True only if each link from first to last still matches its live slot, so the path has not been
// altered since it was read.
static bool verify_chain(struct ext3_chain *from, struct ext3_chain *to)
{
	while (from <= to && from->key == *from->p)
		from++;
	return from > to;
}

// Returns null when the whole path is mapped. Otherwise it returns the last link filled in: err 0
// with a zero key means a hole, -EIO a bad or unreadable table, -EAGAIN a path that changed
// underneath. In every case the buffers of the links after chain[0], up to the last one filled,
// stay referenced and the caller must release them.
struct ext3_chain *ext3_read_branch(struct inode *inode, int depth, int *offsets, struct ext3_chain chain[4], int *err)
{
	struct superblock *sb = inode->i_sb;
	struct ext3_chain *p = chain;

	*err = 0;
	add_chain(chain, nullptr, EXT3_I(inode)->block_map + *offsets);
	if (!p->key)
		return p;
	while (--depth) {
		u32 nr = le32_to_cpu(p->key);
		// An untrusted pointer is never followed off the volume or into metadata.
		if (ext3_block_ref_bad(inode, nr)) {
			report_bad_ref(inode, "ext3_read_branch", nr);
			*err = -EIO;
			return p;
		}
		struct buffer_head *bh = sb_bread(sb, nr);
		if (!bh) {
			*err = -EIO;
			return p;
		}
		// Reading the table may sleep, and a truncate can clear pointers meanwhile. Without this
		// check the block just read might no longer belong to the file.
		if (!verify_chain(chain, p)) {
			brelse(bh);
			*err = -EAGAIN;
			return p;
		}
		add_chain(++p, bh, reinterpret_cast<__le32 *>(bh->b_data) + *++offsets);
		if (!p->key)
			return p;
	}
	return nullptr;
}

// Chooses a goal close to related blocks: the nearest earlier pointer in the same table, else the
// table block itself, else a place in the inode's own group.
static u32 find_near(struct inode *inode, struct ext3_chain *ind)
{
	struct ext3_inode *ei = EXT3_I(inode);
	__le32 *start = ind->bh ? reinterpret_cast<__le32 *>(ind->bh->b_data) : ei->block_map;
	for (__le32 *p = ind->p - 1; p >= start; p--)
		if (*p)
			return le32_to_cpu(*p);
	if (ind->bh)
		return (u32)ind->bh->b_blocknr;
	struct ext3_super_info *sbi = EXT3_SB(inode->i_sb);
	u32 bg_start = ext3_group_first_block(le32_to_cpu(sbi->s_es->s_first_data_block), sbi->s_blocks_per_group,
					      ei->block_group);
	// Spreads processes over 16 parts of the group so that files written at the same time
	// interleave less. With 32768 blocks per group, pid 35 gives 35 % 16 = 3 and an offset of 3 *
	// 2048 = 6144.
	u32 colour = ((u32)task_pid_nr(current) % 16) * (sbi->s_blocks_per_group / 16);
	return bg_start + colour;
}

static u32 find_goal(struct inode *inode, u32 block, struct ext3_chain *partial)
{
	struct ext3_alloc_info *ai = EXT3_I(inode)->alloc_info;
	// Sequential writing continues the last run: after logical 99 went to physical 5000, block 100
	// aims for 5001. A physical block of 0 means nothing has been recorded yet.
	if (ai && block == ai->last_alloc_logical_block + 1 && ai->last_alloc_physical_block != 0)
		return ai->last_alloc_physical_block + 1;
	return find_near(inode, partial);
}

static u32 blocks_to_allocate(struct ext3_chain *branch, int k, u32 maxblocks, int boundary)
{
	// With k > 0 the last table will be new, so its slots are all empty and only the end of the
	// table limits the run. With boundary 6 and maxblocks 8 the result is 7.
	if (k > 0)
		return maxblocks < (u32)boundary + 1 ? maxblocks : (u32)boundary + 1;
	u32 count = 1;
	// The table already exists here, so the run must stop at the first slot in use; going on would
	// overwrite a live pointer.
	while (count < maxblocks && count <= (u32)boundary && le32_to_cpu(*(branch[0].p + count)) == 0)
		count++;
	return count;
}

// The indirect blocks first, then at least one data block; returns the data count.
static u32 alloc_blocks(struct journal_handle *handle, struct inode *inode, u32 goal, int indirect_blks, u32 blks,
			u32 new_blocks[4], int *err)
{
	int index = 0;
	u32 target = blks + (u32)indirect_blks;
	u32 current_block = 0;
	u32 count = 0;

	// The allocator may grant fewer blocks than asked, so this repeats until one is left for data.
	// With 2 indirect and 4 data blocks wanted, a first grant of 2 at 100 is used up by the
	// tables; a second grant of 3 at 200 stores 200 as the first data block and returns 3.
	for (;;) {
		count = target;
		current_block = ext3_new_blocks(handle, inode, goal, &count, err);
		if (*err)
			goto failed;
		target -= count;
		while (index < indirect_blks && count) {
			new_blocks[index++] = current_block++;
			count--;
		}
		if (count > 0)
			break;
	}
	new_blocks[index] = current_block;
	*err = 0;
	return count;
failed:
	// Only blocks already assigned to tables can be outstanding here, because the loop ends as
	// soon as a data block is obtained.
	for (int i = 0; i < index; i++)
		ext3_free_blocks(handle, inode, new_blocks[i], 1);
	return 0;
}

// Builds the new tables privately. branch[0].key receives the top block number, but the live slot
// is left alone until splice_branch, so readers see a hole until then. On failure the blocks and
// buffers taken here are given back.
static int alloc_branch(struct journal_handle *handle, struct inode *inode, int indirect_blks, u32 *blks, u32 goal,
			int *offsets, struct ext3_chain *branch)
{
	u32 blocksize = inode->i_sb->s_blocksize;
	u32 new_blocks[4] = {0, 0, 0, 0};
	int err = 0;
	int n;

	u32 num = alloc_blocks(handle, inode, goal, indirect_blks, *blks, new_blocks, &err);
	if (err)
		return err;
	branch[0].key = cpu_to_le32(new_blocks[0]);
	for (n = 1; n <= indirect_blks; n++) {
		struct buffer_head *bh = sb_getblk(inode->i_sb, new_blocks[n - 1]);
		if (!bh) {
			err = -EIO;
			goto failed;
		}
		branch[n].bh = bh;
		lock_buffer(bh);
		err = ext3_journal_get_create_access(handle, bh);
		if (err) {
			unlock_buffer(bh);
			brelse(bh);
			goto failed;
		}
		// A table must start out zeroed, since stale contents would read as block numbers.
		memset(bh->b_data, 0, blocksize);
		branch[n].p = reinterpret_cast<__le32 *>(bh->b_data) + offsets[n];
		branch[n].key = cpu_to_le32(new_blocks[n]);
		*branch[n].p = branch[n].key;
		// The last table takes the whole data run, not just the first block, because the allocator
		// returned it as consecutive numbers.
		if (n == indirect_blks) {
			u32 cur = new_blocks[n];
			for (u32 i = 1; i < num; i++)
				*(branch[n].p + i) = cpu_to_le32(++cur);
		}
		set_buffer_uptodate(bh);
		unlock_buffer(bh);
		err = ext3_journal_dirty_metadata(handle, bh);
		if (err) {
			// This buffer is complete and still referenced, so n moves past it to let the cleanup
			// loop forget it too. The earlier failures leave n alone, as they hold no reference to
			// the current buffer.
			n++;
			goto failed;
		}
	}
	*blks = num;
	return 0;

failed:
	// Forget what was built, give every block back.
	// The forget drops the reference of each buffer.
	for (int i = 1; i < n; i++)
		ext3_journal_forget(handle, branch[i].bh);
	for (int i = 0; i < indirect_blks; i++)
		ext3_free_blocks(handle, inode, new_blocks[i], 1);
	ext3_free_blocks(handle, inode, new_blocks[indirect_blks], num);
	return err;
}

// Makes the built branch reachable; num is the count of new tables and blks the count of data
// blocks. The caller holds truncate_mutex. On failure the new tables are forgotten and the new
// blocks freed, while where->bh stays with the caller.
static int splice_branch(struct journal_handle *handle, struct inode *inode, u32 block, struct ext3_chain *where,
			 int num, u32 blks)
{
	struct ext3_inode *ei = EXT3_I(inode);
	struct ext3_alloc_info *ai = ei->alloc_info;
	int err = 0;

	// A null buffer means the slot lives in the inode, which ext3_log_inode below records; a slot
	// in a table needs journal access before it is changed.
	if (where->bh) {
		err = ext3_journal_get_write_access(handle, where->bh);
		if (err)
			goto failed;
	}
	*where->p = where->key;
	// Without new tables the run's other pointers belong in this same table. Otherwise
	// alloc_branch has already written them in the new last table.
	if (num == 0 && blks > 1) {
		u32 cur = le32_to_cpu(where->key) + 1;
		for (u32 i = 1; i < blks; i++)
			*(where->p + i) = cpu_to_le32(cur++);
	}
	if (ai) {
		// Remembers the end of the run for find_goal: 4 blocks from logical 100 at physical 5000
		// are stored as 103 and 5003.
		ai->last_alloc_logical_block = block + blks - 1;
		ai->last_alloc_physical_block = le32_to_cpu(where[num].key) + blks - 1;
	}
	inode->i_ctime.tv_sec = get_seconds();
	inode->i_ctime.tv_nsec = 0;
	ext3_log_inode(handle, inode);
	if (handle->h_transaction)
		atomic_set(&ei->datasync_tid, (int)handle->h_transaction->t_tid);
	if (where->bh) {
		err = ext3_journal_dirty_metadata(handle, where->bh);
		if (err)
			goto failed;
	}
	return 0;

failed:
	for (int i = 1; i <= num; i++) {
		ext3_journal_forget(handle, where[i].bh);
		where[i].bh = nullptr;
	}
	for (int i = 0; i < num; i++)
		ext3_free_blocks(handle, inode, le32_to_cpu(where[i].key), 1);
	ext3_free_blocks(handle, inode, le32_to_cpu(where[num].key), blks);
	return err;
}

// Returns the number of consecutive blocks mapped, 0 for a hole when create is not set, or a
// negative error. A count above 1 is possible only within one table. With create set, the caller
// must supply a running handle.
int ext3_map_file_blocks(struct journal_handle *handle, struct inode *inode, u32 iblock, unsigned long maxblocks,
			 struct buffer_head *bh_result, int create)
{
	struct ext3_inode *ei = EXT3_I(inode);
	int offsets[4];
	struct ext3_chain chain[4];
	struct ext3_chain *partial;
	int boundary = 0;
	int err = -EIO;
	int count = 0;
	u32 first_block = 0;

	int depth = ext3_block_to_path(inode, iblock, offsets, &boundary);
	if (depth == 0)
		return -EIO;
	if (maxblocks == 0)
		maxblocks = 1;

	partial = ext3_read_branch(inode, depth, offsets, chain, &err);
	if (!partial) {
		first_block = le32_to_cpu(chain[depth - 1].key);
		if (ext3_block_ref_bad(inode, first_block))
			goto bad_block;
		clear_buffer_new(bh_result);
		count++;
		while ((unsigned long)count < maxblocks && count <= boundary) {
			// No lock is held during the lookup, so the path is checked again before each further
			// pointer is read from the last table.
			if (!verify_chain(chain, chain + depth - 1)) {
				err = -EAGAIN;
				count = 0;
				// The whole path is held: released below like a partial one.
				partial = chain + depth - 1;
				break;
			}
			u32 blk = le32_to_cpu(*(chain[depth - 1].p + count));
			if (blk != first_block + (u32)count || ext3_block_ref_bad(inode, blk))
				break;
			count++;
		}
		if (err != -EAGAIN)
			goto got_it;
	}

	if (!create || err == -EIO)
		goto cleanup;

	mutex_lock(&ei->truncate_mutex);
	// Another task may have filled or truncated this path before the mutex was obtained. The old
	// links are released and the path is read again, now with allocation excluded.
	if (err == -EAGAIN || !verify_chain(chain, partial)) {
		while (partial > chain) {
			brelse(partial->bh);
			partial--;
		}
		partial = ext3_read_branch(inode, depth, offsets, chain, &err);
		if (!partial) {
			mutex_unlock(&ei->truncate_mutex);
			if (err)
				goto cleanup;
			// Someone else allocated the block in the meantime, so it is reported as an existing
			// mapping of one block and not as new.
			first_block = le32_to_cpu(chain[depth - 1].key);
			if (ext3_block_ref_bad(inode, first_block))
				goto bad_block;
			count = 1;
			clear_buffer_new(bh_result);
			goto got_it;
		}
		if (err) {
			mutex_unlock(&ei->truncate_mutex);
			goto cleanup;
		}
	}

	if (S_ISREG(inode->i_mode) && !ei->alloc_info)
		ext3_init_alloc_info(inode);
	{
		u32 goal = find_goal(inode, iblock, partial);
		// Counts the tables missing below the hole. At depth 3, a hole in the inode's slot needs 2
		// and a hole in the last table needs 0.
		int indirect_blks = (int)((chain + depth) - partial - 1);
		u32 blks = blocks_to_allocate(partial, indirect_blks, (u32)maxblocks, boundary);
		err = alloc_branch(handle, inode, indirect_blks, &blks, goal, offsets + (partial - chain), partial);
		if (!err)
			err = splice_branch(handle, inode, iblock, partial, indirect_blks, blks);
		mutex_unlock(&ei->truncate_mutex);
		if (err)
			goto cleanup;
		count = (int)blks;
	}
	// Tells the caller that the disk contents are stale and must be initialised, as ext3_getblk
	// does.
	set_buffer_new(bh_result);
got_it:
	map_bh(bh_result, inode->i_sb, le32_to_cpu(chain[depth - 1].key));
	// The run reaches the end of its table, so the next logical block depends on another metadata
	// block.
	if (count > boundary)
		set_buffer_boundary(bh_result);
	err = count;
	partial = chain + depth - 1;
cleanup:
	// Link 0 holds no buffer, so the walk stops before it.
	while (partial > chain) {
		brelse(partial->bh);
		partial--;
	}
	return err;
bad_block:
	report_bad_ref(inode, "ext3_map_file_blocks", first_block);
	err = -EIO;
	partial = chain + depth - 1;
	goto cleanup;
}

// Limits the run that one handle started by ext3_get_block may map.
#define DIO_MAX_BLOCKS 4096
#define DIO_CREDITS 25

// b_size carries the wanted length in bytes on entry and the mapped length on success. A hole
// returns 0 and leaves the buffer unmapped, with b_size unchanged.
int ext3_get_block(struct inode *inode, u64 iblock, struct buffer_head *bh_result, int create)
{
	struct journal_handle *handle = journal_current_handle();
	unsigned long max_blocks = bh_result->b_size >> inode->i_blkbits;
	bool started = false;
	int ret;

	// Above this value the top bit would be set, which ext3_block_to_path takes for a negative
	// block.
	if (iblock > 0x7fffffffULL)
		return -EIO;
	if (create && !handle) {
		// Direct-I/O writes arrive without a handle: one for this call only.
		if (max_blocks > DIO_MAX_BLOCKS)
			max_blocks = DIO_MAX_BLOCKS;
		handle = ext3_journal_start_sb(inode->i_sb, DIO_CREDITS);
		if (IS_ERR(handle))
			return (int)PTR_ERR(handle);
		started = true;
	}
	ret = ext3_map_file_blocks(handle, inode, (u32)iblock, max_blocks, bh_result, create);
	if (ret > 0) {
		bh_result->b_size = (u32)ret << inode->i_blkbits;
		ret = 0;
	}
	if (started) {
		int err = ext3_journal_stop(handle);
		// A mapping error takes precedence; the error from stopping the handle is reported only if
		// the mapping itself succeeded.
		if (!ret)
			ret = err;
	}
	return ret;
}

// Returns a referenced buffer that may not have been read yet. Null with *errp 0 means a hole,
// null with a negative *errp a failure.
struct buffer_head *ext3_getblk(struct journal_handle *handle, struct inode *inode, u32 block, int create, int *errp)
{
	struct buffer_head dummy = {};
	dummy.b_state = 0;
	dummy.b_blocknr = (u64)-1000;
	dummy.b_size = inode->i_sb->s_blocksize;

	int err = ext3_map_file_blocks(handle, inode, block, 1, &dummy, create);
	if (err > 1) {
		ext3_fs_warning(inode->i_sb, "ext3_getblk", "mapped %d blocks for one", err);
		err = 1;
	}
	if (err <= 0) {
		*errp = err;
		return nullptr;
	}
	*errp = 0;
	if (!buffer_mapped(&dummy))
		return nullptr;
	struct buffer_head *bh = sb_getblk(inode->i_sb, dummy.b_blocknr);
	if (!bh) {
		*errp = -EIO;
		return nullptr;
	}
	// A fresh block still has old data on disk, so it is zeroed in memory and journalled instead
	// of being read. The buffer lock keeps others from seeing it half prepared.
	if (buffer_new(&dummy)) {
		lock_buffer(bh);
		int fatal = ext3_journal_get_create_access(handle, bh);
		if (!fatal && !buffer_uptodate(bh)) {
			memset(bh->b_data, 0, inode->i_sb->s_blocksize);
			set_buffer_uptodate(bh);
		}
		unlock_buffer(bh);
		int err2 = ext3_journal_dirty_metadata(handle, bh);
		if (!fatal)
			fatal = err2;
		if (fatal) {
			*errp = fatal;
			brelse(bh);
			return nullptr;
		}
	}
	return bh;
}

// Adds the read that ext3_getblk leaves out. Null is passed on with *errp as set there, so a hole
// stays distinct from -EIO.
struct buffer_head *ext3_read_file_block(struct journal_handle *handle, struct inode *inode, u32 block, int create,
					 int *errp)
{
	struct buffer_head *bh = ext3_getblk(handle, inode, block, create, errp);
	if (!bh || buffer_uptodate(bh))
		return bh;
	ll_rw_block(READ_META, 1, &bh);
	wait_on_buffer(bh);
	if (buffer_uptodate(bh))
		return bh;
	brelse(bh);
	*errp = -EIO;
	return nullptr;
}

// With full data journalling, later contents of the block are logged as well, so replay ends with
// the newest copy and forgetting is enough. In other modes a journalled block needs a revoke
// record, or replay could write its old contents over file data that never went through the log.
int ext3_forget(struct journal_handle *handle, int is_metadata, struct inode *inode, struct buffer_head *bh,
		u32 blocknr)
{
	// Revoke only what a replay could bring back over a later use of the block.
	// Directories and symbolic links journal their blocks in every mode.
	if (ext3_data_mode(inode->i_sb) == EXT3_MOUNT_JOURNAL_DATA ||
	    (!is_metadata && !ext3_should_journal_data(inode))) {
		if (bh)
			return ext3_journal_forget(handle, bh);
		return 0;
	}
	int err = ext3_journal_revoke(handle, blocknr, bh);
	if (err)
		ext3_fs_abort(inode->i_sb, "ext3_forget", "error %d when attempting revoke", err);
	return err;
}

}
