/*
 * Stands in for ext3's mount and unmount so allocator tests can run in one process. SetUp makes a
 * scratch directory, make() formats an image there, reads it into the memory device and fills the
 * superblock and per-mount record by hand. Tests must call make() before the other helpers, which
 * read that record. Buffers pinned in `held` carry the metadata changes that fsck() writes out,
 * while `files` lists the inodes TearDown has to drop before the journal goes.
 */
#include "alloc_fixture.h"
#include <orvane/slab.h>
#include <orvane/jbd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unistd.h>

// Returns the inode embedded in a zeroed ext3_inode, so alloc_info starts null. test_destroy_inode
// must free the enclosing record, not the embedded pointer.
static struct inode *test_alloc_inode(struct superblock *)
{
	struct ext3_inode *ei = (struct ext3_inode *)calloc(1, sizeof(*ei));
	if (!ei)
		return nullptr;
	inode_init_once(&ei->vfs_inode);
	return &ei->vfs_inode;
}
static void test_destroy_inode(struct inode *inode) { free(EXT3_I(inode)); }
// What the delete path does last for an inode without blocks: free its number.
static struct journal *test_journal;
// The callback receives just the inode, so make() leaves the journal in a file-level pointer for
// it.
static void test_delete_inode(struct inode *inode)
{
	struct journal_handle *h = journal_start(test_journal, 8);
	ext3_free_inode(h, inode);
	journal_stop(h);
}
static const struct sb_operations alloc_test_sops = {
	.alloc_inode = test_alloc_inode,
	.destroy_inode = test_destroy_inode,
	.delete_inode = test_delete_inode,
};

