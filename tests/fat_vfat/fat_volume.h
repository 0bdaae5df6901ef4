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
#include "../block/block_boot.h"
#include "../fs_namei/fixture.h"
#include "fake_printk.h"
#include "kheaders_prep.h"
#include <orvane/fs.h>
#include <orvane/mount.h>
#include <orvane/cred.h>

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
	// The type the mount asks for: "vfat" or "msdos".
	std::string fs_type = "vfat";

	void SetUp() override;
	void TearDown() override;

	// mkfs.fat -F bits over an image of size KB, then loads it.
	bool mkfs(int bits, unsigned size_kb, const std::string &extra = "");
	int run(const std::string &cmd, std::string *out = nullptr);
	void save_image();
	void load_image();
	// fsck.fat -n on the image: its exit status (output in out).
	int fsck(std::string *out = nullptr);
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

	void attach();
	void detach();
	long mount(const char *options = nullptr, unsigned long flags = 0);
	long umount();

	long write_file(const std::string &path, const std::string &data);
	std::string read_file(const std::string &path, long *err = nullptr);
	std::map<std::string, unsigned> list_dir(const std::string &path, int *err = nullptr);
	std::string log() { return std::string(fake_printk_log, fake_printk_len); }
};
