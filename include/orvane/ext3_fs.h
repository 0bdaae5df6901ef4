// include/orvane/ext3_fs.h: the on-disk format that ext2 and ext3 share:
// superblock, group descriptor, inode, directory entry, directory index,
// extended-attribute block, their constants and the small geometry helpers
// both file systems use. Every multi-byte field is little-endian on disk;
// convert at the edge with le32_to_cpu and friends.
#pragma once
#include <orvane/types.h>
#include <orvane/byteorder.h>
#include <orvane/abi/ext3.h>

// ---- Superblock ----

#define EXT3_SUPER_MAGIC 0xEF53
// The superblock sits at byte 1024 x n; n counts 1024-byte units.
#define EXT3_SUPER_UNIT 1024
#define EXT3_SUPER_SIZE 1024
#define EXT3_MIN_BLOCK_LOG_SIZE 10
#define EXT3_MIN_BLOCK_SIZE 1024
#define EXT3_MAX_BLOCK_SIZE 65536

// Revisions: 0 fixed inode size and first inode, 1 both read from the superblock.
#define EXT3_GOOD_OLD_REV 0
#define EXT3_DYNAMIC_REV 1
#define EXT3_MAX_SUPP_REV EXT3_DYNAMIC_REV
#define EXT3_GOOD_OLD_FIRST_INO 11
#define EXT3_GOOD_OLD_INODE_SIZE 128

// State field (also the low bits of the in-memory mount state).
#define EXT3_VALID_FS 0x0001   // cleanly unmounted
#define EXT3_ERROR_FS 0x0002   // errors detected

// Error behaviour field; any value but continue and panic remounts read-only.
#define EXT3_ERRORS_CONTINUE 1
#define EXT3_ERRORS_RO 2
#define EXT3_ERRORS_PANIC 3

// The maximal mount count a read-write mount puts in place of 0.
#define EXT3_DFL_MAX_MNT_COUNT 20

// Compatible features.
#define EXT3_FEATURE_COMPAT_HAS_JOURNAL 0x0004
#define EXT3_FEATURE_COMPAT_EXT_ATTR 0x0008
#define EXT3_FEATURE_COMPAT_RESIZE_INODE 0x0010
#define EXT3_FEATURE_COMPAT_DIR_INDEX 0x0020
// Incompatible features.
#define EXT3_FEATURE_INCOMPAT_FILETYPE 0x0002
#define EXT3_FEATURE_INCOMPAT_RECOVER 0x0004
#define EXT3_FEATURE_INCOMPAT_JOURNAL_DEV 0x0008
#define EXT3_FEATURE_INCOMPAT_META_BG 0x0010
// Read-only-compatible features.
#define EXT3_FEATURE_RO_COMPAT_SPARSE_SUPER 0x0001
#define EXT3_FEATURE_RO_COMPAT_LARGE_FILE 0x0002
#define EXT3_FEATURE_RO_COMPAT_BTREE_DIR 0x0004
// What ext3 mounts: other incompatible bits refuse the mount, other
// read-only-compatible bits a read-write mount.
#define EXT3_FEATURE_INCOMPAT_SUPP                                                                     \
	(EXT3_FEATURE_INCOMPAT_FILETYPE | EXT3_FEATURE_INCOMPAT_RECOVER | EXT3_FEATURE_INCOMPAT_META_BG)
#define EXT3_FEATURE_RO_COMPAT_SUPP                                                                    \
	(EXT3_FEATURE_RO_COMPAT_SPARSE_SUPER | EXT3_FEATURE_RO_COMPAT_LARGE_FILE |                     \
	 EXT3_FEATURE_RO_COMPAT_BTREE_DIR)

