// fs/ext3/ext3.h: what the files of fs/ext3 share: the per-mount record,
// the mount-option bits, the in-memory inode, the reservation windows, the
// reporters, the journal wrappers, and every function one file of the
// driver calls in another, grouped by the file that defines it.
#pragma once
#include <orvane/types.h>
#include <orvane/kernel.h>
#include <orvane/ext3_fs.h>
#include <orvane/ext3_bits.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/buffer_head.h>
#include <orvane/spinlock.h>
#include <orvane/mutex.h>
#include <orvane/rwsem.h>
#include <orvane/rbtree.h>
#include <orvane/list.h>
#include <orvane/atomic.h>
#include <orvane/blockgroup_lock.h>
#include <orvane/xattr.h>

extern "C" {
struct journal;
struct journal_handle;
struct transaction;
struct kmem_cache;
struct mb_cache;
struct seq_file;
struct vfsmount;
}

// ---- Mount options (ext3_super_info::s_mount_opt) ----

#define EXT3_MOUNT_CHECK 0x00001u
#define EXT3_MOUNT_OLDALLOC 0x00002u
#define EXT3_MOUNT_GRPID 0x00004u
#define EXT3_MOUNT_DEBUG 0x00008u
#define EXT3_MOUNT_ERRORS_CONT 0x00010u
#define EXT3_MOUNT_ERRORS_RO 0x00020u
#define EXT3_MOUNT_ERRORS_PANIC 0x00040u
#define EXT3_MOUNT_MINIX_DF 0x00080u
#define EXT3_MOUNT_NOLOAD 0x00100u
#define EXT3_MOUNT_ABORT 0x00200u
#define EXT3_MOUNT_DATA_FLAGS 0x00C00u
#define EXT3_MOUNT_JOURNAL_DATA 0x00400u
#define EXT3_MOUNT_ORDERED_DATA 0x00800u
#define EXT3_MOUNT_WRITEBACK_DATA 0x00C00u
#define EXT3_MOUNT_UPDATE_JOURNAL 0x01000u
#define EXT3_MOUNT_NO_UID32 0x02000u
#define EXT3_MOUNT_XATTR_USER 0x04000u
#define EXT3_MOUNT_POSIX_ACL 0x08000u
#define EXT3_MOUNT_RESERVATION 0x10000u
#define EXT3_MOUNT_BARRIER 0x20000u
#define EXT3_MOUNT_NOBH 0x40000u
#define EXT3_MOUNT_DATA_ERR_ABORT 0x400000u

// Mount state: the superblock's valid and error bits, and this one, kept in memory only.
#define EXT3_ORPHAN_FS 0x0004

// The default commit interval "commit=0" asks for, in seconds.
#define EXT3_DEFAULT_COMMIT_SECONDS 5

// ---- Reservation windows ----

#define EXT3_DEFAULT_RESERVE_BLOCKS 8
#define EXT3_MAX_RESERVE_BLOCKS 1027
// First and last block 0: an empty window.
#define EXT3_RESERVE_WINDOW_NOT_ALLOCATED 0

