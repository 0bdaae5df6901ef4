// The directory-block operations (find, place, remove an entry, the empty
// test) and the orphan chain, over the directory blocks and inode records of
// a volume made by the host's mke2fs, read and written through the real
// buffer cache of a disk of the real block layer; afterwards e2fsck and
// debugfs judge the image.
#include <cstdlib>
#include <cstring>
#include <functional>
#include "../ext2/ext2_fixture.h"
#include "kheaders_prep.h"
#include <orvane/blkdev.h>
#include <orvane/buffer_head.h>
#include <orvane/jbd.h>
#include <orvane/slab.h>
#include <orvane/timer.h>
#include <orvane/namei.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include "../../fs/ext3/ext3.h"
#include "../../fs/jbd/jbd_internal.h"

namespace {

struct sb_operations blocks_sb_ops;

void blocks_put_super(struct superblock *sb)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	for (u32 i = 0; i < sbi->s_gdb_count; i++)
		brelse(sbi->s_group_desc[i]);
	kfree(sbi->s_group_desc);
	brelse(sbi->s_sbh);
	kfree(sbi->s_blockgroup_lock);
	kfree(sbi);
	sb->s_fs_info = nullptr;
}

// The mount record as ext3_mount_super leaves it for a volume of this
// geometry; the journal is the test's (opened after, without its thread).
int blocks_fill_super(struct superblock *sb, void *, int)
{
	auto *sbi = (struct ext3_super_info *)kzalloc(sizeof(struct ext3_super_info), GFP_KERNEL);
	sbi->s_blockgroup_lock = (struct blockgroup_lock *)kzalloc(sizeof(struct blockgroup_lock), GFP_KERNEL);
	bgl_lock_init(sbi->s_blockgroup_lock);
	sb->s_fs_info = sbi;
	sbi->s_sb_block = 1;
	if (!sb_set_blocksize(sb, 1024))
		return -EINVAL;
	struct buffer_head *bh = sb_bread(sb, 1);
	auto *es = (struct ext3_disk_super *)bh->b_data;
	EXPECT_EQ(le32_to_cpu(es->s_log_block_size), 0u);   // the tests' volumes are of 1024-byte blocks
	sbi->s_sbh = bh;
	sbi->s_es = es;
	sb->s_magic = le16_to_cpu(es->s_magic);
	ext3_mount_defaults(sbi, es);
	ext3_set_opt(sbi, EXT3_MOUNT_ORDERED_DATA);
	sb->s_maxbytes = ext3_file_size_limit((int)sb->s_blocksize_bits);
	sbi->s_inode_size = le32_to_cpu(es->s_rev_level) ? le16_to_cpu(es->s_inode_size) : 128;
	sbi->s_first_ino = le32_to_cpu(es->s_rev_level) ? le32_to_cpu(es->s_first_ino) : 11;
	sbi->s_frag_size = 1024;
	sbi->s_frags_per_block = 1;
	sbi->s_blocks_per_group = le32_to_cpu(es->s_blocks_per_group);
	sbi->s_frags_per_group = le32_to_cpu(es->s_frags_per_group);
	sbi->s_inodes_per_group = le32_to_cpu(es->s_inodes_per_group);
	sbi->s_inodes_per_block = 1024 / sbi->s_inode_size;
	sbi->s_itb_per_group = sbi->s_inodes_per_group / sbi->s_inodes_per_block;
	sbi->s_desc_per_block = ext3_descs_per_block(1024);
	sbi->s_mount_state = le16_to_cpu(es->s_state);
	sbi->s_addr_per_block_bits = (u32)__builtin_ctz(ext3_addr_per_block(1024));
	sbi->s_desc_per_block_bits = (u32)__builtin_ctz(sbi->s_desc_per_block);
	for (int i = 0; i < 4; i++)
		sbi->s_hash_seed[i] = le32_to_cpu(es->s_hash_seed[i]);
	sbi->s_def_hash_version = es->s_def_hash_version;
	sbi->s_hash_unsigned = 3;
	sbi->s_groups_count = ext3_groups_count(le32_to_cpu(es->s_blocks_count), le32_to_cpu(es->s_first_data_block),
						sbi->s_blocks_per_group);
	sbi->s_gdb_count = (sbi->s_groups_count + sbi->s_desc_per_block - 1) / sbi->s_desc_per_block;
	sbi->s_group_desc = (struct buffer_head **)kcalloc(sbi->s_gdb_count, sizeof(void *), GFP_KERNEL);
	for (u32 i = 0; i < sbi->s_gdb_count; i++)
		sbi->s_group_desc[i] = sb_bread(sb, ext3_descriptor_block(sb, 1, i));
	sbi->s_freeblocks_counter = ext3_total_free_blocks(sb);
	sbi->s_freeinodes_counter = ext3_total_free_inodes(sb);
	sbi->s_dirs_counter = ext3_total_dirs(sb);
	spin_lock_init(&sbi->s_next_gen_lock);
	spin_lock_init(&sbi->s_rsv_window_lock);
	sbi->s_rsv_window_head.rsv_start = EXT3_RESERVE_WINDOW_NOT_ALLOCATED;
	sbi->s_rsv_window_head.rsv_end = EXT3_RESERVE_WINDOW_NOT_ALLOCATED;
	ext3_rsv_window_add(sb, &sbi->s_rsv_window_head);
	INIT_LIST_HEAD(&sbi->s_orphan);
	mutex_init(&sbi->s_orphan_lock, "&sbi->s_orphan_lock");
	// The driver's own inode records; the unmount is the test's.
	blocks_sb_ops = ext3_super_ops;
	blocks_sb_ops.put_super = blocks_put_super;
	blocks_sb_ops.delete_inode = nullptr;
	blocks_sb_ops.sync_fs = nullptr;
	blocks_sb_ops.remount_fs = nullptr;
	blocks_sb_ops.freeze_fs = nullptr;
	blocks_sb_ops.unfreeze_fs = nullptr;
	sb->s_op = &blocks_sb_ops;
	sb->s_xattr = ext3_xattr_handlers;
	struct inode *root = ext3_load_inode(sb, EXT3_ROOT_INO);
	if (IS_ERR(root))
		return (int)PTR_ERR(root);
	sb->s_root = d_alloc_root(root);
	return sb->s_root ? 0 : -ENOMEM;
}

