// Read-ahead state of an open file: the window starts empty, as large as
// the backing device allows.
#include <orvane/readahead.h>
#include <orvane/backing-dev.h>
#include <orvane/fs.h>
#include <orvane/export.h>

extern "C" {
void file_ra_state_init(struct file_ra_state *ra, struct address_space *mapping)
{
	ra->start = ra->size = ra->async_size = ra->mmap_miss = 0;
	ra->ra_pages = mapping->backing_dev_info ? mapping->backing_dev_info->ra_pages : 0;
	ra->prev_pos = -1;
}
EXPORT_SYMBOL(file_ra_state_init);
}
