// include/orvane/mpage.h: multi-page I/O, whole pages without buffer heads
// whenever their blocks are contiguous on disk, consecutive such pages
// gathered into one bio; anything else goes through the buffers.
#pragma once
#include <orvane/types.h>
#include <orvane/buffer_head.h>

extern "C" {
struct address_space;
struct list_head;
struct page;
struct writeback_ctl;
struct bio;
struct bdev;

// What one write-back pass carries from page to page.
struct mpage_write_state {
	struct bio *bio;
	u64 last_block_in_bio;
	get_block_fn get_block;
	// 1: a page that does not fit goes to the mapping's page-write
	// operation; 0: it is refused with -EAGAIN.
	unsigned use_writepage;
};

// Read-ahead of the pages on the list (not yet in the cache); 0.
int mpage_readpages(struct address_space *mapping, struct list_head *pages, unsigned nr_pages,
		    get_block_fn get_block);
int mpage_readpage(struct page *page, get_block_fn get_block);
int mpage_writepages(struct address_space *mapping, struct writeback_ctl *wbc, get_block_fn get_block);
// 0, -EAGAIN (write it through buffers) or an error.
int mpage_writepage(struct page *page, get_block_fn get_block, struct writeback_ctl *wbc);

struct bio *mpage_read_one_page(struct bio *bio, struct page *page, unsigned nr_pages, u64 *last_block_in_bio,
				struct buffer_head *map_bh, u64 *first_logical_block, get_block_fn get_block);
int mpage_write_one_page(struct page *page, struct writeback_ctl *wbc, void *data);
struct bio *mpage_bio_alloc(struct bdev *bdev, u64 first_sector, int nr_vecs, gfp_t gfp);
struct bio *mpage_submit_bio(int rw, struct bio *bio);
void mpage_read_done(struct bio *bio, int err);
void mpage_write_done(struct bio *bio, int err);
}
