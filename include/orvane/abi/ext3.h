// include/orvane/abi/ext3.h: what user space sees of the ext2/ext3 file
// systems: the inode flags of the get/set flags ioctls, the ioctl numbers
// in the PowerPC encoding, and the records of the group-add and trim ioctls.
#pragma once
#include <orvane/abi/types.h>

// Inode flags, as stored on disk and reported by the get flags ioctl.
#define EXT3_SECRM_FL 0x00000001u         // secure deletion (stored only)
#define EXT3_UNRM_FL 0x00000002u          // undelete (stored only)
#define EXT3_COMPR_FL 0x00000004u         // compress (stored only)
#define EXT3_SYNC_FL 0x00000008u          // synchronous updates
#define EXT3_IMMUTABLE_FL 0x00000010u
#define EXT3_APPEND_FL 0x00000020u
#define EXT3_NODUMP_FL 0x00000040u
#define EXT3_NOATIME_FL 0x00000080u
#define EXT3_COMPRBLK_FL 0x00000200u      // compressed blocks (stored only)
#define EXT3_NOCOMPR_FL 0x00000400u       // no compression (stored only)
#define EXT3_INDEX_FL 0x00001000u         // hashed directory index
#define EXT3_JOURNAL_DATA_FL 0x00004000u  // file data goes through the journal
#define EXT3_NOTAIL_FL 0x00008000u        // no tail merging (stored only)
#define EXT3_DIRSYNC_FL 0x00010000u       // synchronous directory updates
#define EXT3_TOPDIR_FL 0x00020000u        // top of a directory hierarchy

// The flags the get flags ioctl reports, and those set flags may change
// directly (the journal-data bit changes only through the data-mode switch).
#define EXT3_FL_USER_VISIBLE 0x0003DFFFu
#define EXT3_FL_USER_MODIFIABLE 0x000380FFu

// The ext3 ioctls: direction in bits 29-31, size in 16-28, type 8-15, number 0-7.
#define EXT3_IOC_GETFLAGS 0x40046601u
#define EXT3_IOC_SETFLAGS 0x80046602u
#define EXT3_IOC_GETVERSION 0x40046603u
#define EXT3_IOC_SETVERSION 0x80046604u
#define EXT3_IOC_GETRSVSZ 0x40046605u
#define EXT3_IOC_SETRSVSZ 0x80046606u
#define EXT3_IOC_GROUP_EXTEND 0x80046607u
#define EXT3_IOC_GROUP_ADD 0x80186608u
#define EXT3_IOC_GETVERSION_OLD 0x40047601u
#define EXT3_IOC_SETVERSION_OLD 0x80047602u
#define EXT3_IOC_TRIM 0xC0185879u

// The add-group request, in host byte order.
struct ext3_new_group_record {
	abi_u32 group;
	abi_u32 block_bitmap;
	abi_u32 inode_bitmap;
	abi_u32 inode_table;
	abi_u32 blocks_count;
	abi_u16 reserved_blocks;
	abi_u16 unused;
};
ABI_ASSERT(sizeof(struct ext3_new_group_record) == 24);
ABI_ASSERT(__builtin_offsetof(struct ext3_new_group_record, blocks_count) == 16);
ABI_ASSERT(__builtin_offsetof(struct ext3_new_group_record, reserved_blocks) == 20);

// The trim request, in host byte order; the length comes back as the bytes trimmed.
struct ext3_trim_request {
	abi_u64 start;
	abi_u64 len;
	abi_u64 minlen;
};
ABI_ASSERT(sizeof(struct ext3_trim_request) == 24);
ABI_ASSERT(__builtin_offsetof(struct ext3_trim_request, minlen) == 16);