int blocks_get_sb(struct fs_type *t, int flags, const char *dev, void *data, struct vfsmount *m)
{
	return get_sb_bdev(t, flags, dev, data, blocks_fill_super, m);
}

struct fs_type blocks_fs_type = {
	.name = "ext3blocks",
	.fs_flags = FST_REQUIRES_DEV,
	.get_sb = blocks_get_sb,
	.kill_sb = kill_block_super,
};

class Ext3Blocks : public Ext2Volume {
protected:
	struct superblock *sb = nullptr;
	struct ext3_super_info *sbi = nullptr;
	struct journal *journal = nullptr;
	struct journal_handle *handle = nullptr;
	std::vector<struct inode *> inodes;
	std::vector<struct dentry *> dentries;
	const std::string layout = "-b 1024 -I 128 -j -O ^dir_index,filetype";

	void SetUp() override
	{
		Ext2Volume::SetUp();
		if (!set_up)
			return;
		static bool once;
		if (!once) {
			once = true;
			// Unless the program's start-up calls already made them.
			if (!journal_head_cache) {
				ASSERT_EQ(journal_caches_init(), 0);
			}
			if (!ext3_inode_cachep) {
				ASSERT_EQ(ext3_fs_init(), 0);
			}
			ASSERT_EQ(register_filesystem(&blocks_fs_type), 0);
		}
		std::string src = dir + "/src";
		run("mkdir -p '" + src + "/d' '" + src + "/e' && echo one > '" + src + "/d/one' && echo two > '" + src +
		    "/d/two'");
		ASSERT_TRUE(mkfs(layout, 4096, src));
		open();
	}

	void TearDown() override
	{
		close();
		for (auto *d : dentries)
			free(d);
		Ext2Volume::TearDown();
	}

