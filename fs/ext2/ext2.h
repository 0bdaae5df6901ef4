// fs/ext2/ext2.h: the non-journalled file system's in-memory records (the
// mount, the inode, the reservation windows) and the calls its files make
// of one another. The on-disk records are the ext3 ones.
#pragma once
#include <orvane/types.h>
#include <orvane/fs.h>
#include <orvane/buffer_head.h>
#include <orvane/rbtree.h>
#include <orvane/spinlock.h>
#include <orvane/mutex.h>
#include <orvane/byteorder.h>
#include <orvane/stat.h>
#include <orvane/writeback.h>
#include <orvane/mm.h>
#include <orvane/highmem.h>
#include <orvane/dcache.h>
#include <orvane/ext3_fs.h>
#include <orvane/ext3_bits.h>
#include <orvane/blockgroup_lock.h>


// Mount option bits.
#define EXT2_MOUNT_CHECK 0x1
// Each option is a separate bit, so they can be combined in s_mount_opt and queried with test_opt.
#define EXT2_MOUNT_OLDALLOC 0x2
#define EXT2_MOUNT_GRPID 0x4
#define EXT2_MOUNT_DEBUG 0x8
#define EXT2_MOUNT_ERRORS_CONT 0x10
#define EXT2_MOUNT_ERRORS_RO 0x20
#define EXT2_MOUNT_ERRORS_PANIC 0x40
#define EXT2_MOUNT_MINIX_DF 0x80
#define EXT2_MOUNT_NOBH 0x100
#define EXT2_MOUNT_NO_UID32 0x200
#define EXT2_MOUNT_RESERVATION 0x80000

// The incompatible features ext2 mounts: file types in entries, meta groups.
#define EXT2_FEATURE_INCOMPAT_SUPP (EXT3_FEATURE_INCOMPAT_FILETYPE | EXT3_FEATURE_INCOMPAT_META_BG)

// In-memory inode state.
#define EXT2_STATE_NEW 0x1

// Reservation windows.
#define EXT2_DEFAULT_RESERVE_BLOCKS 8
#define EXT2_MAX_RESERVE_BLOCKS 1027
#define EXT2_RESERVE_WINDOW_NOT_ALLOCATED 0

