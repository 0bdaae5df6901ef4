// fs/jbd/recovery.cpp: replaying the log after an unclean shutdown. Three
// passes walk the log from its tail: the scan finds the end of the last
// complete transaction, the revoke pass collects the revoked blocks, the
// replay writes the newest unrevoked copy of every logged block home. The
// log is untrusted disk data: every position is checked against the
// journal and every home block against the filesystem's device.
#include <orvane/jbd.h>
#include "jbd_internal.h"
#include <orvane/blkdev.h>
#include <orvane/byteorder.h>
#include <orvane/errno.h>
#include <orvane/fs.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/string.h>

// Log blocks read ahead of a miss, in bytes, and the group submitted at once.
#define RECOVERY_READAHEAD_BYTES 131072u
#define RECOVERY_READ_GROUP 8

static void release_group(struct buffer_head **bufs, int n)
{
	for (int i = 0; i < n; i++)
		brelse(bufs[i]);
}

static void recovery_readahead(struct journal *journal, u32 start)
{
	struct buffer_head *bufs[RECOVERY_READ_GROUP];
	int nbufs = 0;
	u64 end = (u64)start + RECOVERY_READAHEAD_BYTES / (u32)journal->j_blocksize;
	if (end > journal->j_length)
		end = journal->j_length;
	for (u64 next = start; next < end; next++) {
		u64 blocknr;
		if (journal_bmap(journal, (u32)next, &blocknr)) {
			printk("<3>JBD: bad block at offset %u\n", (u32)next);
			goto out;
		}
		struct buffer_head *bh = __getblk(journal->j_dev, blocknr, (unsigned)journal->j_blocksize);
		if (!bh)
			goto out;
		if (buffer_uptodate(bh) || buffer_locked(bh)) {
			brelse(bh);
			continue;
		}
		bufs[nbufs++] = bh;
		if (nbufs == RECOVERY_READ_GROUP) {
			ll_rw_block(BH_RW_READ, nbufs, bufs);
			release_group(bufs, nbufs);
			nbufs = 0;
		}
	}
	if (nbufs)
		ll_rw_block(BH_RW_READ, nbufs, bufs);
out:
	release_group(bufs, nbufs);
}

// The up-to-date buffer of a log block, or an error.
static int recovery_read_block(struct journal *journal, u32 offset, struct buffer_head **bhp)
{
	*bhp = nullptr;
	if (offset >= journal->j_length) {
		printk("<3>JBD: corrupted journal superblock\n");
		return -EIO;
	}
	u64 blocknr;
	int err = journal_bmap(journal, offset, &blocknr);
	if (err) {
		printk("<3>JBD: bad block at offset %u\n", offset);
		return err;
	}
	struct buffer_head *bh = __getblk(journal->j_dev, blocknr, (unsigned)journal->j_blocksize);
	if (!bh)
		return -ENOMEM;
	if (!buffer_uptodate(bh)) {
		if (!buffer_req(bh))
			recovery_readahead(journal, offset);
		wait_on_buffer(bh);
	}
	if (!buffer_uptodate(bh)) {
		printk("<3>JBD: Failed to read block at offset %u\n", offset);
		brelse(bh);
		return -EIO;
	}
	*bhp = bh;
	return 0;
}

// One step along the circular log.
static u32 log_advance(const struct journal *journal, u32 pos, u32 by)
{
	u64 p = (u64)pos + by;
	u32 span = journal->j_last - journal->j_first; // > 0: s_first < s_length
	while (p >= journal->j_last)
		p -= span;
	return (u32)p;
}

// Walks a descriptor's tags: fn(tag) for each whole tag in the block, up
// to the one marked last. The number of tags.
template <typename Fn>
static int for_each_tag(const struct journal *journal, const struct buffer_head *bh, Fn fn)
{
	const char *base = bh->b_data;
	size_t at = sizeof(struct journal_block_header);
	const size_t size = (size_t)journal->j_blocksize;
	int nr = 0;
	while (at + sizeof(struct journal_block_tag) <= size) {
		const auto *tag = (const struct journal_block_tag *)(base + at);
		u32 flags = be32_to_cpu(tag->tag_flags);
		nr++;
		if (!fn(tag, flags))
			return -1;
		at += sizeof(struct journal_block_tag);
		if (!(flags & JBD_TAG_SAME_UUID))
			at += JBD_UUID_SIZE;
		if (flags & JBD_TAG_LAST)
			break;
	}
	return nr;
}

// Blocks of the filesystem's device, 0 when its size is not known.
static u64 fs_device_blocks(const struct journal *journal)
{
	const struct bdev *bdev = journal->j_fs_dev;
	if (!bdev || !bdev->bd_inode)
		return 0;
	return (u64)bdev->bd_inode->i_size / (u32)journal->j_blocksize;
}

// Writes one logged copy home; false when out of memory.
static bool replay_one(struct journal *journal, struct recovery_info *info, const struct buffer_head *copy,
		       u32 blocknr, u32 flags)
{
	struct buffer_head *nbh = __getblk(journal->j_fs_dev, blocknr, (unsigned)journal->j_blocksize);
	if (!nbh)
		return false;
	lock_buffer(nbh);
	memcpy(nbh->b_data, copy->b_data, (size_t)journal->j_blocksize);
	if (flags & JBD_TAG_ESCAPE)
		*(be32 *)nbh->b_data = cpu_to_be32(JBD_MAGIC);
	set_buffer_uptodate(nbh);
	mark_buffer_dirty(nbh);
	info->nr_replays++;
	unlock_buffer(nbh);
	brelse(nbh);
	return true;
}

