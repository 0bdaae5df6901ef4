// Page-cache truncation. Nothing puts pages into a file's cache yet, so a
// mapping with pages means a cache this code does not know how to empty.
#include <orvane/page_cache.h>
#include <orvane/fs.h>
#include <orvane/bug.h>
#include <orvane/export.h>

extern "C" {
void truncate_inode_pages(struct address_space *mapping, loff_t lstart)
{
	WARN_ON(mapping->nrpages != 0);
}
EXPORT_SYMBOL(truncate_inode_pages);

unsigned long invalidate_mapping_pages(struct address_space *mapping, u32 start, u32 end)
{
	WARN_ON(mapping->nrpages != 0);
	return 0;
}
EXPORT_SYMBOL(invalidate_mapping_pages);
}
