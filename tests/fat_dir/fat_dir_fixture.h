// FAT volumes made at test time by the host's mkfs.fat and mtools, held in
// memory behind a disk of the real block layer and mounted on /mnt of a
// ramfs tree by a bare stand-in mount (fat_fakes.cpp), so that the
// directory code runs over real images; afterwards the image goes back to
// a file for fsck.fat and mdir.
#pragma once
#include <gtest/gtest.h>
#include <cstdint>
#include <string>
#include <vector>
#include "volume_disk.h"

// The file-system side the fixture mounts: the stand-ins of this
// directory or the real FAT types. Registration runs once per program;
// the type and options of a mount come from the fixture's option string
// (in which "msdos" asks for the 8.3 variant).
void fat_test_register();
void fat_test_reset();
std::string fat_test_mount_type(std::string &options);

// The next n inode builds fail with -ENOMEM; false where that cannot be
// arranged (the real inode code).
bool fat_test_fail_builds(int n);
// FAT entry of the mounted volume (end of chain as 0x0FFFFFFF).
u32 fat_test_entry(struct superblock *sb, u32 entry);

// One entry as a listing reports it.
struct Listed {
	std::string name;
	loff_t off;
	u64 ino;
	unsigned type;
};

class FatVolume : public VolumeDisk {
protected:
	// Blocks (of 512 bytes) whose reads fail.
	std::vector<uint64_t> bad_sectors;

	FatVolume() : VolumeDisk({242, "fatvol", "/fatdev", "fatdirtest"}) {}
	void SetUp() override;
	void register_types() override;
	int transfer(struct bio *bio) override;

	// mkfs.fat with the options over a fresh image of size KB.
	bool mkfs(const std::string &options, unsigned size_kb);
	// A host command run with the image saved first and loaded after
	// ("IMG" in cmd stands for the image's path); its exit status.
	int host(const std::string &cmd, std::string *out = nullptr);
	int fsck(std::string *out = nullptr);

	long mount(const char *options = nullptr);
	// The disk goes too: a fresh device cache on the next mount reads
	// the image again.
	long umount();

	// The listing of a directory through the VFS, in order.
	std::vector<Listed> list(const std::string &path, int *err = nullptr);
	// The directory's inode (the tree holds the dentry while mounted).
	struct inode *inode_of(const std::string &path);

	// The image's bytes of the FAT12/16 root directory or of a cluster.
	size_t root_off() const;
	size_t cluster_off(uint32_t c) const;
};

// 32-byte directory records for crafted directories.
std::vector<uint8_t> short_entry(const char name11[12], uint8_t attr = 0x20, uint8_t lcase = 0, uint32_t start = 0,
				 uint32_t size = 0);
// The slots of a long name for the short name, last slot first; seq and
// checksum overrides let a test break them.
std::vector<std::vector<uint8_t>> long_slots(const std::u16string &name, const char name11[12]);
uint8_t short_checksum(const char name11[12]);
