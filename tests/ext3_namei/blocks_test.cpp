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
#include <orvane/err.h>
#include <orvane/errno.h>
#include "../../fs/ext3/ext3.h"

namespace {

class Ext3Blocks : public Ext2Volume {
protected:
	struct bdev *bdev = nullptr;
	struct superblock *sb = nullptr;
	struct ext3_super_info sbi {};
	struct journal_handle handle {};
	std::vector<struct ext3_inode *> inodes;
	std::vector<struct dentry *> dentries;

	void SetUp() override
	{
		Ext2Volume::SetUp();
		if (!set_up)
			return;
		std::string src = dir + "/src";
		run("mkdir -p '" + src + "/d' '" + src + "/e' && echo one > '" + src + "/d/one' && echo two > '" + src +
		    "/d/two'");
		ASSERT_TRUE(mkfs("-b 1024 -I 128 -j -O ^dir_index,filetype", 4096, src));
		attach();
		bdev = lookup_bdev("/e2dev");
		ASSERT_FALSE(IS_ERR(bdev));
		ASSERT_EQ(blkdev_get(bdev, FMODE_READ | FMODE_WRITE), 0);
		ASSERT_EQ(set_blocksize(bdev, 1024), 0);
		sb = (struct superblock *)calloc(1, sizeof(*sb));
		sb->s_bdev = bdev;
		sb->s_blocksize = 1024;
		sb->s_blocksize_bits = 10;
		strcpy(sb->s_id, "e2vol");
		sb->s_fs_info = &sbi;
		sbi.s_sbh = sb_bread(sb, 1);
		ASSERT_NE(sbi.s_sbh, nullptr);
		sbi.s_es = (struct ext3_disk_super *)sbi.s_sbh->b_data;
		sbi.s_first_ino = 11;
		sbi.s_inode_size = 128;
		sbi.s_inodes_per_group = le32_to_cpu(sbi.s_es->s_inodes_per_group);
		sbi.s_desc_per_block = 1024 / sizeof(struct ext3_disk_group_desc);
		mutex_init(&sbi.s_orphan_lock, "s_orphan_lock");
		INIT_LIST_HEAD(&sbi.s_orphan);
	}

	void TearDown() override
	{
		if (bdev && !IS_ERR(bdev)) {
			brelse(sbi.s_sbh);
			sync_blockdev(bdev);
			invalidate_bdev(bdev);
			blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
		}
		for (auto *ei : inodes)
			free(ei);
		for (auto *d : dentries)
			free(d);
		free(sb);
		Ext2Volume::TearDown();
	}

