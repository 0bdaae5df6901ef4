// include/orvane/fs.h: the filesystem core's records and operation
// tables (inodes with their page caches, filesystem instances, open files,
// filesystem types), their bit values, and the inode cache, super-block
// and filesystem-type calls. Every filesystem, driver and module that
// plugs into the core uses these records in this field order.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/atomic.h>
#include <orvane/list.h>
#include <orvane/spinlock_types.h>
#include <orvane/mutex.h>
#include <orvane/rwsem.h>
#include <orvane/wait.h>
#include <orvane/time.h>
#include <orvane/radix-tree.h>
#include <orvane/prio_tree.h>
#include <orvane/rcupdate.h>
#include <orvane/readahead.h>
#include <orvane/path.h>
#include <orvane/syscalls.h>
#include <orvane/io_buf.h>

// The largest file offset.
#define OFFSET_MAX 0x7fffffffffffffffLL

#include <orvane/abi/stat.h>

// i_state bits; waiters sleep on bit 7 (IST_LOCK) and bit 8 (IST_SYNC).
#define IST_DIRTY_SYNC 0x1u
#define IST_DIRTY_DATASYNC 0x2u
#define IST_DIRTY_PAGES 0x4u
#define IST_DIRTY (IST_DIRTY_SYNC | IST_DIRTY_DATASYNC | IST_DIRTY_PAGES)
#define IST_NEW 0x8u
#define IST_WILL_FREE 0x10u
#define IST_FREEING 0x20u
#define IST_CLEAR 0x40u
#define IST_LOCK_BIT 7
#define IST_LOCK (1u << IST_LOCK_BIT)
#define IST_SYNC_BIT 8
#define IST_SYNC (1u << IST_SYNC_BIT)

// i_flags bits.
#define INODE_SYNC 0x1u
#define INODE_NOATIME 0x2u
#define INODE_APPEND_ONLY 0x4u
#define INODE_IMMUTABLE 0x8u
#define INODE_DEAD 0x10u
#define INODE_DIRSYNC 0x40u
#define INODE_NOCMTIME 0x80u
#define INODE_SWAPFILE 0x100u

// address_space flags: bits 0-21 are the page allocation flags.
#define AS_GFP_MASK 0x3fffffu
#define AS_EIO 0x400000u
#define AS_ENOSPC 0x800000u
#define AS_DEFAULT_GFP 0x200dau

// s_flags bits, numbered as the mount system call's flags.
#include <orvane/abi/mount.h>
#include <orvane/abi/fcntl.h>
#define SBF_KERNMOUNT 0x400000u
#define SBF_ACTIVE 0x40000000u
#define SBF_NOUSER 0x80000000u
#define REMOUNT_FLAG_MASK (MS_RDONLY | MS_SYNCHRONOUS | MS_MANDLOCK | MS_I_VERSION)

// s_count carries this while active references exist.
#define S_BIAS 0x40000000

// f_mode bits.
#define FM_READ 0x1u
#define FM_WRITE 0x2u
#define FM_LSEEK 0x4u
#define FM_PREAD 0x8u
#define FM_PWRITE 0x10u
// Random-access advice: read-ahead reads only what is asked.
#define FM_RANDOM 0x1000u

// fs_flags bits.
#define FST_REQUIRES_DEV 0x1u
#define FST_HAS_SUBTYPE 0x4u
#define FST_REVAL_DOT 0x4000u
#define FST_RENAME_MOVES_DENTRY 0x8000u
// Every name that exists is in the dentry cache (the tree lives only
// there) and the lookup is simple_lookup: a walk that misses the cache
// answers -ENOENT without asking the filesystem.
#define FST_DCACHE_COMPLETE 0x10000u
// An inode made with links never loses the last of them (no unlink, no
// link count cleared): a read-only remount need not look at its readers.
#define FST_FIXED_LINKS 0x20000u

// Device numbers: 12-bit major, 20-bit minor.
#define MINORBITS 20
#define MINORMASK ((1u << MINORBITS) - 1)
#define MAJOR(dev) ((u32)(dev) >> MINORBITS)
#define MINOR(dev) ((u32)(dev) & MINORMASK)
#define MKDEV(ma, mi) (((u32)(ma) << MINORBITS) | (u32)(mi))

// The answer of a poll operation that leaves slot 7 empty.
#define DEFAULT_POLLMASK 0x145u

