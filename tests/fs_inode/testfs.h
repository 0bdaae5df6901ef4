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
	int alloc, destroy, del, write, clear, dirty, put_super, remount, fill, write_super;
};
extern struct testfs_counts testfs;

extern const struct sb_operations testfs_sops;

// The inode cache comes up once per program.
void testfs_cache_boot(void);
// An instance built by hand (no sget), active, with testfs_sops.
struct superblock *testfs_hand_sb(void);
void testfs_hand_sb_free(struct superblock *sb);
void testfs_reset(void);

// Filesystem types over testfs: one instance per mount, one shared, one
// per key, one per block device, and one taking subtypes.
extern struct fs_type testfs_type, testfs_single_type, testfs_ns_type, testfs_bdev_type, testfs_sub_type;
// What the next fill, remount and statfs do.
extern int testfs_fill_error;
extern int testfs_remount_error;
extern loff_t testfs_maxbytes; // set by fill when non-zero
extern int testfs_kills;
