// include/orvane/page_cache.h: dropping pages from a file's page cache.
#pragma once
#include <orvane/types.h>

extern "C" {
struct address_space;

// Removes every cached page from byte offset lstart on.
void truncate_inode_pages(struct address_space *mapping, loff_t lstart);
// Drops the clean, unmapped, unlocked pages between the two indexes; the
// number dropped.
unsigned long invalidate_mapping_pages(struct address_space *mapping, u32 start, u32 end);
}
