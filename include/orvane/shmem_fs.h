// include/orvane/shmem_fs.h: tmpfs, the memory-backed file system: its
// inode and mount records, the page machinery behind its files (with the
// per-inode tree of swap slots), and the unlinked files behind shared
// anonymous mappings and System V shared memory.
#pragma once
#include <orvane/types.h>
#include <orvane/spinlock_types.h>
#include <orvane/list.h>
#include <orvane/mutex.h>
#include <orvane/fs.h>
#include <orvane/swap.h>

#include <orvane/abi/statfs.h>

// The slot tree: 16 direct slots, then a top page whose first half points
// to slot pages and whose second half to pointer pages of slot pages.
#define TMPFS_DIRECT_SLOTS 16u
#define TMPFS_SLOTS_PER_PAGE 1024u
#define TMPFS_TOP_HALF 512u
#define TMPFS_MAX_INDEX (TMPFS_DIRECT_SLOTS + TMPFS_TOP_HALF * TMPFS_SLOTS_PER_PAGE + \
			 TMPFS_TOP_HALF * TMPFS_SLOTS_PER_PAGE * TMPFS_SLOTS_PER_PAGE - 1)
#define TMPFS_MAX_BYTES ((loff_t)(TMPFS_MAX_INDEX + 1) << 12)
static_assert(TMPFS_MAX_INDEX == 537395215u && TMPFS_MAX_BYTES == 0x20080010000LL);

// tmpfs_inode_info.flags.
#define TMPFS_PAGEIN 0x1u       // a page came into the cache since the last truncation
#define TMPFS_TRUNCATE 0x2u     // a truncation is running
#define TMPFS_LOCKED 0x2000u    // pinned in memory (locked segment)
#define TMPFS_NORESERVE 0x200000u // committed page by page, not for the whole size

// A symbolic link this long (NUL included) lives in the inode record.
#define TMPFS_INLINE_LINK_MAX 112u

// Modes of tmpfs_getpage.
enum tmpfs_getpage_mode {
	TMPFS_GET_READ = 0,  // holes stay holes
	TMPFS_GET_CACHE = 1, // allocate
	TMPFS_GET_DIRTY = 2, // allocate and mark dirty
	TMPFS_GET_WRITE = 3, // allocate even beyond the size
};

// Kept in front of the VFS inode, from one slab object.
struct tmpfs_inode_info {
	spinlock_t lock;
	u32 flags;
	unsigned long charged;   // data pages charged (cache or swap)
	unsigned long in_swap;   // entries in the slot tree
	union {
		struct {
			u32 index_end;   // one beyond the highest index with a slot
			struct page *top;
			swp_entry_t direct[TMPFS_DIRECT_SLOTS];
		};
		// Short link text: a link has no pages, so no slots.
		char inline_link[TMPFS_INLINE_LINK_MAX];
	};
	struct list_head swaplist;
	struct list_head xattrs; // extended attributes (mm/shmem_xattr.cpp)
	size_t xattr_bytes;      // what they take, charged to the mount in blocks
	struct inode vfs_inode;
};

struct tmpfs_sb_info {
	unsigned long block_limit; // 0: unlimited
	unsigned long blocks_free;
	unsigned long inode_limit; // 0: unlimited
	unsigned long inodes_free;
	spinlock_t stat_lock;
	u32 uid, gid;
	u16 mode;
	void *mpol; // no memory policies in this one-node kernel
};

static inline struct tmpfs_inode_info *TMPFS_I(struct inode *inode)
{
	return (struct tmpfs_inode_info *)((char *)inode - __builtin_offsetof(struct tmpfs_inode_info, vfs_inode));
}
static inline struct tmpfs_sb_info *TMPFS_SB(struct superblock *sb) { return (struct tmpfs_sb_info *)sb->s_fs_info; }

extern "C" {
struct vm_area_struct;
struct fault_request;
struct writeback_ctl;
struct kiocb;
struct iovec;
struct seq_file;
struct fs_stats;
struct user_struct;

// Boot: the backing device, the inode cache, the "tmpfs" type and the
// internal mount.
void tmpfs_boot_init(void);

extern struct list_head tmpfs_swaplist;
extern struct mutex tmpfs_swaplist_mutex;
extern struct backing_dev_info tmpfs_backing_dev_info;
// The internal instance (an error pointer when its mount failed).
extern struct vfsmount *tmpfs_internal_mnt;

extern const struct address_space_ops tmpfs_aops;
extern const struct file_operations tmpfs_file_operations;
extern const struct inode_operations tmpfs_inode_operations;
extern const struct vm_area_ops tmpfs_vm_ops;

// --- Pages ---

// *pagep in: an optional locked page to fill; out: the locked page (null
// for a hole in read mode). 0, -EFBIG, -EINVAL, -ENOSPC, -ENOMEM or -EIO.
int tmpfs_getpage(struct inode *inode, u32 index, struct page **pagep, enum tmpfs_getpage_mode mode,
		  unsigned *fault_type);
unsigned tmpfs_fault(struct vm_area_struct *vma, struct fault_request *req);
int tmpfs_readpage(struct file *file, struct page *page);
int tmpfs_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned flags,
		      struct page **pagep, void **fsdata);
