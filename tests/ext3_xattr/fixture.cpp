/*
 * Turns a raw image into a mounted ext3 volume without a mount, lets tests work on its inodes and
 * attributes, then takes it apart so that the image holds the result. Control goes from make() to
 * open(), which fills sb and sbi from the on-disk superblock and descriptors and loads the
 * journal. inode() and record_offset() read those two records, so they need an open volume. With
 * no commit thread, a hook run when the task sleeps commits in its place. close() undoes all this
 * in a fixed order: inodes, journal, counters, buffers, device, memory.
 */
#include "ext3_fixture.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "fake_sched.h"
#include "kheaders_prep.h"
#include <orvane/blkdev.h>
#include <orvane/genhd.h>
#include <orvane/mbcache.h>
#include <orvane/slab.h>
#include <orvane/capability.h>
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/jbd.h>
#include <orvane/timer.h>
#include "../../fs/jbd/jbd_internal.h"

namespace {

// The inode records as the driver's cache makes them; the test's volume
// is never active, so a last iput frees them.
struct inode *fixture_alloc_inode(struct superblock *)
{
	// Zeroed memory matters: alloc_info must be null for fixture_destroy_inode() if nothing ever
	// sets it.
	auto *ei = static_cast<struct ext3_inode *>(kzalloc(sizeof(struct ext3_inode), GFP_KERNEL));
	if (!ei)
		return nullptr;
	INIT_LIST_HEAD(&ei->orphan_link);
	init_anon_rwsem(&ei->xattr_sem);
	mutex_init(&ei->truncate_mutex, "&ei->truncate_mutex");
	inode_init_once(&ei->vfs_inode);
	ei->vfs_inode.i_version = 1;
	return &ei->vfs_inode;
}

void fixture_destroy_inode(struct inode *inode)
{
	// The VFS inode is embedded in the ext3 record, so the record is what gets freed, and
	// alloc_info has to be read from it first.
	kfree(EXT3_I(inode)->alloc_info);
	kfree(EXT3_I(inode));
}

// No dirty or write hooks: they would commit, and no commit thread runs;
// the driver logs each record it changes itself.
const struct sb_operations fixture_sb_ops = [] {
	struct sb_operations ops {};
	ops.alloc_inode = fixture_alloc_inode;
	ops.destroy_inode = fixture_destroy_inode;
	return ops;
}();

struct cred plain_cred;

// No commit thread runs here: a task that sleeps for a commit it asked for
// (a full transaction, a restart, a forced commit) has it done while it
// sleeps, as the thread would do it.
void commit_for_sleeper(struct journal *journal)
{
	// A commit can itself sleep and land here again; the flag turns that into an abort instead of
	// a commit inside a commit.
	static bool committing;
	spin_lock(&journal->j_state_lock);
	struct transaction *t = journal->j_running;
	// True when the running transaction is the one requested, is not yet committed and has no open
	// handle. With j_commit_tid 6, j_commit_request 7 and a running tid of 7, it is committed once
	// t_updates is 0. An open handle rules it out, because its owner may be the very task that
	// sleeps.
	const bool asked = t && t->t_tid == journal->j_commit_request &&
			   journal->j_commit_tid != journal->j_commit_request && !t->t_updates;
	spin_unlock(&journal->j_state_lock);
	if (!asked || committing) {
		fprintf(stderr, "the task sleeps and no commit can run for it\n");
		abort();
	}
	committing = true;
	journal_commit_running(journal);
	committing = false;
	fake_schedules = 0;
}

} // namespace

bool Ext3Fs::make(const std::string &options, unsigned size_kb, unsigned disk_kb, u32 mount_opt)
{
	if (!mkfs(options, size_kb))
		return false;
	// For make(options, 6144, 8192) the image becomes 8388608 bytes while its superblock still
	// counts 6144 KB, which leaves zeroed room to grow into.
	if (disk_kb > size_kb)
		image.resize((size_t)disk_kb * 1024, 0);
	open(mount_opt);
	// The ASSERT macros only return from open(), which gives no result, so success is read from
	// sb: it stays null if the device could not be set up.
	return sb != nullptr;
}