	// Mounts the image as it stands, opens its journal as a mount without
	// the commit thread leaves it, and starts a handle.
	void open()
	{
		attach();
		ASSERT_EQ(kernel_mount("/e2dev", "/mnt", "ext3blocks", 0, nullptr), 0) << log();
		mounted = true;
		struct path p;
		ASSERT_EQ(kern_path("/mnt", WALK_FOLLOW, &p), 0);
		sb = p.dentry->d_sb;
		path_put(&p);
		sbi = EXT3_SB(sb);
		struct inode *ji = ext3_load_inode(sb, EXT3_JOURNAL_INO);
		ASSERT_FALSE(IS_ERR(ji));
		journal = journal_init_inode(ji);
		ASSERT_NE(journal, nullptr);
		journal->j_private = sb;
		ASSERT_EQ(journal_read_super(journal), 0);
		struct journal_disk_super *js = journal->j_sb;
		journal->j_format = 2;
		journal->j_next_tid = be32_to_cpu(js->s_tail_tid);
		journal->j_first = journal->j_head = journal->j_tail = be32_to_cpu(js->s_first);
		journal->j_last = be32_to_cpu(js->s_length);
		journal->j_free = journal->j_last - journal->j_first;
		journal->j_tail_tid = journal->j_next_tid;
		journal->j_commit_tid = journal->j_commit_request = journal->j_next_tid - 1;
		journal->j_max_buffers = (int)(journal->j_length / 4);
		journal->j_flags = (journal->j_flags & ~JBD_FLAG_ABORT) | JBD_FLAG_LOADED;
		// No commit thread to wake: flush() commits.
		init_timer(&journal->j_commit_timer);
		journal->j_commit_timer.function = [](unsigned long) {};
		sbi->s_journal = journal;
		begin();
	}

	void begin()
	{
		handle = journal_start(journal, 64);
		ASSERT_FALSE(IS_ERR(handle));
	}

	void end()
	{
		if (handle) {
			EXPECT_EQ(journal_stop(handle), 0);
		}
		handle = nullptr;
	}

	// Commits and checkpoints what the handle logged, writes what the cache
	// holds to the image and forgets what it can; a new handle goes on.
	void flush()
	{
		end();
		if (journal->j_running)
			journal_commit_running(journal);
		EXPECT_EQ(journal_flush(journal), 0);
		sync_blockdev(sb->s_bdev);
		invalidate_bdev(sb->s_bdev);
		begin();
	}

	void close()
	{
		if (!sb)
			return;
		end();
		for (auto *i : inodes)
			iput(i);
		inodes.clear();
		if (journal) {
			del_timer_sync(&journal->j_commit_timer);
			EXPECT_EQ(journal_destroy(journal), 0);
			journal = nullptr;
			sbi->s_journal = nullptr;
		}
		if (mounted) {
			EXPECT_EQ(umount(), 0);
		}
		sb = nullptr;
		sbi = nullptr;
		detach();
	}

	u32 ino_of(const std::string &path)
	{
		std::string out = debugfs("stat " + path);
		size_t at = out.find("Inode: ");
		EXPECT_NE(at, std::string::npos) << out;
		return at == std::string::npos ? 0 : (u32)strtoul(out.c_str() + at + 7, nullptr, 10);
	}

	size_t record_at(u32 ino)
	{
		u32 table = le32_at(2 * 1024 + 8);   // group 0's inode table
		return (size_t)table * 1024 + (ino - 1) * 128;
	}

	// The in-memory inode the driver reads from its record.
	struct inode *load(u32 ino)
	{
		struct inode *inode = ext3_load_inode(sb, ino);
		EXPECT_FALSE(IS_ERR(inode)) << ino;
		if (IS_ERR(inode))
			return nullptr;
		inodes.push_back(inode);
		return inode;
	}

	struct dentry *name_in(struct inode *dir, const char *name, size_t len = 0)
	{
		auto *parent = (struct dentry *)calloc(1, sizeof(struct dentry));
		auto *d = (struct dentry *)calloc(1, sizeof(struct dentry));
		dentries.push_back(parent);
		dentries.push_back(d);
		parent->d_inode = dir;
		d->d_parent = parent;
		d->d_name.name = (const unsigned char *)name;
		d->d_name.len = len ? (u32)len : (u32)strlen(name);
		return d;
	}

