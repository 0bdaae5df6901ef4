/*
 * Backs the Ext3Volume fixture with a small file system type whose fill routine builds the mount
 * record straight from the on-disk superblock and then loads the root inode. make() formats an
 * image and passes control to open(), which attaches it, mounts it at /mnt and takes sb from the
 * mounted root. open_journal() is optional and needs an open volume: it hangs the journal on the
 * mount record, where test_put_super finds it at unmount. close() unmounts before it detaches, so
 * the last writes still have a disk to reach.
 */
#include "ext3_inode_fixture.h"
#include "kheaders_prep.h"
#include <orvane/blkdev.h>
#include <orvane/timer.h>
#include <orvane/mount.h>
#include <orvane/slab.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include "../../fs/jbd/jbd_internal.h"

namespace {

struct inode *test_alloc_inode(struct superblock *)
{
	auto *ei = (struct ext3_inode *)kzalloc(sizeof(struct ext3_inode), GFP_KERNEL);
	if (!ei)
		return nullptr;
	init_anon_rwsem(&ei->xattr_sem);
	// Orphan code asks list_empty() whether an inode is listed; a zeroed link would look listed,
	// so it must point to itself.
	INIT_LIST_HEAD(&ei->orphan_link);
	mutex_init(&ei->truncate_mutex, "&ei->truncate_mutex");
	inode_init_once(&ei->vfs_inode);
	ei->vfs_inode.i_version = 1;
	return &ei->vfs_inode;
}

// Inodes dropped without a clear_inode call still own their alloc_info, so it is freed here too.
void test_destroy_inode(struct inode *inode)
{
	kfree(EXT3_I(inode)->alloc_info);
	kfree(EXT3_I(inode));
}

// The reservation window leaves the volume's tree with its inode.
void test_clear_inode(struct inode *inode)
{
	if (!EXT3_I(inode)->alloc_info)
		return;
	ext3_drop_reservation(inode);
	kfree(EXT3_I(inode)->alloc_info);
	// Cleared so that test_destroy_inode does not free it a second time.
	EXT3_I(inode)->alloc_info = nullptr;
}

// As the driver's own: the journal goes after the VFS's last sync, which
// writes ordered data through handles.
void test_put_super(struct superblock *sb)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	if (sbi->s_journal) {
		struct journal *journal = sbi->s_journal;
		// With the field null, ext3_journal_start_sb hands out -EROFS instead of a handle on a
		// journal being torn down.
		sbi->s_journal = nullptr;
		// The timer is embedded in the journal, so it must be stopped, and a running handler
		// waited for, before the journal goes.
		del_timer_sync(&journal->j_commit_timer);
		EXPECT_EQ(journal_destroy(journal), 0);
	}
	// The superblock buffer carries the free counts the allocator changed.
	mark_buffer_dirty(sbi->s_sbh);
	for (u32 i = 0; i < sbi->s_gdb_count; i++)
		brelse(sbi->s_group_desc[i]);
	kfree(sbi->s_group_desc);
	// s_es points into this buffer and is dead from here on.
	brelse(sbi->s_sbh);
	kfree(sbi->s_blockgroup_lock);
	kfree(sbi);
	sb->s_fs_info = nullptr;
}

const struct sb_operations test_sb_ops = {
	.alloc_inode = test_alloc_inode,
	.destroy_inode = test_destroy_inode,
	.put_super = test_put_super,
	.clear_inode = test_clear_inode,
};