void Ext3Fs::open(u32 mount_opt)
{
	if (!journal_head_cache) { // the volume fixture may have made them
		ASSERT_EQ(journal_caches_init(), 0);
	}
	if (!ext3_xattr_cache) {
		ASSERT_EQ(ext3_xattr_cache_init(), 0);
	}
	// close() leaves the disk attached, so a volume can be closed and opened again on the same
	// one.
	if (!disk)
		attach();
	bdev = bdget_disk(disk, 0);
	ASSERT_NE(bdev, nullptr);
	ASSERT_EQ(blkdev_get(bdev, FMODE_READ | FMODE_WRITE), 0);
	// The superblock starts at byte 1024, and its field at offset 24 holds the block size as a
	// shift: 0 gives 1024, 2 gives 4096. It is taken straight from the image because sb_bread()
	// can only be used once the block size is known.
	u32 bs = 1024u << le32_at(1024 + 24);
	blocksize = bs;
	ASSERT_EQ(set_blocksize(bdev, (int)bs), 0);

	// The VFS record as a block mount allocates it.
	sb = static_cast<struct superblock *>(kzalloc(sizeof(struct superblock), GFP_KERNEL));
	sbi = static_cast<struct ext3_super_info *>(kzalloc(sizeof(struct ext3_super_info), GFP_KERNEL));
	INIT_LIST_HEAD(&sb->s_files);
	INIT_LIST_HEAD(&sb->s_instances);
	INIT_HLIST_HEAD(&sb->s_anon);
	INIT_LIST_HEAD(&sb->s_inodes);
	INIT_LIST_HEAD(&sb->s_dentry_lru);
	INIT_LIST_HEAD(&sb->s_list);
	sb->s_bdi = bdev->bd_inode->i_mapping->backing_dev_info;
	mutex_init(&sb->s_lock, "s_lock");
	sb->s_bdev = bdev;
	sb->s_blocksize = bs;
	sb->s_blocksize_bits = (u8)(10 + le32_at(1024 + 24));
	sb->s_fs_info = sbi;
	sb->s_op = &fixture_sb_ops;
	sb->s_xattr = ext3_xattr_handlers;
	sb->s_magic = EXT3_SUPER_MAGIC;
	sb->s_maxbytes = ext3_file_size_limit(sb->s_blocksize_bits);
	sb->s_time_gran = 1000000000;
	strcpy(sb->s_id, "e2vol");

	// The mount record, filled as the mount fills it.
	u32 sb_block = bs == 1024 ? 1 : 0;
	sbi->s_sbh = sb_bread(sb, sb_block);
	ASSERT_NE(sbi->s_sbh, nullptr);
	// With 1 KB blocks the superblock has block 1 to itself; with larger blocks it lies 1024 bytes
	// into block 0.
	sbi->s_es = reinterpret_cast<struct ext3_disk_super *>(sbi->s_sbh->b_data + (bs == 1024 ? 0 : 1024));
	struct ext3_disk_super *es = sbi->s_es;
	sbi->s_blockgroup_lock =
		static_cast<struct blockgroup_lock *>(kzalloc(sizeof(struct blockgroup_lock), GFP_KERNEL));
	bgl_lock_init(sbi->s_blockgroup_lock);
	sbi->s_blocks_per_group = le32_to_cpu(es->s_blocks_per_group);
	sbi->s_frags_per_group = le32_to_cpu(es->s_frags_per_group);
	sbi->s_frag_size = bs;
	sbi->s_frags_per_block = 1;
	sbi->s_inodes_per_group = le32_to_cpu(es->s_inodes_per_group);
	sbi->s_inode_size = le16_to_cpu(es->s_inode_size);
	// For 1024-byte blocks and 128-byte inodes this is 8, so a group of 1024 inodes has a table of
	// 128 blocks.
	sbi->s_inodes_per_block = bs / sbi->s_inode_size;
	sbi->s_itb_per_group = sbi->s_inodes_per_group / sbi->s_inodes_per_block;
	sbi->s_desc_per_block = bs / sizeof(struct ext3_disk_group_desc);
	// Counting trailing zeros gives the logarithm because the number is a power of two: 1024 / 32
	// = 32 descriptors, 5 bits.
	sbi->s_desc_per_block_bits = (u32)__builtin_ctz(sbi->s_desc_per_block);
	// A block address takes four bytes, hence the 2: a 1024-byte block holds 256 of them, 8 bits.
	sbi->s_addr_per_block_bits = sb->s_blocksize_bits - 2;
	for (int i = 0; i < 4; i++)
		sbi->s_hash_seed[i] = le32_to_cpu(es->s_hash_seed[i]);
	sbi->s_def_hash_version = es->s_def_hash_version;
	sbi->s_hash_unsigned = 3;
	sbi->s_resuid = le16_to_cpu(es->s_def_resuid);
	sbi->s_resgid = le16_to_cpu(es->s_def_resgid);
	sbi->s_groups_count = ext3_groups_count(le32_to_cpu(es->s_blocks_count), le32_to_cpu(es->s_first_data_block),
						sbi->s_blocks_per_group);
	// Rounded up: 33 groups at 32 descriptors per block need 2 blocks.
	sbi->s_gdb_count = (sbi->s_groups_count + sbi->s_desc_per_block - 1) / sbi->s_desc_per_block;
	sbi->s_group_desc =
		static_cast<struct buffer_head **>(kcalloc(sbi->s_gdb_count, sizeof(struct buffer_head *), GFP_KERNEL));
	for (u32 i = 0; i < sbi->s_gdb_count; i++) {
		// The descriptor table follows the superblock's block, so it starts at block 2 with 1 KB
		// blocks and at block 1 otherwise. The references are held until close().
		sbi->s_group_desc[i] = sb_bread(sb, sb_block + 1 + i);
		ASSERT_NE(sbi->s_group_desc[i], nullptr);
	}
	// Reservation windows are always on at mount; no data mode in the
	// default options means writeback over a journal with revoke records.
	if (!(mount_opt & EXT3_MOUNT_DATA_FLAGS))
		mount_opt |= EXT3_MOUNT_WRITEBACK_DATA;
	// The error policy from the superblock (mke2fs: continue).
	if (le16_to_cpu(es->s_errors) == EXT3_ERRORS_CONTINUE)
		mount_opt |= EXT3_MOUNT_ERRORS_CONT;
	else if (le16_to_cpu(es->s_errors) == EXT3_ERRORS_PANIC)
		mount_opt |= EXT3_MOUNT_ERRORS_PANIC;
	else
		mount_opt |= EXT3_MOUNT_ERRORS_RO;
	sbi->s_mount_opt = mount_opt | EXT3_MOUNT_RESERVATION;
	sbi->s_sb_block = 1;
	sbi->s_first_ino = le32_to_cpu(es->s_first_ino);
	sbi->s_mount_state = le16_to_cpu(es->s_state);
	spin_lock_init(&sbi->s_next_gen_lock);
	sbi->s_freeblocks_counter = ext3_total_free_blocks(sb);
	sbi->s_freeinodes_counter = ext3_total_free_inodes(sb);
	sbi->s_dirs_counter = ext3_total_dirs(sb);
	spin_lock_init(&sbi->s_rsv_window_lock);
	sbi->s_rsv_window_root.rb_node = nullptr;
	sbi->s_rsv_window_head.rsv_start = EXT3_RESERVE_WINDOW_NOT_ALLOCATED;
	sbi->s_rsv_window_head.rsv_end = EXT3_RESERVE_WINDOW_NOT_ALLOCATED;
	// The head window reserves no blocks; it goes in while the root is still null and keeps the
	// tree from being empty.
	ext3_rsv_window_add(sb, &sbi->s_rsv_window_head);
	INIT_LIST_HEAD(&sbi->s_orphan);
	mutex_init(&sbi->s_orphan_lock, "s_orphan_lock");

	// The volume's own journal, opened by the driver and loaded as a load
	// leaves it, but with no commit thread: close() commits it.
	struct journal *journal = ext3_open_inode_journal(sb, le32_to_cpu(es->s_journal_inum));
	ASSERT_NE(journal, nullptr);
	ASSERT_EQ(journal_read_super(journal), 0);
	struct journal_disk_super *js = journal->j_sb;
	// A zero tail means there is nothing to replay, which the setup below relies on. Zero reads
	// the same in either byte order, so it is not converted.
	ASSERT_EQ(js->s_tail, 0u) << "mke2fs leaves the log empty";
	journal->j_format = 2;
	journal->j_next_tid = be32_to_cpu(js->s_tail_tid);
	// Head and tail meet at the first log block, as in an empty log. With s_first 1 and s_length
	// 1024, j_free comes to 1023.
	journal->j_first = journal->j_head = journal->j_tail = be32_to_cpu(js->s_first);
	journal->j_last = be32_to_cpu(js->s_length);
	journal->j_free = journal->j_last - journal->j_first;
	journal->j_tail_tid = journal->j_next_tid;
	// Equal ids mean that no commit is outstanding; commit_for_sleeper() compares the same two.
	journal->j_commit_tid = journal->j_commit_request = journal->j_next_tid - 1;
	journal->j_max_buffers = (int)(journal->j_length / 4);
	journal->j_flags = (journal->j_flags & ~JBD_FLAG_ABORT) | JBD_FLAG_LOADED;
	init_timer(&journal->j_commit_timer);
	// There is no thread to wake, but an expiring timer still needs a function to call.
	journal->j_commit_timer.function = [](unsigned long) {};
	sbi->s_journal = journal;
	// The hook keeps the bare journal pointer, so close() has to clear it once the journal is
	// destroyed.
	fake_schedule_hook = [journal] { commit_for_sleeper(journal); };
}