// Default mount options word.
#define EXT3_DEFM_DEBUG 0x0001
#define EXT3_DEFM_BSDGROUPS 0x0002
#define EXT3_DEFM_XATTR_USER 0x0004
#define EXT3_DEFM_ACL 0x0008
#define EXT3_DEFM_UID16 0x0010
#define EXT3_DEFM_JMODE 0x0060
#define EXT3_DEFM_JMODE_DATA 0x0020
#define EXT3_DEFM_JMODE_ORDERED 0x0040
#define EXT3_DEFM_JMODE_WBACK 0x0060

// Superblock flags: which directory hash variant the volume uses.
#define EXT3_FLAGS_SIGNED_HASH 0x0001
#define EXT3_FLAGS_UNSIGNED_HASH 0x0002

// Directory hash versions (superblock default, index root).
#define EXT3_HASH_LEGACY 0
#define EXT3_HASH_HALF_MD4 1
#define EXT3_HASH_TEA 2
#define EXT3_HASH_LEGACY_UNSIGNED 3
#define EXT3_HASH_HALF_MD4_UNSIGNED 4
#define EXT3_HASH_TEA_UNSIGNED 5

extern "C" {

struct ext3_disk_super {
	__le32 s_inodes_count;         // 0x000
	__le32 s_blocks_count;
	__le32 s_r_blocks_count;
	__le32 s_free_blocks_count;
	__le32 s_free_inodes_count;    // 0x010
	__le32 s_first_data_block;
	__le32 s_log_block_size;
	__le32 s_log_frag_size;
	__le32 s_blocks_per_group;     // 0x020
	__le32 s_frags_per_group;
	__le32 s_inodes_per_group;
	__le32 s_mtime;
	__le32 s_wtime;                // 0x030
	__le16 s_mnt_count;
	__le16 s_max_mnt_count;        // signed
	__le16 s_magic;
	__le16 s_state;
	__le16 s_errors;
	__le16 s_minor_rev_level;
	__le32 s_lastcheck;            // 0x040
	__le32 s_checkinterval;
	__le32 s_creator_os;
	__le32 s_rev_level;
	__le16 s_def_resuid;           // 0x050
	__le16 s_def_resgid;
	__le32 s_first_ino;
	__le16 s_inode_size;
	__le16 s_block_group_nr;
	__le32 s_feature_compat;
	__le32 s_feature_incompat;     // 0x060
	__le32 s_feature_ro_compat;
	u8 s_uuid[16];                 // 0x068
	u8 s_descriptive[86];          // 0x078: names and preallocation hints, not interpreted
	__le16 s_reserved_gdt_blocks;  // 0x0CE
	u8 s_journal_uuid[16];         // 0x0D0
	__le32 s_journal_inum;         // 0x0E0
	__le32 s_journal_dev;
	__le32 s_last_orphan;
	__le32 s_hash_seed[4];         // 0x0EC
	u8 s_def_hash_version;         // 0x0FC
	u8 s_reserved_char_pad[3];
	__le32 s_default_mount_opts;   // 0x100
	__le32 s_first_meta_bg;
	u8 s_further[88];              // 0x108: not interpreted
	__le32 s_flags;                // 0x160
	u8 s_reserved[668];            // 0x164: not interpreted
};

}

