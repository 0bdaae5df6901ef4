// An ext3 volume made by the host's mke2fs, behind the ext2 tests' disk of
// the real block layer, opened by hand: the per-mount record is filled from
// the image's superblock and descriptors the way the mount fills it, with
// the volume's own journal loaded (no commit thread: a sleeper's commit is
// run for it, and close() commits and checkpoints the rest), so the
// attribute and resize code runs on real handles and the real buffer cache;
// close() writes the counters back and the image goes to debugfs and e2fsck.
#pragma once
#include "../ext2/ext2_fixture.h"
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include "../../fs/ext3/ext3.h"

class Ext3Fs : public Ext2Volume {
protected:
	struct superblock *sb = nullptr;
	struct ext3_super_info *sbi = nullptr;
	struct bdev *bdev = nullptr;
	std::vector<struct inode *> inodes;

	void TearDown() override;
	// mke2fs with the options over size_kb, the image grown to disk_kb
	// (0: as made), then opened with the mount options.
	bool make(const std::string &options, unsigned size_kb, unsigned disk_kb = 0, u32 mount_opt = 0);
	void open(u32 mount_opt);
	// Counters into the superblock, buffers written out and dropped.
	void close();
	// An inode of the volume, held until close.
	struct inode *inode(u32 ino);
	// The inode number of a path, by debugfs.
	u32 ino_of(const std::string &path);
	void set_caps(bool admin_caps);

	// Through the handlers, as the VFS calls them.
	int set(struct inode *inode, const std::string &name, const std::string &value, int flags = 0);
	int remove(struct inode *inode, const std::string &name);
	int get(struct inode *inode, const std::string &name, std::string *value, size_t size = 65536);
	int list(struct inode *inode, std::string *names, size_t size = 65536);
	// The block of an inode's on-disk record and its offset.
	size_t record_offset(u32 ino);
	u32 block_size() const { return blocksize; }
	u32 blocksize = 0;
};