static int scan_revoke_records(struct journal *journal, const struct buffer_head *bh, tid sequence,
			       struct recovery_info *info)
{
	const auto *header = (const struct journal_revoke_header *)bh->b_data;
	u32 used = be32_to_cpu(header->rh_used);
	// A count past the block is read up to the block's end only.
	if (used > (u32)journal->j_blocksize)
		used = (u32)journal->j_blocksize;
	for (u32 at = sizeof(struct journal_revoke_header); at + 4 <= used; at += 4) {
		u32 blocknr = be32_to_cpu(*(const be32 *)(bh->b_data + at));
		int err = revoke_set(journal, blocknr, sequence);
		if (err)
			return err;
		info->nr_revokes++;
	}
	return 0;
}

int recovery_pass(struct journal *journal, struct recovery_info *info, enum recovery_pass_kind pass)
{
	const struct journal_disk_super *sb = journal->j_sb;
	tid next_tid = be32_to_cpu(sb->s_tail_tid);
	u32 next_block = be32_to_cpu(sb->s_tail);
	// A valid log never runs round the whole ring: a walk that would (a
	// chain of blocks that never commits) ends there.
	const u64 ring = journal->j_last - journal->j_first;
	u64 walked = 0;
	const u64 fs_blocks = fs_device_blocks(journal);
	int result = 0;

	if (pass == PASS_SCAN)
		info->start_tid = next_tid;
	for (;;) {
		cond_resched();
		if (pass != PASS_SCAN && tid_geq(next_tid, info->end_tid))
			break;
		if (walked >= ring)
			break;
		struct buffer_head *bh;
		int err = recovery_read_block(journal, next_block, &bh);
		if (err)
			return err;
		next_block = log_advance(journal, next_block, 1);
		walked++;

		const auto *hdr = (const struct journal_block_header *)bh->b_data;
		if (be32_to_cpu(hdr->hdr_magic) != JBD_MAGIC || be32_to_cpu(hdr->hdr_sequence) != next_tid) {
			brelse(bh);
			break;
		}
		u32 type = be32_to_cpu(hdr->hdr_type);
		if (type == JBD_DESCRIPTOR_BLOCK) {
			if (pass != PASS_REPLAY) {
				int n = for_each_tag(journal, bh, [](const struct journal_block_tag *, u32) { return true; });
				next_block = log_advance(journal, next_block, (u32)n);
				walked += (u32)n;
				brelse(bh);
				continue;
			}
			int nomem = for_each_tag(journal, bh, [&](const struct journal_block_tag *tag, u32 flags) {
				u32 io_block = next_block;
				struct buffer_head *obh;
				next_block = log_advance(journal, next_block, 1);
				walked++;
				int rerr = recovery_read_block(journal, io_block, &obh);
				if (rerr) {
					result = rerr;
					printk("<3>JBD: IO error %d recovering block %u in log\n", rerr, io_block);
					return true;
				}
				u32 blocknr = be32_to_cpu(tag->tag_blocknr);
				if (revoke_test(journal, blocknr, next_tid)) {
					info->nr_revoke_hits++;
				} else if (fs_blocks && blocknr >= fs_blocks) {
					// Never written outside the filesystem's device.
					result = -EIO;
					printk("<3>JBD: block %u logged in log block %u is outside the filesystem\n",
					       blocknr, io_block);
				} else if (!replay_one(journal, info, obh, blocknr, flags)) {
					printk("<3>JBD: Out of memory during recovery.\n");
					brelse(obh);
					return false;
				}
				brelse(obh);
				return true;
			});
			brelse(bh);
			if (nomem < 0)
				return -ENOMEM;
			continue;
		}
		if (type == JBD_COMMIT_BLOCK) {
			next_tid++;
			brelse(bh);
			continue;
		}
		if (type == JBD_REVOKE_BLOCK) {
			err = pass == PASS_REVOKE ? scan_revoke_records(journal, bh, next_tid, info) : 0;
			brelse(bh);
			if (err)
				return err;
			continue;
		}
		brelse(bh);
		break;
	}

	if (pass == PASS_SCAN) {
		info->end_tid = next_tid;
		return 0;
	}
	if (next_tid != info->end_tid) {
		printk("<3>JBD: recovery pass %d ended at transaction %u, expected %u\n", (int)pass, next_tid,
		       info->end_tid);
		if (!result)
			result = -EIO;
	}
	return result;
}

int journal_replay_log(struct journal *journal)
{
	const struct journal_disk_super *sb = journal->j_sb;
	if (!sb->s_tail) {
		// Clean: nothing to read.
		journal->j_next_tid = be32_to_cpu(sb->s_tail_tid) + 1;
		return 0;
	}
	struct recovery_info info = {};
	int err = recovery_pass(journal, &info, PASS_SCAN);
	if (!err)
		err = recovery_pass(journal, &info, PASS_REVOKE);
	if (!err)
		err = recovery_pass(journal, &info, PASS_REPLAY);
	journal->j_next_tid = info.end_tid + 1;
	revoke_clear_all(journal);
	int sync_err = sync_blockdev(journal->j_fs_dev);
	return err ? err : sync_err;
}

int journal_discard_log(struct journal *journal)
{
	struct recovery_info info = {};
	int err = recovery_pass(journal, &info, PASS_SCAN);
	if (err) {
		printk("<3>JBD: error %d scanning journal\n", err);
		journal->j_next_tid++;
	} else {
		journal->j_next_tid = info.end_tid + 1;
	}
	journal->j_tail = 0;
	return err;
}