// Reads the output to its end before pclose, so a talkative command can't block on a full pipe.
// Returns the exit status, or -1 if popen failed or a signal ended the command.
int AllocTest::run(const std::string &cmd, std::string *out)
{
	std::string full = cmd + " 2>&1";
	FILE *p = popen(full.c_str(), "r");
	if (!p)
		return -1;
	char buf[512];
	std::string text;
	while (fgets(buf, sizeof(buf), p))
		text += buf;
	int st = pclose(p);
	if (out)
		*out = text;
	return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void AllocTest::SetUp()
{
	TransTest::SetUp();
	// New inodes are hashed: the inode cache's table, once per program.
	static bool hashed;
	if (!hashed) {
		inode_init_early();
		hashed = true;
	}
	// Skipping here leaves `dir` empty and sbi null, and TearDown checks both.
	if (run("which mke2fs e2fsck") != 0)
		GTEST_SKIP() << "no e2fsprogs";
	// mkdtemp replaces the X's in place, so this has to be a writable array.
	char tmpl[] = "/tmp/ext3_alloc.XXXXXX";
	ASSERT_NE(mkdtemp(tmpl), nullptr);
	dir = tmpl;
	image_path = dir + "/img";
}

void AllocTest::make(const std::string &options)
{
	std::string out;
	ASSERT_EQ(run("mke2fs -q -F -b 1024 -g 512 -N 512 " + options + " " + image_path + " 4096", &out), 0) << out;
	std::ifstream f(image_path, std::ios::binary);
	f.read((char *)disk.data(), (std::streamsize)disk.size());
	ASSERT_EQ((size_t)f.gcount(), disk.size());

	sb.s_blocksize = 1024;
	sb.s_blocksize_bits = 10;
	sb.s_bdev = &bdev;
	sb.s_op = &alloc_test_sops;
	strcpy(sb.s_id, "test");
	INIT_LIST_HEAD(&sb.s_inodes);
	sbi = (struct ext3_super_info *)calloc(1, sizeof(*sbi));
	sb.s_fs_info = sbi;
	// With 1024-byte blocks the superblock is block 1 and the descriptors start at block 2. s_es
	// points into this buffer, which must therefore stay pinned.
	sbi->s_sbh = sb_bread(&sb, 1);
	ASSERT_NE(sbi->s_sbh, nullptr);
	held.push_back(sbi->s_sbh);
	struct ext3_disk_super *es = sbi->s_es = (struct ext3_disk_super *)sbi->s_sbh->b_data;
	sbi->s_blocks_per_group = le32_to_cpu(es->s_blocks_per_group);
	sbi->s_inodes_per_group = le32_to_cpu(es->s_inodes_per_group);
	sbi->s_inode_size = le16_to_cpu(es->s_inode_size);
	sbi->s_first_ino = le32_to_cpu(es->s_first_ino);
	sbi->s_itb_per_group = sbi->s_inodes_per_group * sbi->s_inode_size / 1024;
	sbi->s_desc_per_block = 1024 / 32;
	sbi->s_desc_per_block_bits = 5;
	// Rounds up so that a short last group counts: (4096 - 1 + 511) / 512 gives 8 groups, and one
	// descriptor block covers them.
	sbi->s_groups_count = (le32_to_cpu(es->s_blocks_count) - le32_to_cpu(es->s_first_data_block) +
			       sbi->s_blocks_per_group - 1) / sbi->s_blocks_per_group;
	sbi->s_gdb_count = (sbi->s_groups_count + 31) / 32;
	sbi->s_group_desc = (struct buffer_head **)calloc(sbi->s_gdb_count, sizeof(void *));
	for (u32 i = 0; i < sbi->s_gdb_count; i++) {
		sbi->s_group_desc[i] = sb_bread(&sb, 2 + i);
		ASSERT_NE(sbi->s_group_desc[i], nullptr);
		held.push_back(sbi->s_group_desc[i]);
	}
	sbi->s_inodes_per_block = 1024 / sbi->s_inode_size;
	sbi->s_addr_per_block_bits = 8;
	sbi->s_mount_state = le16_to_cpu(es->s_state);
	// As mount reads them: the volume's defaults and errors= behaviour,
	// reservations on.
	sbi->s_mount_opt = 0;
	ext3_mount_defaults(sbi, es);
	INIT_LIST_HEAD(&sbi->s_orphan);
	mutex_init(&sbi->s_orphan_lock, "&sbi->s_orphan_lock");
	bgl_lock_init(&bgl);
	sbi->s_blockgroup_lock = &bgl;
	spin_lock_init(&sbi->s_rsv_window_lock);
	spin_lock_init(&sbi->s_next_gen_lock);
	sbi->s_rsv_window_root.rb_node = nullptr;
	// The tree root must be empty before this, as the head window is its first entry.
	ext3_rsv_window_add(&sb, &sbi->s_rsv_window_head);
	sbi->s_journal = &journal;
	test_journal = &journal;
	sbi->s_freeblocks_counter = ext3_total_free_blocks(&sb);
	sbi->s_freeinodes_counter = ext3_total_free_inodes(&sb);
	sbi->s_dirs_counter = ext3_total_dirs(&sb);
	// Every bitmap the tests may touch stays cached (and released at the end).
	for (u32 g = 0; g < sbi->s_groups_count; g++) {
		struct buffer_head *bh = read_block_bitmap(&sb, g);
		ASSERT_NE(bh, nullptr);
		held.push_back(bh);
		bh = read_inode_bitmap(&sb, g);
		ASSERT_NE(bh, nullptr);
		held.push_back(bh);
	}
	fake_printk_clear();
	// Set last: a failed ASSERT returns from make() alone, leaving this false.
	ready = true;
}

// Adds no reference; the caller borrows the pinned buffer, or gets null for a block not in `held`.
struct buffer_head *AllocTest::cached(u32 block)
{
	for (struct buffer_head *bh : held)
		if (bh->b_blocknr == block)
			return bh;
	return nullptr;
}

// Bit 0 of a group is its first block: with first data block 1, block 1025 is group 2, offset 0.
// The block must not lie below the first data block, or the subtraction wraps.
bool AllocTest::block_in_use(u32 block)
{
	u32 first = le32_to_cpu(sbi->s_es->s_first_data_block);
	u32 g = (block - first) / sbi->s_blocks_per_group, off = (block - first) % sbi->s_blocks_per_group;
	struct buffer_head *bh = cached(le32_to_cpu(gd(g)->bg_block_bitmap));
	return ext3_test_bit(off, bh->b_data);
}

int AllocTest::fsck(std::string *out)
{
	// What mount keeps in the superblock: the counters.
	sbi->s_es->s_free_blocks_count = cpu_to_le32((u32)sbi->s_freeblocks_counter);
	sbi->s_es->s_free_inodes_count = cpu_to_le32((u32)sbi->s_freeinodes_counter);
	// Pinned buffers are laid over a copy, so `disk` keeps its contents and the check can be
	// repeated.
	std::vector<unsigned char> img = disk;
	for (struct buffer_head *bh : held)
		memcpy(&img[bh->b_blocknr * 1024], bh->b_data, 1024);
	std::ofstream f(image_path, std::ios::binary | std::ios::trunc);
	f.write((const char *)img.data(), (std::streamsize)img.size());
	f.close();
	std::string text;
	int st = run("e2fsck -fn " + image_path, &text);
	if (out)
		*out = text;
	return st;
}

// Without a window alloc_info stays null, and TearDown skips the reservation steps. The inode's
// reference belongs to `files`.
struct inode *AllocTest::file(u32 group, bool window)
{
	struct inode *inode = new_inode(&sb);
	EXPECT_NE(inode, nullptr);
	inode->i_mode = S_IFREG | 0644;
	EXT3_I(inode)->block_group = group;
	if (window)
		ext3_init_alloc_info(inode);
	files.push_back(inode);
	return inode;
}

// The caller picks the inode number, as nothing is allocated in the bitmap here. Two links are the
// usual count for an empty directory.
struct inode *AllocTest::directory(u32 group, u32 ino, bool topdir)
{
	struct inode *inode = new_inode(&sb);
	EXPECT_NE(inode, nullptr);
	inode->i_mode = S_IFDIR | 0755;
	inode->i_ino = ino;
	inode->i_nlink = 2;
	EXT3_I(inode)->block_group = group;
	EXT3_I(inode)->flags = topdir ? EXT3_TOPDIR_FL : 0;
	files.push_back(inode);
	return inode;
}

void AllocTest::TearDown()
{
	for (struct inode *inode : files) {
		// The window's tree node lives inside alloc_info, so it must leave the tree before that
		// memory is freed.
		if (EXT3_I(inode)->alloc_info) {
			ext3_drop_reservation(inode);
			kfree(EXT3_I(inode)->alloc_info);
			EXT3_I(inode)->alloc_info = nullptr;
		}
		iput(inode);
	}
	files.clear();
	TransTest::TearDown();
	// Freed after the inodes and the base teardown, since dropping an inode can still reach this
	// record through the superblock.
	if (sbi) {
		free(sbi->s_group_desc);
		free(sbi);
	}
	if (!dir.empty())
		run("rm -rf " + dir);
}