extern "C" {

struct ext3_rsv_window {
	struct rbtree_node rsv_node;   // in the mount's tree, ordered by first block
	u32 rsv_goal_size;             // 0: no reservation for this file
	u32 rsv_alloc_hit;
	u32 rsv_start;
	u32 rsv_end;                   // inclusive
};

struct ext3_alloc_info {
	struct ext3_rsv_window rsv_window;
	u32 last_alloc_logical_block;
	u32 last_alloc_physical_block;   // 0 when none
};

// ---- Per-mount record ----

struct ext3_super_info {
	u32 s_frag_size;
	u32 s_frags_per_block;
	u32 s_inodes_per_block;
	u32 s_frags_per_group;
	u32 s_blocks_per_group;
	u32 s_inodes_per_group;
	u32 s_itb_per_group;           // inode-table blocks per group
	u32 s_gdb_count;               // descriptor blocks read
	u32 s_desc_per_block;
	u32 s_groups_count;
	u32 s_overhead_last;           // statfs overhead ...
	u32 s_blocks_last;             // ... for this block count
	struct buffer_head *s_sbh;
	struct ext3_disk_super *s_es;  // inside s_sbh
	struct buffer_head **s_group_desc;
	u32 s_mount_opt;
	u32 s_sb_block;                // in 1024-byte units
	u32 s_resuid;
	u32 s_resgid;
	u16 s_mount_state;
	u32 s_addr_per_block_bits;
	u32 s_desc_per_block_bits;
	u32 s_inode_size;
	u32 s_first_ino;
	spinlock_t s_next_gen_lock;
	u32 s_next_generation;
	u32 s_hash_seed[4];
	u32 s_def_hash_version;
	u32 s_hash_unsigned;           // 3 with unsigned-character hashes, else 0
	s64 s_freeblocks_counter;
	s64 s_freeinodes_counter;
	s64 s_dirs_counter;
	struct blockgroup_lock *s_blockgroup_lock;
	spinlock_t s_rsv_window_lock;
	struct rbtree_root s_rsv_window_root;
	struct ext3_rsv_window s_rsv_window_head;
	struct journal *s_journal;
	struct list_head s_orphan;
	struct mutex s_orphan_lock;
	u32 s_commit_interval;         // ticks; 0 keeps the journal's default
	struct bdev *journal_bdev;     // a claimed external journal device
	bool s_updates_locked;         // frozen: the journal's updates held until thaw
};

// ---- In-memory inode ----

// Dynamic state bits (ext3_inode::state).
#define EXT3_STATE_JDATA 0x1          // journalled data since the last journal flush
#define EXT3_STATE_NEW 0x2            // zero the whole record at its first write
#define EXT3_STATE_XATTR 0x4          // in-inode attributes present
#define EXT3_STATE_FLUSH_ON_CLOSE 0x8

struct ext3_inode {
	__le32 block_map[EXT3_N_BLOCKS];   // as on disk
	u32 flags;
	u32 xattr_block;
	u32 dir_acl;
	u32 dtime;
	u32 block_group;
	u32 state;
	struct ext3_alloc_info *alloc_info;
	u32 dir_lookup_start;
	struct anon_rwsem xattr_sem;
	struct list_head orphan_link;
	loff_t disk_size;
	u16 extra_size;
	struct mutex truncate_mutex;
	atomic_t sync_tid;
	atomic_t datasync_tid;
	struct inode vfs_inode;            // last: the VFS inode converts back by a fixed offset
};

// Where an inode's record lives: the inode-table block (one reference held), offset, group.
struct ext3_inode_loc {
	struct buffer_head *bh;
	u32 offset;
	u32 block_group;
};

// One level of a block-map lookup path.
struct ext3_chain {
	__le32 *p;                  // the slot, in block_map or an indirect block
	__le32 key;                 // its value as read
	struct buffer_head *bh;     // the indirect block holding the slot, or none
};

// ---- Directories ----

// A name hash request: the major and minor hash out, version and seed in.
struct ext3_hash_info {
	u32 hash;
	u32 minor_hash;
	int hash_version;
	const u32 *seed;            // 4 words, or none
};

// Readdir positions of a hashed directory: major hash >> 1; this is the end.
#define EXT3_HTREE_EOF 0x7FFFFFFFu

// The read state of a hashed directory, attached to the open file.
struct ext3_dir_name;
struct ext3_dir_read_state {
	struct rbtree_root root;
	struct rbtree_node *curr_node;
	struct ext3_dir_name *extra_fname;  // a collision chain not yet delivered
	loff_t last_pos;
	u32 curr_hash;
	u32 curr_minor_hash;
	u32 next_hash;                      // 0xFFFFFFFF when the index is exhausted
};

// One directory entry held in the read state's tree.
struct ext3_dir_name {
	u32 hash;
	u32 minor_hash;
	struct rbtree_node rb_hash;
	struct ext3_dir_name *next;         // same major and minor hash
	u32 inode;
	u8 name_len;
	u8 file_type;
	char name[];                        // zero-terminated
};

// A walk of the index: one frame per level.
struct ext3_index_frame {
	struct buffer_head *bh;
	struct ext3_index_entry *entries;
	struct ext3_index_entry *at;
};

// Built at the end of the new block while a leaf is split.
struct ext3_index_map_entry {
	u32 hash;
	u16 offs;
	u16 size;
};

}

// The index cannot be used: fall back to the linear directory. Never leaves the driver.
#define EXT3_ERR_BAD_INDEX (-75000)

// ---- Accessors ----

