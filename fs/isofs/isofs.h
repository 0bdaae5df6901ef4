// fs/isofs/isofs.h: the read-only CD file system: its on-medium records,
// the per-mount and per-inode records, and the calls its files make of one
// another, grouped by the file that defines them. Both-endian numbers are
// read from their little-endian copy; records are byte arrays because a
// directory record may start at any byte.
#pragma once
#include <orvane/types.h>
#include <orvane/fs.h>
#include <orvane/buffer_head.h>
#include <orvane/byteorder.h>
#include <orvane/dcache.h>
#include <orvane/mutex.h>
#include <orvane/nls.h>
#include <orvane/slab.h>
#include <orvane/stat.h>
#include <orvane/bio.h>

#define ISOFS_SUPER_MAGIC 0x9660
#define ISOFS_BLOCK_BITS 11
#define ISOFS_BLOCK_SIZE 2048
#define ISOFS_MAX_SECTIONS 100

// Volume descriptor types.
#define ISO_VD_PRIMARY 1
#define ISO_VD_SUPPLEMENTARY 2
#define ISO_VD_END 255
#define ISO_STANDARD_ID "CD001"
#define HS_STANDARD_ID "CDROM"

// Directory record flags.
#define ISOFS_FLAG_HIDDEN 0x01
#define ISOFS_FLAG_DIR 0x02
#define ISOFS_FLAG_ASSOC 0x04
#define ISOFS_FLAG_MULTI 0x80

// File formats of an inode.
#define isofs_file_normal 0
#define isofs_file_sparse 1
#define isofs_file_compressed 2

// Rock Ridge states of a mount.
#define ISOFS_ROCK_OFF 0
#define ISOFS_ROCK_SEEN 1
#define ISOFS_ROCK_ALLOWED 2

