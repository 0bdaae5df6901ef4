// A volume made by the host's mke2fs (1024-byte blocks, 4 MB, groups of
// 512 blocks) loaded into the buffer tests' device in memory, with the
// per-mount record built from its superblock and descriptors as mount
// does, and the journal tests' hand-run journal under it. What the
// journal would checkpoint goes back to a file for e2fsck -fn.
#pragma once
#include "../jbd_trans/trans_fixture.h"
#include "../../fs/ext3/ext3.h"
#include <string>

struct AllocTest : TransTest {
	struct ext3_super_info *sbi = nullptr;
	struct blockgroup_lock bgl;
	std::string dir, image_path;
	bool ready = false;
	std::vector<struct inode *> files; // regular-file inodes made by the test

	void SetUp() override;
	void TearDown() override;
	// mke2fs with these options over a 4 MB image, loaded and "mounted".
	void make(const std::string &options);
	int run(const std::string &cmd, std::string *out = nullptr);
	// The cached metadata to the image file, then e2fsck -fn: its status.
	int fsck(std::string *out = nullptr);
	// A regular file whose window tree entries live in the per-mount tree.
	struct inode *file(u32 group = 0, bool window = true);
	struct inode *directory(u32 group, u32 ino, bool topdir);
	struct ext3_disk_group_desc *gd(u32 group) { return ext3_get_group_desc(&sb, group, nullptr); }
	bool block_in_use(u32 block);
	u32 total_free() { return ext3_total_free_blocks(&sb); }
	struct buffer_head *cached(u32 block);
};