static_assert(sizeof(ext3_disk_super) == EXT3_SUPER_SIZE);
static_assert(offsetof(ext3_disk_super, s_free_inodes_count) == 0x010);
static_assert(offsetof(ext3_disk_super, s_blocks_per_group) == 0x020);
static_assert(offsetof(ext3_disk_super, s_mtime) == 0x02C);
static_assert(offsetof(ext3_disk_super, s_mnt_count) == 0x034);
static_assert(offsetof(ext3_disk_super, s_magic) == 0x038);
static_assert(offsetof(ext3_disk_super, s_errors) == 0x03C);
static_assert(offsetof(ext3_disk_super, s_lastcheck) == 0x040);
static_assert(offsetof(ext3_disk_super, s_rev_level) == 0x04C);
static_assert(offsetof(ext3_disk_super, s_first_ino) == 0x054);
static_assert(offsetof(ext3_disk_super, s_inode_size) == 0x058);
static_assert(offsetof(ext3_disk_super, s_feature_compat) == 0x05C);
static_assert(offsetof(ext3_disk_super, s_feature_ro_compat) == 0x064);
static_assert(offsetof(ext3_disk_super, s_uuid) == 0x068);
static_assert(offsetof(ext3_disk_super, s_reserved_gdt_blocks) == 0x0CE);
static_assert(offsetof(ext3_disk_super, s_journal_uuid) == 0x0D0);
static_assert(offsetof(ext3_disk_super, s_journal_inum) == 0x0E0);
static_assert(offsetof(ext3_disk_super, s_journal_dev) == 0x0E4);
static_assert(offsetof(ext3_disk_super, s_last_orphan) == 0x0E8);
static_assert(offsetof(ext3_disk_super, s_hash_seed) == 0x0EC);
static_assert(offsetof(ext3_disk_super, s_def_hash_version) == 0x0FC);
static_assert(offsetof(ext3_disk_super, s_default_mount_opts) == 0x100);
static_assert(offsetof(ext3_disk_super, s_first_meta_bg) == 0x104);
static_assert(offsetof(ext3_disk_super, s_flags) == 0x160);

// Feature tests on a superblock.
static inline bool ext3_has_compat(const ext3_disk_super *es, u32 mask)
{
	return (le32_to_cpu(es->s_feature_compat) & mask) != 0;
}
static inline bool ext3_has_incompat(const ext3_disk_super *es, u32 mask)
{
	return (le32_to_cpu(es->s_feature_incompat) & mask) != 0;
}
static inline bool ext3_has_ro_compat(const ext3_disk_super *es, u32 mask)
{
	return (le32_to_cpu(es->s_feature_ro_compat) & mask) != 0;
}
static inline void ext3_set_compat(ext3_disk_super *es, u32 mask)
{
	es->s_feature_compat = cpu_to_le32(le32_to_cpu(es->s_feature_compat) | mask);
}
static inline void ext3_set_incompat(ext3_disk_super *es, u32 mask)
{
	es->s_feature_incompat = cpu_to_le32(le32_to_cpu(es->s_feature_incompat) | mask);
}
static inline void ext3_clear_incompat(ext3_disk_super *es, u32 mask)
{
	es->s_feature_incompat = cpu_to_le32(le32_to_cpu(es->s_feature_incompat) & ~mask);
}
static inline void ext3_set_ro_compat(ext3_disk_super *es, u32 mask)
{
	es->s_feature_ro_compat = cpu_to_le32(le32_to_cpu(es->s_feature_ro_compat) | mask);
}

// Device numbers in the journal-device field and the "journal_dev=" option:
// minor bits 0-7 in bits 0-7, the major in bits 8-19, minor bits 8-19 in
// bits 20-31. The same encoding is the new form of a device inode's block map.
static constexpr u32 ext3_dev_major(u32 enc) { return (enc >> 8) & 0xfff; }
static constexpr u32 ext3_dev_minor(u32 enc) { return (enc & 0xff) | ((enc >> 12) & 0xfff00); }
static constexpr u32 ext3_dev_encode(u32 major, u32 minor)
{
	return (minor & 0xff) | ((major & 0xfff) << 8) | ((minor & ~0xffu) << 12);
}
// The old form of a device inode: both numbers within 8 bits.
static constexpr bool ext3_dev_old_fits(u32 major, u32 minor) { return major < 256 && minor < 256; }
static constexpr u32 ext3_dev_old_encode(u32 major, u32 minor) { return (major << 8) | minor; }
static constexpr u32 ext3_dev_old_major(u32 enc) { return (enc >> 8) & 0xff; }
static constexpr u32 ext3_dev_old_minor(u32 enc) { return enc & 0xff; }

// ---- Geometry ----

