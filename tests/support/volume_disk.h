// What the file-system volume fixtures share: an image held in memory
// behind a disk of the real block layer (its queue copies bios to and
// from the image), mounted through the real VFS on /mnt of a ramfs tree,
// with a fresh host directory where the image goes as a file while the
// host's tools run on it.
#pragma once
#include <gtest/gtest.h>
#include <cstdint>
#include <map>
#include <string>
#include <vector>
#include "../block/block_boot.h"
#include "../fs_namei/fixture.h"
#include "fake_printk.h"
#include "kheaders_prep.h"
#include <orvane/fs.h>
#include <orvane/mount.h>
#include <orvane/cred.h>

// A disk queue's transfer over an image in memory: each segment copied to
// or from it, -EIO past its end; the bio ended.
int image_bio_transfer(std::vector<uint8_t> &img, struct bio *bio);

// A fixture's own names for its disk: the block major and disk name it
// registers, the device node it makes and the prefix of its host
// directory under /tmp.
struct VolumeDiskNames {
	int major;
	const char *disk_name;
	const char *node;
	const char *tmp_prefix;
};

class VolumeDisk : public VfsTree {
protected:
	explicit VolumeDisk(const VolumeDiskNames &n) : names(n) {}

	const VolumeDiskNames names;
	std::vector<uint8_t> image;
	std::string dir;        // a fresh host directory for this test's files
	std::string image_path; // where the image lives while host tools run
	struct gendisk *disk = nullptr;
	struct blkdev_queue *q = nullptr;
	struct cred admin {};
	const struct cred *saved_cred = nullptr, *saved_real = nullptr;
	bool mounted = false;
	bool set_up = false;

	// The block layer and the tree; once per program the major and
	// register_types(); the administrator's credentials, the host
	// directory and /mnt. A fixture that needs host tools skips before.
	void SetUp() override;
	void TearDown() override;
	// The file-system types (and what they need) a program registers once.
	virtual void register_types() {}
	// One bio on the disk; by default a copy to or from image.
	virtual int transfer(struct bio *bio) { return image_bio_transfer(image, bio); }
	virtual uint64_t disk_bytes() const { return image.size(); }
	static int submit(struct blkdev_queue *q, struct bio *bio); // the queue's, to transfer()
	// A wall clock past the epoch (a FAT or ext2 time of 0 means "none").
	static void set_test_clock();
	// No flusher runs here: writers must not wait for one.
	static void no_flusher();

	// A host command's exit status; its output goes to out.
	int run(const std::string &cmd, std::string *out = nullptr);
	void save_image();
	void load_image();

	// The disk over the image, with the given logical block size, and
	// its node.
	void attach(unsigned logical_block = 512);
	void detach();
	// A mount of the node on /mnt as type (attaching first).
	long mount_type(const char *type, const char *options, unsigned long flags);
	long umount();

	// Through the VFS.
	long write_file(const std::string &path, const std::string &data, loff_t at = 0, bool create = true);
	std::string read_file(const std::string &path, long *err = nullptr);
	std::map<std::string, unsigned> list_dir(const std::string &path, int *err = nullptr);
	// The inode at path (the lookup's error in err), or null.
	struct inode *inode_of(const char *path, int *err = nullptr);
	std::string log() { return std::string(fake_printk_log, fake_printk_len); }

	// Little-endian fields of the image.
	uint32_t le32_at(size_t off) const;
	uint16_t le16_at(size_t off) const;
	void put_le32(size_t off, uint32_t v);
	void put_le16(size_t off, uint16_t v);
};
