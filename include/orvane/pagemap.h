// include/orvane/pagemap.h: the page cache of an address space: pages by
// index, locked while they are filled or written, dirtied through the
// mapping's operations.
#pragma once
#include <orvane/types.h>
#include <orvane/gfp.h>
#include <orvane/fs.h>

// Page-cache pages come and go as whole pages.
#define PAGE_CACHE_SHIFT PAGE_SHIFT
#define PAGE_CACHE_SIZE PAGE_SIZE

extern "C" {
struct page;
struct address_space;
struct file;

typedef int (*page_filler_t)(void *data, struct page *page);

// A reference is held on every page returned.
struct page *find_get_page(struct address_space *mapping, u32 index);
// Locked; created when missing; null without memory.
struct page *find_or_create_page(struct address_space *mapping, u32 index, gfp_t gfp);
struct page *grab_cache_page_write_begin(struct address_space *mapping, u32 index, unsigned int flags);
// Inserts a locked new page; 0, -EEXIST or -ENOMEM.
int add_to_page_cache_lru(struct page *page, struct address_space *mapping, u32 index, gfp_t gfp);
// Up to date, or an error pointer; the filler reads a page not cached.
struct page *read_cache_page(struct address_space *mapping, u32 index, page_filler_t filler, void *data);
// Drops every page from byte lstart on.
void truncate_inode_pages(struct address_space *mapping, loff_t lstart);
// Writes the mapping's dirty pages and waits for them: 0 or the first
// error (-EIO, -ENOSPC) recorded on the mapping, which it clears.
int filemap_write_and_wait(struct address_space *mapping);
// Drops the clean, unlocked, unmapped pages with indexes start..end; the
// number dropped.
unsigned long invalidate_mapping_pages(struct address_space *mapping, u32 start, u32 end);
struct inode;
struct dentry;
// Sets a new size after inode_newsize_ok: pages beyond it are dropped and
// the inode's truncate operation runs. 0 or the size check's error.
int vmtruncate(struct inode *inode, loff_t offset);
// The set-id kill bits (CHANGE_KILL_SUID, CHANGE_KILL_SGID) a write by the
// caller must apply to the file, 0 with CAP_FSETID or when none apply.
int should_remove_suid(struct dentry *dentry);

void __lock_page(struct page *page);
void unlock_page(struct page *page);
void put_page(struct page *page);
// 1 when the page was newly dirtied.
int set_page_dirty(struct page *page);
int __set_page_dirty_nobuffers(struct page *page);
// Dirties the page without queueing anything for writeback.
int __set_page_dirty_no_writeback(struct page *page);
// set_page_dirty with the page lock taken around it.
int set_page_dirty_lock(struct page *page);
void mark_page_accessed(struct page *page);
// Moves the local LRU-add batches onto the lists.
void lru_add_drain(void);
// Drops the cache pages of bytes lstart..lend (lend the last byte of a page).
void truncate_inode_pages_range(struct address_space *mapping, loff_t lstart, loff_t lend);
}

// The mapping's allocation flags, and its mark for pages that reclaim
// never takes (the bit above the error bits).
#define AS_UNEVICTABLE 0x1000000u

static inline void mapping_set_gfp_mask(struct address_space *mapping, gfp_t mask)
{
	mapping->flags = (mapping->flags & ~AS_GFP_MASK) | (mask & AS_GFP_MASK);
}
static inline gfp_t mapping_gfp_mask(const struct address_space *mapping) { return mapping->flags & AS_GFP_MASK; }
static inline void mapping_set_unevictable(struct address_space *mapping) { mapping->flags |= AS_UNEVICTABLE; }
static inline bool mapping_unevictable(const struct address_space *mapping)
{
	return mapping->flags & AS_UNEVICTABLE;
}