static constexpr u32 ext3_block_size_from_log(u32 log_block_size) { return EXT3_MIN_BLOCK_SIZE << log_block_size; }
// Group descriptors per block and block numbers per indirect block.
static constexpr u32 ext3_descs_per_block(u32 block_size) { return block_size / 32; }
static constexpr u32 ext3_addr_per_block(u32 block_size) { return block_size / 4; }
// The group a block belongs to, its offset there, and a group's first block.
static constexpr u32 ext3_block_group(u32 first_data_block, u32 blocks_per_group, u32 block)
{
	return (block - first_data_block) / blocks_per_group;
}
static constexpr u32 ext3_block_group_offset(u32 first_data_block, u32 blocks_per_group, u32 block)
{
	return (block - first_data_block) % blocks_per_group;
}
static constexpr u32 ext3_group_first_block(u32 first_data_block, u32 blocks_per_group, u32 group)
{
	return first_data_block + group * blocks_per_group;
}
// Groups of a volume: (blocks - first data block - 1) / blocks per group + 1.
static constexpr u32 ext3_groups_count(u32 blocks_count, u32 first_data_block, u32 blocks_per_group)
{
	return (blocks_count - first_data_block - 1) / blocks_per_group + 1;
}
// The group of an inode number (numbers start at 1) and its index there.
static constexpr u32 ext3_inode_group(u32 ino, u32 inodes_per_group) { return (ino - 1) / inodes_per_group; }
static constexpr u32 ext3_inode_group_index(u32 ino, u32 inodes_per_group) { return (ino - 1) % inodes_per_group; }
// With sparse superblocks only groups 0, 1 and the powers of 3, 5 and 7
// keep a superblock backup.
static constexpr bool ext3_power_of(u32 n, u32 base)
{
	while (n > 1 && n % base == 0)
		n /= base;
	return n == 1;
}
static constexpr bool ext3_sparse_group_has_super(u32 group)
{
	return group <= 1 || ext3_power_of(group, 3) || ext3_power_of(group, 5) || ext3_power_of(group, 7);
}

// ---- Group descriptor ----

extern "C" {

struct ext3_disk_group_desc {
	__le32 bg_block_bitmap;
	__le32 bg_inode_bitmap;
	__le32 bg_inode_table;
	__le16 bg_free_blocks_count;
	__le16 bg_free_inodes_count;
	__le16 bg_used_dirs_count;
	__le16 bg_pad;
	__le32 bg_reserved[3];
};

}

static_assert(sizeof(ext3_disk_group_desc) == 32);
static_assert(offsetof(ext3_disk_group_desc, bg_free_blocks_count) == 12);
static_assert(offsetof(ext3_disk_group_desc, bg_used_dirs_count) == 16);

// ---- Inode ----

// Reserved inode numbers.
#define EXT3_BAD_INO 1
#define EXT3_ROOT_INO 2
#define EXT3_BOOT_LOADER_INO 5
#define EXT3_UNDEL_DIR_INO 6
#define EXT3_RESIZE_INO 7
#define EXT3_JOURNAL_INO 8

// Block map slots: 12 direct, then single, double and triple indirect.
#define EXT3_NDIR_BLOCKS 12
#define EXT3_IND_BLOCK EXT3_NDIR_BLOCKS
#define EXT3_DIND_BLOCK (EXT3_IND_BLOCK + 1)
#define EXT3_TIND_BLOCK (EXT3_DIND_BLOCK + 1)
#define EXT3_N_BLOCKS (EXT3_TIND_BLOCK + 1)

#define EXT3_LINK_MAX 32000
#define EXT3_NAME_LEN 255

// The flags a new inode takes from its parent directory, and what a
// regular file and the other non-directories keep of them.
#define EXT3_FL_INHERITED 0x0001C6CFu
#define EXT3_REG_FLMASK (~(EXT3_DIRSYNC_FL | EXT3_TOPDIR_FL))
#define EXT3_OTHER_FLMASK (EXT3_NODUMP_FL | EXT3_NOATIME_FL)
// The flags mirrored to and from the VFS inode flags.
#define EXT3_FL_VFS_MIRRORED                                                                           \
	(EXT3_SYNC_FL | EXT3_APPEND_FL | EXT3_IMMUTABLE_FL | EXT3_NOATIME_FL | EXT3_DIRSYNC_FL)