void Ext3Fs::close()
{
	// TearDown() also calls close(), so a test that has already closed the volume must get through
	// here a second time.
	if (!sb)
		return;
	// The inodes point at sb and are released through its operations, so they go while it and the
	// journal still exist.
	for (struct inode *i : inodes)
		iput(i);
	inodes.clear();
	// The running transaction committed and checkpointed, the log left empty.
	struct journal *journal = sbi->s_journal;
	if (journal) {
		del_timer_sync(&journal->j_commit_timer);
		// The sleep hook is still set here because the last commit may have to sleep.
		EXPECT_EQ(journal_destroy(journal), 0);
		sbi->s_journal = nullptr;
		fake_schedule_hook = nullptr;
	}
	// What the unmount's superblock write records.
	sbi->s_es->s_free_blocks_count = cpu_to_le32((u32)sbi->s_freeblocks_counter);
	sbi->s_es->s_free_inodes_count = cpu_to_le32((u32)sbi->s_freeinodes_counter);
	// The journal is gone by now, so a plain dirty mark is enough: sync_blockdev() below writes
	// the buffer out.
	mark_buffer_dirty(sbi->s_sbh);
	for (u32 i = 0; i < sbi->s_gdb_count; i++)
		brelse(sbi->s_group_desc[i]);
	kfree(sbi->s_group_desc);
	brelse(sbi->s_sbh);
	ext3_xattr_forget_device(sb);
	// Dirty buffers are written before the cache is dropped, since invalidating discards only
	// clean, unused ones. The next open() then reads the image afresh.
	sync_blockdev(bdev);
	invalidate_bdev(bdev);
	blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
	bdev = nullptr;
	kfree(sbi->s_blockgroup_lock);
	kfree(sbi);
	kfree(sb);
	// A null sb is the mark of a closed volume.
	sb = nullptr;
	sbi = nullptr;
}