extern "C" {
struct inode;
struct address_space;
struct superblock;
struct file;
struct fs_type;
struct dentry;
struct vfsmount;
struct module;
struct page;
struct kiocb;
struct iovec;
struct poll_hook;
struct vm_area_struct;
struct file_lock;
struct pipe;
struct bdev;
struct cdev;
struct mtd_device;
struct cred;
struct pid;
struct seq_file;
struct lookup_data;
struct attr_change;
struct file_stat;
struct fs_stats;
struct fiemap_info;
struct writeback_ctl;
struct backing_dev_info;
struct xattr_prefix_handler;
struct dquot_ops;
struct quotactl_ops;
struct quota_format_ops;
struct export_ops;
struct file_operations;
struct inode_operations;
struct sb_operations;
struct address_space_ops;

// Directory readers hand each entry to one of these: name, length, next
// position, inode number, type; non-zero stops the reading.
typedef int (*dir_fill_t)(void *state, const char *name, int len, loff_t pos, u64 ino, unsigned int type);

struct address_space {
	struct inode *host;
	struct radix_tree page_tree;
	spinlock_t tree_lock;
	u32 i_mmap_writable;
	struct prio_search_root i_mmap;
	struct list_head i_mmap_nonlinear;
	spinlock_t i_mmap_lock;
	u32 truncate_count;
	u32 nrpages;
	u32 writeback_index;
	const struct address_space_ops *a_ops;
	u32 flags;
	struct backing_dev_info *backing_dev_info;
	spinlock_t private_lock;
	struct list_head private_list;
	struct address_space *assoc_mapping;
	struct mutex unmap_mutex;
};

// Guards i_state, i_list, i_hash, i_sb_list, the hash table, the in-use
// and unused lists, every s_inodes and the counters.
extern spinlock_t inode_lock;

struct inode {
	struct hlist_node i_hash;
	struct list_head i_list GUARDED_BY(inode_lock);
	struct list_head i_sb_list GUARDED_BY(inode_lock);
	struct list_head i_dentry;
	u32 i_ino;
	atomic_t i_count;
	u32 i_nlink;
	u32 i_uid;
	u32 i_gid;
	u32 i_rdev;
	u64 i_version;
	loff_t i_size;
	struct timespec i_atime;
	struct timespec i_mtime;
	struct timespec i_ctime;
	u64 i_blocks;
	u32 i_blkbits;
	u16 i_bytes;
	u16 i_mode;
	spinlock_t i_lock;
	struct mutex i_mutex;
	struct anon_rwsem i_alloc_sem;
	const struct inode_operations *i_op;
	const struct file_operations *i_fop;
	struct superblock *i_sb;
	struct file_lock *i_flock;
	struct address_space *i_mapping;
	struct address_space i_data;
	struct list_head i_devices;
	union {
		struct pipe *i_pipe;
		struct bdev *i_bdev;
		struct cdev *i_cdev;
	};
	u32 i_generation;
	u32 i_fsnotify_mask;
	struct hlist_head i_fsnotify_mark_entries;
	struct list_head inotify_watches GUARDED_BY(inotify_mutex);
	struct mutex inotify_mutex;
	u32 i_state;
	u32 dirtied_when;
	u32 i_flags;
	atomic_t i_writecount;
	void *i_private;
};

// Quota state: set up with every instance, otherwise unused.
#define MAXQUOTAS 2
struct quota_info {
	u32 flags;
	struct mutex dqio_mutex;
	struct mutex dqonoff_mutex;
	struct anon_rwsem dqptr_sem;
	struct inode *files[MAXQUOTAS];
	void *info[MAXQUOTAS];
	const struct quota_format_ops *ops[MAXQUOTAS];
};

// Guards super_blocks, every s_list, s_instances, fs_supers and s_count;
// innermost, never held while sleeping.
extern spinlock_t sb_lock;

struct superblock {
	struct list_head s_list GUARDED_BY(sb_lock);
	u32 s_dev;
	u32 s_blocksize;
	u8 s_blocksize_bits;
	u8 s_dirt;
	loff_t s_maxbytes;
	struct fs_type *s_type;
	const struct sb_operations *s_op;
	const struct dquot_ops *dq_op;
	const struct quotactl_ops *s_qcop;
	const struct export_ops *s_export_op;
	u32 s_flags;
	u32 s_magic;
	struct dentry *s_root;
	struct anon_rwsem s_umount;
	struct mutex s_lock;
	s32 s_count GUARDED_BY(sb_lock);
	s32 s_need_sync;
	atomic_t s_active;
	const struct xattr_prefix_handler **s_xattr;
	struct list_head s_inodes GUARDED_BY(inode_lock);
	struct hlist_head s_anon;
	struct list_head s_files;
	struct list_head s_dentry_lru;
	s32 s_nr_dentry_unused;
	struct bdev *s_bdev;
	struct backing_dev_info *s_bdi;
	struct mtd_device *s_mtd;
	struct list_head s_instances GUARDED_BY(sb_lock);
	struct quota_info s_dquot;
	s32 s_frozen;
	struct waitqueue_head s_wait_unfrozen;
	char s_id[32];
	void *s_fs_info;
	u32 s_mode;
	struct mutex s_vfs_rename_mutex;
	u32 s_time_gran;
	char *s_subtype;
	char *s_options;
	atomic_t s_fsnotify_marks;
	struct waitqueue_head s_fsnotify_marks_wq;
};

// The owner that asynchronous signals of an open file go to.
struct file_owner {
	rwlock_t lock;
	struct pid *owner_pid;
	s32 owner_kind; // a pid_type
	u32 owner_uid;
	u32 owner_euid;
	s32 owner_signal; // 0: plain SIGIO
};

struct file {
	union {
		struct list_head fu_list;        // on s_files
		struct rcu_callback fu_rcuhead;  // once freed
	} f_u;
	struct path f_path;
	const struct file_operations *f_op;
	spinlock_t f_lock;
	atomic_t f_count;
	u32 f_flags;
	u32 f_mode;
	loff_t f_pos;
	struct file_owner f_owner;
	const struct cred *f_cred;
	struct file_ra_state f_ra;
	u64 f_version;
	void *private_data;
	struct list_head f_ep_links;
	struct list_head f_tfile_llink;
	struct address_space *f_mapping;
};

struct fs_type {
	const char *name;
	u32 fs_flags;
	int (*get_sb)(struct fs_type *type, int flags, const char *dev_name, void *data, struct vfsmount *mnt);
	void (*kill_sb)(struct superblock *sb);
	struct module *owner;
	struct fs_type *next;
	struct list_head fs_supers;
};

struct file_operations {
	struct module *owner;
	loff_t (*llseek)(struct file *, loff_t, int);
	ssize_t (*read)(struct file *, io_buf, size_t, loff_t *);
	ssize_t (*write)(struct file *, const_io_buf, size_t, loff_t *);
	ssize_t (*aio_read)(struct kiocb *, const struct iovec *, unsigned long, loff_t);
	ssize_t (*aio_write)(struct kiocb *, const struct iovec *, unsigned long, loff_t);
	int (*readdir)(struct file *, void *, dir_fill_t);
	unsigned int (*poll)(struct file *, struct poll_hook *);
	int (*ioctl)(struct inode *, struct file *, unsigned int, unsigned long);
	long (*unlocked_ioctl)(struct file *, unsigned int, unsigned long);
	long (*compat_ioctl)(struct file *, unsigned int, unsigned long);
	int (*mmap)(struct file *, struct vm_area_struct *);
	int (*open)(struct inode *, struct file *);
	int (*flush)(struct file *, void *owner_id);
	int (*release)(struct inode *, struct file *);
	int (*fsync)(struct file *, struct dentry *, int datasync);
	int (*aio_fsync)(struct kiocb *, int datasync);
	int (*fasync)(int fd, struct file *, int on);
	int (*lock)(struct file *, int cmd, struct file_lock *);
	ssize_t (*sendpage)(struct file *, struct page *, int offset, size_t size, loff_t *pos, int more);
	unsigned long (*get_unmapped_area)(struct file *, unsigned long addr, unsigned long len,
					   unsigned long pgoff, unsigned long flags);
	int (*check_flags)(int flags);
	int (*flock)(struct file *, int cmd, struct file_lock *);
	ssize_t (*splice_write)(struct pipe *, struct file *, loff_t *, size_t, unsigned int);
	ssize_t (*splice_read)(struct file *, loff_t *, struct pipe *, size_t, unsigned int);
	int (*setlease)(struct file *, long type, struct file_lock **lease);
};

struct inode_operations {
	int (*create)(struct inode *dir, struct dentry *, int mode, struct lookup_data *);
	struct dentry *(*lookup)(struct inode *dir, struct dentry *, struct lookup_data *);
	int (*link)(struct dentry *old, struct inode *dir, struct dentry *dentry);
	int (*unlink)(struct inode *dir, struct dentry *);
	int (*symlink)(struct inode *dir, struct dentry *, const char *target);
	int (*mkdir)(struct inode *dir, struct dentry *, int mode);
	int (*rmdir)(struct inode *dir, struct dentry *);
	int (*mknod)(struct inode *dir, struct dentry *, int mode, u32 rdev);
	int (*rename)(struct inode *old_dir, struct dentry *old, struct inode *new_dir, struct dentry *dentry);
	int (*readlink)(struct dentry *, char __user *, int);
	void *(*follow_link)(struct dentry *, struct lookup_data *);
	void (*put_link)(struct dentry *, struct lookup_data *, void *cookie);
	void (*truncate)(struct inode *);
	int (*permission)(struct inode *, int mask);
	int (*check_acl)(struct inode *, int mask);
	int (*setattr)(struct dentry *, struct attr_change *);
	int (*getattr)(struct vfsmount *, struct dentry *, struct file_stat *);
	int (*setxattr)(struct dentry *, const char *name, const void *value, size_t size, int flags);
	ssize_t (*getxattr)(struct dentry *, const char *name, void *buf, size_t size);
	ssize_t (*listxattr)(struct dentry *, char *buf, size_t size);
	int (*removexattr)(struct dentry *, const char *name);
	void (*truncate_range)(struct inode *, loff_t start, loff_t end);
	long (*fallocate)(struct inode *, int mode, loff_t offset, loff_t len);
	int (*fiemap)(struct inode *, struct fiemap_info *, u64 start, u64 len);
};

struct sb_operations {
	struct inode *(*alloc_inode)(struct superblock *);
	void (*destroy_inode)(struct inode *);
	void (*dirty_inode)(struct inode *);
	int (*write_inode)(struct inode *, int wait);
	void (*drop_inode)(struct inode *);
	void (*delete_inode)(struct inode *);
	void (*put_super)(struct superblock *);
	void (*write_super)(struct superblock *);
	int (*sync_fs)(struct superblock *, int wait);
	int (*freeze_fs)(struct superblock *);
	int (*unfreeze_fs)(struct superblock *);
	int (*statfs)(struct dentry *, struct fs_stats *);
	int (*remount_fs)(struct superblock *, int *flags, char *data);
	void (*clear_inode)(struct inode *);
	void (*umount_begin)(struct superblock *);
	int (*show_options)(struct seq_file *, struct vfsmount *);
	int (*show_stats)(struct seq_file *, struct vfsmount *);
	int (*bdev_try_to_free_page)(struct superblock *, struct page *, gfp_t);
};

struct address_space_ops {
	int (*writepage)(struct page *, struct writeback_ctl *);
	int (*readpage)(struct file *, struct page *);
	void (*sync_page)(struct page *);
	int (*writepages)(struct address_space *, struct writeback_ctl *);
	int (*set_page_dirty)(struct page *);
	int (*readpages)(struct file *, struct address_space *, struct list_head *pages, unsigned int nr);
	int (*write_begin)(struct file *, struct address_space *, loff_t pos, unsigned int len, unsigned int flags,
			   struct page **pagep, void **fsdata);
	int (*write_end)(struct file *, struct address_space *, loff_t pos, unsigned int len, unsigned int copied,
			 struct page *, void *fsdata);
	u64 (*bmap)(struct address_space *, u32 block);
	void (*invalidatepage)(struct page *, unsigned long offset);
	int (*releasepage)(struct page *, gfp_t);
	ssize_t (*direct_IO)(int rw, struct kiocb *, const struct iovec *, loff_t offset, unsigned long nr_segs);
	int (*get_xip_mem)(struct address_space *, u32 pgoff, int create, void **kmem, unsigned long *pfn);
	int (*migratepage)(struct address_space *, struct page *newpage, struct page *page);
	int (*launder_page)(struct page *);
	int (*is_partially_uptodate)(struct page *, void *desc, unsigned long from);
	int (*error_remove_page)(struct address_space *, struct page *);
};

struct export_ops {
	int (*encode_fh)(struct dentry *, u32 *fh, int *max_len, int connectable);
	struct dentry *(*fh_to_dentry)(struct superblock *, void *fid, int fh_len, int fh_type);
	struct dentry *(*fh_to_parent)(struct superblock *, void *fid, int fh_len, int fh_type);
	int (*get_name)(struct dentry *parent, char *name, struct dentry *child);
	struct dentry *(*get_parent)(struct dentry *child);
};

// The tables records point to when their owner fills no slot.
extern const struct inode_operations empty_iops;
extern const struct file_operations empty_fops;
extern const struct address_space_ops empty_aops;
extern const struct sb_operations empty_sops;

// --- Inode cache ---

// Number of inodes, number of unused inodes, then five words kept 0.
struct inodes_stat_t {
	s32 nr_inodes;
	s32 nr_unused;
	s32 dummy[5];
};
extern struct inodes_stat_t inodes_stat;
// Scale of the inode and dentry caches' answers to reclaim, in percent.
extern int sysctl_vfs_cache_pressure;
extern struct list_head inode_in_use GUARDED_BY(inode_lock);
extern struct list_head inode_unused GUARDED_BY(inode_lock);

// Boot: the hash table from boot memory, then the object cache and the
// shrinker once the slab allocator works.
void inode_init_early(void);
void inode_init(void);
// "ihash_entries=": the hash table's entry count.
int ihash_entries_option(char *arg);

struct inode *new_inode(struct superblock *sb);
// The numbers the next n new_inode calls would give, taken now for inodes
// made later with new_inode_numbered.
u32 new_inode_numbers_take(unsigned int n);
struct inode *new_inode_numbered(struct superblock *sb, u32 ino);
struct inode *iget_locked(struct superblock *sb, u32 ino);
struct inode *iget5_locked(struct superblock *sb, u32 hashval, int (*test)(struct inode *, void *),
			   int (*set)(struct inode *, void *), void *data);
struct inode *ilookup(struct superblock *sb, u32 ino);
struct inode *ilookup5(struct superblock *sb, u32 hashval, int (*test)(struct inode *, void *), void *data);
struct inode *ilookup5_nowait(struct superblock *sb, u32 hashval, int (*test)(struct inode *, void *),
			      void *data);
int insert_inode_locked(struct inode *inode);
int insert_inode_locked4(struct inode *inode, u32 hashval, int (*test)(struct inode *, void *), void *data);
void __insert_inode_hash(struct inode *inode, u32 hashval);
void remove_inode_hash(struct inode *inode);
void inode_add_to_lists(struct superblock *sb, struct inode *inode);
void unlock_new_inode(struct inode *inode);
void __iget(struct inode *inode) REQUIRES(inode_lock);
struct inode *igrab(struct inode *inode);
void iput(struct inode *inode);
// Entered with inode_lock held; they release it.
void generic_drop_inode(struct inode *inode) RELEASE(inode_lock);
void generic_delete_inode(struct inode *inode) RELEASE(inode_lock);
// 1 when the inode was taken off every list and marked IST_FREEING.
int generic_detach_inode(struct inode *inode) RELEASE(inode_lock);
void clear_inode(struct inode *inode);
// 1 when inodes of the instance are still in use.
int invalidate_inodes(struct superblock *sb);
u32 iunique(struct superblock *sb, u32 max_reserved);
int inode_init_always(struct superblock *sb, struct inode *inode);
void inode_init_once(struct inode *inode);
void address_space_init_once(struct address_space *mapping);
void __destroy_inode(struct inode *inode);
void touch_atime(struct vfsmount *mnt, struct dentry *dentry);
// Whether touch_atime would write the access time now (it never sleeps).
bool atime_update_due(struct vfsmount *mnt, struct inode *inode);
// Writes a file's dirty data (and, unless datasync, its metadata): 0 or an error.
int vfs_fsync(struct file *file, struct dentry *dentry, int datasync);
void file_update_time(struct file *file);
// Writes back and/or waits on a byte range (end inclusive), as the
// SYNC_FILE_RANGE_* flags say: 0 or error.
int do_sync_mapping_range(struct address_space *mapping, loff_t offset, loff_t endbyte, unsigned int flags);
// After a write: syncs the range when the file or inode asks for it.
int generic_write_sync(struct file *file, loff_t pos, loff_t count);
void init_special_inode(struct inode *inode, int mode, u32 rdev);
u64 bmap(struct inode *inode, u32 block);
int inode_needs_sync(struct inode *inode);
int inode_wait(void *word);
// The shrinker's callback: scan nr unused inodes; the scaled cache size.
int shrink_icache_memory(int nr, gfp_t gfp_mask);

// --- Bad inodes ---

extern const struct inode_operations bad_inode_iops;
extern const struct file_operations bad_inode_fops;
void make_bad_inode(struct inode *inode);
int is_bad_inode(struct inode *inode);
void iget_failed(struct inode *inode);

// --- Filesystem types ---

extern struct fs_type *file_systems;
extern rwlock_t file_systems_lock;
int register_filesystem(struct fs_type *fs);
int unregister_filesystem(struct fs_type *fs);
struct fs_type *get_fs_type(const char *name);
void get_filesystem(struct fs_type *fs);
void put_filesystem(struct fs_type *fs);
int get_filesystem_list(char *buf);
// Start-up: /proc/filesystems.
int proc_filesystems_init(void);

// --- Super blocks ---

extern struct list_head super_blocks GUARDED_BY(sb_lock);

struct superblock *sget(struct fs_type *type, int (*test)(struct superblock *, void *),
			int (*set)(struct superblock *, void *), void *data);
int get_sb_bdev(struct fs_type *type, int flags, const char *dev_name, void *data,
		int (*fill)(struct superblock *, void *, int), struct vfsmount *mnt);
int get_sb_nodev(struct fs_type *type, int flags, void *data, int (*fill)(struct superblock *, void *, int),
		 struct vfsmount *mnt);
int get_sb_single(struct fs_type *type, int flags, void *data, int (*fill)(struct superblock *, void *, int),
		  struct vfsmount *mnt);
int get_sb_ns(struct fs_type *type, int flags, void *key, int (*fill)(struct superblock *, void *, int),
	      struct vfsmount *mnt);
int set_anon_super(struct superblock *sb, void *data);
// Entered with s_umount held for writing; they release it.
void kill_block_super(struct superblock *sb) RELEASE(sb->s_umount);
void kill_anon_super(struct superblock *sb) RELEASE(sb->s_umount);
void kill_litter_super(struct superblock *sb) RELEASE(sb->s_umount);
void generic_shutdown_super(struct superblock *sb) RELEASE(sb->s_umount);
void deactivate_super(struct superblock *sb);
// With s_umount held for writing; releases it.
void deactivate_locked_super(struct superblock *sb);
// Drops a passive reference; frees the record at 0.
void put_super(struct superblock *sb);
// Drops a walker's temporary reference (sb_lock held). 1: the instance
// left super_blocks meanwhile, restart from the head.
int super_drop_ref_restart(struct superblock *sb) REQUIRES(sb_lock);
// The walk of super_blocks: each instance skip lets through (asked under
// sb_lock; null: every one) is pinned by a passive reference and handed to
// f with sb_lock dropped; the walk restarts from the head when the instance
// left the list meanwhile. f returns 0 to go on; otherwise the walk stops
// there and returns the instance, its reference now f's caller's. Null
// after a whole walk.
struct superblock *iterate_supers(int (*skip)(struct superblock *sb, void *arg),
				  int (*f)(struct superblock *sb, void *arg), void *arg);
struct vfsmount *vfs_kern_mount(struct fs_type *type, int flags, const char *name, void *data);
struct vfsmount *do_kern_mount(const char *fstype, int flags, const char *name, void *data);
struct vfsmount *kern_mount_data(struct fs_type *type, void *data);
int do_remount_sb(struct superblock *sb, int flags, void *data, int force);
void schedule_emergency_remount(void);
// Queues a sync of every mounted filesystem.
void schedule_emergency_sync(void);
struct superblock *get_super(struct bdev *bdev);
void drop_super(struct superblock *sb);
struct superblock *super_get_active_for_bdev(struct bdev *bdev);
void write_dirty_supers(void);
void lock_super(struct superblock *sb) ACQUIRE(sb->s_lock);
void unlock_super(struct superblock *sb) RELEASE(sb->s_lock);

// --- Creating and removing names ---

// renameat for kernel callers: the names are kernel memory.
long kernel_renameat(int olddfd, const char *from, int newdfd, const char *to);
// The name calls for kernel callers, relative to the working directory:
// kernel names, the calls' results. kernel_mknod takes a device number,
// not the calls' encoding of one.
long kernel_mkdir(const char *name, int mode);
long kernel_mknod(const char *name, int mode, dev_t dev);
long kernel_symlink(const char *oldname, const char *newname);
long kernel_link(const char *oldname, const char *newname);
long kernel_unlink(const char *name);
long kernel_rmdir(const char *name);

// --- Sync ---

// Writes an instance's dirty inodes and its device's buffers and waits for
// them; the caller holds s_umount.
int sync_filesystem(struct superblock *sb);

// --- Start-up, opening, execution and pipes used by the boot and the helpers ---

struct trap_frame;
void proc_tree_boot_init(void);
long openat_common(int dfd, const char __user *path, int flags, int mode);

// --- Opening ---

// An open file for (dfd, name) or an error pointer; access mask 0: from the flags.
struct file *open_path_to_file(int dfd, const char *name, int flags, int mode, int acc_mode);
struct file *filp_open(const char *name, int flags, int mode);
void open_intent_release(struct lookup_data *ld);
struct file *open_intent_complete(struct lookup_data *ld, int flags);
// Opens the reserved f on (mnt, dentry), whose references it takes over;
// on failure they and f are released.
struct file *file_open_on_dentry(struct dentry *dentry, struct vfsmount *mnt, int flags, struct file *f,
				 int (*open)(struct inode *, struct file *), const struct cred *cred);
struct file *dentry_open(struct dentry *dentry, struct vfsmount *mnt, int flags, const struct cred *cred);
struct file *lookup_instantiate_filp(struct lookup_data *ld, struct dentry *dentry,
				     int (*open)(struct inode *, struct file *));
int nonseekable_open(struct inode *inode, struct file *file);
int generic_file_open(struct inode *inode, struct file *file);

// --- Reading, writing and seeking ---

// The most bytes one read or write moves: whole pages below 2^31.
#define RW_MAX_COUNT 0x7ffff000u
struct user_iovec;
ssize_t vfs_read(struct file *file, char __user *buf, size_t count, loff_t *pos);
ssize_t vfs_write(struct file *file, const char __user *buf, size_t count, loff_t *pos);
// One-segment synchronous requests through the aio_read / aio_write operation.
ssize_t do_sync_read(struct file *file, io_buf buf, size_t count, loff_t *pos);
ssize_t do_sync_write(struct file *file, const_io_buf buf, size_t count, loff_t *pos);
// The file operations of regular files on read-only file systems.
extern const struct file_operations generic_ro_fops;
ssize_t vfs_readv(struct file *file, const struct user_iovec __user *vec, unsigned long nr, loff_t *pos);
// Copies and checks a user vector of nr segments: the total length or an
// error. *out is fast, or an allocated array the caller frees.
ssize_t iovec_import(int write, const struct user_iovec __user *uvec, unsigned long nr, unsigned long fast_nr,
		     struct iovec *fast, struct iovec **out);
// A vectored read into kernel memory, checked and reported as vfs_readv.
ssize_t kernel_readv(struct file *file, const struct iovec *iov, unsigned long nr, loff_t *pos);
// Writes count bytes of kernel memory at *pos through the file's operation:
// the bytes written or an error. The caller reports the change; no range
// or lock check, as for a write the kernel makes on its own behalf.
ssize_t kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos);
ssize_t vfs_writev(struct file *file, const struct user_iovec __user *vec, unsigned long nr, loff_t *pos);
// The count a transfer at *ppos may move (capped), or an error.
ssize_t rw_range_check(int write, struct file *file, loff_t *ppos, size_t count);
loff_t vfs_llseek(struct file *file, loff_t offset, int whence);
loff_t default_llseek(struct file *file, loff_t offset, int whence);
loff_t generic_file_llseek(struct file *file, loff_t offset, int whence);
loff_t generic_file_llseek_unlocked(struct file *file, loff_t offset, int whence);
// The seek of files that have no position: -ESPIPE.
loff_t no_llseek(struct file *file, loff_t offset, int whence);
int kernel_exec_program(const char *file, const char *const argv[], const char *const envp[]);
int kernel_execve(const char *filename, char *const argv[], char *const envp[]);
// Writes a core file of the current process: 1 written, 0 not.
int do_coredump(long signr, int exit_code, struct trap_frame *regs);

