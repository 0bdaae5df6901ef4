// ext2 volumes made at test time by the host's mke2fs, held in memory behind
// a disk of the real block layer (tests/support/volume_disk.h), mounted
// through the real VFS on /mnt of a ramfs tree; after the unmount the image
// goes back to a file for e2fsck and debugfs.
#pragma once
#include <gtest/gtest.h>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>
#include "volume_disk.h"

// True when the host has the e2fsprogs programs; otherwise tests skip.
bool e2fsprogs_present();
// n bytes of a repeatable sequence chosen by seed.
std::string pattern(size_t n, unsigned seed);

class Ext2Volume : public VolumeDisk {
protected:
	// The type mke2fs makes and the mount asks for: "ext2" or "ext3".
	std::string fs_type = "ext2";

	Ext2Volume() : VolumeDisk({241, "e2vol", "/e2dev", "ext2test"}) {}
	void SetUp() override;
	void register_types() override;

	// Runs mke2fs with the options over an image of size KB (from src, a
	// host directory, when given) and loads it. False: mke2fs failed.
	bool mkfs(const std::string &options, unsigned size_kb, const std::string &src = "");
	// The image back to its file, then debugfs -R cmd on it (output).
	std::string debugfs(const std::string &cmd);
	// debugfs -w -R cmd on the file, then the file back into memory.
	void debugfs_write(const std::string &cmd);
	// e2fsck -fn on the current image: its exit status (output in out).
	int fsck(std::string *out = nullptr);

	long mount(const char *options = nullptr, unsigned long flags = 0)
	{
		return mount_type(fs_type.c_str(), options, flags);
	}
};