static inline struct ext3_super_info *EXT3_SB(const struct superblock *sb)
{
	return static_cast<struct ext3_super_info *>(sb->s_fs_info);
}
static inline struct ext3_inode *EXT3_I(struct inode *inode)
{
	return container_of(inode, struct ext3_inode, vfs_inode);
}
static inline bool ext3_test_opt(const struct superblock *sb, u32 bit)
{
	return (EXT3_SB(sb)->s_mount_opt & bit) != 0;
}
static inline void ext3_set_opt(struct ext3_super_info *sbi, u32 bit) { sbi->s_mount_opt |= bit; }
static inline void ext3_clear_opt(struct ext3_super_info *sbi, u32 bit) { sbi->s_mount_opt &= ~bit; }
// The data mode field: EXT3_MOUNT_JOURNAL_DATA, _ORDERED_DATA, _WRITEBACK_DATA or 0.
static inline u32 ext3_data_mode(const struct superblock *sb)
{
	return EXT3_SB(sb)->s_mount_opt & EXT3_MOUNT_DATA_FLAGS;
}
static inline struct ext3_disk_inode *ext3_raw_inode(const struct ext3_inode_loc *iloc)
{
	return reinterpret_cast<struct ext3_disk_inode *>(iloc->bh->b_data + iloc->offset);
}
static inline spinlock_t *ext3_group_lock(struct superblock *sb, u32 group)
{
	return bgl_lock_ptr(EXT3_SB(sb)->s_blockgroup_lock, group);
}