extern "C" {

// Primary and supplementary volume descriptor (fields used only).
struct iso_volume_descriptor {
	u8 type;
	u8 id[5];
	u8 version;
	u8 flags; // supplementary only
	u8 system_id[32];
	u8 volume_id[32];
	u8 unused2[8];
	u8 volume_space_size[8];
	u8 escape[32];
	u8 volume_set_size[4];
	u8 volume_sequence_number[4];
	u8 logical_block_size[4];
	u8 path_table_size[8];
	u8 type_l_path_table[4];
	u8 opt_type_l_path_table[4];
	u8 type_m_path_table[4];
	u8 opt_type_m_path_table[4];
	u8 root_directory_record[34];
	u8 rest[2048 - 190];
};
static_assert(__builtin_offsetof(struct iso_volume_descriptor, volume_space_size) == 80 &&
		      __builtin_offsetof(struct iso_volume_descriptor, escape) == 88 &&
		      __builtin_offsetof(struct iso_volume_descriptor, logical_block_size) == 128 &&
		      __builtin_offsetof(struct iso_volume_descriptor, root_directory_record) == 156 &&
		      sizeof(struct iso_volume_descriptor) == 2048,
	      "volume descriptor layout");

// High Sierra descriptor.
struct hs_volume_descriptor {
	u8 foo[8];
	u8 type;
	u8 id[5];
	u8 version;
	u8 unused1;
	u8 system_id[32];
	u8 volume_id[32];
	u8 unused2[8];
	u8 volume_space_size[8];
	u8 unused3[32];
	u8 volume_set_size[4];
	u8 volume_sequence_number[4];
	u8 logical_block_size[4];
	u8 path_table_size[8];
	u8 type_l_path_table[4];
	u8 unused4[28];
	u8 root_directory_record[34];
	u8 rest[2048 - 214];
};
static_assert(__builtin_offsetof(struct hs_volume_descriptor, type) == 8 &&
		      __builtin_offsetof(struct hs_volume_descriptor, volume_space_size) == 88 &&
		      __builtin_offsetof(struct hs_volume_descriptor, logical_block_size) == 136 &&
		      __builtin_offsetof(struct hs_volume_descriptor, root_directory_record) == 180 &&
		      sizeof(struct hs_volume_descriptor) == 2048,
	      "High Sierra descriptor layout");

// Directory record; name_len bytes of name follow, then the system-use area.
struct iso_directory_record {
	u8 length;
	u8 ext_attr_length;
	u8 extent[8];
	u8 size[8];
	u8 date[7];
	u8 flags;
	u8 file_unit_size;
	u8 interleave;
	u8 volume_sequence_number[4];
	u8 name_len;
	u8 name[1];
};
static_assert(__builtin_offsetof(struct iso_directory_record, flags) == 25 &&
		      __builtin_offsetof(struct iso_directory_record, name_len) == 32 &&
		      __builtin_offsetof(struct iso_directory_record, name) == 33 && sizeof(struct iso_directory_record) == 34,
	      "directory record layout");

struct isofs_super_info {
	u32 s_ninodes;
	u32 s_nzones;
	u32 s_firstdatazone;
	u32 s_log_zone_size;
	u32 s_max_size;
	s32 s_rock_offset;
	u8 s_joliet_level;
	char s_mapping;
	unsigned s_high_sierra : 1;
	unsigned s_rock : 2;
	unsigned s_utf8 : 1;
	unsigned s_cruft : 1;
	unsigned s_nocompress : 1;
	unsigned s_hide : 1;
	unsigned s_showassoc : 1;
	unsigned s_overriderockperm : 1;
	unsigned s_uid_set : 1;
	unsigned s_gid_set : 1;
	u32 s_fmode;
	u32 s_dmode;
	u32 s_gid;
	u32 s_uid;
	struct nls_charset *s_nls_iocharset;
};

struct isofs_inode {
	u32 i_iget5_block;
	u32 i_iget5_offset;
	u32 i_first_extent;
	u8 i_file_format;
	u8 i_format_parm[3];
	u32 i_next_section_block;
	u32 i_next_section_offset;
	u32 i_section_size;
	struct inode vfs_inode;
};

static inline struct isofs_super_info *ISOFS_SB(struct superblock *sb)
{
	return (struct isofs_super_info *)sb->s_fs_info;
}
static inline struct isofs_inode *ISOFS_I(struct inode *inode) { return container_of(inode, struct isofs_inode, vfs_inode); }

// Numbers as the medium holds them.
static inline u32 isonum_711(const u8 *p) { return p[0]; }
static inline s32 isonum_712(const u8 *p) { return (s8)p[0]; }
static inline u32 isonum_721(const u8 *p) { return (u32)p[0] | (u32)p[1] << 8; }
static inline u32 isonum_723(const u8 *p) { return isonum_721(p); } // both-endian 16: little copy
static inline u32 isonum_731(const u8 *p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }
static inline u32 isonum_733(const u8 *p) { return isonum_731(p); } // both-endian 32: little copy

// The inode number of the record at (block, offset): one per 32-byte slot.
static inline unsigned long isofs_get_ino(unsigned long block, unsigned long offset, unsigned long bufbits)
{
	return (block << (bufbits - 5)) | (offset >> 5);
}

// ---- inode.cpp: volume descriptors, options, mount, super-block operations,
// inode get and read, block mapping.
struct inode *isofs_iget(struct superblock *sb, unsigned long block, unsigned long offset);
int isofs_get_block(struct inode *inode, sector_t iblock, struct buffer_head *bh_result, int create);
int isofs_get_blocks(struct inode *inode, sector_t iblock, struct buffer_head **bh_result, unsigned long nblocks);
struct buffer_head *isofs_bread(struct inode *inode, sector_t block);
int isofs_read_inode(struct inode *inode);
extern struct kmem_cache *isofs_inode_cachep;
// Strict, relaxed, Joliet strict, Joliet relaxed: one per mount.
extern const struct dentry_ops isofs_dentry_ops[4];
extern const struct address_space_ops isofs_aops;
// Start-up and exit of the type, with its inode cache and the work area of
// compressed files.
int init_iso9660_fs(void);
void exit_iso9660_fs(void);

// ---- util.cpp: recording dates.
int iso_date(const u8 *p, int flag);

// ---- dir.cpp: names and directory listing.
extern const struct file_operations isofs_dir_operations;
extern const struct inode_operations isofs_dir_inode_operations;
int isofs_name_translate(struct iso_directory_record *de, char *newn, struct inode *inode);
int get_acorn_filename(struct iso_directory_record *de, char *retname, struct inode *inode);

// Scratch of lookup and listing: one page, names in the first
// ISOFS_NAME_ROOM bytes, a record that crosses a block end after them.
#define ISOFS_NAME_ROOM 1024
#define ISOFS_RECORD_ROOM 256

// A walk over a directory's records by byte position.
struct isofs_dir_walk {
	struct inode *dir;
	struct buffer_head *bh; // the block that holds pos, or null
	unsigned long bh_index; // its file block
	loff_t pos;
	struct iso_directory_record *tmpde; // ISOFS_RECORD_ROOM bytes
};
// The record at w->pos, past zero-length bytes: 1 with *de (in the block,
// or assembled in tmpde) and the device block and offset where it starts;
// 0 at the end or when a block cannot be read; -EIO, after the notice, for
// a record shorter than its identifier. The caller moves w->pos on.
int isofs_dir_record(struct isofs_dir_walk *w, struct iso_directory_record **de, unsigned long *block,
		     unsigned long *offset);
void isofs_dir_walk_end(struct isofs_dir_walk *w);
// The record's name as lookup and listing see it: its length (not
// positive: no entry), *name pointing at it (tmpname or the identifier).
int isofs_record_name(struct iso_directory_record *de, struct inode *dir, char *tmpname, const char **name);
// The key of the inode a record names: its own position, or for a
// directory the position of its "." record.
void isofs_record_key(struct iso_directory_record *de, unsigned long *block, unsigned long *offset);

// ---- namei.cpp: lookup.
struct dentry *isofs_lookup(struct inode *dir, struct dentry *dentry, struct lookup_data *ld);

// ---- joliet.cpp: Joliet names.
int get_joliet_filename(struct iso_directory_record *de, unsigned char *outname, struct inode *inode);

// ---- rock.cpp: Rock Ridge.
// The record's Rock Ridge name into retname (a page): length, 0 none, -1 a
// relocated directory's placeholder.
int get_rock_ridge_filename(struct iso_directory_record *de, char *retname, struct inode *inode);
// Apply the record's Rock Ridge attributes to the inode being read.
int parse_rock_ridge_inode(struct iso_directory_record *de, struct inode *inode);
extern const struct address_space_ops isofs_symlink_aops;

// ---- compress.cpp: compressed files.
extern const struct address_space_ops zisofs_aops;
// A "ZF" entry of the inode's record (at least 16 bytes of area at p).
void zisofs_parse_zf(struct inode *inode, const u8 *p);
int zisofs_init(void);
void zisofs_cleanup(void);

// ---- export.cpp: file handles.
extern const struct export_ops isofs_export_ops;

} // extern "C"
