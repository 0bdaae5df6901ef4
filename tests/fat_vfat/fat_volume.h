// FAT volumes made at test time by the host's mkfs.fat (and filled by
// mtools), held in memory behind a disk of the real block layer, mounted
// as "vfat" on /mnt of a ramfs tree; after the unmount the image goes back
// to its file for fsck.fat -n and the mtools listings.
#pragma once
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>
#include "volume_disk.h"

class FatVolume : public VolumeDisk {
protected:
	// The type the mount asks for: "vfat" or "msdos".
	std::string fs_type = "vfat";

	FatVolume() : VolumeDisk({242, "fatvol", "/fatdev", "vfattest"}) {}
	void SetUp() override;
	void register_types() override;

	// mkfs.fat -F bits over an image of size KB, then loads it.
	bool mkfs(int bits, unsigned size_kb, const std::string &extra = "");
	// A host command with the mtools settings.
	int run(const std::string &cmd, std::string *out = nullptr);
	// fsck.fat -n on the image: its exit status (output in out).
	int fsck(std::string *out = nullptr);
	// Unmounts, then fsck.fat -n must find the volume clean.
	void check_clean();
	// Host files into the image with mcopy (the image file round trip).
	void mcopy_in(const std::string &data, const std::string &dos_path);
	void mmd(const std::string &dos_path);
	// Every path of the volume as mtools lists it ("/a/b", directories
	// with a trailing '/').
	std::set<std::string> mtools_paths();
	// mdir's lines of one directory (short names beside long ones).
	std::string mdir(const std::string &dos_dir);
	// The bytes mcopy reads out of a file ("" and *ok false when it cannot).
	std::string mtype(const std::string &dos_path, bool *ok = nullptr);

	long mount(const char *options = nullptr, unsigned long flags = 0)
	{
		return mount_type(fs_type.c_str(), options, flags);
	}
	// The disk goes too: the next mount reads the image afresh.
	long umount();
};
