// fs/fat/fat.h: the FAT file systems ("vfat" and "msdos"): the on-disk
// records, the per-mount and per-inode records, and the calls the FAT files
// make of one another, grouped by the file that defines them. Every on-disk
// integer is little-endian; the records below are byte arrays or __le fields
// and are read through the helpers at the end, never by casting a pointer to
// a wider type at an odd offset.
#pragma once
#include <orvane/types.h>
#include <orvane/fs.h>
#include <orvane/buffer_head.h>
#include <orvane/byteorder.h>
#include <orvane/spinlock.h>
#include <orvane/mutex.h>
#include <orvane/list.h>
#include <orvane/dcache.h>
#include <orvane/nls.h>
#include <orvane/stat.h>
#include <orvane/time.h>
#include <orvane/bio.h>
#include <orvane/slab.h>

#define MSDOS_SUPER_MAGIC 0x4D44

#define MSDOS_ROOT_INO 1
#define MSDOS_DPS_BITS 5 // log2 of the directory entry size
#define MSDOS_DIR_BITS 5
#define MSDOS_NAME 11 // base name and extension, space padded
#define MSDOS_SLOTS 21 // a long name of 20 slots and its short entry
#define FAT_MAX_DIR_ENTRIES 65536
#define FAT_MAX_DIR_SIZE (FAT_MAX_DIR_ENTRIES << MSDOS_DIR_BITS)
#define FAT_LFN_LEN 255 // longest name a lookup accepts
#define FAT_MAX_UNI_CHARS ((MSDOS_SLOTS - 1) * 13 + 1)
#define FAT_MAX_UNI_SIZE (FAT_MAX_UNI_CHARS * sizeof(u16))
#define FAT_MAX_SHORT_SIZE ((MSDOS_NAME + 1) * NLS_MAX_CHARSET_SIZE + 1)

// Names in the first byte of a directory entry.
#define DELETED_FLAG 0xe5
#define IS_FREE(n) (!*(n) || *(n) == DELETED_FLAG)
#define MSDOS_DOT ".          "
#define MSDOS_DOTDOT "..         "

// Attribute bits.
#define ATTR_NONE 0x00
#define ATTR_RO 0x01
#define ATTR_HIDDEN 0x02
#define ATTR_SYS 0x04
#define ATTR_VOLUME 0x08
#define ATTR_DIR 0x10
#define ATTR_ARCH 0x20
#define ATTR_UNUSED (ATTR_VOLUME | ATTR_ARCH | ATTR_SYS | ATTR_HIDDEN)
#define ATTR_EXT (ATTR_RO | ATTR_HIDDEN | ATTR_SYS | ATTR_VOLUME)

// Case flags of a short entry.
#define CASE_LOWER_BASE 0x08
#define CASE_LOWER_EXT 0x10

// Long-name slots.
#define LFN_SEQ_MASK 0x3f
#define LFN_LAST_SLOT 0x40
#define LFN_MAX_SLOTS 20

// FAT entry values as every width reports them.
#define FAT_ENT_FREE 0
#define FAT_ENT_BAD 0x0ffffff7
#define FAT_ENT_EOF 0x0fffffff
#define FAT_START_ENT 2
#define BAD_FAT12 0xff7
#define BAD_FAT16 0xfff7
#define BAD_FAT32 0x0ffffff7
#define EOF_FAT12 0xfff
#define EOF_FAT16 0xffff
#define EOF_FAT32 0x0fffffff
#define MAX_FAT12 0xff4 // 4084 clusters
#define MAX_FAT16 0xfff4 // 65524 clusters
#define MAX_FAT32 0x0ffffff6

// FSINFO signatures.
#define FAT_FSINFO_SIG1 0x41615252
#define FAT_FSINFO_SIG2 0x61417272
#define FAT_FREE_UNSET 0xffffffffU