struct file *pipe_write_end_create(int flags);
struct file *pipe_read_end_file(struct file *write_end, int flags);
void pipe_write_end_free(struct file *f);
int umh_install_stdin(struct file *f);
}

static inline void insert_inode_hash(struct inode *inode) { __insert_inode_hash(inode, inode->i_ino); }

// --- Layout checks: the field order is fixed; on the board the offsets too.
namespace vfs_layout {
template <typename... T> constexpr bool ascending(T... offsets)
{
	const size_t v[] = {size_t(offsets)...};
	for (size_t i = 1; i < sizeof...(T); i++)
		if (v[i] <= v[i - 1])
			return false;
	return true;
}
} // namespace vfs_layout

#define VFS_OFF(rec, f) offsetof(struct rec, f)

static_assert(__is_standard_layout(struct address_space) && __is_standard_layout(struct inode) &&
	      __is_standard_layout(struct superblock) && __is_standard_layout(struct file) &&
	      __is_standard_layout(struct fs_type));

static_assert(vfs_layout::ascending(VFS_OFF(address_space, host), VFS_OFF(address_space, page_tree),
				    VFS_OFF(address_space, tree_lock), VFS_OFF(address_space, i_mmap_writable),
				    VFS_OFF(address_space, i_mmap), VFS_OFF(address_space, i_mmap_nonlinear),
				    VFS_OFF(address_space, i_mmap_lock), VFS_OFF(address_space, truncate_count),
				    VFS_OFF(address_space, nrpages), VFS_OFF(address_space, writeback_index),
				    VFS_OFF(address_space, a_ops), VFS_OFF(address_space, flags),
				    VFS_OFF(address_space, backing_dev_info), VFS_OFF(address_space, private_lock),
				    VFS_OFF(address_space, private_list), VFS_OFF(address_space, assoc_mapping),
				    VFS_OFF(address_space, unmap_mutex)));

