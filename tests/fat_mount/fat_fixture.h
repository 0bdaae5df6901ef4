// FAT volumes made at test time by the host's mkfs.fat (or patched from
// one), held in memory behind a disk of the real block layer, mounted
// through the real VFS on /mnt of a ramfs tree; after the unmount the image
// goes back to a file for fsck.fat.
#pragma once
#include <gtest/gtest.h>
#include <cstdint>
#include <string>
#include <vector>
#include "volume_disk.h"
#include "../../fs/fat/fat.h"

// True when the host has mkfs.fat and fsck.fat; otherwise tests skip.
bool dosfstools_present();

class FatVolume : public VolumeDisk {
protected:
	FatVolume() : VolumeDisk({242, "fatvol", "/fatdev", "fattest"}) {}
	void SetUp() override;
	void register_types() override;

	// mkfs.fat with the options over an image of size KB, loaded.
	bool mkfs(const std::string &options, unsigned size_kb);
	// fsck.fat -n on the current image: its exit status (output in out).
	int fsck(std::string *out = nullptr);

	// The disk over the image, with the given logical block size, and
	// its node /fatdev.
	void attach(unsigned logical_block = 512) { VolumeDisk::attach(logical_block); }
	long mount(const char *type = "vfat", const char *options = nullptr, unsigned long flags = 0)
	{
		return mount_type(type, options, flags);
	}
	struct superblock *sb();
	struct fat_super_info *sbi() { return MSDOS_SB(sb()); }
	struct inode *root() { return sb()->s_root->d_inode; }
	std::string show_options();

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