void Ext3Fs::TearDown()
{
	close();
	Ext2Volume::TearDown();
}

struct inode *Ext3Fs::inode(u32 ino)
{
	struct inode *i = ext3_load_inode(sb, ino);
	if (IS_ERR(i))
		return nullptr;
	// The list owns the reference, so callers must not put the inode themselves. Asking twice for
	// one number adds two entries, and close() puts both.
	inodes.push_back(i);
	return i;
}

u32 Ext3Fs::ino_of(const std::string &path)
{
	std::string out = debugfs("stat " + path);
	size_t at = out.find("Inode: ");
	// The 7 skips "Inode: ", so "Inode: 12" gives 12. Zero is no valid inode number and stands for
	// a path that was not found.
	return at == std::string::npos ? 0 : (u32)strtoul(out.c_str() + at + 7, nullptr, 10);
}

void Ext3Fs::set_caps(bool admin_caps)
{
	if (admin_caps) {
		current->cred = current->real_cred = &admin;
		return;
	}
	// The record is static, so it holds one reference of its own that keeps the count from falling
	// to zero.
	atomic_set(&plain_cred.usage, 1);
	plain_cred.cap_effective = {};
	plain_cred.fsuid = plain_cred.uid = 1000;
	current->cred = current->real_cred = &plain_cred;
}

