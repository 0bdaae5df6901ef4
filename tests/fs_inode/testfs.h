// A small filesystem for the inode-cache and super-block tests: inodes in
// records of its own, every operation counted.
#pragma once
#include <orvane/fs.h>

#define TESTFS_MAGIC 0x7e57f5u

struct testfs_inode {
	u32 magic;
	struct inode vfs;
};

struct testfs_counts {
	int alloc, destroy, del, write, clear, dirty, put_super, remount, fill;
};
extern struct testfs_counts testfs;

extern const struct sb_operations testfs_sops;

// The inode cache comes up once per program.
void testfs_cache_boot(void);
// An instance built by hand (no sget), active, with testfs_sops.
struct superblock *testfs_hand_sb(void);
void testfs_hand_sb_free(struct superblock *sb);
void testfs_reset(void);
