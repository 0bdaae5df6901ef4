// A bare CD volume for the Rock Ridge, compressed-file and file-handle
// tests: an image built in memory by the test, behind a disk of the real
// block layer, mounted as "isotest" (a type of this test's own that only
// sets the block size and the mount record) so the real buffer cache,
// page cache and inode cache serve the code under test. The record
// reader and block mapper of the ISO inode code stand in test_fakes.cpp.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "../ext2/ext2_fixture.h"
#include "../../fs/isofs/isofs.h"

// Bytes of a record or area under construction.
using bytes = std::vector<uint8_t>;

// A directory record: name bytes (a single 0 for "."), flags, extent and
// data length, followed by the system-use area (padded to even start).
bytes iso_record(const bytes &name, uint8_t flags, uint32_t extent, uint32_t size, const bytes &su = {});
// A system-use entry: two letters, then the body after the 4-byte header.
bytes su_entry(const char *sig, const bytes &body);
bytes both32(uint32_t v);
bytes operator+(bytes a, const bytes &b);
bytes str_bytes(const std::string &s);

// The test's inode reader: how many reads it made.
extern "C" unsigned fake_iget_reads;

class IsoVolume : public Ext2Volume {
protected:
	static constexpr unsigned BLOCK = 2048;
	struct superblock *sb = nullptr;
	struct isofs_super_info *sbi = nullptr;

	void SetUp() override;
	void TearDown() override;

	// A zeroed image of n 2048-byte blocks; put() writes into it before
	// the mount, mount_iso() mounts it.
	void blank(unsigned nblocks);
	void put(unsigned block, unsigned offset, const bytes &data);
	void mount_iso();
	// An inode of the mount with its record at (block, offset) of the
	// image, as the record reader would build it (no Rock Ridge yet).
	struct inode *record_inode(unsigned block, unsigned offset, unsigned mode);
	struct iso_directory_record *record_at(bytes &copy, unsigned block, unsigned offset);
};