static struct dentry *dentry_of(struct inode *inode)
{
	// One dentry is shared by all the calls, so it is good only until the next one; nothing but
	// its inode is set.
	static struct dentry d;
	d.d_inode = inode;
	return &d;
}

int Ext3Fs::set(struct inode *inode, const std::string &name, const std::string &value, int flags)
{
	// The value goes by length and may contain zero bytes; the name ends at its first one.
	return generic_setxattr(dentry_of(inode), name.c_str(), value.data(), value.size(), flags);
}

int Ext3Fs::remove(struct inode *inode, const std::string &name)
{
	return generic_removexattr(dentry_of(inode), name.c_str());
}

int Ext3Fs::get(struct inode *inode, const std::string &name, std::string *value, size_t size)
{
	// Size 0 asks only for the length needed: the handler gets a null buffer and *value is left
	// alone. The vector keeps one byte even then.
	std::vector<char> buf(size ? size : 1);
	ssize_t r = generic_getxattr(dentry_of(inode), name.c_str(), size ? buf.data() : nullptr, size);
	if (r >= 0 && value && size)
		value->assign(buf.data(), (size_t)r);
	return (int)r;
}

int Ext3Fs::list(struct inode *inode, std::string *names, size_t size)
{
	std::vector<char> buf(size ? size : 1);
	ssize_t r = ext3_list_attributes(dentry_of(inode), size ? buf.data() : nullptr, size);
	// The names come back to back, each with its own terminating zero, so the string is filled by
	// length.
	if (r >= 0 && names && size)
		names->assign(buf.data(), (size_t)r);
	return (int)r;
}

size_t Ext3Fs::record_offset(u32 ino)
{
	// Inode numbers start at 1. With 1024 inodes per group, 256-byte records and a table at block
	// 100 of 1024 bytes, inode 12 is index 11 and lies at 102400 + 2816 = 105216.
	u32 group = (ino - 1) / sbi->s_inodes_per_group;
	u32 index = (ino - 1) % sbi->s_inodes_per_group;
	auto *gd = reinterpret_cast<struct ext3_disk_group_desc *>(sbi->s_group_desc[group / sbi->s_desc_per_block]->b_data) +
		   group % sbi->s_desc_per_block;
	return (size_t)le32_to_cpu(gd->bg_inode_table) * sb->s_blocksize + (size_t)index * sbi->s_inode_size;
}