int tmpfs_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
		    struct page *page, void *fsdata);
int tmpfs_writepage(struct page *page, struct writeback_ctl *wbc);
ssize_t tmpfs_file_aio_read(struct kiocb *iocb, const struct iovec *iov, unsigned long nr_segs, loff_t pos);
int tmpfs_mmap(struct file *file, struct vm_area_struct *vma);
// end: the last byte, -1 for the rest of the file.
void tmpfs_truncate_range(struct inode *inode, loff_t start, loff_t end);
void tmpfs_truncate(struct inode *inode);
int tmpfs_setattr(struct dentry *dentry, struct attr_change *change);
// Swap-off of entry, whose data the locked page holds: the page goes back
// into the tmpfs file whose slot holds the entry. 1 when one did (the page
// is then unlocked and released), a negative error (the same), 0 when no
// file holds it (the page stays locked and held).
int shmem_unuse(swp_entry_t entry, struct page *page);
// The same, always unlocking and releasing the page: 0 or the error.
int tmpfs_swapoff_unuse(swp_entry_t entry, struct page *page);

// An unlinked tmpfs file of the internal mount (flags: TMPFS_NORESERVE),
// or an error pointer.
struct file *shmem_file_setup(const char *name, loff_t size, u32 flags);
// Backs a shared anonymous area with zero-filled shared memory.
int shmem_anon_shared_setup(struct vm_area_struct *vma);
// Locks (lock true) or unlocks a segment's pages in memory: 0 or -ENOMEM.
int shmem_pin_segment(struct file *file, int lock, struct user_struct *user);

// --- The slot tree (the inode lock held) ---

// The mapped slot of index, or null when a page is needed; *spare, when
// set, is adopted (and cleared) as the first missing index page.
swp_entry_t *tmpfs_swap_slot(struct tmpfs_inode_info *info, u32 index, struct page **spare);
// The mapped slot of index, allocating index pages; an error pointer.
// Called with info->lock held; drops and retakes it to allocate an index block.
swp_entry_t *tmpfs_swap_slot_alloc(struct tmpfs_inode_info *info, u32 index, enum tmpfs_getpage_mode mode)
	REQUIRES(info->lock);
void tmpfs_swap_slot_set(struct tmpfs_inode_info *info, u32 index, swp_entry_t *slot, u32 value);
// Undoes the mapping of a slot pointer of tmpfs_swap_slot.
void tmpfs_swap_slot_unmap(struct tmpfs_inode_info *info, swp_entry_t *slot);
// Frees the non-zero entries of slots[0..n): the count freed.
unsigned long tmpfs_free_swap_range(struct tmpfs_inode_info *info, swp_entry_t *slots, unsigned n);
void tmpfs_recalc_inode(struct inode *inode);
void tmpfs_free_blocks(struct inode *inode, long pages);
// Atomic mappings of top and pointer pages (words) and of slot pages.
struct page **tmpfs_index_map(struct page *page);
swp_entry_t *tmpfs_slots_map(struct page *page);

// --- Mounts, inodes and names ---

int tmpfs_get_sb(struct fs_type *type, int flags, const char *dev_name, void *data, struct vfsmount *mnt);
int tmpfs_fill_super(struct superblock *sb, void *data, int silent);
// 0 ok, 1 bad.
int tmpfs_parse_options(char *options, struct tmpfs_sb_info *sbinfo, int remount);
int tmpfs_remount(struct superblock *sb, int *flags, char *data);
int tmpfs_show_options(struct seq_file *m, struct vfsmount *mnt);
int tmpfs_statfs(struct dentry *dentry, struct fs_stats *buf);
struct inode *tmpfs_get_inode(struct superblock *sb, int mode, u32 dev, u32 flags);
int tmpfs_reserve_inode(struct superblock *sb);
void tmpfs_free_inode(struct superblock *sb);
int tmpfs_encode_fh(struct dentry *dentry, u32 *fh, int *len, int connectable);
struct dentry *tmpfs_fh_to_dentry(struct superblock *sb, void *fid, int len, int type);
struct dentry *tmpfs_get_parent(struct dentry *child);
}
