/*
 * Turns the host's mkfs.fat and fsck.fat into volumes a test can patch and check. mkfs() and
 * fsck() trade bytes with the tools through the file at image_path, while the disk works on the
 * copy in memory. raw_entry(), put_raw_entry() and fats_identical() read that copy directly, using
 * the geometry in its boot sector. sb() and show_options() go through /mnt instead, so they need a
 * mounted volume.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unistd.h>
#include "fat_fixture.h"
#include "volume_io.h"
#include "kheaders_prep.h"
#include <orvane/seq_file.h>
#include <orvane/namei.h>
#include <orvane/errno.h>
#include "../../fs/nls/nls_table.h"

bool dosfstools_present()
{
	return access("/usr/sbin/mkfs.fat", X_OK) == 0 && access("/usr/sbin/fsck.fat", X_OK) == 0;
}

void FatVolume::SetUp()
{
	if (!dosfstools_present())
		GTEST_SKIP() << "mkfs.fat is not installed: the FAT volume tests need dosfstools";
	VolumeDisk::SetUp();
}

void FatVolume::register_types()
{
	// cp437 and iso8859-1 are what a mount ends up with when it names no codepage or charset;
	// ascii serves the iocharset=ascii case.
	ASSERT_EQ(init_nls_cp437(), 0);
	ASSERT_EQ(init_nls_ascii(), 0);
	ASSERT_EQ(init_nls_iso8859_1(), 0);
	ASSERT_EQ(fat_init_caches(), 0);
	ASSERT_EQ(vfat_init_fs(), 0);
	ASSERT_EQ(msdos_init_fs(), 0);
	no_flusher();
}

bool FatVolume::mkfs(const std::string &options, unsigned size_kb)
{
	// mkfs.fat -C creates the file itself and refuses one that exists, hence the rm.
	std::string cmd = "rm -f '" + image_path + "'; /usr/sbin/mkfs.fat -C " + options + " '" + image_path + "' " +
			  std::to_string(size_kb);
	std::string out;
	if (run(cmd, &out) != 0) {
		ADD_FAILURE() << cmd << ": " << out;
		return false;
	}
	load_image();
	return image.size() == (size_t)size_kb * 1024;
}

int FatVolume::fsck(std::string *out)
{
	// The disk changes only the copy in memory, so it must be written out before fsck.fat can see
	// it.
	save_image();
	return run("/usr/sbin/fsck.fat -n '" + image_path + "'", out);
}

struct superblock *FatVolume::sb()
{
	struct path p;
	EXPECT_EQ(kern_path("/mnt", WALK_FOLLOW, &p), 0);
	struct superblock *s = p.dentry->d_sb;
	path_put(&p);
	return s;
}

std::string FatVolume::show_options()
{
	char buf[512];
	struct seq_file seq {};
	seq.buffer = buf;
	seq.size = sizeof(buf);
	struct vfsmount mnt {};
	mnt.mnt_sb = sb();
	EXPECT_EQ(mnt.mnt_sb->s_op->show_options(&seq, &mnt), 0);
	return std::string(buf, seq.count);
}

uint32_t FatVolume::raw_entry(unsigned bits, unsigned copy, uint32_t n) const
{
	size_t base = fat_offset(copy);
	if (bits == 32)
		return le32_at(base + 4 * n);
	if (bits == 16)
		return le16_at(base + 2 * n);
	// FAT12 packs two entries into three bytes. Entry 2 is the low 12 bits at byte 3, entry 3 the
	// high 12 bits at byte 4.
	uint16_t v = le16_at(base + n + n / 2);
	return n & 1 ? v >> 4 : v & 0xfff;
}

void FatVolume::put_raw_entry(unsigned bits, uint32_t n, uint32_t v)
{
	for (unsigned c = 0; c < nr_fats(); c++) {
		size_t base = fat_offset(c);
		if (bits == 32) {
			put_le32(base + 4 * n, v);
		} else if (bits == 16) {
			put_le16(base + 2 * n, (uint16_t)v);
		} else {
			size_t off = base + n + n / 2;
			uint16_t old = le16_at(off);
			// The four bits kept from old belong to the neighbouring entry.
			put_le16(off, n & 1 ? (uint16_t)((old & 0x000f) | (v << 4)) : (uint16_t)((old & 0xf000) | (v & 0xfff)));
		}
	}
}

bool FatVolume::fats_identical() const
{
	size_t len = (size_t)fat_sectors() * sector_size();
	for (unsigned c = 1; c < nr_fats(); c++)
		if (memcmp(&image[fat_offset(0)], &image[fat_offset(c)], len) != 0)
			return false;
	return true;
}