static_assert(vfs_layout::ascending(
	VFS_OFF(inode, i_hash), VFS_OFF(inode, i_list), VFS_OFF(inode, i_sb_list), VFS_OFF(inode, i_dentry),
	VFS_OFF(inode, i_ino), VFS_OFF(inode, i_count), VFS_OFF(inode, i_nlink), VFS_OFF(inode, i_uid),
	VFS_OFF(inode, i_gid), VFS_OFF(inode, i_rdev), VFS_OFF(inode, i_version), VFS_OFF(inode, i_size),
	VFS_OFF(inode, i_atime), VFS_OFF(inode, i_mtime), VFS_OFF(inode, i_ctime), VFS_OFF(inode, i_blocks),
	VFS_OFF(inode, i_blkbits), VFS_OFF(inode, i_bytes), VFS_OFF(inode, i_mode), VFS_OFF(inode, i_lock),
	VFS_OFF(inode, i_mutex), VFS_OFF(inode, i_alloc_sem), VFS_OFF(inode, i_op), VFS_OFF(inode, i_fop),
	VFS_OFF(inode, i_sb), VFS_OFF(inode, i_flock), VFS_OFF(inode, i_mapping), VFS_OFF(inode, i_data),
	VFS_OFF(inode, i_devices), VFS_OFF(inode, i_pipe), VFS_OFF(inode, i_generation),
	VFS_OFF(inode, i_fsnotify_mask), VFS_OFF(inode, i_fsnotify_mark_entries), VFS_OFF(inode, inotify_watches),
	VFS_OFF(inode, inotify_mutex), VFS_OFF(inode, i_state), VFS_OFF(inode, dirtied_when),
	VFS_OFF(inode, i_flags), VFS_OFF(inode, i_writecount), VFS_OFF(inode, i_private)));