int test_fill_super(struct superblock *sb, void *, int)
{
	auto *sbi = (struct ext3_super_info *)kzalloc(sizeof(struct ext3_super_info), GFP_KERNEL);
	sbi->s_blockgroup_lock = (struct blockgroup_lock *)kzalloc(sizeof(struct blockgroup_lock), GFP_KERNEL);
	bgl_lock_init(sbi->s_blockgroup_lock);
	sb->s_fs_info = sbi;
	if (!sb_set_blocksize(sb, 1024))
		return -EINVAL;
	// The superblock lies 1024 bytes into the volume, which is block 1 at this provisional size.
	struct buffer_head *bh = sb_bread(sb, 1);
	auto *es = (struct ext3_disk_super *)bh->b_data;
	u32 blocksize = ext3_block_size_from_log(le32_to_cpu(es->s_log_block_size));
	u32 sb_block = 1, offset = 0;
	// With larger blocks the same bytes fall inside block 0. The old buffer is released before the
	// size changes, and es must then be pointed into the new one.
	if (blocksize != 1024) {
		brelse(bh);
		sb_set_blocksize(sb, (int)blocksize);
		sb_block = 0;
		offset = 1024;
		bh = sb_bread(sb, 0);
		es = (struct ext3_disk_super *)(bh->b_data + offset);
	}
	sbi->s_sbh = bh;
	sbi->s_es = es;
	sbi->s_sb_block = 1;
	sbi->s_inodes_per_group = le32_to_cpu(es->s_inodes_per_group);
	sbi->s_blocks_per_group = le32_to_cpu(es->s_blocks_per_group);
	// Revision 0 superblocks do not record these two values, so the fixed 128 and 11 apply.
	sbi->s_inode_size = le32_to_cpu(es->s_rev_level) ? le16_to_cpu(es->s_inode_size) : 128;
	sbi->s_first_ino = le32_to_cpu(es->s_rev_level) ? le32_to_cpu(es->s_first_ino) : 11;
	sbi->s_inodes_per_block = blocksize / sbi->s_inode_size;
	sbi->s_itb_per_group = sbi->s_inodes_per_group / sbi->s_inodes_per_block;
	sbi->s_desc_per_block = blocksize / 32;
	// Shift counts for powers of two: 1024-byte blocks hold 256 block numbers of 4 bytes, giving
	// 8, and 32 descriptors, giving 5.
	sbi->s_addr_per_block_bits = (u32)__builtin_ctz(blocksize / 4);
	sbi->s_desc_per_block_bits = (u32)__builtin_ctz(blocksize / 32);
	sbi->s_groups_count = ext3_groups_count(le32_to_cpu(es->s_blocks_count), le32_to_cpu(es->s_first_data_block),
						sbi->s_blocks_per_group);
	// Rounds up: 33 groups at 32 descriptors a block need (33 + 31) / 32 = 2 blocks.
	sbi->s_gdb_count = (sbi->s_groups_count + sbi->s_desc_per_block - 1) / sbi->s_desc_per_block;
	sbi->s_group_desc = (struct buffer_head **)kzalloc(sizeof(void *) * sbi->s_gdb_count, GFP_KERNEL);
	// Descriptors start in the block after the superblock: block 2 with 1024-byte blocks,
	// otherwise block 1. These references are held until test_put_super.
	for (u32 i = 0; i < sbi->s_gdb_count; i++)
		sbi->s_group_desc[i] = sb_bread(sb, sb_block + 1 + i);
	// The options and state a mount without options takes from the superblock.
	sbi->s_mount_opt = EXT3_MOUNT_ORDERED_DATA | EXT3_MOUNT_RESERVATION;
	switch (le16_to_cpu(es->s_errors)) {
	case EXT3_ERRORS_CONTINUE:
		ext3_set_opt(sbi, EXT3_MOUNT_ERRORS_CONT);
		break;
	case EXT3_ERRORS_PANIC:
		ext3_set_opt(sbi, EXT3_MOUNT_ERRORS_PANIC);
		break;
	default:
		ext3_set_opt(sbi, EXT3_MOUNT_ERRORS_RO);
	}
	sbi->s_resuid = le16_to_cpu(es->s_def_resuid);
	sbi->s_resgid = le16_to_cpu(es->s_def_resgid);
	sbi->s_mount_state = le16_to_cpu(es->s_state);
	sbi->s_frag_size = blocksize;
	sbi->s_frags_per_block = 1;
	sbi->s_frags_per_group = le32_to_cpu(es->s_frags_per_group);
	sbi->s_freeblocks_counter = ext3_total_free_blocks(sb);
	sbi->s_freeinodes_counter = ext3_total_free_inodes(sb);
	sbi->s_dirs_counter = ext3_total_dirs(sb);
	spin_lock_init(&sbi->s_next_gen_lock);
	spin_lock_init(&sbi->s_rsv_window_lock);
	// The head window is marked unallocated at both ends and enters the tree before any inode
	// could add a window of its own.
	sbi->s_rsv_window_head.rsv_start = EXT3_RESERVE_WINDOW_NOT_ALLOCATED;
	sbi->s_rsv_window_head.rsv_end = EXT3_RESERVE_WINDOW_NOT_ALLOCATED;
	ext3_rsv_window_add(sb, &sbi->s_rsv_window_head);
	INIT_LIST_HEAD(&sbi->s_orphan);
	mutex_init(&sbi->s_orphan_lock, "s_orphan_lock");
	sb->s_magic = EXT3_SUPER_MAGIC;
	// Must be set before the root inode is loaded, since inodes are allocated through these
	// operations.
	sb->s_op = &test_sb_ops;
	sb->s_maxbytes = ext3_file_size_limit(sb->s_blocksize_bits);
	// Nanoseconds, so timestamps are kept to whole seconds.
	sb->s_time_gran = 1000000000;
	struct inode *root = ext3_load_inode(sb, EXT3_ROOT_INO);
	if (IS_ERR(root))
		return (int)PTR_ERR(root);
	sb->s_root = d_alloc_root(root);
	return sb->s_root ? 0 : -ENOMEM;
}