	struct buffer_head *block_of(struct inode *dir, u32 n)
	{
		int err = 0;
		struct buffer_head *bh = ext3_read_file_block(nullptr, dir, n, 0, &err);
		EXPECT_NE(bh, nullptr) << err;
		return bh;
	}

	// Where block n of inode ino lies in the image, from its record there.
	size_t image_block(u32 ino, u32 n) { return (size_t)le32_at(record_at(ino) + 40 + 4 * n) * 1024; }
	size_t image_block(struct inode *dir, u32 n) { return image_block((u32)dir->i_ino, n); }
};

struct ext3_disk_dirent *entry_at(struct buffer_head *bh, u32 off)
{
	return (struct ext3_disk_dirent *)(bh->b_data + off);
}

TEST_F(Ext3Blocks, EmptyDirCases)
{
	u32 d = ino_of("/d"), e = ino_of("/e"), lf = ino_of("/lost+found");
	struct {
		const char *what;
		u32 ino;
		std::function<void(u32)> patch;
		int expect;
		const char *warning;
	} cases[] = {
		{"fresh empty directory", e, nullptr, 1, nullptr},
		{"directory with files", d, nullptr, 0, nullptr},
		{"empty lost+found of several blocks", lf, nullptr, 1, nullptr},
		{"a used entry in the last block", lf,
		 [this](u32 ino) {
			 size_t last = image_block(ino, le32_at(record_at(ino) + 4) / 1024 - 1);
			 put_le32(last, 11);
			 image[last + 6] = 1;
			 image[last + 8] = 'x';
		 },
		 0, nullptr},
		{"a damaged block before a used entry", lf,
		 [this](u32 ino) {
			 put_le16(image_block(ino, 0) + 12 + 4, 6);   // ".." record length
			 size_t b1 = image_block(ino, 1);
			 put_le32(b1, 11);
			 image[b1 + 6] = 1;
			 image[b1 + 8] = 'x';
		 },
		 0, "bad entry in directory"},
		{"no \".\"", e, [this](u32 ino) { image[image_block(ino, 0) + 8] = 'x'; }, 1,
		 "no `.' or `..'"},
		{"\".\" record length leaves no room for \"..\"", e,
		 [this](u32 ino) { put_le16(image_block(ino, 0) + 4, 1020); }, 1,
		 "no `.' or `..'"},
		{"size below two entries", e, [this](u32 ino) { put_le32(record_at(ino) + 4, 20); }, 1,
		 "no data block"},
	};
	close();
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Each case on a fresh image, patched before the mount reads it.
		ASSERT_TRUE(mkfs(layout, 4096, dir + "/src"));
		if (c.patch)
			c.patch(c.ino);
		open();
		fake_printk_len = 0;
		EXPECT_EQ(empty_dir(load(c.ino)), c.expect);
		if (c.warning)
			EXPECT_NE(log().find(c.warning), std::string::npos) << log();
		else
			EXPECT_EQ(log().find("EXT3-fs"), std::string::npos) << log();
		close();
	}
}