	// Writes what the cache holds to the image and forgets it.
	void flush()
	{
		sync_blockdev(bdev);
		invalidate_bdev(bdev);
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

	// The in-memory inode built from its record in the image.
	struct inode *load(u32 ino)
	{
		auto *ei = (struct ext3_inode *)calloc(1, sizeof(struct ext3_inode));
		inodes.push_back(ei);
		size_t r = record_at(ino);
		struct inode *inode = &ei->vfs_inode;
		inode->i_sb = sb;
		inode->i_ino = ino;
		inode->i_mode = le16_at(r);
		inode->i_size = le32_at(r + 4);
		inode->i_nlink = le16_at(r + 26);
		ei->flags = le32_at(r + 32);
		ei->dtime = le32_at(r + 20);
		memcpy(ei->block_map, &image[r + 40], sizeof(ei->block_map));
		INIT_LIST_HEAD(&ei->orphan_link);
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

	size_t image_block(struct inode *dir, u32 n) { return (size_t)le32_to_cpu(EXT3_I(dir)->block_map[n]) * 1024; }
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
			 struct inode *i = load(ino);
			 size_t last = image_block(i, (u32)(i->i_size / 1024) - 1);
			 put_le32(last, 11);
			 image[last + 6] = 1;
			 image[last + 8] = 'x';
		 },
		 0, nullptr},
		{"a damaged block before a used entry", lf,
		 [this](u32 ino) {
			 struct inode *i = load(ino);
			 put_le16(image_block(i, 0) + 12 + 4, 6);   // ".." record length
			 size_t b1 = image_block(i, 1);
			 put_le32(b1, 11);
			 image[b1 + 6] = 1;
			 image[b1 + 8] = 'x';
		 },
		 0, "bad entry in directory"},
		{"no \".\"", e, [this](u32 ino) { image[image_block(load(ino), 0) + 8] = 'x'; }, 1,
		 "no `.' or `..'"},
		{"\".\" record length leaves no room for \"..\"", e,
		 [this](u32 ino) { put_le16(image_block(load(ino), 0) + 4, 1020); }, 1,
		 "no `.' or `..'"},
		{"size below two entries", e, [this](u32 ino) { put_le32(record_at(ino) + 4, 20); }, 1,
		 "no data block"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		fake_printk_len = 0;
		if (c.patch)
			c.patch(c.ino);
		flush();
		EXPECT_EQ(empty_dir(load(c.ino)), c.expect);
		if (c.warning)
			EXPECT_NE(log().find(c.warning), std::string::npos) << log();
		else
			EXPECT_EQ(log().find("EXT3-fs"), std::string::npos) << log();
		ASSERT_TRUE(mkfs("-b 1024 -I 128 -j -O ^dir_index,filetype", 4096, dir + "/src"));
		flush();
	}
}

TEST_F(Ext3Blocks, PlaceAndRemoveNames)
{
	u32 one = ino_of("/d/one");
	struct inode *d = load(ino_of("/d"));
	u64 version = d->i_version;

	// A second name for "one" goes into the free room of the last entry.
	ASSERT_EQ(add_dirent_to_buf(&handle, name_in(d, "other"), load(one), nullptr, block_of(d, 0)), 0);
	EXPECT_GT(d->i_version, version);
	EXPECT_EQ(add_dirent_to_buf(&handle, name_in(d, "two"), load(one), nullptr, block_of(d, 0)), -EEXIST);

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
	EXPECT_EQ(ext3_delete_entry(&handle, d, de, bh), 0);
	EXPECT_EQ(prev_at + ext3_rec_len_from_disk(prev->rec_len), 1024u);
	// A pointer into the middle of an entry is not an entry of the block.
	EXPECT_EQ(ext3_delete_entry(&handle, d, (struct ext3_disk_dirent *)(bh->b_data + 4), bh), -ENOENT);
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
	ASSERT_EQ(add_dirent_to_buf(&handle, name_in(lf, longname.c_str()), file, nullptr, bh), 0);
	struct ext3_disk_dirent *first = entry_at(bh, 0);
	EXPECT_EQ(le32_to_cpu(first->inode), one);
	EXPECT_EQ(ext3_rec_len_from_disk(first->rec_len), 1024u);
	// Four 200-byte names fill it; the fifth finds no room and keeps the buffer.
	std::vector<std::string> names = {"a" + longname.substr(1), "b" + longname.substr(1), "c" + longname.substr(1)};
	for (auto &n : names) {
		get_bh(bh);
		ASSERT_EQ(add_dirent_to_buf(&handle, name_in(lf, n.c_str()), file, nullptr, bh), 0);
	}
	int held = atomic_read(&bh->b_count);
	longname[0] = 'z';
	EXPECT_EQ(add_dirent_to_buf(&handle, name_in(lf, longname.c_str()), file, nullptr, bh), -ENOSPC);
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
		ASSERT_EQ(ext3_delete_entry(&handle, lf, de2, bh), 0);
	}
	ASSERT_EQ(ext3_delete_entry(&handle, lf, first, bh), 0);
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
	EXPECT_EQ(add_dirent_to_buf(&handle, name_in(d, "x"), nullptr, nullptr, block_of(d, 0)), -EIO);
	EXPECT_NE(log().find("rec_len % 4 != 0"), std::string::npos) << log();
	struct buffer_head *bh = block_of(d, 0);
	EXPECT_EQ(ext3_delete_entry(&handle, d, entry_at(bh, 24), bh), -EIO);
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
	auto last_orphan = [&] { return le32_to_cpu(sbi.s_es->s_last_orphan); };
	auto disk_dtime = [&](struct inode *i) {
		flush();
		return le32_at(record_at((u32)i->i_ino) + 20);
	};

	ASSERT_EQ(ext3_orphan_add(&handle, a), 0);
	ASSERT_EQ(ext3_orphan_add(&handle, b), 0);
	ASSERT_EQ(ext3_orphan_add(&handle, b), 0);   // listed once
	ASSERT_EQ(ext3_orphan_add(&handle, c), 0);
	EXPECT_EQ(last_orphan(), c->i_ino);
	EXPECT_EQ(disk_dtime(c), b->i_ino);
	EXPECT_EQ(disk_dtime(b), a->i_ino);
	EXPECT_EQ(disk_dtime(a), 0u);
	EXPECT_EQ(sbi.s_orphan.next, &EXT3_I(c)->orphan_link);
	EXPECT_EQ(EXT3_I(c)->orphan_link.next, &EXT3_I(b)->orphan_link);
	EXPECT_EQ(EXT3_I(b)->orphan_link.next, &EXT3_I(a)->orphan_link);
	EXPECT_EQ(EXT3_I(a)->orphan_link.next, &sbi.s_orphan);

	// The middle one: its predecessor's record takes its successor.
	ASSERT_EQ(ext3_orphan_del(&handle, b), 0);
	EXPECT_EQ(disk_dtime(c), a->i_ino);
	EXPECT_EQ(disk_dtime(b), 0u);
	EXPECT_EQ(ext3_orphan_del(&handle, b), 0);   // not listed: nothing happens
	EXPECT_EQ(disk_dtime(c), a->i_ino);
	// The head: the superblock takes its successor.
	ASSERT_EQ(ext3_orphan_del(&handle, c), 0);
	EXPECT_EQ(last_orphan(), a->i_ino);
	EXPECT_EQ(disk_dtime(c), 0u);
	// Without a handle only the memory list changes; the disk chain stays for the next mount.
	ASSERT_EQ(ext3_orphan_del(nullptr, a), 0);
	EXPECT_TRUE(list_empty(&sbi.s_orphan));
	EXPECT_EQ(last_orphan(), a->i_ino);
	// As the next mount's clean-up would leave it.
	sbi.s_es->s_last_orphan = 0;
	mark_buffer_dirty(sbi.s_sbh);
	flush();
	std::string out;
	EXPECT_EQ(fsck(&out), 0) << out;
}

} // namespace