int test_get_sb(struct fs_type *t, int flags, const char *dev, void *data, struct vfsmount *m)
{
	return get_sb_bdev(t, flags, dev, data, test_fill_super, m);
}

struct fs_type test_fs_type = {
	.name = "ext3inodetest",
	.fs_flags = FST_REQUIRES_DEV,
	.get_sb = test_get_sb,
	.kill_sb = kill_block_super,
};

} // namespace

bool Ext3Volume::make(const std::string &options, unsigned size_kb, const std::string &src)
{
	// Registration outlives a single test, and a second one under the same name would be refused.
	static bool registered;
	if (!registered) {
		registered = true;
		EXPECT_EQ(register_filesystem(&test_fs_type), 0);
	}
	if (!mkfs("-j " + options, size_kb, src))
		return false;
	return open();
}

bool Ext3Volume::open()
{
	attach();
	long r = kernel_mount("/e2dev", "/mnt", "ext3inodetest", 0, nullptr);
	EXPECT_EQ(r, 0);
	// mounted stays false here, so a later close() skips the unmount and only detaches.
	if (r)
		return false;
	mounted = true;
	struct path p;
	EXPECT_EQ(kern_path("/mnt", WALK_FOLLOW, &p), 0);
	// sb is borrowed: the path reference is dropped below, and the mount alone keeps the
	// superblock alive until close().
	sb = p.dentry->d_sb;
	path_put(&p);
	return true;
}

// A failed ASSERT only returns from this function, so the caller carries on with s_journal still
// unset.
void Ext3Volume::open_journal()
{
	if (!journal_head_cache) { // the volume fixture may have made them
		ASSERT_EQ(journal_caches_init(), 0);
	}
	journal = ext3_open_inode_journal(sb, le32_to_cpu(EXT3_SB(sb)->s_es->s_journal_inum));
	ASSERT_NE(journal, nullptr);
	ASSERT_EQ(journal_read_super(journal), 0);
	struct journal_disk_super *js = journal->j_sb;
	// What a load without a commit thread leaves.
	journal->j_format = 2;
	journal->j_next_tid = be32_to_cpu(js->s_tail_tid);
	// Head equal to tail means an empty log, so the whole span from first to last counts as free.
	journal->j_first = journal->j_head = journal->j_tail = be32_to_cpu(js->s_first);
	journal->j_last = be32_to_cpu(js->s_length);
	journal->j_free = journal->j_last - journal->j_first;
	journal->j_tail_tid = journal->j_next_tid;
	// Both sit one behind the next transaction: with a tail tid of 5 they are 4, so no commit is
	// outstanding.
	journal->j_commit_tid = journal->j_commit_request = journal->j_next_tid - 1;
	journal->j_max_buffers = (int)(journal->j_length / 4);
	journal->j_flags = (journal->j_flags & ~JBD_FLAG_ABORT) | JBD_FLAG_LOADED;
	// No commit thread to wake: the test commits when it closes the volume.
	init_timer(&journal->j_commit_timer);
	journal->j_commit_timer.function = [](unsigned long) {};
	// Set last, so that handles can be started only on a fully prepared journal.
	EXT3_SB(sb)->s_journal = journal;
}

void Ext3Volume::close()
{
	// The unmount commits, checkpoints and closes the journal.
	if (mounted)
		umount();
	// test_put_super has destroyed the journal by now, so both pointers would dangle.
	journal = nullptr;
	sb = nullptr;
	detach();
}

void Ext3Volume::TearDown()
{
	if (mounted || journal)
		close();
	Ext2Volume::TearDown();
}

// Inode numbers start at 1, hence the subtraction: inode 12 with 128-byte records is index 11,
// 1408 bytes into its group's table. It reads the mounted descriptors, so take the offset before
// close().
size_t Ext3Volume::inode_offset(u32 ino)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	u32 group = (ino - 1) / sbi->s_inodes_per_group;
	auto *gd = (struct ext3_disk_group_desc *)sbi->s_group_desc[group / sbi->s_desc_per_block]->b_data +
		   group % sbi->s_desc_per_block;
	return (size_t)le32_to_cpu(gd->bg_inode_table) * block_size() +
	       (size_t)((ino - 1) % sbi->s_inodes_per_group) * sbi->s_inode_size;
}
