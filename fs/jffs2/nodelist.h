// fs/jffs2/nodelist.h: what the files of fs/jffs2 share: the per-mount
// record, erase blocks and node references, inode caches, directory
// entries and fragment trees, the in-memory inode, the reporters, and every
// function one file calls in another, grouped by the file that defines it.
#pragma once
#include <orvane/types.h>
#include <orvane/kernel.h>
#include <orvane/fs.h>
#include <orvane/list.h>
#include <orvane/rbtree.h>
#include <orvane/mutex.h>
#include <orvane/rwsem.h>
#include <orvane/spinlock.h>
#include <orvane/wait.h>
#include <orvane/completion.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/mtd/mtd.h>
#include "jffs2_fs.h"

// Everything below has C linkage, as the project's interfaces do.
extern "C" {
struct task_struct;
struct kvec;
struct page;
struct dentry;
struct file;
struct attr_change;

// ---- Reporters ----
// "JFFS2 error: (pid) function: ..." and its siblings; the function name is
// the one the message belongs to, not always the caller's C name.
#define JFFS2_ERROR(fmt, ...) \
	printk(KERN_ERR "JFFS2 error: (%d) %s: " fmt, task_pid_nr(current), __func__, ##__VA_ARGS__)
#define JFFS2_WARNING(fmt, ...) \
	printk(KERN_WARNING "JFFS2 warning: (%d) %s: " fmt, task_pid_nr(current), __func__, ##__VA_ARGS__)
#define JFFS2_NOTICE(fmt, ...) \
	printk(KERN_NOTICE "JFFS2 notice: (%d) %s: " fmt, task_pid_nr(current), __func__, ##__VA_ARGS__)
#define JFFS2_DEBUG(fmt, ...) \
	printk(KERN_DEBUG "[JFFS2 DBG] (%d) %s: " fmt, task_pid_nr(current), __func__, ##__VA_ARGS__)

// ---- Node references ----

#define REF_UNCHECKED 0 // found at mount; data CRC not yet checked
#define REF_OBSOLETE 1  // obsolete, or a dirty run
#define REF_PRISTINE 2  // valid; the collector may copy it as is
#define REF_NORMAL 3    // valid; shares pages, rewritten from the page cache

// Slots of a reference block: 30 usable, then a link to the next block.
#define REFS_PER_BLOCK 30
#define REF_LINK_NODE ((u32)-1)  // offset word of the link slot
#define REF_EMPTY_NODE ((u32)-2) // offset word of a slot not yet taken

struct jffs2_node_ref {
	// Next reference of the same inode; the chain ends at the inode
	// cache itself, whose first word is null after mount.
	struct jffs2_node_ref *next_in_ino;
	u32 flash_offset; // state in the two low bits
};

static inline u32 ref_flags(const struct jffs2_node_ref *ref) { return ref->flash_offset & 3; }
static inline u32 ref_offset(const struct jffs2_node_ref *ref) { return ref->flash_offset & ~3u; }
static inline bool ref_obsolete(const struct jffs2_node_ref *ref) { return ref_flags(ref) == REF_OBSOLETE; }
static inline void mark_ref_normal(struct jffs2_node_ref *ref)
{
	ref->flash_offset = ref_offset(ref) | REF_NORMAL;
}

// The slot after ref in the same erase block's run of references, or
// null at the end of the run (following link slots).
static inline struct jffs2_node_ref *ref_next(struct jffs2_node_ref *ref)
{
	ref++;
	if (ref->flash_offset == REF_LINK_NODE) {
		ref = ref->next_in_ino;
		if (!ref)
			return nullptr;
	}
	if (ref->flash_offset == REF_EMPTY_NODE)
		return nullptr;
	return ref;
}

// ---- Erase blocks ----

struct jffs2_eraseblock {
	struct list_head list; // on at most one block list
	int bad_count;
	u32 offset;
	u32 unchecked_size;
	u32 used_size;
	u32 dirty_size;
	u32 wasted_size;
	u32 free_size;
	u32 allocated_refs;
	struct jffs2_node_ref *first_node;
	struct jffs2_node_ref *last_node;
	struct jffs2_node_ref *gc_node; // the next node the collector looks at
};

// A block's dirt worth collecting, and a block at least half dirty.
#define ISDIRTY(size) ((size) > sizeof(struct jffs2_raw_inode) + 128)
static inline bool VERYDIRTY(u32 sector_size, u32 size) { return size >= sector_size / 2; }

// ---- Inode caches ----

enum {
	INO_STATE_UNCHECKED = 0,
	INO_STATE_CHECKING = 1,
	INO_STATE_PRESENT = 2,
	INO_STATE_CHECKEDABSENT = 3,
	INO_STATE_GC = 4,
	INO_STATE_READING = 5,
	INO_STATE_CLEARING = 6,
};

#define INOCACHE_HASHSIZE 128

struct jffs2_dir_entry;

struct jffs2_inode_cache {
	// First word: ends the walk of the node chain (see jffs2_node_ref).
	struct jffs2_dir_entry *scan_dents;
	struct jffs2_node_ref *nodes; // points at this cache when there are none
	u8 class_;
	u8 flags;
	u16 state;
	u32 ino;
	struct jffs2_inode_cache *next; // same hash bucket, ascending ino
	u32 pino_nlink; // directories: the parent's number; others: link count
};

// The end of an inode's node chain.
static inline struct jffs2_node_ref *ic_chain_end(struct jffs2_inode_cache *ic)
{
	return (struct jffs2_node_ref *)ic;
}

// ---- Directory entries, data nodes and fragments ----

struct jffs2_dir_entry {
	struct jffs2_node_ref *raw; // null for an in-place unlink's placeholder
	struct jffs2_dir_entry *next;
	u32 version;
	u32 ino; // 0: deletion entry or placeholder
	unsigned int nhash;
	u8 type;
	char name[]; // zero-terminated
};

struct jffs2_full_dnode {
	struct jffs2_node_ref *raw;
	u32 ofs;
	u32 size;
	u32 frags; // fragments of the tree that refer to this node
};

struct jffs2_node_frag {
	struct rbtree_node rb;
	struct jffs2_full_dnode *node; // null for a hole
	u32 size;
	u32 ofs;
};

static inline struct jffs2_node_frag *frag_first(struct rbtree_root *root)
{
	struct rbtree_node *n = rb_first(root);
	return n ? rb_entry(n, struct jffs2_node_frag, rb) : nullptr;
}
static inline struct jffs2_node_frag *frag_last(struct rbtree_root *root)
{
	struct rbtree_node *n = rb_last(root);
	return n ? rb_entry(n, struct jffs2_node_frag, rb) : nullptr;
}
static inline struct jffs2_node_frag *frag_next(struct jffs2_node_frag *f)
{
	struct rbtree_node *n = rb_next(&f->rb);
	return n ? rb_entry(n, struct jffs2_node_frag, rb) : nullptr;
}
static inline struct jffs2_node_frag *frag_prev(struct jffs2_node_frag *f)
{
	struct rbtree_node *n = rb_prev(&f->rb);
	return n ? rb_entry(n, struct jffs2_node_frag, rb) : nullptr;
}

// ---- The in-memory inode ----

struct jffs2_i {
	struct mutex sem;
	u32 highest_version;
	struct rbtree_root fragtree;
	struct jffs2_full_dnode *metadata;
	struct jffs2_dir_entry *dents;
	char *target; // symbolic links
	struct jffs2_inode_cache *inocache;
	u16 flags;
	u8 usercompr;
	struct inode vfs_inode;
};

static inline struct jffs2_i *JFFS2_INODE_INFO(struct inode *inode)
{
	return container_of(inode, struct jffs2_i, vfs_inode);
}
static inline struct inode *OFNI_EDONI_2SFFJ(struct jffs2_i *f) { return &f->vfs_inode; }

// ---- The per-mount record ----

#define JFFS2_SB_FLAG_RO 1
#define JFFS2_SB_FLAG_SCANNING 2
#define JFFS2_SB_FLAG_BUILDING 4

// Allocation modes of writers.
#define ALLOC_NORMAL 0
#define ALLOC_DELETION 1
#define ALLOC_GC 2
#define ALLOC_NORETRY 3

struct jffs2_inodirty;

struct jffs2_super_info {
	struct mtd_device *mtd;
	u32 highest_ino;
	u32 checked_ino; // the collector's check cursor
	unsigned int flags;
	struct task_struct *gc_task;
	struct completion gc_thread_start;
	struct completion gc_thread_exit;
	struct mutex alloc_sem;
	u32 cleanmarker_size; // 0: no in-band marker
	u32 flash_size;
	u32 used_size;
	u32 dirty_size;
	u32 wasted_size;
	u32 free_size;
	u32 erasing_size;
	u32 bad_size;
	u32 sector_size;
	u32 unchecked_size;
	u32 nr_free_blocks;
	u32 nr_erasing_blocks;
	u8 resv_blocks_write;
	u8 resv_blocks_deletion;
	u8 resv_blocks_gctrigger;
	u8 resv_blocks_gcbad;
	u8 resv_blocks_gcmerge;
	u8 vdirty_blocks_gctrigger;
	u32 nospc_dirty_size;
	u32 nr_blocks;
	struct jffs2_eraseblock *blocks;
	struct jffs2_eraseblock *nextblock;
	struct jffs2_eraseblock *gcblock;
	struct list_head clean_list;
	struct list_head very_dirty_list;
	struct list_head dirty_list;
	struct list_head erasable_list;
	struct list_head erasable_pending_wbuf_list;
	struct list_head erasing_list;
	struct list_head erase_checking_list;
	struct list_head erase_pending_list;
	struct list_head erase_complete_list;
	struct list_head free_list;
	struct list_head bad_list;
	struct list_head bad_used_list;
	spinlock_t erase_completion_lock;
	struct waitqueue_head erase_wait;
	struct waitqueue_head inocache_wq;
	struct jffs2_inode_cache **inocache_list;
	spinlock_t inocache_lock;
	struct mutex erase_free_sem;
	u32 wbuf_pagesize; // 0: written directly
	u8 *wbuf;
	u32 wbuf_ofs; // 0xFFFFFFFF: not yet set
	u32 wbuf_len;
	struct jffs2_inodirty *wbuf_inodes;
	struct anon_rwsem wbuf_sem;
	u8 *oobbuf;
	int oobavail;
	struct superblock *os_priv; // the VFS super block of this mount
};

static inline struct jffs2_super_info *JFFS2_SB_INFO(struct superblock *sb)
{
	return (struct jffs2_super_info *)sb->s_fs_info;
}

static inline bool jffs2_is_readonly(const struct jffs2_super_info *c)
{
	return (c->flags & JFFS2_SB_FLAG_RO) || (c->os_priv && (c->os_priv->s_flags & MS_RDONLY));
}
static inline bool jffs2_is_writebuffered(const struct jffs2_super_info *c) { return c->wbuf != nullptr; }
static inline bool jffs2_can_mark_obsolete(const struct jffs2_super_info *c)
{
	return (c->mtd->flags & MTD_FLAG_BIT_WRITEABLE) && !jffs2_is_writebuffered(c);
}

static inline struct jffs2_eraseblock *jffs2_block_of(struct jffs2_super_info *c, u32 ofs)
{
	return &c->blocks[ofs / c->sector_size];
}
// The next write position of a block: its free space is always the tail.
static inline u32 jffs2_write_pos(const struct jffs2_super_info *c, const struct jffs2_eraseblock *jeb)
{
	return jeb->offset + c->sector_size - jeb->free_size;
}

// ---- nodelist.cpp: node checks, references, accounting, inode caches, dirents, fragments ----

extern "C" {

// Header CRC over bytes 0..7 with the accurate bit forced on, so that
// clearing the bit on flash to obsolete a node keeps the header valid.
u32 jffs2_hdr_crc(const struct jffs2_unknown_node *node);
// Magic 0x1985 and a matching header CRC.
bool jffs2_hdr_valid(const struct jffs2_unknown_node *node);
// Sets magic, type, total length and the header CRC of a node to be written.
void jffs2_fill_hdr(struct jffs2_unknown_node *node, u16 nodetype, u32 totlen);
static inline bool jffs2_node_accurate(u16 nodetype) { return nodetype & JFFS2_NODE_ACCURATE; }
// A node of totlen bytes at ofs ends inside the erase block holding ofs.
bool jffs2_node_fits(const struct jffs2_super_info *c, u32 ofs, u32 totlen);
// CRC of a directory entry's bytes 0..31 and of an inode node's 0..59.
u32 jffs2_dirent_crc(const struct jffs2_raw_dirent *rd);
u32 jffs2_inode_crc(const struct jffs2_raw_inode *ri);
// PAD(40 + nsize) == PAD(totlen).
bool jffs2_dirent_len_ok(const struct jffs2_raw_dirent *rd);
// Node CRC, length rule and, given the nsize name bytes, the name CRC.
bool jffs2_dirent_valid(const struct jffs2_raw_dirent *rd, const u8 *name);
bool jffs2_inode_valid(const struct jffs2_raw_inode *ri);
// Older writers swapped csize and dsize of a hole node: read it the right way.
void jffs2_inode_fix_swapped_hole(struct jffs2_raw_inode *ri);

// Data nodes of an inode being read, kept in a tree while the newest
// version of each range is sorted out (readinode.cpp); the cache that holds
// them lives in malloc.cpp with the others.
struct jffs2_tmp_dnode {
	struct rbtree_node rb;
	struct jffs2_full_dnode *fn;
	u32 version;
	u32 data_crc;
	u32 partial_crc; // over the first data bytes read with the header
	u16 csize;
	u16 overlapped; // an earlier node of the tree overlaps this one
};


int jffs2_reserve_node_refs(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb, int nr);
struct jffs2_node_ref *jffs2_link_node_ref(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb,
					   u32 ofs, u32 len, struct jffs2_inode_cache *ic);
int jffs2_account_dirty(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb, u32 size);
u32 jffs2_ref_length(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb, struct jffs2_node_ref *ref);
void jffs2_free_all_refs(struct jffs2_super_info *c);
// Frees one erase block's chain of reference blocks and forgets its nodes.
void jffs2_free_jeb_node_refs(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb);
void __jffs2_dbg_acct_sanity_check_nolock(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb);
void jffs2_dbg_acct_check(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb);
int jffs2_node_caches_create(void);
void jffs2_node_caches_destroy(void);

struct jffs2_full_dnode *jffs2_alloc_full_dnode(void);
void jffs2_free_full_dnode(struct jffs2_full_dnode *fd);
struct jffs2_raw_dirent *jffs2_alloc_raw_dirent(void);
void jffs2_free_raw_dirent(struct jffs2_raw_dirent *rd);
struct jffs2_raw_inode *jffs2_alloc_raw_inode(void);
void jffs2_free_raw_inode(struct jffs2_raw_inode *ri);
struct jffs2_tmp_dnode *jffs2_alloc_tmp_dnode(void);
void jffs2_free_tmp_dnode(struct jffs2_tmp_dnode *tn);
struct jffs2_node_frag *jffs2_alloc_node_frag(void);
void jffs2_free_node_frag(struct jffs2_node_frag *frag);
struct jffs2_inode_cache *jffs2_alloc_inode_cache(void);
void jffs2_free_inode_cache(struct jffs2_inode_cache *ic);
// A block of REFS_PER_BLOCK empty slots and a link slot to the next block.
struct jffs2_node_ref *jffs2_alloc_refblock(void);
void jffs2_free_refblock(struct jffs2_node_ref *block);
// Room for namelen bytes of name and the terminating zero.
struct jffs2_dir_entry *jffs2_alloc_dir_entry(size_t namelen);
void jffs2_free_dir_entry(struct jffs2_dir_entry *fd);

struct jffs2_inode_cache *jffs2_inocache_find(struct jffs2_super_info *c, u32 ino);
void jffs2_inocache_add(struct jffs2_super_info *c, struct jffs2_inode_cache *ic);
void jffs2_inocache_remove(struct jffs2_super_info *c, struct jffs2_inode_cache *ic);
void jffs2_inocache_set_state(struct jffs2_super_info *c, struct jffs2_inode_cache *ic, int state);
void jffs2_inocache_free_all(struct jffs2_super_info *c);
struct jffs2_inode_cache *jffs2_scan_make_inode_cache(struct jffs2_super_info *c, u32 ino);
int jffs2_new_inocache(struct jffs2_super_info *c, struct jffs2_i *f, u32 mode, struct jffs2_raw_inode *ri);

unsigned int jffs2_name_hash(const u8 *name, size_t len);
void jffs2_dirent_list_add(struct jffs2_super_info *c, struct jffs2_dir_entry *fd, struct jffs2_dir_entry **list);

struct jffs2_node_frag *jffs2_fragtree_lookup(struct rbtree_root *fragtree, u32 offset);
struct jffs2_node_frag *new_fragment(struct jffs2_full_dnode *fn, u32 ofs, u32 size);
void jffs2_fragtree_insert(struct jffs2_node_frag *newfrag, struct jffs2_node_frag *base);
int jffs2_fragtree_add_dnode(struct jffs2_super_info *c, struct jffs2_i *f, struct jffs2_full_dnode *fn);
u32 jffs2_fragtree_truncate(struct jffs2_super_info *c, struct rbtree_root *list, u32 size);
void jffs2_fragtree_destroy(struct rbtree_root *root, struct jffs2_super_info *c);
void jffs2_frag_release(struct jffs2_super_info *c, struct jffs2_node_frag *this_);

} // extern "C"

extern "C" {

// ---- compr.cpp, compr_zlib.cpp, compr_rtime.cpp: compressors ----

u16 jffs2_compress_data(struct jffs2_super_info *c, struct jffs2_i *f, u8 *data_in, u8 **cpage_out,
			u32 *datalen, u32 *cdatalen);
void jffs2_free_comprbuf(u8 *comprbuf, u8 *orig);
int jffs2_decompress(struct jffs2_super_info *c, struct jffs2_i *f, u16 comprtype, u8 *cdata_in,
		     u8 *data_out, u32 cdatalen, u32 datalen);
int jffs2_compressors_setup(void);
void jffs2_compressors_cleanup(void);

// ---- nodemgmt.cpp: space reservation, obsoleting ----

int jffs2_reserve_space(struct jffs2_super_info *c, u32 minsize, u32 *len, int prio);
int jffs2_reserve_space_gc(struct jffs2_super_info *c, u32 minsize, u32 *len);
void jffs2_release_reservation(struct jffs2_super_info *c);
struct jffs2_node_ref *jffs2_record_written_node(struct jffs2_super_info *c, u32 ofs, u32 len,
						 struct jffs2_inode_cache *ic);
void jffs2_mark_node_obsolete(struct jffs2_super_info *c, struct jffs2_node_ref *raw);

// ---- erase.cpp: erasing blocks ----

void jffs2_erase_pending(struct jffs2_super_info *c, int count);
void jffs2_drop_block_refs(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb);
void jffs2_erase_block(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb);
void jffs2_erase_done(struct mtd_erase_request *instr);
void jffs2_erase_failure(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb, u32 bad_offset);
void jffs2_finish_erased_block(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb);

// ---- wbuf.cpp: flash access and the write buffer ----

int jffs2_media_setup(struct jffs2_super_info *c);
void jffs2_media_cleanup(struct jffs2_super_info *c);
int jffs2_read_flash(struct jffs2_super_info *c, u32 ofs, size_t len, size_t *retlen, u8 *buf);
int jffs2_flash_writev(struct jffs2_super_info *c, const struct kvec *vecs, unsigned long count, u32 to,
		       size_t *retlen, u32 ino);
int jffs2_write_flash(struct jffs2_super_info *c, u32 ofs, size_t len, size_t *retlen, const u8 *buf);
int jffs2_write_flash_direct(struct jffs2_super_info *c, const struct kvec *vecs, unsigned long count,
			     u32 to, size_t *retlen);
int jffs2_flush_wbuf(struct jffs2_super_info *c, int pad);
int jffs2_wbuf_flush_padded(struct jffs2_super_info *c);
int jffs2_wbuf_flush_for_inode(struct jffs2_super_info *c, u32 ino);
// Called with erase_completion_lock held.
void jffs2_release_wbuf_blocks(struct jffs2_super_info *c);
int jffs2_oob_is_empty(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb, int mode);
int jffs2_oob_has_marker(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb);
int jffs2_oob_write_marker(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb);
int jffs2_count_erase_failure(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb, u32 bad_offset);

} // extern "C"

// ---- write.cpp, read.cpp: node writers and data reads ----

struct jffs2_full_dnode *jffs2_write_dnode(struct jffs2_super_info *c, struct jffs2_i *f,
					   struct jffs2_raw_inode *ri, const u8 *data, u32 datalen,
					   int alloc_mode);
struct jffs2_dir_entry *jffs2_write_dirent(struct jffs2_super_info *c, struct jffs2_i *f,
					   struct jffs2_raw_dirent *rd, const u8 *name, u32 namelen,
					   int alloc_mode);
int jffs2_write_inode_range(struct jffs2_super_info *c, struct jffs2_i *f, struct jffs2_raw_inode *ri,
			    u8 *buf, u32 offset, u32 writelen, u32 *retlen);
int jffs2_create_file_nodes(struct jffs2_super_info *c, struct jffs2_i *dir_f, struct jffs2_i *f,
			    struct jffs2_raw_inode *ri, const char *name, int namelen);
int jffs2_add_link(struct jffs2_super_info *c, struct jffs2_i *dir_f, u32 ino, u8 type, const char *name,
		   int namelen, u32 time);
int jffs2_remove_link(struct jffs2_super_info *c, struct jffs2_i *dir_f, const char *name, int namelen,
		      struct jffs2_i *dead_f, u32 time);
int jffs2_read_data_node(struct jffs2_super_info *c, struct jffs2_i *f, struct jffs2_full_dnode *fd,
			 u8 *buf, int ofs, int len);
int jffs2_read_range(struct jffs2_super_info *c, struct jffs2_i *f, u8 *buf, u32 offset, u32 len);

// ---- scan.cpp, build.cpp: mount scan and build ----

#define BLK_STATE_ALLFF 0
#define BLK_STATE_CLEAN 1
#define BLK_STATE_PARTDIRTY 2
#define BLK_STATE_CLEANMARKER 3
#define BLK_STATE_ALLDIRTY 4
#define BLK_STATE_BADBLOCK 5

// Grows by the version of every good node the scans meet; seeds the
// rotation of the block lists.
extern u32 jffs2_pseudo_random;

int jffs2_mount_build(struct jffs2_super_info *c);
int jffs2_scan_medium(struct jffs2_super_info *c);
int jffs2_scan_eraseblock(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb, u8 *buf, u32 buf_size);
int jffs2_classify_block(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb);
void jffs2_drop_unlinked_inode(struct jffs2_super_info *c, struct jffs2_inode_cache *ic,
			       struct jffs2_dir_entry **dead_fds);
void jffs2_rotate_block_lists(struct jffs2_super_info *c);
void jffs2_set_reserve_levels(struct jffs2_super_info *c);

// ---- readinode.cpp: inode reconstruction ----

int jffs2_do_read_inode(struct jffs2_super_info *c, struct jffs2_i *f, u32 ino, struct jffs2_raw_inode *latest_node);
int jffs2_do_read_inode_internal(struct jffs2_super_info *c, struct jffs2_i *f, struct jffs2_raw_inode *latest_node);
int jffs2_check_inode_crcs(struct jffs2_super_info *c, struct jffs2_inode_cache *ic);
void jffs2_clear_inode_state(struct jffs2_super_info *c, struct jffs2_i *f);

// ---- dir.cpp, file.cpp, fs.cpp: VFS operations ----

extern const struct inode_operations jffs2_dir_inode_ops;
extern const struct file_operations jffs2_dir_file_ops;
extern const struct file_operations jffs2_file_ops;
extern const struct inode_operations jffs2_file_inode_ops;
extern const struct address_space_ops jffs2_file_aops;
extern const struct inode_operations jffs2_symlink_inode_ops;

struct inode *jffs2_get_inode(struct superblock *sb, unsigned long ino);
struct inode *jffs2_make_inode(struct inode *dir_i, u32 mode, struct jffs2_raw_inode *ri);
struct jffs2_i *jffs2_gc_get_inode(struct jffs2_super_info *c, u32 ino, int unlinked);
void jffs2_gc_put_inode(struct jffs2_super_info *c, struct jffs2_i *f);
u8 *jffs2_gc_get_page(struct jffs2_super_info *c, struct jffs2_i *f, u32 offset, unsigned long *priv);
void jffs2_gc_put_page(struct jffs2_super_info *c, u8 *pg, unsigned long *priv);
// Fills a locked page from the fragment tree and unlocks it; the caller
// holds the inode's sem (or is the collector, which holds it already).
int jffs2_fill_page(void *data, struct page *pg);
// The same read, leaving the page locked (a write is about to go into it).
int jffs2_fill_page_locked(struct inode *inode, struct page *pg);
void jffs2_inode_dirtied(struct inode *inode);
int jffs2_inode_setattr(struct dentry *dentry, struct attr_change *attr);
long jffs2_file_ioctl(struct file *filp, unsigned int cmd, unsigned long arg);
int jffs2_file_fsync(struct file *filp, struct dentry *dentry, int datasync);
int jffs2_set_attrs(struct inode *inode, struct attr_change *attr);

// ---- super.cpp: mounting ----

int jffs2_setup_super(struct superblock *sb, void *data, int silent);
void jffs2_super_maintain(struct superblock *sb);
int jffs2_sync_all(struct superblock *sb, int wait);
int jffs2_module_init(void);
void jffs2_module_exit(void);

// ---- gc.cpp, background.cpp: garbage collection and its thread ----

int jffs2_garbage_collect_pass(struct jffs2_super_info *c);
int jffs2_gc_needed(struct jffs2_super_info *c);
void jffs2_gc_kick(struct jffs2_super_info *c);
int jffs2_gc_thread_start(struct jffs2_super_info *c);
void jffs2_gc_thread_stop(struct jffs2_super_info *c);

} // extern "C"