static_assert(VFS_OFF(inode, i_pipe) == VFS_OFF(inode, i_bdev) && VFS_OFF(inode, i_pipe) == VFS_OFF(inode, i_cdev));
// The head of the inode up to its lock is the same on every build but for
// the pointer-sized links.
static_assert(VFS_OFF(inode, i_ino) == 8 * sizeof(void *) &&
	      VFS_OFF(inode, i_version) == 8 * sizeof(void *) + 24 &&
	      VFS_OFF(inode, i_atime) == 8 * sizeof(void *) + 40 &&
	      VFS_OFF(inode, i_blocks) == 8 * sizeof(void *) + 64 &&
	      VFS_OFF(inode, i_mode) == 8 * sizeof(void *) + 78 && VFS_OFF(inode, i_lock) == 8 * sizeof(void *) + 80);

static_assert(vfs_layout::ascending(
	VFS_OFF(superblock, s_list), VFS_OFF(superblock, s_dev), VFS_OFF(superblock, s_blocksize),
	VFS_OFF(superblock, s_blocksize_bits), VFS_OFF(superblock, s_dirt), VFS_OFF(superblock, s_maxbytes),
	VFS_OFF(superblock, s_type), VFS_OFF(superblock, s_op), VFS_OFF(superblock, dq_op),
	VFS_OFF(superblock, s_qcop), VFS_OFF(superblock, s_export_op), VFS_OFF(superblock, s_flags),
	VFS_OFF(superblock, s_magic), VFS_OFF(superblock, s_root), VFS_OFF(superblock, s_umount),
	VFS_OFF(superblock, s_lock), VFS_OFF(superblock, s_count), VFS_OFF(superblock, s_need_sync),
	VFS_OFF(superblock, s_active), VFS_OFF(superblock, s_xattr), VFS_OFF(superblock, s_inodes),
	VFS_OFF(superblock, s_anon), VFS_OFF(superblock, s_files), VFS_OFF(superblock, s_dentry_lru),
	VFS_OFF(superblock, s_nr_dentry_unused), VFS_OFF(superblock, s_bdev), VFS_OFF(superblock, s_bdi),
	VFS_OFF(superblock, s_mtd), VFS_OFF(superblock, s_instances), VFS_OFF(superblock, s_dquot),
	VFS_OFF(superblock, s_frozen), VFS_OFF(superblock, s_wait_unfrozen), VFS_OFF(superblock, s_id),
	VFS_OFF(superblock, s_fs_info), VFS_OFF(superblock, s_mode), VFS_OFF(superblock, s_vfs_rename_mutex),
	VFS_OFF(superblock, s_time_gran), VFS_OFF(superblock, s_subtype), VFS_OFF(superblock, s_options),
	VFS_OFF(superblock, s_fsnotify_marks), VFS_OFF(superblock, s_fsnotify_marks_wq)));