TEST_F(Ext3Blocks, PlaceAndRemoveNames)
{
	u32 one = ino_of("/d/one");
	struct inode *d = load(ino_of("/d"));
	u64 version = d->i_version;

	// A second name for "one" goes into the free room of the last entry.
	ASSERT_EQ(add_dirent_to_buf(handle, name_in(d, "other"), load(one), nullptr, block_of(d, 0)), 0);
	EXPECT_GT(d->i_version, version);
	EXPECT_EQ(add_dirent_to_buf(handle, name_in(d, "two"), load(one), nullptr, block_of(d, 0)), -EEXIST);

	struct ext3_disk_dirent *de;
	struct buffer_head *bh = ext3_find_entry(d, &name_in(d, "other")->d_name, &de);
	ASSERT_NE(bh, nullptr);
	EXPECT_EQ(le32_to_cpu(de->inode), one);
	EXPECT_EQ(de->file_type, EXT3_FT_REG_FILE);
	u32 at = (u32)((char *)de - bh->b_data);
	EXPECT_EQ(at + ext3_rec_len_from_disk(de->rec_len), 1024u);
	flush();
	EXPECT_NE(debugfs("ls /d").find("other"), std::string::npos);

	// Removing it gives its record back to the entry before it.
	bh = ext3_find_entry(d, &name_in(d, "other")->d_name, &de);
	ASSERT_NE(bh, nullptr);
	u32 prev_at = 0;
	while (prev_at + ext3_rec_len_from_disk(entry_at(bh, prev_at)->rec_len) < at)
		prev_at += ext3_rec_len_from_disk(entry_at(bh, prev_at)->rec_len);
	struct ext3_disk_dirent *prev = entry_at(bh, prev_at);
	EXPECT_EQ(ext3_delete_entry(handle, d, de, bh), 0);
	EXPECT_EQ(prev_at + ext3_rec_len_from_disk(prev->rec_len), 1024u);
	// A pointer into the middle of an entry is not an entry of the block.
	EXPECT_EQ(ext3_delete_entry(handle, d, (struct ext3_disk_dirent *)(bh->b_data + 4), bh), -ENOENT);
	brelse(bh);
	EXPECT_EQ(ext3_find_entry(d, &name_in(d, "other")->d_name, &de), nullptr);
	flush();
	std::string out;
	EXPECT_EQ(fsck(&out), 0) << out;
}

TEST_F(Ext3Blocks, FullBlockAndFirstEntryOfALaterBlock)
{
	u32 one = ino_of("/d/one");
	struct inode *lf = load(ino_of("/lost+found"));
	ASSERT_GE(lf->i_size, 4096);
	struct inode *file = load(one);
	std::string longname(200, 'n');

	// Block 2 is one free entry: the name takes it whole.
	struct buffer_head *bh = block_of(lf, 2);
	get_bh(bh);
	ASSERT_EQ(add_dirent_to_buf(handle, name_in(lf, longname.c_str()), file, nullptr, bh), 0);
	struct ext3_disk_dirent *first = entry_at(bh, 0);
	EXPECT_EQ(le32_to_cpu(first->inode), one);
	EXPECT_EQ(ext3_rec_len_from_disk(first->rec_len), 1024u);
	// Four 200-byte names fill it; the fifth finds no room and keeps the buffer.
	std::vector<std::string> names = {"a" + longname.substr(1), "b" + longname.substr(1), "c" + longname.substr(1)};
	for (auto &n : names) {
		get_bh(bh);
		ASSERT_EQ(add_dirent_to_buf(handle, name_in(lf, n.c_str()), file, nullptr, bh), 0);
	}
	int held = atomic_read(&bh->b_count);
	longname[0] = 'z';
	EXPECT_EQ(add_dirent_to_buf(handle, name_in(lf, longname.c_str()), file, nullptr, bh), -ENOSPC);
	EXPECT_EQ(atomic_read(&bh->b_count), held);

	// A lookup finds a name of block 2 from the start of the search, and remembers the block.
	struct ext3_disk_dirent *de;
	longname[0] = 'b';
	struct buffer_head *found = ext3_find_entry(lf, &name_in(lf, longname.c_str())->d_name, &de);
	ASSERT_EQ(found, bh);
	EXPECT_EQ(EXT3_I(lf)->dir_lookup_start, 2u);
	brelse(found);

	// Removing every name, the first last, leaves the block's single free entry.
	while (ext3_rec_len_from_disk(entry_at(bh, 0)->rec_len) != 1024) {
		struct ext3_disk_dirent *de2 = entry_at(bh, ext3_rec_len_from_disk(entry_at(bh, 0)->rec_len));
		ASSERT_EQ(ext3_delete_entry(handle, lf, de2, bh), 0);
	}
	ASSERT_EQ(ext3_delete_entry(handle, lf, first, bh), 0);
	EXPECT_EQ(le32_to_cpu(first->inode), 0u);
	EXPECT_EQ(ext3_rec_len_from_disk(first->rec_len), 1024u);
	brelse(bh);
	flush();
	std::string out;
	EXPECT_EQ(fsck(&out), 0) << out;
}