// The in-inode attribute area starts with this word at byte 128 + extra size.
#define EXT3_XATTR_MAGIC 0xEA020000u

extern "C" {

// The first 128 bytes are every inode's; the extra fields exist only when
// the superblock's inode size is larger (check it before touching them).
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
	__le32 i_blocks;              // 512-byte units
	__le32 i_flags;
	__le32 i_osd1;
	__le32 i_block[EXT3_N_BLOCKS];
	__le32 i_generation;
	__le32 i_file_acl;            // extended-attribute block
	__le32 i_dir_acl;             // regular files: size, high 32 bits
	__le32 i_faddr;
	u8 i_frag;
	u8 i_fsize;
	__le16 i_pad1;
	__le16 i_uid_high;
	__le16 i_gid_high;
	__le32 i_reserved2;
	// Extra fields.
	__le16 i_extra_isize;
	__le16 i_pad2;
};

}

static_assert(offsetof(ext3_disk_inode, i_links_count) == 26);
static_assert(offsetof(ext3_disk_inode, i_flags) == 32);
static_assert(offsetof(ext3_disk_inode, i_block) == 40);
static_assert(offsetof(ext3_disk_inode, i_generation) == 100);
static_assert(offsetof(ext3_disk_inode, i_dir_acl) == 108);
static_assert(offsetof(ext3_disk_inode, i_frag) == 116);
static_assert(offsetof(ext3_disk_inode, i_uid_high) == 120);
static_assert(offsetof(ext3_disk_inode, i_extra_isize) == EXT3_GOOD_OLD_INODE_SIZE);
static_assert(sizeof(ext3_disk_inode) == EXT3_GOOD_OLD_INODE_SIZE + 4);

// ---- Directory entries ----

// File type codes of directory entries.
#define EXT3_FT_UNKNOWN 0
#define EXT3_FT_REG_FILE 1
#define EXT3_FT_DIR 2
#define EXT3_FT_CHRDEV 3
#define EXT3_FT_BLKDEV 4
#define EXT3_FT_FIFO 5
#define EXT3_FT_SOCK 6
#define EXT3_FT_SYMLINK 7
#define EXT3_FT_MAX 8

// Entries are 4-byte aligned: 8 header bytes and the name, rounded up.
#define EXT3_DIR_PAD 4
#define EXT3_DIR_ROUND (EXT3_DIR_PAD - 1)
#define EXT3_DIR_MIN_REC_LEN 12
// A record length field of 0xFFFF stands for 65536 (one entry filling a 64 KiB block).
#define EXT3_MAX_REC_LEN 0xFFFF

extern "C" {

struct ext3_disk_dirent {
	__le32 inode;      // 0: unused entry
	__le16 rec_len;
	u8 name_len;
	u8 file_type;
	char name[EXT3_NAME_LEN];
};

}

static_assert(offsetof(ext3_disk_dirent, rec_len) == 4);
static_assert(offsetof(ext3_disk_dirent, name_len) == 6);
static_assert(offsetof(ext3_disk_dirent, file_type) == 7);
static_assert(offsetof(ext3_disk_dirent, name) == 8);

static constexpr u32 ext3_dir_rec_len(u32 name_len) { return (name_len + 8 + EXT3_DIR_ROUND) & ~(u32)EXT3_DIR_ROUND; }
static inline u32 ext3_rec_len_from_disk(__le16 dlen)
{
	u32 len = le16_to_cpu(dlen);
	return len == EXT3_MAX_REC_LEN ? 65536 : len;
}
static inline __le16 ext3_rec_len_to_disk(u32 len)
{
	return cpu_to_le16(len == 65536 ? EXT3_MAX_REC_LEN : (u16)len);
}

