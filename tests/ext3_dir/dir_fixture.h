// Directories of a volume the host's mke2fs makes (with a journal; e2fsck
// indexes large directories), read and changed by the driver's directory
// code over a disk of the real block layer. The volume is opened by a bare
// file system type whose per-mount record is filled as ext3_mount_super
// fills it, with the volume's own journal loaded without a commit thread:
// each change runs in a real handle and the test commits after it. Inodes
// come from ext3_load_inode.
#pragma once
#include "../ext2/ext2_fixture.h"
#include "kheaders_prep.h"
#include <orvane/blkdev.h>
#include <orvane/dcache.h>
#include <orvane/jbd.h>
#include "../../fs/ext3/ext3.h"
#include <functional>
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
	struct ext3_super_info *sbi = nullptr;
	struct ext3_disk_super *es = nullptr;
	std::vector<struct inode *> inodes;
	std::vector<struct dentry *> dentries;
	std::vector<struct file *> files;
	u32 bsize = 0;

	DirVolume();
	void TearDown() override;

	// mke2fs (with a journal) over a source tree made by the shell command src_cmd (run in $SRC).
	bool make(const std::string &options, unsigned size_kb, const std::string &src_cmd, bool index = false);
	// The disk, and the volume opened over the current image with its journal.
	void open_volume();
	// Commits, releases the test's inodes and files, unmounts (the journal
	// checkpointed to its place) and drops the disk: the image is current.
	void close_volume();

	// Runs change in a handle of the volume's journal, then commits.
	int in_handle(const std::function<int(struct journal_handle *)> &change, int credits = 32);
	// The running transaction to the log, as the commit thread would.
	void commit();
	// ext3_dx_add_entry in its own handle.
	int dx_add(struct dentry *d, struct inode *inode);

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
