// fs/ext2/ext2_disk.h: interim on-disk records until the shared ext3 header
// lands; same layout.
#pragma once
#include <orvane/types.h>

// Maps the superblock, group descriptor, inode and directory entry byte for byte as they sit on
// disk, so buffer data can be cast straight to these types. Multi-byte fields are little-endian
// and need converting before arithmetic. Packing rules out padding, and the asserts pin the
// fixed-size records.
struct ext3_disk_super {
	__le32 s_inodes_count;
	__le32 s_blocks_count;
	__le32 s_r_blocks_count;
	__le32 s_free_blocks_count;
	__le32 s_free_inodes_count;
	__le32 s_first_data_block;
	__le32 s_log_block_size;
	__le32 s_log_frag_size;
	__le32 s_blocks_per_group;
	__le32 s_frags_per_group;
	__le32 s_inodes_per_group;
	__le32 s_mtime;
	__le32 s_wtime;
	__le16 s_mnt_count;
	__le16 s_max_mnt_count;
	__le16 s_magic;
	__le16 s_state;
	__le16 s_errors;
	__le16 s_minor_rev_level;
	__le32 s_lastcheck;
	__le32 s_checkinterval;
	__le32 s_creator_os;
	__le32 s_rev_level;
	__le16 s_def_resuid;
	__le16 s_def_resgid;
	__le32 s_first_ino;
	__le16 s_inode_size;
	__le16 s_block_group_nr;
	__le32 s_feature_compat;
	__le32 s_feature_incompat;
	__le32 s_feature_ro_compat;
	u8 s_uuid[16];
	// Filler that keeps the next field at 0x100: s_uuid ends at 0x78, so 136 bytes are skipped.
	u8 s_misc[0x100 - 0x78];
	__le32 s_default_mount_opts;
	__le32 s_first_meta_bg;
	u8 s_rest[1024 - 0x108];
} __attribute__((packed));
static_assert(sizeof(ext3_disk_super) == 1024);

struct ext3_disk_group_desc {
	__le32 bg_block_bitmap;
	__le32 bg_inode_bitmap;
	__le32 bg_inode_table;
	__le16 bg_free_blocks_count;
	__le16 bg_free_inodes_count;
	__le16 bg_used_dirs_count;
	__le16 bg_pad;
	__le32 bg_reserved[3];
} __attribute__((packed));
static_assert(sizeof(ext3_disk_group_desc) == 32);

struct ext3_disk_inode {
	__le16 i_mode;
	__le16 i_uid;
	__le32 i_size;
	__le32 i_atime;
	__le32 i_ctime;
	__le32 i_mtime;
	__le32 i_dtime;
	__le16 i_gid;
	__le16 i_links_count;
	__le32 i_blocks;
	__le32 i_flags;
	__le32 i_osd1;
	// Sixty bytes in all, which a short symlink can use for its target text.
	__le32 i_block[15];
	__le32 i_generation;
	__le32 i_file_acl;
	__le32 i_size_high;
	__le32 i_faddr;
	u8 i_frag;
	u8 i_fsize;
	__le16 i_pad1;
	__le16 i_uid_high;
	__le16 i_gid_high;
	__le32 i_reserved2;
} __attribute__((packed));
static_assert(sizeof(ext3_disk_inode) == 128);

// Sized for the longest name; entries on disk are shorter, so step by rec_len, not by sizeof.
struct ext3_disk_dirent {
	__le32 inode;
	__le16 rec_len;
	u8 name_len;
	u8 file_type;
	char name[255];
} __attribute__((packed));