extern "C" {

// One span of blocks reserved for a file. The tree node is embedded, so a window must be taken out
// of the tree before its memory is released or reused.
struct ext2_rsv_window {
	struct rbtree_node rsv_node;
	u32 rsv_goal_size;
	u32 rsv_alloc_hit;
	// Block numbers of the reserved range, both counted from the start of the file system and not
	// from a group.
	u32 rsv_start;
	u32 rsv_end;
};

// Allocation state of one inode, reached by pointer from i_block_alloc_info, so an inode can exist
// without it.
struct ext2_alloc_info {
	struct ext2_rsv_window rsv_window;
	u32 last_alloc_logical_block;
	u32 last_alloc_physical_block;
};

// The per-mount record, hung off s_fs_info and reached through EXT2_SB. Its counts are in CPU byte
// order, while whatever is read through s_es is little-endian and needs converting.
struct ext2_super_info {
	u32 s_frag_size;
	u32 s_frags_per_block;
	u32 s_inodes_per_block;
	u32 s_frags_per_group;
	u32 s_blocks_per_group;
	u32 s_inodes_per_group;
	u32 s_itb_per_group;
	u32 s_gdb_count;
	u32 s_desc_per_block;
	u32 s_groups_count;
	// Copies taken at mount: the superblock's buffer is writable, bounds are not.
	u32 s_blocks_count;
	u32 s_first_data_block;
	// The highest inode number accepted in a directory entry; the page check rejects an entry
	// above it.
	u32 s_inodes_count;
	u32 s_overhead_last;
	u32 s_blocks_last;
	// Holds the block that s_es points into, so it must be kept for as long as s_es is used.
	struct buffer_head *s_sbh;
	struct ext3_disk_super *s_es;
	struct buffer_head **s_group_desc;
	// A set of the mount option bits above.
	u32 s_mount_opt;
	u32 s_sb_block;
	u32 s_resuid;
	u32 s_resgid;
	u16 s_mount_state;
	u32 s_addr_per_block_bits;
	u32 s_desc_per_block_bits;
	u32 s_inode_size;
	u32 s_first_ino;
	spinlock_t s_next_gen_lock;
	u32 s_next_generation;
	u8 *s_debts;
	s64 s_freeblocks_counter;
	s64 s_freeinodes_counter;
	s64 s_dirs_counter;
	struct blockgroup_lock *s_blockgroup_lock;
	// Guards the tree of reservation windows below, which is shared by the inodes of the mount.
	spinlock_t s_rsv_window_lock;
	struct rbtree_root s_rsv_window_root;
	struct ext2_rsv_window s_rsv_window_head;
	spinlock_t s_lock;
};

// The file system's own inode, with the generic one embedded in it. Code outside sees only
// vfs_inode, and EXT2_I leads back from there to the rest.
struct ext2_inode {
	// Kept in disk byte order, unlike the plain integer fields around it, so each value needs
	// le32_to_cpu before use as a number.
	__le32 i_data[EXT3_N_BLOCKS];
	// The directory code clears EXT3_INDEX_FL here whenever it changes an entry, and must then
	// mark the inode dirty for the change to reach the disk.
	u32 i_flags;
	u32 i_faddr;
	u8 i_frag_no;
	u8 i_frag_size;
	u16 i_state;
	u32 i_file_acl;
	u32 i_dir_acl;
	u32 i_dtime;
	u32 i_block_group;
	struct ext2_alloc_info *i_block_alloc_info;
	// The page index where the last name search succeeded. It is a hint only: ext2_find_entry goes
	// back to page 0 if the index lies beyond the directory.
	u32 i_dir_start_lookup;
	rwlock_t i_meta_lock;
	struct mutex truncate_mutex;
	// Embedded by value and not by pointer, which is what makes the address arithmetic in EXT2_I
	// work.
	struct inode vfs_inode;
};

// Usable only after s_fs_info has been set for the mount; there is no null check.
static inline struct ext2_super_info *EXT2_SB(struct superblock *sb)
{
	return (struct ext2_super_info *)sb->s_fs_info;
}
// Steps back from the embedded member to its container, so it is valid only for an inode that was
// allocated as part of a struct ext2_inode.
static inline struct ext2_inode *EXT2_I(struct inode *inode) { return container_of(inode, struct ext2_inode, vfs_inode); }
// The conversion to bool makes the result true if at least one of the bits passed in opt is set.
static inline bool test_opt(struct superblock *sb, u32 opt) { return EXT2_SB(sb)->s_mount_opt & opt; }
// Block numbers on disk take 4 bytes, so a 1024-byte block holds 256 of them and a 4096-byte block
// holds 1024.
static inline u32 ext2_addr_per_block(struct superblock *sb) { return sb->s_blocksize / 4; }

// Group geometry.
static inline u32 ext2_group_first_block_no(struct superblock *sb, u32 group)
{
	// Groups count from 0 and begin at the first data block. With 8192 blocks per group and a
	// first data block of 1, group 2 starts at block 16385.
	return group * EXT2_SB(sb)->s_blocks_per_group + EXT2_SB(sb)->s_first_data_block;
}
static inline bool ext2_has_incompat(struct superblock *sb, u32 mask)
{
	// True if at least one bit of mask is present, so a mask of several features does not test
	// that all are there. It reads the superblock buffer, so s_es must already be set.
	return le32_to_cpu(EXT2_SB(sb)->s_es->s_feature_incompat) & mask;
}
static inline bool ext2_has_ro_compat(struct superblock *sb, u32 mask)
{
	return le32_to_cpu(EXT2_SB(sb)->s_es->s_feature_ro_compat) & mask;
}

// Takes no lock, so the answer can be out of date by the time it is used; code that claims a bit
// has to go by the result of the locked change.
static inline int ext2_test_bit(u32 nr, const void *addr) { return ext3_bitmap_test(nr, addr); }
// The shared body of the set and clear helpers below. Exclusion comes from the lock, so all
// changes to one bitmap area must pass the same one.
static inline int ext2_change_bit_locked(spinlock_t *lock, u32 nr, void *addr, bool set)
{
	return ext3_bitmap_change_locked(lock, nr, addr, set);
}
static inline int ext2_set_bit_atomic(spinlock_t *lock, u32 nr, void *addr)
{
	return ext2_change_bit_locked(lock, nr, addr, true);
}
static inline int ext2_clear_bit_atomic(spinlock_t *lock, u32 nr, void *addr)
{
	return ext2_change_bit_locked(lock, nr, addr, false);
}
// The caller's file-system identity.
u32 ext2_fsuid(void);
u32 ext2_fsgid(void);

// The next clear bit at or after offset below size, or size.
u32 ext2_find_next_zero_bit(const void *addr, u32 size, u32 offset);

// --- super.cpp ---
extern const struct sb_operations ext2_sb_ops;
extern const struct export_ops ext2_nfs_export_ops;
// The format attribute lets the compiler check the arguments. Callers in the directory code carry
// on after this returns and pick their own error code, so it must not be relied on to end the
// operation.
void ext2_fs_error(struct superblock *sb, const char *function, const char *fmt, ...) __printf(3, 4);
void ext2_fs_warning(struct superblock *sb, const char *function, const char *fmt, ...) __printf(3, 4);
void ext2_commit_super(struct superblock *sb, struct ext3_disk_super *es, int wait);
void ext2_write_super_if_rw(struct superblock *sb);
void ext2_update_dynamic_rev(struct superblock *sb);
int ext2_fill_super(struct superblock *sb, void *data, int silent);
int ext2_fs_init(void);
void ext2_fs_exit(void);

// --- balloc.cpp ---
struct ext3_disk_group_desc *ext2_get_group_desc(struct superblock *sb, u32 group, struct buffer_head **bh);
int ext2_group_has_super(struct superblock *sb, u32 group);
u32 ext2_group_desc_blocks(struct superblock *sb, u32 group);
u32 ext2_total_free_blocks(struct superblock *sb);
u32 ext2_total_dirs(struct superblock *sb);
u32 ext2_total_free_inodes(struct superblock *sb);
struct buffer_head *ext2_load_block_bitmap(struct superblock *sb, u32 group);
u32 ext2_new_blocks(struct inode *inode, u32 goal, u32 *count, int *errp);
u32 ext2_new_one_block(struct inode *inode, u32 goal, int *errp);
void ext2_free_blocks(struct inode *inode, u32 block, u32 count);
void ext2_init_alloc_info(struct inode *inode);
void ext2_drop_reservation(struct inode *inode);
void ext2_rsv_window_add(struct superblock *sb, struct ext2_rsv_window *rsv);

// --- ialloc.cpp ---
struct buffer_head *ext2_load_inode_bitmap(struct superblock *sb, u32 group);
struct inode *ext2_new_inode(struct inode *dir, int mode);
void ext2_free_inode(struct inode *inode);

// --- inode.cpp ---
extern const struct inode_operations ext2_file_iops;
extern const struct inode_operations ext2_special_iops;
extern const struct inode_operations ext2_symlink_iops;
extern const struct inode_operations ext2_fast_symlink_iops;
extern const struct file_operations ext2_file_fops;
extern const struct address_space_ops ext2_page_ops;
extern const struct address_space_ops ext2_nobh_page_ops;
struct inode *ext2_inode_alloc(struct superblock *sb);
void ext2_inode_free(struct inode *inode);
void ext2_inode_cache_ctor(void *obj);
void ext2_set_vfs_flags(struct inode *inode);
void ext2_get_vfs_flags(struct ext2_inode *ei);
struct inode *ext2_read_inode(struct superblock *sb, u32 ino);
struct ext3_disk_inode *ext2_get_inode(struct superblock *sb, u32 ino, struct buffer_head **bh);
int ext2_write_inode_raw(struct inode *inode, int wait);
int ext2_write_inode_wbc(struct inode *inode, int wait);
// Directory commits call this after the data page has been written, when the directory needs
// synchronous updates.
int ext2_sync_inode_now(struct inode *inode);
int ext2_map_block(struct inode *inode, u64 block, struct buffer_head *bh, int create);
void ext2_truncate_blocks(struct inode *inode);
void ext2_delete_inode_data(struct inode *inode);
void ext2_clear_inode_state(struct inode *inode);
int ext2_set_attr(struct dentry *dentry, struct attr_change *attr);
// Also serves directories, through ext2_dir_fops.
long ext2_file_ioctl(struct file *file, unsigned int cmd, unsigned long arg);
int ext2_file_release(struct inode *inode, struct file *file);
// The directory code calls this with a page it has already locked in *pagep, and with null for
// both file and fsdata, so those cases have to keep working.
int ext2_begin_write(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned flags,
		     struct page **pagep, void **fsdata);
// The page operations of a new file or directory of this mount.
const struct address_space_ops *ext2_aops_for(struct superblock *sb);
// The inode must be written at once: synchronous mount or inode.
bool ext2_inode_needs_sync(struct inode *inode);
// Decides in ext2_dir_commit_chunk whether a changed page and its inode are written before the
// call returns.
bool ext2_dir_needs_sync(struct inode *dir);

// --- dir.cpp ---
extern const struct file_operations ext2_dir_fops;
struct page *ext2_dir_get_page(struct inode *dir, u32 n, int quiet);
// Pair each successful call with one release of *res_page, either directly or through a call that
// consumes the page.
struct ext3_disk_dirent *ext2_find_entry(struct inode *dir, const struct hashed_name *name, struct page **res_page);
u32 ext2_dir_inode_by_name(struct inode *dir, const struct hashed_name *name);
struct ext3_disk_dirent *ext2_dir_dotdot(struct inode *dir, struct page **p);
int ext2_add_link(struct dentry *dentry, struct inode *inode);
// Expects the entry and page as returned by ext2_find_entry, still mapped and not locked, since it
// takes the page lock itself.
int ext2_delete_entry(struct ext3_disk_dirent *dir, struct page *page);
// Like ext2_delete_entry, locks and releases the page itself. A zero update_times leaves the
// directory's times alone, though its inode is still marked dirty.
void ext2_dir_set_link(struct inode *dir, struct ext3_disk_dirent *de, struct page *page, struct inode *inode,
		       int update_times);
int ext2_dir_make_empty(struct inode *inode, struct inode *parent);
int ext2_empty_dir(struct inode *inode);
// Call only with the page locked and the same range prepared beforehand.
int ext2_dir_commit_chunk(struct page *page, loff_t pos, unsigned len);
void ext2_dir_put_page(struct page *page);

// --- namei.cpp ---
extern const struct inode_operations ext2_dir_iops;
struct dentry *ext2_get_parent_dir(struct dentry *child);
}
