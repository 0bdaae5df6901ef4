// Directories of a volume the host's mke2fs makes (and e2fsck indexes),
// read by the driver's directory code straight over a disk of the real
// block layer: the per-mount record and the inodes are filled from the
// image here, since mounting is not linked in yet.
#pragma once
#include "../ext2/ext2_fixture.h"
#include "kheaders_prep.h"
#include <orvane/blkdev.h>
#include <orvane/dcache.h>
#include "../../fs/ext3/ext3.h"
#include <memory>
#include <utility>

struct Entry {
	std::string name;
	loff_t pos;
	u64 ino;
	unsigned type;
};

class DirVolume : public Ext2Volume {
protected:
	struct bdev *bdev = nullptr;
	struct superblock *sb = nullptr;
	struct ext3_super_info sbi {};
	struct ext3_disk_super es {};
	std::vector<struct ext3_inode *> inodes;
	std::vector<struct dentry *> dentries;
	std::vector<struct file *> files;
	u32 bsize = 0;

	void TearDown() override;

	// mke2fs over a source tree made by the shell command src_cmd (run in $SRC).
	bool make(const std::string &options, unsigned size_kb, const std::string &src_cmd, bool index = false);
	// The disk, the block device and the per-mount record over the current image.
	void open_volume();
	// Writes back every dirty buffer and the inodes' records; drops the device.
	void close_volume();

	u32 ino_of(const std::string &path);
	size_t inode_offset(u32 ino) const;
	std::vector<u32> blocks_of(const std::string &path);
	struct ext3_inode *load(u32 ino);
	struct dentry *dentry_for(struct ext3_inode *ei, struct dentry *parent = nullptr, const std::string &name = "");
	struct file *open_dir(struct ext3_inode *ei);
	// Readdir until the end; a fill function that takes at most per_call names.
	std::vector<Entry> read_all(struct file *f, unsigned per_call = ~0u, int *err = nullptr);
	std::map<std::string, u64> names_of(const std::vector<Entry> &v);
};
