// CD images held in memory behind a read-only disk of the real block layer,
// mounted as "iso9660" through the real VFS on /mnt of a ramfs tree. The
// images come from the host's xorriso or are laid out record by record by
// IsoImage for the malformed cases.
#pragma once
#include <gtest/gtest.h>
#include <cstdint>
#include <map>
#include <string>
#include <vector>
#include "volume_disk.h"

// A volume built by hand: descriptors, directory records and file data
// placed at logical blocks of bs bytes.
struct IsoImage {
	unsigned bs;
	std::vector<uint8_t> img;

	IsoImage(unsigned block_size, unsigned blocks) : bs(block_size), img((size_t)block_size * blocks) {}
	uint8_t *block(unsigned b) { return &img[(size_t)b * bs]; }
	// The 2048-byte sector s (descriptors live at 16 and on).
	uint8_t *sector(unsigned s) { return &img[(size_t)s * 2048]; }
	static void both32(uint8_t *p, uint32_t v);
	static void both16(uint8_t *p, uint16_t v);
	// A directory record at p: its length.
	static unsigned record(uint8_t *p, uint32_t extent, uint32_t size, uint8_t flags, const std::string &name,
			       const std::string &su = "");
	// A primary (type 1) or Joliet (type 2) descriptor at sector s with its
	// root at extent root (size bytes).
	void descriptor(unsigned s, int type, uint32_t root, uint32_t root_size, uint32_t zones = 0);
	void terminator(unsigned s);
	// Hidden (associated-file) records covering bytes from..to of p exactly
	// (an even count of at least 34 bytes): the space before a record that
	// must start at a given place.
	static void fill(uint8_t *p, unsigned from, unsigned to);
	// "." and ".." of a directory at block dir (parent given), from byte 0
	// of the block: the offset after them.
	unsigned dots(unsigned dir, uint32_t size, unsigned parent, uint32_t parent_size);
};

// An image too large to hold: only its non-zero 2048-byte sectors are
// kept; the rest reads as zeros.
struct SparseImage {
	uint64_t size = 0;
	std::map<uint64_t, std::vector<uint8_t>> sectors;
};

class IsoVolume : public VolumeDisk {
protected:
	SparseImage sparse; // used when image is empty
	unsigned hw_sector = 512;

	IsoVolume() : VolumeDisk({242, "isovol", "/cd", "isotest"}) {}
	void register_types() override;
	// Reads from image or sparse; the medium takes no writes.
	int transfer(struct bio *bio) override;
	uint64_t disk_bytes() const override { return image.empty() ? sparse.size : image.size(); }

	// xorriso over the host tree src with the given options: false when it failed.
	bool xorriso(const std::string &src, const std::string &options);
	// The same, streamed into sparse (for files of several GiB).
	bool xorriso_sparse(const std::string &src, const std::string &options);
	// len bytes of the file at pos (err: the read's error).
	std::string pread(const std::string &path, loff_t pos, size_t len, long *err = nullptr);
	void host_write(const std::string &path, const std::string &data);

	void attach() { VolumeDisk::attach(hw_sector); }
	long mount(const char *options = nullptr, unsigned long flags = MS_RDONLY)
	{
		if (!disk)
			attach();
		return mount_type("iso9660", options, flags);
	}

	// Name to inode number; err gets the listing's result.
	std::map<std::string, u64> list_dir(const std::string &path, int *err = nullptr);
	// The inode a walk of path ends at, with a reference (null on error).
	struct inode *stat_inode(const std::string &path, int *err = nullptr);
};