// Error policies ("errors=").
#define FAT_ERRORS_CONT 1
#define FAT_ERRORS_PANIC 2
#define FAT_ERRORS_RO 3

// Short-name policy ("shortname=").
#define VFAT_SFN_DISPLAY_LOWER 0x0001
#define VFAT_SFN_DISPLAY_WIN95 0x0002
#define VFAT_SFN_DISPLAY_WINNT 0x0004
#define VFAT_SFN_CREATE_WIN95 0x0100
#define VFAT_SFN_CREATE_WINNT 0x0200

// The read-directory ioctls of a FAT directory ('r' 1 and 2).
#define FAT_DIR_READ_BOTH 0x42187201
#define FAT_DIR_READ_SHORT 0x42187202
// The attribute ioctls of a FAT file ('r' 0x10 and 0x11).
#define FAT_IOCTL_GET_ATTRIBUTES 0x40047210
#define FAT_IOCTL_SET_ATTRIBUTES 0x80047211

#define FAT_HASH_BITS 8
#define FAT_HASH_SIZE (1 << FAT_HASH_BITS)
#define FAT_MAX_CACHE 8 // cached stretches per inode

extern "C" {

// Boot sector (logical sector 0). Fields at odd offsets are byte pairs.
struct fat_boot_sector {
	u8 ignored[3];
	u8 system_id[8];
	u8 sector_size[2];
	u8 sec_per_clus;
	__le16 reserved;
	u8 fats;
	u8 dir_entries[2];
	u8 sectors[2];
	u8 media;
	__le16 fat_length;
	__le16 secs_track;
	__le16 heads;
	__le32 hidden;
	__le32 total_sect;
	// FAT32 only from here.
	__le32 fat32_length;
	__le16 flags;
	u8 version[2];
	__le32 root_cluster;
	__le16 info_sector;
	__le16 backup_boot;
	__le16 reserved2[6];
};
static_assert(__builtin_offsetof(struct fat_boot_sector, sector_size) == 11 &&
		      __builtin_offsetof(struct fat_boot_sector, sec_per_clus) == 13 &&
		      __builtin_offsetof(struct fat_boot_sector, reserved) == 14 &&
		      __builtin_offsetof(struct fat_boot_sector, fats) == 16 &&
		      __builtin_offsetof(struct fat_boot_sector, dir_entries) == 17 &&
		      __builtin_offsetof(struct fat_boot_sector, sectors) == 19 &&
		      __builtin_offsetof(struct fat_boot_sector, media) == 21 &&
		      __builtin_offsetof(struct fat_boot_sector, fat_length) == 22 &&
		      __builtin_offsetof(struct fat_boot_sector, total_sect) == 32 &&
		      __builtin_offsetof(struct fat_boot_sector, fat32_length) == 36 &&
		      __builtin_offsetof(struct fat_boot_sector, root_cluster) == 44 &&
		      __builtin_offsetof(struct fat_boot_sector, info_sector) == 48,
	      "boot sector layout");

// FSINFO sector (FAT32). Bytes not named are left as found.
struct fat_boot_fsinfo {
	__le32 signature1;
	__le32 reserved1[120];
	__le32 signature2;
	__le32 free_clusters;
	__le32 next_cluster;
	__le32 reserved2[4];
};
static_assert(__builtin_offsetof(struct fat_boot_fsinfo, signature2) == 484 &&
		      __builtin_offsetof(struct fat_boot_fsinfo, free_clusters) == 488 &&
		      __builtin_offsetof(struct fat_boot_fsinfo, next_cluster) == 492 &&
		      sizeof(struct fat_boot_fsinfo) == 512,
	      "FSINFO layout");

// Short directory entry.
struct msdos_dir_entry {
	u8 name[MSDOS_NAME];
	u8 attr;
	u8 lcase;
	u8 ctime_cs;
	__le16 ctime;
	__le16 cdate;
	__le16 adate;
	__le16 starthi;
	__le16 time;
	__le16 date;
	__le16 start;
	__le32 size;
};
static_assert(sizeof(struct msdos_dir_entry) == 32 && __builtin_offsetof(struct msdos_dir_entry, starthi) == 20 &&
		      __builtin_offsetof(struct msdos_dir_entry, start) == 26,
	      "directory entry layout");

// Long-name slot.
struct msdos_dir_slot {
	u8 id;
	u8 name0_4[10];
	u8 attr;
	u8 reserved;
	u8 alias_checksum;
	u8 name5_10[12];
	__le16 start;
	u8 name11_12[4];
};
static_assert(sizeof(struct msdos_dir_slot) == 32 && __builtin_offsetof(struct msdos_dir_slot, alias_checksum) == 13 &&
		      __builtin_offsetof(struct msdos_dir_slot, name11_12) == 28,
	      "long-name slot layout");

// The read-directory ioctl's record, two of them back to back in user memory.
struct fat_ioctl_dirent {
	u32 d_ino;
	u32 d_off;
	u16 d_reclen;
	char d_name[256];
	u8 pad[2];
};
static_assert(sizeof(struct fat_ioctl_dirent) == 268 && __builtin_offsetof(struct fat_ioctl_dirent, d_name) == 10,
	      "ioctl dirent layout");

struct fat_mount_opts {
	u32 fs_uid;
	u32 fs_gid;
	u16 fs_fmask;
	u16 fs_dmask;
	u16 codepage;
	char *iocharset;
	u16 shortname;
	char name_check;
	u8 errors;
	u16 allow_utime;
	unsigned quiet : 1, showexec : 1, sys_immutable : 1, dotsOK : 1, isvfat : 1, utf8 : 1, uni_xlate : 1,
		numtail : 1, flush : 1, nocase : 1, usefree : 1, tz_utc : 1, rodir : 1;
};

struct fatent_ops;

struct fat_super_info {
	u16 sec_per_clus;
	u16 cluster_bits;
	u32 cluster_size;
	u8 fats;
	u8 fat_bits;
	u16 fat_start;
	u32 fat_length;
	u32 dir_start;
	u16 dir_entries;
	u32 data_start;
	u32 max_cluster;
	u32 root_cluster;
	u32 fsinfo_sector;
	struct mutex fat_lock;
	u32 prev_free;
	u32 free_clusters;
	u32 free_valid;
	struct fat_mount_opts options;
	struct nls_charset *nls_disk;
	struct nls_charset *nls_io;
	const struct inode_operations *dir_ops;
	int dir_per_block;
	int dir_per_block_bits;
	int fatent_shift;
	const struct fatent_ops *fatent_ops;
	struct inode *fat_inode;
	spinlock_t inode_hash_lock;
	struct hlist_head inode_hashtable[FAT_HASH_SIZE];
};

struct fat_inode {
	spinlock_t cache_lru_lock;
	struct list_head cache_lru;
	int nr_caches;
	u32 cache_valid_id;
	s64 mmu_private;
	int i_start;
	int i_logstart;
	int i_attrs;
	s64 i_pos;
	struct hlist_node i_fat_hash;
	struct inode vfs_inode;
};

// Result of a directory search or addition.
struct fat_slot_ref {
	s64 i_pos;
	s64 slot_off;
	int nr_slots;
	struct msdos_dir_entry *de;
	struct buffer_head *bh;
};

// A caller-owned cursor on one FAT entry and the buffers that hold it.
struct fat_entry_cursor {
	int entry;
	union {
		u8 *ent12_p[2];
		__le16 *ent16_p;
		__le32 *ent32_p;
	} u;
	int nr_bhs;
	struct buffer_head *bhs[2];
	struct inode *fat_inode;
};

struct fatent_ops {
	void (*ent_blocknr)(struct superblock *sb, int entry, int *offset, sector_t *blocknr);
	void (*ent_set_ptr)(struct fat_entry_cursor *fatent, int offset);
	int (*ent_bread)(struct superblock *sb, struct fat_entry_cursor *fatent, int offset, sector_t blocknr);
	int (*ent_get)(struct fat_entry_cursor *fatent);
	void (*ent_put)(struct fat_entry_cursor *fatent, int new_val);
	int (*ent_next)(struct fat_entry_cursor *fatent);
};

// One cached stretch of contiguous clusters of a file.
struct fat_cache {
	struct list_head cache_list;
	int nr_contig;
	int fcluster;
	int dcluster;
};

struct fat_cache_snapshot {
	u32 id;
	int nr_contig;
	int fcluster;
	int dcluster;
};

static inline struct fat_super_info *MSDOS_SB(struct superblock *sb) { return (struct fat_super_info *)sb->s_fs_info; }
static inline struct fat_inode *MSDOS_I(struct inode *inode) { return container_of(inode, struct fat_inode, vfs_inode); }

// Directory changes are written at once on synchronous mounts and inodes.
static inline bool fat_dirsync(struct inode *inode)
{
	return (inode->i_sb->s_flags & (MS_SYNCHRONOUS | MS_DIRSYNC)) || (inode->i_flags & (INODE_SYNC | INODE_DIRSYNC));
}

// Reads of the boot sector's byte pairs.
static inline u16 fat_get_le16(const u8 *p) { return (u16)(p[0] | p[1] << 8); }
static inline void fat_put_le16(u8 *p, u16 v)
{
	p[0] = (u8)v;
	p[1] = (u8)(v >> 8);
}

// The first cluster of a short entry; the high half only counts on FAT32.
static inline int fat_get_start(const struct fat_super_info *sbi, const struct msdos_dir_entry *de)
{
	int cluster = le16_to_cpu(de->start);
	if (sbi->fat_bits == 32)
		cluster |= (int)le16_to_cpu(de->starthi) << 16;
	return cluster;
}
static inline void fat_set_start(struct msdos_dir_entry *de, int cluster)
{
	de->start = cpu_to_le16((u16)cluster);
	de->starthi = cpu_to_le16((u16)(cluster >> 16));
}

// The first sector of a data cluster.
static inline sector_t fat_clus_to_blknr(const struct fat_super_info *sbi, int clus)
{
	return ((sector_t)clus - FAT_START_ENT) * sbi->sec_per_clus + sbi->data_start;
}

// Is the cluster a data cluster of this volume?
static inline bool fat_valid_cluster(const struct fat_super_info *sbi, u32 clus)
{
	return clus >= FAT_START_ENT && clus < sbi->max_cluster;
}

static inline void fatent_init(struct fat_entry_cursor *fatent)
{
	fatent->nr_bhs = 0;
	fatent->entry = 0;
	fatent->u.ent32_p = nullptr;
	fatent->bhs[0] = fatent->bhs[1] = nullptr;
	fatent->fat_inode = nullptr;
}
static inline void fatent_set_entry(struct fat_entry_cursor *fatent, int entry)
{
	fatent->entry = entry;
	fatent->u.ent32_p = nullptr;
}
static inline void fatent_brelse(struct fat_entry_cursor *fatent)
{
	for (int i = 0; i < fatent->nr_bhs; i++)
		brelse(fatent->bhs[i]);
	fatent->nr_bhs = 0;
	fatent->bhs[0] = fatent->bhs[1] = nullptr;
	fatent->fat_inode = nullptr;
}

// The published short-name checksum: rotate right, add the byte.
static inline u8 fat_checksum(const u8 *name)
{
	u8 s = name[0];
	for (int i = 1; i < MSDOS_NAME; i++)
		s = (u8)((s << 7) + (s >> 1) + name[i]);
	return s;
}

// ---- super.cpp: mount, options, error policy, super-block operations, start-up.
int fat_fill_super(struct superblock *sb, void *data, int silent, const struct inode_operations *fs_dir_inode_ops,
		   int isvfat);
void fat_fs_error(struct superblock *sb, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
extern struct kmem_cache *fat_cache_cachep;
extern struct kmem_cache *fat_inode_cachep;
// The start-up calls (caches, then "vfat", then "msdos") and their undoing.
int fat_init_caches(void);
void fat_exit_caches(void);
int vfat_init_fs(void);
void vfat_exit_fs(void);
int msdos_init_fs(void);
void msdos_exit_fs(void);

// ---- fatent.cpp: FAT table access and cluster allocation.
void fat_entry_access_init(struct superblock *sb);
int fat_read_entry(struct inode *inode, struct fat_entry_cursor *fatent, int entry);
int fat_write_entry(struct inode *inode, struct fat_entry_cursor *fatent, int new_val, int wait);
int fat_claim_clusters(struct inode *inode, int *cluster, int nr_cluster);
int fat_free_clusters(struct inode *inode, int cluster);
int fat_count_free(struct superblock *sb);
int fat_sync_buffers(struct buffer_head **bhs, int nr_bhs);
int fat_mirror_blocks(struct superblock *sb, struct buffer_head **bhs, int nr_bhs);
// FSINFO write-back (super.cpp), called by write super and sync.
int fat_write_fsinfo(struct superblock *sb);

// ---- cache.cpp: cluster chains, the per-inode cluster cache, block mapping.
int fat_get_cluster(struct inode *inode, int cluster, int *fclus, int *dclus);
int fat_map_sector(struct inode *inode, sector_t sector, sector_t *phys, unsigned long *mapped_blocks, int create);
int fat_chain_append(struct inode *inode, int new_dclus, int nr_cluster);
void fat_cache_invalidate(struct inode *inode);
void fat_cache_insert(struct inode *inode, struct fat_cache_snapshot *snap);
void fat_cache_init_once(struct fat_cache *cache);

// ---- dir.cpp: directory entries.
extern const struct file_operations fat_dir_operations;
int fat_search_long(struct inode *dir, const unsigned char *name, int name_len, struct fat_slot_ref *sinfo);
int fat_scan(struct inode *dir, const unsigned char *name, struct fat_slot_ref *sinfo);
int fat_get_dotdot_entry(struct inode *dir, struct buffer_head **bh, struct msdos_dir_entry **de, s64 *i_pos);
int fat_dir_empty(struct inode *dir);
int fat_count_subdirs(struct inode *dir);
int fat_add_entries(struct inode *dir, void *slots, int nr_slots, struct fat_slot_ref *sinfo);
int fat_remove_entries(struct inode *dir, struct fat_slot_ref *sinfo);
int fat_alloc_new_dir(struct inode *dir, struct timespec *ts);
int fat_readdir(struct file *filp, void *dirent, dir_fill_t filldir);
long fat_dir_ioctl(struct file *filp, unsigned int cmd, unsigned long arg);

// ---- inode.cpp: inodes, the position hash, timestamps, file handles.
extern const struct export_ops fat_export_ops;
struct inode *fat_build_inode(struct superblock *sb, struct msdos_dir_entry *de, s64 i_pos);
void fat_attach(struct inode *inode, s64 i_pos);
void fat_detach(struct inode *inode);
struct inode *fat_iget_pos(struct superblock *sb, s64 i_pos);
int fat_sync_inode(struct inode *inode);
int fat_flush_inodes(struct superblock *sb, struct inode *i1, struct inode *i2);
void fat_time_unix2fat(struct fat_super_info *sbi, struct timespec *ts, __le16 *time, __le16 *date, u8 *time_cs);
void fat_time_to_unix(struct fat_super_info *sbi, struct timespec *ts, __le16 time, __le16 date, u8 time_cs);
int fat_compute_dir_size(struct inode *inode);
void fat_hash_init(struct superblock *sb);
int fat_fill_inode(struct inode *inode, struct msdos_dir_entry *de);
// Super-block slots served by inode.cpp.
struct inode *fat_alloc_inode(struct superblock *sb);
void fat_destroy_inode(struct inode *inode);
int fat_write_inode(struct inode *inode, int wait);
void fat_clear_inode(struct inode *inode);
void fat_inode_init_once(void *obj);
// Mode and attribute conversions.
u32 fat_make_mode(struct fat_super_info *sbi, u8 attrs, u32 mode);
u8 fat_make_attrs(struct inode *inode);
void fat_save_attrs(struct inode *inode, u8 attrs);

// ---- file.cpp: regular files and attributes.
extern const struct file_operations fat_file_operations;
extern const struct inode_operations fat_file_inode_operations;
extern const struct address_space_ops fat_aops;
int fat_block_mapper(struct inode *inode, sector_t iblock, struct buffer_head *bh_result, int create);
int fat_setattr(struct dentry *dentry, struct attr_change *attr);
int fat_getattr(struct vfsmount *mnt, struct dentry *dentry, struct file_stat *stat);
void fat_truncate_file(struct inode *inode);
int fat_fsync_file(struct file *filp, struct dentry *dentry, int datasync);
long fat_attr_ioctl(struct file *filp, unsigned int cmd, unsigned long arg);
int fat_release_file(struct inode *inode, struct file *filp);
// The delete-inode super-block slot.
void fat_delete_inode(struct inode *inode);

// ---- namei_vfat.cpp: long names and short-name generation.
extern const struct inode_operations vfat_dir_inode_operations;
extern struct fs_type vfat_fs_type;
// The 11-byte alias of a name of ulen UTF-16 units: 1 when it alone
// suffices, 0 when long-name slots go with it, or a negative error.
int vfat_make_short_name(struct inode *dir, struct nls_charset *nls, const u16 *uname, int ulen,
			 unsigned char *name_res, unsigned char *lcase);
// The long-name slots and short entry of a name (trailing dots already
// removed) into slots (MSDOS_SLOTS entries); *nr_slots counts them.
int vfat_build_slots(struct inode *dir, const unsigned char *name, int len, int is_dir, int cluster,
		     struct timespec *ts, struct msdos_dir_slot *slots, int *nr_slots);
int vfat_add_name(struct inode *dir, const struct hashed_name *qname, int is_dir, int cluster, struct timespec *ts,
		  struct fat_slot_ref *sinfo);
struct dentry *vfat_lookup_op(struct inode *dir, struct dentry *dentry, struct lookup_data *ld);
int vfat_create_op(struct inode *dir, struct dentry *dentry, int mode, struct lookup_data *ld);
int vfat_mkdir_op(struct inode *dir, struct dentry *dentry, int mode);
int vfat_unlink_op(struct inode *dir, struct dentry *dentry);
int vfat_rmdir_op(struct inode *dir, struct dentry *dentry);
int vfat_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir, struct dentry *new_dentry);

// ---- namei_msdos.cpp: 8.3 names.
extern const struct inode_operations msdos_dir_inode_operations;
extern struct fs_type msdos_fs_type;
int msdos_format_short_name(const unsigned char *name, int len, unsigned char *res, struct fat_mount_opts *opts);
// The common end of a rename in both variants, once the target entry
// exists: moves old_inode there, fixes a moved directory's "..", link
// counts and times, removes the old entry; undoes it on failure (who
// names the caller in the error report). 0 or a negative error.
int fat_rename_move(struct inode *old_dir, struct fat_slot_ref *old_sinfo, struct inode *new_dir,
		    struct fat_slot_ref *sinfo, struct inode *old_inode, struct inode *new_inode, s64 new_i_pos,
		    int old_attrs, struct buffer_head *dotdot_bh, struct msdos_dir_entry *dotdot_de, struct timespec *ts,
		    const char *who);

} // extern "C"
