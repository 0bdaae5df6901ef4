/*
 * Runs FAT volumes made by the host's mkfs.fat and mtools under the mounted file system, and
 * builds raw directory records for tests that need exact bytes. The volume exists twice, as the
 * in-memory image that block transfers use and as the file at image_path that host tools use, so
 * host() saves before a command and loads after it. A test calls mkfs() first, then host() or
 * direct edits of image, then mount(), list() and inode_of(). Offsets from root_off() and
 * cluster_off() come from the boot sector, so they hold only once an image is loaded.
 */
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <unistd.h>
#include "fat_dir_fixture.h"
#include "volume_io.h"
#include "kheaders_prep.h"
#include <orvane/blkdev.h>
#include <orvane/bio.h>
#include <orvane/genhd.h>
#include <orvane/highmem.h>
#include <orvane/file.h>
#include <orvane/fcntl.h>
#include <orvane/dirent.h>
#include <orvane/timer.h>
#include <orvane/timekeeping.h>
#include <orvane/writeback.h>
#include <orvane/backing-dev.h>
#include <orvane/capability.h>
#include <orvane/sched.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include "../../fs/nls/nls_table.h"

namespace {

int list_fill(void *state, const char *name, int len, loff_t pos, u64 ino, unsigned int type)
{
	auto *v = (std::vector<Listed> *)state;
	v->push_back({std::string(name, (size_t)len), pos, ino, type});
	return 0;
}

} // namespace

void FatVolume::SetUp()
{
	if (access("/usr/sbin/mkfs.fat", X_OK) != 0)
		GTEST_SKIP() << "mkfs.fat is not installed: the FAT directory tests need dosfstools";
	VolumeDisk::SetUp();
	// A fatal assertion in the base SetUp returns only from that function, so it has to be checked
	// for here.
	if (HasFatalFailure())
		return;
	fat_test_reset();
}

void FatVolume::register_types()
{
	fat_test_register();
	ASSERT_EQ(init_nls_cp437(), 0);
	ASSERT_EQ(init_nls_ascii(), 0);
	ASSERT_EQ(init_nls_iso8859_1(), 0);
	set_test_clock();
	no_flusher();
}

// Reads of a listed bad sector fail; everything else is the image's.
int FatVolume::transfer(struct bio *bio)
{
	if (!(bio->bi_rw & WRITE)) {
		u64 off = bio->bi_sector * 512;
		for (unsigned i = 0; i < bio->bi_vcnt; i++) {
			unsigned len = bio->bi_io_vec[i].bv_len;
			for (u64 s : bad_sectors) {
				// A segment fails if a bad sector starts inside it: sector 65 starts at byte
				// 33280, so 1024 bytes from 32768 hit it and 512 bytes do not.
				if (s * 512 >= off && s * 512 < off + len) {
					// The error travels through the bio's completion, hence the 0 returned; one
					// bad sector fails the whole bio.
					bio_endio(bio, -EIO);
					return 0;
				}
			}
			off += len;
		}
	}
	return image_bio_transfer(image, bio);
}

bool FatVolume::mkfs(const std::string &options, unsigned size_kb)
{
	std::string out;
	// mkfs.fat -C creates the image file itself, so an old one is removed first.
	std::string cmd = "rm -f '" + image_path + "'; /usr/sbin/mkfs.fat -C " + options + " '" + image_path + "' " +
			  std::to_string(size_kb);
	if (run(cmd, &out) != 0) {
		ADD_FAILURE() << cmd << ": " << out;
		return false;
	}
	load_image();
	return image.size() == (size_t)size_kb * 1024;
}

int FatVolume::host(const std::string &cmd, std::string *out)
{
	std::string c = cmd;
	// Each search starts again from the front, so image_path must not contain IMG itself.
	for (size_t at; (at = c.find("IMG")) != std::string::npos;)
		c.replace(at, 3, "'" + image_path + "'");
	save_image();
	int r = run("cd '" + dir + "' && MTOOLS_SKIP_CHECK=1 " + c, out);
	load_image();
	return r;
}

int FatVolume::fsck(std::string *out)
{
	save_image();
	return run("/usr/sbin/fsck.fat -n '" + image_path + "'", out);
}

long FatVolume::mount(const char *options)
{
	std::string opts = options ? options : "";
	// This call may take items out of opts, so it must run before opts is handed to the mount.
	std::string type = fat_test_mount_type(opts);
	return mount_type(type.c_str(), opts.empty() ? nullptr : opts.c_str(), 0);
}