TEST_F(Ext3Blocks, LookupRefusals)
{
	struct inode *d = load(ino_of("/d"));
	struct ext3_disk_dirent *de;
	std::string big(256, 't');
	EXPECT_EQ(ext3_find_entry(d, &name_in(d, big.c_str())->d_name, &de), nullptr);
	EXPECT_EQ(de, nullptr);
	EXPECT_EQ(ext3_find_entry(d, &name_in(d, "missing")->d_name, &de), nullptr);

	// A damaged entry: the place and remove paths refuse the block with -EIO.
	size_t b0 = image_block(d, 0);
	put_le16(b0 + 12 + 4, 14);
	flush();
	fake_printk_len = 0;
	EXPECT_EQ(add_dirent_to_buf(handle, name_in(d, "x"), nullptr, nullptr, block_of(d, 0)), -EIO);
	EXPECT_NE(log().find("rec_len % 4 != 0"), std::string::npos) << log();
	struct buffer_head *bh = block_of(d, 0);
	EXPECT_EQ(ext3_delete_entry(handle, d, entry_at(bh, 24), bh), -EIO);
	brelse(bh);
	// A lookup stops at the misaligned step instead of reading entries at odd places.
	fake_printk_len = 0;
	EXPECT_EQ(ext3_find_entry(d, &name_in(d, "one")->d_name, &de), nullptr);
	EXPECT_NE(log().find("ext3_find_entry: bad entry in directory"), std::string::npos) << log();
}

TEST_F(Ext3Blocks, OrphanChain)
{
	struct inode *a = load(ino_of("/d/one"));
	struct inode *b = load(ino_of("/d/two"));
	struct inode *c = load(ino_of("/e"));
	auto last_orphan = [&] { return le32_to_cpu(sbi->s_es->s_last_orphan); };
	auto disk_dtime = [&](struct inode *i) {
		flush();
		return le32_at(record_at((u32)i->i_ino) + 20);
	};

	ASSERT_EQ(ext3_orphan_add(handle, a), 0);
	ASSERT_EQ(ext3_orphan_add(handle, b), 0);
	ASSERT_EQ(ext3_orphan_add(handle, b), 0);   // listed once
	ASSERT_EQ(ext3_orphan_add(handle, c), 0);
	EXPECT_EQ(last_orphan(), c->i_ino);
	EXPECT_EQ(disk_dtime(c), b->i_ino);
	EXPECT_EQ(disk_dtime(b), a->i_ino);
	EXPECT_EQ(disk_dtime(a), 0u);
	EXPECT_EQ(sbi->s_orphan.next, &EXT3_I(c)->orphan_link);
	EXPECT_EQ(EXT3_I(c)->orphan_link.next, &EXT3_I(b)->orphan_link);
	EXPECT_EQ(EXT3_I(b)->orphan_link.next, &EXT3_I(a)->orphan_link);
	EXPECT_EQ(EXT3_I(a)->orphan_link.next, &sbi->s_orphan);

	// The middle one: its predecessor's record takes its successor.
	ASSERT_EQ(ext3_orphan_del(handle, b), 0);
	EXPECT_EQ(disk_dtime(c), a->i_ino);
	EXPECT_EQ(disk_dtime(b), 0u);
	EXPECT_EQ(ext3_orphan_del(handle, b), 0);   // not listed: nothing happens
	EXPECT_EQ(disk_dtime(c), a->i_ino);
	// The head: the superblock takes its successor.
	ASSERT_EQ(ext3_orphan_del(handle, c), 0);
	EXPECT_EQ(last_orphan(), a->i_ino);
	EXPECT_EQ(disk_dtime(c), 0u);
	// Without a handle only the memory list changes; the disk chain stays for the next mount.
	ASSERT_EQ(ext3_orphan_del(nullptr, a), 0);
	EXPECT_TRUE(list_empty(&sbi->s_orphan));
	EXPECT_EQ(last_orphan(), a->i_ino);
	// As the next mount's clean-up would leave it.
	sbi->s_es->s_last_orphan = 0;
	mark_buffer_dirty(sbi->s_sbh);
	flush();
	std::string out;
	EXPECT_EQ(fsck(&out), 0) << out;
}

} // namespace