extern "C" {

// ---- super.cpp: superblock, mount options, start-up ----

extern struct fs_type ext3_fs_type;
extern struct kmem_cache *ext3_inode_cachep;   // "ext3_inode_cache"
extern struct mb_cache *ext3_xattr_cache;      // "ext3_xattr", the attribute-block sharing cache
// The superblock number of a leading "sb=" item (1 without one); *options moves past it.
u32 ext3_sb_block_option(char **options);
// 1 when every item was accepted, 0 at the first refused one.
int ext3_parse_mount_options(char *options, struct superblock *sb, u32 *journal_inum, u32 *journal_devnum,
			     u32 *n_blocks_count, int is_remount);
// 1 when the revision forces a read-only mount, else 0.
int ext3_stamp_mount(struct superblock *sb, struct ext3_disk_super *es, int read_only);
void ext3_update_dynamic_rev(struct superblock *sb);
int ext3_commit_disk_super(struct superblock *sb, struct ext3_disk_super *es);
loff_t ext3_file_size_limit(int blocksize_bits);
// Block number of descriptor block nr; logical_sb_block is the superblock's block.
u32 ext3_descriptor_block(struct superblock *sb, u32 logical_sb_block, u32 nr);
// "journal", "ordered", "writeback" or "unknown" for a data mode field.
const char *ext3_data_mode_name(u32 mode);
int ext3_xattr_cache_init(void);
int ext3_fs_init(void);
void ext3_fs_exit(void);

// ---- mount.cpp: mount and journal set-up ----

int ext3_get_super(struct fs_type *fs_type, int flags, const char *dev_name, void *data, struct vfsmount *mnt);
int ext3_mount_super(struct superblock *sb, void *data, int silent);
void ext3_mount_defaults(struct ext3_super_info *sbi, const struct ext3_disk_super *es);
struct journal *ext3_open_inode_journal(struct superblock *sb, u32 journal_inum);
void ext3_release_journal_bdev(struct bdev *bdev);
void ext3_apply_journal_options(struct superblock *sb, struct journal *journal);
void ext3_clear_journal_err(struct superblock *sb, struct ext3_disk_super *es);
void ext3_finish_recovery(struct superblock *sb, struct ext3_disk_super *es);
// The blocks at a group's start taken by its superblock copy, descriptor
// blocks and the blocks kept for their growth.
u32 ext3_group_meta_blocks(struct superblock *sb, u32 group);

// ---- super_ops.cpp: super operations, errors ----

extern const struct sb_operations ext3_super_ops;
extern const struct export_ops ext3_export_ops;
void ext3_fs_error(struct superblock *sb, const char *function, const char *fmt, ...)
	__attribute__((format(printf, 3, 4)));
void ext3_fs_warning(struct superblock *sb, const char *function, const char *fmt, ...)
	__attribute__((format(printf, 3, 4)));
void ext3_fs_abort(struct superblock *sb, const char *function, const char *fmt, ...)
	__attribute__((format(printf, 3, 4)));
void ext3_report_std_error(struct superblock *sb, const char *function, int errno_);
// The text of an error; nbuf (16 bytes) takes "error %d" for the others.
const char *ext3_error_text(struct superblock *sb, int errno_, char nbuf[16]);
void ext3_report_handle_abort(const char *caller, const char *err_fn, struct buffer_head *bh,
			      struct journal_handle *handle, int err);
void ext3_orphan_cleanup(struct superblock *sb, struct ext3_disk_super *es);
struct inode *ext3_handle_inode(struct superblock *sb, u64 ino, u32 generation);

// ---- ext3_jbd.cpp: handles and journal access ----

struct journal_handle *ext3_journal_start_sb(struct superblock *sb, int nblocks);
int ext3_journal_stop_report(const char *where, struct journal_handle *handle);
int ext3_commit_now(struct superblock *sb);
int __ext3_journal_get_undo_access(const char *where, struct journal_handle *handle, struct buffer_head *bh);
int __ext3_journal_get_write_access(const char *where, struct journal_handle *handle, struct buffer_head *bh);
int __ext3_journal_forget(const char *where, struct journal_handle *handle, struct buffer_head *bh);
int __ext3_journal_revoke(const char *where, struct journal_handle *handle, u32 blocknr, struct buffer_head *bh);
int __ext3_journal_get_create_access(const char *where, struct journal_handle *handle, struct buffer_head *bh);
int __ext3_journal_dirty_metadata(const char *where, struct journal_handle *handle, struct buffer_head *bh);

// ---- inode.cpp: inode records ----

int ext3_get_inode_loc(struct inode *inode, struct ext3_inode_loc *iloc, int in_mem);
struct inode *ext3_load_inode(struct superblock *sb, u32 ino);
int ext3_reserve_inode_write(struct journal_handle *handle, struct inode *inode, struct ext3_inode_loc *iloc);
int ext3_log_inode_at(struct journal_handle *handle, struct inode *inode, struct ext3_inode_loc *iloc);
int ext3_log_inode(struct journal_handle *handle, struct inode *inode);
void ext3_flags_to_vfs(struct inode *inode);
void ext3_flags_from_vfs(struct inode *inode);

// ---- aops.cpp: address-space operations, data modes, file and inode operations ----

extern const struct file_operations ext3_file_ops;
extern const struct inode_operations ext3_file_inode_ops;
void ext3_choose_page_ops(struct inode *inode);
int ext3_journal_dirty_data(struct journal_handle *handle, struct buffer_head *bh);
void ext3_dirty_inode(struct inode *inode);
int ext3_inode_writeback(struct inode *inode, int wait);
void ext3_delete_inode(struct inode *inode);
int ext3_setattr(struct dentry *dentry, struct attr_change *attr);
int ext3_sync_file(struct file *file, struct dentry *dentry, int datasync);
int ext3_change_inode_journal_flag(struct inode *inode, int val);
void ext3_trim_failed_write(struct inode *inode);
extern const struct address_space_ops ext3_journalled_page_ops;
extern const struct address_space_ops ext3_ordered_page_ops;
extern const struct address_space_ops ext3_writeback_page_ops;
// Journalled data: neither ordered nor writeback mode, the inode's flag, or not a regular file.
bool ext3_should_journal_data(struct inode *inode);
int ext3_page_write_credits(struct inode *inode);
int ext3_release_file(struct inode *inode, struct file *filp);
int ext3_report_extents(struct inode *inode, struct fiemap_info *info, u64 start, u64 len);

// ---- block_map.cpp, truncate.cpp: block map and truncate ----

bool ext3_truncatable(struct inode *inode);
int ext3_block_to_path(struct inode *inode, u32 i_block, int offsets[4], int *boundary);
struct ext3_chain *ext3_read_branch(struct inode *inode, int depth, int *offsets, struct ext3_chain chain[4], int *err);
int ext3_map_file_blocks(struct journal_handle *handle, struct inode *inode, u32 iblock, unsigned long maxblocks,
			 struct buffer_head *bh_result, int create);
int ext3_get_block(struct inode *inode, u64 iblock, struct buffer_head *bh_result, int create);
struct buffer_head *ext3_getblk(struct journal_handle *handle, struct inode *inode, u32 block, int create, int *errp);
struct buffer_head *ext3_read_file_block(struct journal_handle *handle, struct inode *inode, u32 block, int create,
					 int *errp);
int ext3_forget(struct journal_handle *handle, int is_metadata, struct inode *inode, struct buffer_head *bh,
		u32 blocknr);
void ext3_truncate(struct inode *inode);
int truncate_credits(struct inode *inode);
struct journal_handle *start_transaction(struct inode *inode);
// True for a block number an inode's map holds that lies off the volume or,
// except for the resize inode (whose map names reserved descriptor blocks),
// in a group's own metadata.
bool ext3_block_ref_bad(struct inode *inode, u32 nr);

// ---- balloc.cpp: block groups, block allocation, reservation windows ----

struct ext3_disk_group_desc *ext3_get_group_desc(struct superblock *sb, u32 block_group, struct buffer_head **bh);
struct buffer_head *read_block_bitmap(struct superblock *sb, u32 block_group);
u32 ext3_total_free_blocks(struct superblock *sb);
int ext3_group_has_super(struct superblock *sb, u32 group);
u32 ext3_group_desc_blocks(struct superblock *sb, u32 group);
u32 ext3_new_blocks(struct journal_handle *handle, struct inode *inode, u32 goal, u32 *count, int *errp);
u32 ext3_new_one_block(struct journal_handle *handle, struct inode *inode, u32 goal, int *errp);
void ext3_free_blocks(struct journal_handle *handle, struct inode *inode, u32 block, u32 count);
void ext3_free_blocks_sb(struct journal_handle *handle, struct superblock *sb, u32 block, u32 count, u32 *freed);
int ext3_retry_after_nospc(struct superblock *sb, int *retries);
void ext3_init_alloc_info(struct inode *inode);
void ext3_drop_reservation(struct inode *inode);
void ext3_rsv_window_add(struct superblock *sb, struct ext3_rsv_window *rsv);
int ext3_trim_range(struct superblock *sb, struct ext3_trim_request *range);
// Bitmap helpers shared with ialloc.cpp: little-endian bit order on every processor.
u32 ext3_find_next_zero_bit(const void *addr, u32 size, u32 offset);
int ext3_test_bit(u32 nr, const void *addr);
int ext3_set_bit_atomic(spinlock_t *lock, u32 nr, void *addr);
int ext3_clear_bit_atomic(spinlock_t *lock, u32 nr, void *addr);
u32 ext3_group_first_block_no(struct superblock *sb, u32 group);
// 1 when the descriptor's bitmaps and inode table lie inside its group past
// the superblock and descriptor copies; 0 after reporting it.
int ext3_group_desc_sane(struct superblock *sb, u32 group, const struct ext3_disk_group_desc *desc);

// ---- ialloc.cpp: inode allocation ----

struct buffer_head *read_inode_bitmap(struct superblock *sb, u32 block_group);
struct inode *ext3_new_inode(struct journal_handle *handle, struct inode *dir, int mode);
void ext3_free_inode(struct journal_handle *handle, struct inode *inode);
struct inode *ext3_orphan_get(struct superblock *sb, u32 ino);
u32 ext3_total_free_inodes(struct superblock *sb);
u32 ext3_total_dirs(struct superblock *sb);

// ---- dir.cpp: directory entries and readdir ----

extern const struct file_operations ext3_dir_ops;
// 1 when the entry at offset of bh is sound, 0 after reporting it.
int ext3_dirent_ok(const char *function, struct inode *dir, struct ext3_disk_dirent *de, struct buffer_head *bh,
		   u32 offset);
int ext3_store_dir_name(struct file *dir_file, u32 hash, u32 minor_hash, struct ext3_disk_dirent *dirent);
void ext3_free_dir_read_state(struct ext3_dir_read_state *state);
int ext3_readdir(struct file *filp, void *dirent, dir_fill_t filldir);
int ext3_release_directory(struct inode *inode, struct file *filp);

// ---- hash.cpp: name hashes ----

// 0, or -1 for an unknown version (major hash 0).
int ext3_name_hash(const char *name, int len, struct ext3_hash_info *hinfo);

// ---- namei.cpp: indexed directories, names, orphan list ----

extern const struct inode_operations ext3_dir_inode_ops;
extern const struct inode_operations ext3_special_inode_ops;
extern const struct inode_operations ext3_slow_symlink_ops;
extern const struct inode_operations ext3_fast_symlink_ops;
struct ext3_index_frame *dx_probe(const struct hashed_name *name, struct inode *dir, struct ext3_hash_info *hinfo,
				  struct ext3_index_frame *frame, int *err);
struct buffer_head *ext3_dx_find_entry(struct inode *dir, const struct hashed_name *name,
				       struct ext3_disk_dirent **res_dir, int *err);
int ext3_dx_add_entry(struct journal_handle *handle, struct dentry *dentry, struct inode *inode);
int make_indexed_dir(struct journal_handle *handle, struct dentry *dentry, struct inode *inode,
		     struct buffer_head *bh);
struct ext3_disk_dirent *do_split(struct journal_handle *handle, struct inode *dir, struct buffer_head **bh,
				  struct ext3_index_frame *frame, struct ext3_hash_info *hinfo, int *error);
struct buffer_head *ext3_append(struct journal_handle *handle, struct inode *inode, u32 *block, int *err);
void ext3_index_insert(struct ext3_index_frame *frame, u32 hash, u32 block);
int ext3_index_next_block(struct inode *dir, u32 hash, struct ext3_index_frame *frame,
			  struct ext3_index_frame *frames, u32 *start_hash);
void ext3_index_release(struct ext3_index_frame *frames);
int ext3_index_fill_tree(struct file *dir_file, u32 start_hash, u32 start_minor_hash, u32 *next_hash);
int htree_dirblock_to_tree(struct file *dir_file, struct inode *dir, u32 block, struct ext3_hash_info *hinfo,
			   u32 start_hash, u32 start_minor_hash);
struct buffer_head *ext3_find_entry(struct inode *dir, const struct hashed_name *name,
				    struct ext3_disk_dirent **res_dir);
int ext3_add_entry(struct journal_handle *handle, struct dentry *dentry, struct inode *inode);
int add_dirent_to_buf(struct journal_handle *handle, struct dentry *dentry, struct inode *inode,
		      struct ext3_disk_dirent *de, struct buffer_head *bh);
int ext3_delete_entry(struct journal_handle *handle, struct inode *dir, struct ext3_disk_dirent *de_del,
		      struct buffer_head *bh);
int empty_dir(struct inode *inode);
struct dentry *ext3_get_parent(struct dentry *child);
int ext3_orphan_add(struct journal_handle *handle, struct inode *inode);
int ext3_orphan_del(struct journal_handle *handle, struct inode *inode);
void *ext3_fast_follow_link(struct dentry *dentry, struct lookup_data *nd);

// ---- xattr.cpp: extended attributes ----

extern const struct xattr_prefix_handler *ext3_xattr_handlers[];
int ext3_xattr_get_value(struct inode *inode, int name_index, const char *name, void *buffer, size_t buffer_size);
int ext3_xattr_set(struct inode *inode, int name_index, const char *name, const void *value, size_t value_len,
		   int flags);
int ext3_xattr_set_handle(struct journal_handle *handle, struct inode *inode, int name_index, const char *name,
			  const void *value, size_t value_len, int flags);
ssize_t ext3_list_attributes(struct dentry *dentry, char *buffer, size_t size);
void ext3_xattr_delete_inode(struct journal_handle *handle, struct inode *inode);
void ext3_xattr_forget_device(struct superblock *sb);
void ext3_xattr_cache_exit(void);

// ---- resize.cpp: online resize ----

int ext3_group_extend(struct superblock *sb, struct ext3_disk_super *es, u32 n_blocks_count);
int ext3_group_add(struct superblock *sb, struct ext3_new_group_record *input);
void update_backups(struct superblock *sb, u32 blk_off, const void *data, u32 size);
int verify_reserved_gdb(struct superblock *sb, struct buffer_head *primary);
int add_new_gdb(struct journal_handle *handle, struct inode *inode, struct ext3_new_group_record *input,
		struct buffer_head **primary);
struct buffer_head *bclean(struct journal_handle *handle, struct superblock *sb, u32 blk);
int extend_or_restart_transaction(struct journal_handle *handle, int thresh, struct buffer_head *bh);
void ext3_mark_bits_to_end(u32 start_bit, u32 end_bit, char *bitmap);

// ---- ioctl.cpp ----

long ext3_ioctl(struct file *filp, unsigned int cmd, unsigned long arg);

}

// The journal wrappers with the caller's name filled in.
#define ext3_journal_get_undo_access(handle, bh) __ext3_journal_get_undo_access(__func__, (handle), (bh))
#define ext3_journal_get_write_access(handle, bh) __ext3_journal_get_write_access(__func__, (handle), (bh))
#define ext3_journal_forget(handle, bh) __ext3_journal_forget(__func__, (handle), (bh))
#define ext3_journal_revoke(handle, blocknr, bh) __ext3_journal_revoke(__func__, (handle), (blocknr), (bh))
#define ext3_journal_get_create_access(handle, bh) __ext3_journal_get_create_access(__func__, (handle), (bh))
#define ext3_journal_dirty_metadata(handle, bh) __ext3_journal_dirty_metadata(__func__, (handle), (bh))
#define ext3_journal_stop(handle) ext3_journal_stop_report(__func__, (handle))