static_assert(sizeof(((struct superblock *)nullptr)->s_id) == 32);
static_assert(sizeof(void *) != 4 ||
	      (VFS_OFF(superblock, s_dev) == 8 && VFS_OFF(superblock, s_blocksize_bits) == 16 &&
	       VFS_OFF(superblock, s_dirt) == 17 && VFS_OFF(superblock, s_maxbytes) == 24 &&
	       VFS_OFF(superblock, s_type) == 32 && VFS_OFF(superblock, s_flags) == 52 &&
	       VFS_OFF(superblock, s_root) == 60 && VFS_OFF(superblock, s_umount) == 64));

static_assert(vfs_layout::ascending(VFS_OFF(file, f_u), VFS_OFF(file, f_path), VFS_OFF(file, f_op),
				    VFS_OFF(file, f_lock), VFS_OFF(file, f_count), VFS_OFF(file, f_flags),
				    VFS_OFF(file, f_mode), VFS_OFF(file, f_pos), VFS_OFF(file, f_owner),
				    VFS_OFF(file, f_cred), VFS_OFF(file, f_ra), VFS_OFF(file, f_version),
				    VFS_OFF(file, private_data), VFS_OFF(file, f_ep_links),
				    VFS_OFF(file, f_tfile_llink), VFS_OFF(file, f_mapping)));