// ---- Directory index ----

// The "." and ".." entries an index block carries so that readers of the
// linear form see a valid block.
extern "C" {

struct ext3_index_fake_dirent {
	__le32 inode;
	__le16 rec_len;
	u8 name_len;
	u8 file_type;
};

struct ext3_index_countlimit {
	__le16 limit;
	__le16 count;
};

// Entry 0 of an array keeps the count and limit in place of its hash.
struct ext3_index_entry {
	__le32 hash;
	__le32 block;
};

struct ext3_index_root_info {
	__le32 reserved_zero;
	u8 hash_version;
	u8 info_length;     // 8
	u8 indirect_levels;
	u8 unused_flags;
};

struct ext3_index_root {
	struct ext3_index_fake_dirent dot;
	char dot_name[4];
	struct ext3_index_fake_dirent dotdot;
	char dotdot_name[4];
	struct ext3_index_root_info info;
	struct ext3_index_entry entries[];
};

struct ext3_index_node {
	struct ext3_index_fake_dirent fake;
	struct ext3_index_entry entries[];
};

}

static_assert(sizeof(ext3_index_fake_dirent) == 8);
static_assert(sizeof(ext3_index_countlimit) == 4 && sizeof(ext3_index_entry) == 8);
static_assert(offsetof(ext3_index_root, dotdot) == 12);
static_assert(offsetof(ext3_index_root, info) == 24);
static_assert(offsetof(ext3_index_root, info) + offsetof(ext3_index_root_info, hash_version) == 28);
static_assert(offsetof(ext3_index_root, entries) == 32);
static_assert(offsetof(ext3_index_node, entries) == 8);

// Bit 0 of an index entry's hash: the block continues the previous block's last hash.
#define EXT3_INDEX_HASH_CONTINUED 1u
// The index depth this system reads and writes: the root and one inner level.
#define EXT3_INDEX_MAX_LEVELS 2

// Capacity of the root's entry array (info length as read) and of an inner block's.
static constexpr u32 ext3_index_root_limit(u32 block_size, u32 info_length)
{
	return (block_size - 24 - info_length) / sizeof(ext3_index_entry);
}
static constexpr u32 ext3_index_node_limit(u32 block_size)
{
	return (block_size - sizeof(ext3_index_fake_dirent)) / sizeof(ext3_index_entry);
}

// ---- Extended attributes ----

#define EXT3_XATTR_REFCOUNT_MAX 1024
#define EXT3_XATTR_INDEX_USER 1
#define EXT3_XATTR_INDEX_TRUSTED 4
#define EXT3_XATTR_PAD 4
#define EXT3_XATTR_ROUND (EXT3_XATTR_PAD - 1)

extern "C" {

struct ext3_xattr_header {
	__le32 h_magic;      // EXT3_XATTR_MAGIC
	__le32 h_refcount;
	__le32 h_blocks;     // always 1
	__le32 h_hash;       // 0: never shared
	__le32 h_reserved[4];
};

struct ext3_xattr_entry {
	u8 e_name_len;
	u8 e_name_index;
	__le16 e_value_offs;
	__le32 e_value_block;  // must be 0
	__le32 e_value_size;
	__le32 e_hash;
	char e_name[];
};

}

static_assert(sizeof(ext3_xattr_header) == 32);
static_assert(offsetof(ext3_xattr_entry, e_value_size) == 8);
static_assert(offsetof(ext3_xattr_entry, e_name) == 16);

// Bytes an entry with a name of this length takes, and a value of this size.
static constexpr u32 ext3_xattr_entry_len(u32 name_len) { return (name_len + 16 + EXT3_XATTR_ROUND) & ~(u32)EXT3_XATTR_ROUND; }
static constexpr u32 ext3_xattr_value_len(u32 size) { return (size + EXT3_XATTR_ROUND) & ~(u32)EXT3_XATTR_ROUND; }