long FatVolume::umount()
{
	long r = VolumeDisk::umount();
	if (r == 0)
		detach();
	return r;
}

std::vector<Listed> FatVolume::list(const std::string &path, int *err)
{
	std::vector<Listed> out;
	struct file *f = filp_open(path.c_str(), O_RDONLY | O_DIRECTORY, 0);
	if (IS_ERR(f)) {
		if (err)
			*err = (int)PTR_ERR(f);
		return out;
	}
	int r = 0;
	for (;;) {
		size_t before = out.size();
		r = vfs_readdir(f, list_fill, &out);
		// A call that adds nothing marks the end; entries gathered before an error are still
		// returned.
		if (r < 0 || out.size() == before)
			break;
	}
	filp_close(f, nullptr);
	if (err)
		*err = r;
	return out;
}

struct inode *FatVolume::inode_of(const std::string &path)
{
	struct dentry *d = lookup_at(path.c_str());
	if (!d)
		return nullptr;
	struct inode *inode = d->d_inode;
	// The reference is dropped here, so the caller gets a borrowed inode and must not put it.
	dput(d);
	return inode;
}

size_t FatVolume::root_off() const
{
	uint32_t ss = le16_at(11), res = le16_at(14), fats = image[16], fatlen = le16_at(22);
	// With 512-byte sectors, 1 reserved sector and one 64-sector FAT, the root is at 65 * 512 =
	// 33280. This suits FAT12 and FAT16, whose root has a fixed place.
	return (size_t)(res + fats * fatlen) * ss;
}

size_t FatVolume::cluster_off(uint32_t c) const
{
	uint32_t ss = le16_at(11), spc = image[13], res = le16_at(14), fats = image[16], fatlen = le16_at(22);
	uint32_t rootents = le16_at(17);
	if (!fatlen)
		fatlen = le32_at(36);
	// 512 root entries take 32 sectors; FAT32 has a root entry count of 0, so nothing is added
	// there.
	uint32_t data = res + fats * fatlen + rootents * 32 / ss;
	return ((size_t)(c - 2) * spc + data) * ss;
}

uint8_t short_checksum(const char name11[12])
{
	uint8_t s = 0;
	for (int i = 0; i < 11; i++)
		s = (uint8_t)(((s & 1) << 7) + (s >> 1) + (uint8_t)name11[i]);
	return s;
}

std::vector<uint8_t> short_entry(const char name11[12], uint8_t attr, uint8_t lcase, uint32_t start, uint32_t size)
{
	std::vector<uint8_t> e(32, 0);
	memcpy(e.data(), name11, 11);
	e[11] = attr;
	e[12] = lcase;
	e[20] = (uint8_t)(start >> 16);
	e[21] = (uint8_t)(start >> 24);
	e[26] = (uint8_t)start;
	e[27] = (uint8_t)(start >> 8);
	for (int i = 0; i < 4; i++)
		e[28 + i] = (uint8_t)(size >> (8 * i));
	e[24] = 0x21; // a valid date: 1980-01-01
	return e;
}

std::vector<std::vector<uint8_t>> long_slots(const std::u16string &name, const char name11[12])
{
	static const int where[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
	// Rounds up: 13 characters need one slot, 14 need two.
	int n = (int)(name.size() + 12) / 13;
	uint8_t sum = short_checksum(name11);
	std::vector<std::vector<uint8_t>> out;
	// Slots are stored last part first, so a two-slot name gets sequence bytes 0x42 and 0x01.
	for (int seq = n; seq >= 1; seq--) {
		std::vector<uint8_t> s(32, 0);
		s[0] = (uint8_t)(seq | (seq == n ? 0x40 : 0));
		s[11] = 0x0f;
		s[13] = sum;
		for (int k = 0; k < 13; k++) {
			size_t i = (size_t)(seq - 1) * 13 + (size_t)k;
			// One zero unit ends the name and 0xffff fills the rest; a name that fills its last
			// slot exactly has neither.
			uint16_t u = i < name.size() ? name[i] : i == name.size() ? 0 : 0xffff;
			s[(size_t)where[k]] = (uint8_t)u;
			s[(size_t)where[k] + 1] = (uint8_t)(u >> 8);
		}
		out.push_back(s);
	}
	return out;
}