static_assert(VFS_OFF(file, f_ra) % 8 == 0);
static_assert(vfs_layout::ascending(VFS_OFF(file_owner, lock), VFS_OFF(file_owner, owner_pid),
				    VFS_OFF(file_owner, owner_kind), VFS_OFF(file_owner, owner_uid),
				    VFS_OFF(file_owner, owner_euid), VFS_OFF(file_owner, owner_signal)));
static_assert(sizeof(void *) != 4 ||
	      (VFS_OFF(file, f_path) == 8 && VFS_OFF(file, f_op) == 16 && VFS_OFF(file, f_lock) == 20 &&
	       VFS_OFF(file, f_count) == 36 && VFS_OFF(file, f_pos) == 48));

static_assert(VFS_OFF(fs_type, name) == 0 && VFS_OFF(fs_type, fs_flags) == sizeof(void *) &&
	      VFS_OFF(fs_type, get_sb) == 2 * sizeof(void *) && VFS_OFF(fs_type, kill_sb) == 3 * sizeof(void *) &&
	      VFS_OFF(fs_type, owner) == 4 * sizeof(void *) && VFS_OFF(fs_type, next) == 5 * sizeof(void *) &&
	      VFS_OFF(fs_type, fs_supers) == 6 * sizeof(void *) && sizeof(struct fs_type) == 8 * sizeof(void *));

