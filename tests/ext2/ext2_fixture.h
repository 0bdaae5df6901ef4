// ext2 volumes made at test time by the host's mke2fs, held in memory behind
// a disk of the real block layer (its queue copies bios to and from the
// image), mounted through the real VFS on /mnt of a ramfs tree; after the
// unmount the image goes back to a file for e2fsck and debugfs.
#pragma once
#include <gtest/gtest.h>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>
#include "../block/block_boot.h"
#include "fake_printk.h"
#include "kheaders_prep.h"
#include <orvane/fs.h>
#include <orvane/mount.h>
#include <orvane/cred.h>

// A disk queue's transfer over an image in memory: each segment copied to
// or from it, -EIO past its end; the bio ended.
int image_bio_transfer(std::vector<uint8_t> &img, struct bio *bio);

// True when the host has the e2fsprogs programs; otherwise tests skip.
bool e2fsprogs_present();
// n bytes of a repeatable sequence chosen by seed.
std::string pattern(size_t n, unsigned seed);

class Ext2Volume : public VfsTree {
protected:
	std::vector<uint8_t> image;
	std::string dir;        // a fresh host directory for this test's files
	std::string image_path; // where the image lives while host tools run
	struct gendisk *disk = nullptr;
	struct blkdev_queue *q = nullptr;
	struct cred admin {};
	const struct cred *saved_cred = nullptr, *saved_real = nullptr;
	bool mounted = false;
	bool set_up = false;
	// The type mke2fs makes and the mount asks for: "ext2" or "ext3".
	std::string fs_type = "ext2";

	void SetUp() override;
	void TearDown() override;

	// Runs mke2fs with the options over an image of size KB (from src, a
	// host directory, when given) and loads it. False: mke2fs failed.
	bool mkfs(const std::string &options, unsigned size_kb, const std::string &src = "");
	// A host command's exit status; its output goes to out.
	int run(const std::string &cmd, std::string *out = nullptr);
	// The image back to its file, then debugfs -R cmd on it (output).
	std::string debugfs(const std::string &cmd);
	// debugfs -w -R cmd on the file, then the file back into memory.
	void debugfs_write(const std::string &cmd);
	// e2fsck -fn on the current image: its exit status (output in out).
	int fsck(std::string *out = nullptr);
	void save_image();
	void load_image();

	// The disk over the image and its node /e2dev.
	void attach();
	void detach();
	long mount(const char *options = nullptr, unsigned long flags = 0);
	long umount();

	// Through the VFS.
	long write_file(const std::string &path, const std::string &data, loff_t at = 0, bool create = true);
	std::string read_file(const std::string &path, long *err = nullptr);
	std::map<std::string, unsigned> list_dir(const std::string &path, int *err = nullptr);
	std::string log() { return std::string(fake_printk_log, fake_printk_len); }

	// Little-endian fields of the image.
	uint32_t le32_at(size_t off) const;
	uint16_t le16_at(size_t off) const;
	void put_le32(size_t off, uint32_t v);
	void put_le16(size_t off, uint16_t v);
};
