// FAT volumes made at test time by the host's mkfs.fat (or patched from
// one), held in memory behind a disk of the real block layer, mounted
// through the real VFS on /mnt of a ramfs tree; after the unmount the image
// goes back to a file for fsck.fat.
#pragma once
#include <gtest/gtest.h>
#include <cstdint>
#include <string>
#include <vector>
#include "../block/block_boot.h"
#include "fake_printk.h"
#include "kheaders_prep.h"
#include <orvane/fs.h>
#include <orvane/mount.h>
#include <orvane/cred.h>
#include "../../fs/fat/fat.h"

// True when the host has mkfs.fat and fsck.fat; otherwise tests skip.
bool dosfstools_present();

class FatVolume : public VfsTree {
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

	void SetUp() override;
	void TearDown() override;

	// mkfs.fat with the options over an image of size KB, loaded.
	bool mkfs(const std::string &options, unsigned size_kb);
	int run(const std::string &cmd, std::string *out = nullptr);
	// fsck.fat -n on the current image: its exit status (output in out).
	int fsck(std::string *out = nullptr);
	void save_image();

	// The disk over the image, with the given logical block size, and
	// its node /fatdev.
	void attach(unsigned logical_block = 512);
	void detach();
	long mount(const char *type = "vfat", const char *options = nullptr, unsigned long flags = 0);
	long umount();
	struct superblock *sb();
	struct fat_super_info *sbi() { return MSDOS_SB(sb()); }
	struct inode *root() { return sb()->s_root->d_inode; }
	std::string show_options();
	std::string log() { return std::string(fake_printk_log, fake_printk_len); }

	// Little-endian fields of the image.
	uint32_t le32_at(size_t off) const;
	uint16_t le16_at(size_t off) const;
	void put_le32(size_t off, uint32_t v);
	void put_le16(size_t off, uint16_t v);
	// Geometry read from the image's boot sector.
	unsigned sector_size() const { return le16_at(11); }
	unsigned reserved() const { return le16_at(14); }
	unsigned fat_sectors() const { return le16_at(22) ? le16_at(22) : le32_at(36); }
	unsigned nr_fats() const { return image[16]; }
	size_t fat_offset(unsigned copy) const
	{
		return ((size_t)reserved() + (size_t)copy * fat_sectors()) * sector_size();
	}
	// Entry n of FAT copy `copy` as stored (FAT12 entries are unpacked).
	uint32_t raw_entry(unsigned bits, unsigned copy, uint32_t n) const;
	void put_raw_entry(unsigned bits, uint32_t n, uint32_t v); // into every copy
	bool fats_identical() const;
};
