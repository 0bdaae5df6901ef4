// Stand-ins for the FAT files around the chain and inode code (FAT table
// access, mount, directories, regular files): a FAT held as an array of
// entries, recorded error reports, and a hand-built mount over the real
// inode cache.
#pragma once
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>
#include "../../fs/fat/fat.h"

struct fake_fat {
	std::vector<u32> table;   // entry n of the FAT (0 free, 0x0FFFFFFF end)
	int reads = 0;            // fat_read_entry calls
	int read_error_at = -1;   // an entry whose read fails with -EIO
	std::function<void(int entry)> on_read; // runs before each read
	int last_write_wait = -1;
	std::vector<std::string> errors; // fat_fs_error messages
	int subdirs = 2;                 // what fat_count_subdirs answers
	struct msdos_dir_entry dotdot {}; // what fat_get_dotdot_entry finds
	s64 dotdot_pos = 0;
	int dotdot_error = 0;
};
extern struct fake_fat fake_fat;

// A chain first -> ... as FAT entries, ending in end of chain.
void fake_fat_chain(const std::vector<u32> &clusters);

class FatMount : public ::testing::Test {
protected:
	struct superblock *sb = nullptr;
	struct fat_super_info *sbi = nullptr;
	// A 512-byte-block volume: clusters of spc blocks, max_cluster clusters.
	void SetUp() override;
	void TearDown() override;
	void geometry(unsigned spc, u32 max_cluster, int fat_bits);
	// A regular file inode (not hashed, not attached) with a first cluster
	// and a size.
	struct inode *file_inode(int start, loff_t size);
	void drop(struct inode *inode);
};
