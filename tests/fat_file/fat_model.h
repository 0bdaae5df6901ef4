// A FAT volume in memory standing in for the table, chain and inode layers
// under the regular-file and 8.3-name code: an array of FAT entries, the
// chain walks and block mapping those layers give, and records of what was
// asked of them.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include "../../fs/fat/fat.h"

struct FatModel {
	struct superblock sb {};
	struct fat_super_info sbi {};
	std::vector<u32> fat;
	std::string errors;       // fat_fs_error messages
	int fail_append = 0;      // fat_chain_append fails with this
	int fail_sync_inode = 0;  // fat_sync_inode fails with this
	int sync_inode_calls = 0;
	int sync_saw_start = -1;  // i_start at the last fat_sync_inode
	bool sync_saw_chain = false; // the old first cluster was still in use then
	int sync_saw_cluster = 0;

	// clusters data clusters of 4 sectors of 512 bytes.
	explicit FatModel(int clusters, int sec_per_clus = 4);
	int free_count() const;
	// The chain from a first cluster, as disk clusters.
	std::vector<int> chain(int start) const;
};

extern FatModel *fat_model;

// A regular file (or directory) of the model's volume, owned by uid/gid 0.
struct fat_inode *model_new_inode(FatModel &m, u32 mode);
void model_free_inode(struct fat_inode *fi);