// Operation tables: one pointer per slot, in slot order.
static_assert(sizeof(struct file_operations) == 26 * sizeof(void *) &&
	      VFS_OFF(file_operations, poll) == 7 * sizeof(void *) &&
	      VFS_OFF(file_operations, open) == 12 * sizeof(void *) &&
	      VFS_OFF(file_operations, release) == 14 * sizeof(void *) &&
	      VFS_OFF(file_operations, setlease) == 25 * sizeof(void *));
static_assert(sizeof(struct inode_operations) == 24 * sizeof(void *) &&
	      VFS_OFF(inode_operations, lookup) == 1 * sizeof(void *) &&
	      VFS_OFF(inode_operations, permission) == 13 * sizeof(void *) &&
	      VFS_OFF(inode_operations, fiemap) == 23 * sizeof(void *));
static_assert(sizeof(struct sb_operations) == 18 * sizeof(void *) &&
	      VFS_OFF(sb_operations, drop_inode) == 4 * sizeof(void *) &&
	      VFS_OFF(sb_operations, statfs) == 11 * sizeof(void *) &&
	      VFS_OFF(sb_operations, bdev_try_to_free_page) == 17 * sizeof(void *));
static_assert(sizeof(struct address_space_ops) == 17 * sizeof(void *) &&
	      VFS_OFF(address_space_ops, bmap) == 8 * sizeof(void *) &&
	      VFS_OFF(address_space_ops, error_remove_page) == 16 * sizeof(void *));
static_assert(sizeof(struct export_ops) == 5 * sizeof(void *) &&
	      VFS_OFF(export_ops, get_parent) == 4 * sizeof(void *));
#undef VFS_OFF
