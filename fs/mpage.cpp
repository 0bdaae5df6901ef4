// Multi-page I/O: pages whose blocks are contiguous on disk are read and
// written without buffer heads, and consecutive such pages share one bio.
// A page that does not fit (buffers attached, holes before mapped blocks,
// discontiguous blocks, a mapper error, no bio) goes through the buffers
// instead, so this path is only ever an optimisation.
#include <orvane/mpage.h>
#include "buffer_internal.h"
#include <orvane/bio.h>
#include <orvane/blkdev.h>
#include <orvane/pagemap.h>
#include <orvane/writeback.h>
#include <orvane/sched.h>
#include <orvane/bug.h>
#include <orvane/export.h>
#include <asm/current.h>

extern "C" {

void mpage_read_done(struct bio *bio, int err)
{
	const bool uptodate = bio_flagged(bio, BIO_UPTODATE);
	for (int i = bio->bi_vcnt - 1; i >= 0; i--) {
		struct page *page = bio->bi_io_vec[i].bv_page;
		if (uptodate) {
			SetPageUptodate(page);
		} else {
			ClearPageUptodate(page);
			SetPageError(page);
		}
		unlock_page(page);
	}
	bio_put(bio);
}

void mpage_write_done(struct bio *bio, int err)
{
	const bool uptodate = bio_flagged(bio, BIO_UPTODATE);
	for (int i = bio->bi_vcnt - 1; i >= 0; i--) {
		struct page *page = bio->bi_io_vec[i].bv_page;
		if (!uptodate) {
			SetPageError(page);
			bh_mapping_set_error(page->mapping, -EIO);
		}
		end_page_writeback(page);
	}
	bio_put(bio);
}

struct bio *mpage_submit_bio(int rw, struct bio *bio)
{
	bio->bi_end_io = rw == WRITE ? mpage_write_done : mpage_read_done;
	submit_bio(rw, bio);
	return nullptr;
}

struct bio *mpage_bio_alloc(struct bdev *bdev, u64 first_sector, int nr_vecs, gfp_t gfp)
{
	struct bio *bio = bio_alloc(gfp, nr_vecs);
	// A reclaimer cannot wait for memory: take a smaller bio instead.
	if (!bio && (current->process_flags & TASK_IN_RECLAIM))
		while (!bio && (nr_vecs /= 2))
			bio = bio_alloc(gfp, nr_vecs);
	if (bio) {
		bio->bi_bdev = bdev;
		bio->bi_sector = first_sector;
	}
	return bio;
}

// The page as one piece of the bio; a fresh bio that cannot take it at all
// is given up (null), a full one is sent and another one tried.
static bool mpage_add_page(struct bio **bio, int rw, struct bdev *bdev, u64 first_block, unsigned bits,
			   int nr_vecs, gfp_t gfp, struct page *page, unsigned length)
{
	for (;;) {
		bool fresh = false;
		if (!*bio) {
			*bio = mpage_bio_alloc(bdev, first_block << (bits - 9), nr_vecs, gfp);
			if (!*bio)
				return false;
			fresh = true;
		}
		if ((unsigned)bio_add_page(*bio, page, length, 0) >= length)
			return true;
		if (fresh) {
			bio_put(*bio);
			*bio = nullptr;
			return false;
		}
		*bio = mpage_submit_bio(rw, *bio);
	}
}

// A mapper answer that carries the data already: copy its state into the
// page's buffer of that position.
static void mpage_map_buffer_to_page(struct page *page, struct buffer_head *bh, unsigned page_block)
{
	struct inode *inode = page->mapping->host;
	if (!page_has_buffers(page)) {
		if (inode->i_blkbits == PAGE_SHIFT && buffer_uptodate(bh)) {
			SetPageUptodate(page);
			return;
		}
		create_empty_buffers(page, 1u << inode->i_blkbits, 0);
	}
	struct buffer_head *head = page_buffers(page), *page_bh = head;
	unsigned block = 0;
	do {
		if (block == page_block) {
			page_bh->b_state = bh->b_state;
			page_bh->b_bdev = bh->b_bdev;
			page_bh->b_blocknr = bh->b_blocknr;
			break;
		}
		page_bh = page_bh->b_page_next;
		block++;
	} while (page_bh != head);
}

struct bio *mpage_read_one_page(struct bio *bio, struct page *page, unsigned nr_pages, u64 *last_block_in_bio,
				struct buffer_head *map_bh, u64 *first_logical_block, get_block_fn get_block)
{
	struct inode *inode = page->mapping->host;
	const unsigned bits = inode->i_blkbits;
	const unsigned blocks_per_page = PAGE_SIZE >> bits;
	const unsigned blocksize = 1u << bits;
	u64 blocks[PAGE_SIZE / 512];
	unsigned first_hole = blocks_per_page;
	struct bdev *bdev = nullptr;
	bool fully_mapped = true;
	unsigned page_block = 0;

	if (page_has_buffers(page))
		goto confused;
	{
		u64 block_in_file = (u64)page->index << (PAGE_SHIFT - bits);
		u64 last_block = block_in_file + (u64)nr_pages * blocks_per_page;
		const u64 last_block_in_file = ((u64)inode->i_size + blocksize - 1) >> bits;
		if (last_block > last_block_in_file)
			last_block = last_block_in_file;

		// The last answer may reach into this page.
		u64 nblocks = map_bh->b_size >> bits;
		if (buffer_mapped(map_bh) && block_in_file > *first_logical_block &&
		    block_in_file < *first_logical_block + nblocks) {
			const u64 map_offset = block_in_file - *first_logical_block;
			const u64 last = nblocks - map_offset;
			for (u64 rel = 0;; rel++) {
				if (rel == last) {
					clear_buffer_mapped(map_bh);
					break;
				}
				if (page_block == blocks_per_page)
					break;
				blocks[page_block++] = map_bh->b_blocknr + map_offset + rel;
				block_in_file++;
			}
			bdev = map_bh->b_bdev;
		}

		map_bh->b_page = page;
		while (page_block < blocks_per_page) {
			map_bh->b_state = 0;
			map_bh->b_size = 0;
			if (block_in_file < last_block) {
				map_bh->b_size = (u32)((last_block - block_in_file) << bits);
				if (get_block(inode, block_in_file, map_bh, 0))
					goto confused;
				*first_logical_block = block_in_file;
			}
			if (!buffer_mapped(map_bh)) {
				fully_mapped = false;
				if (first_hole == blocks_per_page)
					first_hole = page_block;
				page_block++;
				block_in_file++;
				continue;
			}
			if (buffer_uptodate(map_bh)) {
				mpage_map_buffer_to_page(page, map_bh, page_block);
				goto confused;
			}
			if (first_hole != blocks_per_page)
				goto confused; // a mapped block after a hole
			if (page_block && blocks[page_block - 1] != map_bh->b_blocknr - 1)
				goto confused; // not contiguous on disk
			nblocks = map_bh->b_size >> bits;
			for (u64 rel = 0;; rel++) {
				if (rel == nblocks) {
					clear_buffer_mapped(map_bh);
					break;
				}
				if (page_block == blocks_per_page)
					break;
				blocks[page_block++] = map_bh->b_blocknr + rel;
				block_in_file++;
			}
			bdev = map_bh->b_bdev;
		}

		if (first_hole != blocks_per_page) {
			bh_zero_page(page, first_hole << bits, PAGE_SIZE - (first_hole << bits));
			if (first_hole == 0) {
				SetPageUptodate(page);
				unlock_page(page);
				return bio;
			}
		} else if (fully_mapped) {
			SetPageMappedToDisk(page);
		}

		if (bio && *last_block_in_bio != blocks[0] - 1)
			bio = mpage_submit_bio(READ, bio);
		int nr_vecs = bio_get_nr_vecs(bdev);
		if ((unsigned)nr_vecs > nr_pages)
			nr_vecs = (int)nr_pages;
		if (!mpage_add_page(&bio, READ, bdev, blocks[0], bits, nr_vecs, GFP_KERNEL, page, first_hole << bits))
			goto confused;

		// The file system said the next block is elsewhere, or the page
		// ends in a hole: nothing can follow in this bio.
		const u64 relative_block = block_in_file - *first_logical_block;
		nblocks = map_bh->b_size >> bits;
		if ((buffer_boundary(map_bh) && relative_block == nblocks) || first_hole != blocks_per_page)
			bio = mpage_submit_bio(READ, bio);
		else
			*last_block_in_bio = blocks[blocks_per_page - 1];
		return bio;
	}

confused:
	if (bio)
		bio = mpage_submit_bio(READ, bio);
	if (!PageUptodate(page))
		block_read_full_page(page, get_block);
	else
		unlock_page(page);
	return bio;
}

int mpage_readpages(struct address_space *mapping, struct list_head *pages, unsigned nr_pages,
		    get_block_fn get_block)
{
	struct bio *bio = nullptr;
	u64 last_block_in_bio = 0;
	struct buffer_head map_bh = {};
	u64 first_logical_block = 0;
	for (unsigned i = 0; i < nr_pages; i++) {
		struct page *page = list_entry(pages->prev, struct page, lru);
		list_del(&page->lru);
		if (!add_to_page_cache_lru(page, mapping, page->index, GFP_KERNEL))
			bio = mpage_read_one_page(bio, page, nr_pages - i, &last_block_in_bio, &map_bh,
						  &first_logical_block, get_block);
		page_cache_release(page);
	}
	BUG_ON(!list_empty(pages));
	if (bio)
		mpage_submit_bio(READ, bio);
	return 0;
}
EXPORT_SYMBOL(mpage_readpages);

int mpage_readpage(struct page *page, get_block_fn get_block)
{
	u64 last_block_in_bio = 0;
	struct buffer_head map_bh = {};
	u64 first_logical_block = 0;
	struct bio *bio =
		mpage_read_one_page(nullptr, page, 1, &last_block_in_bio, &map_bh, &first_logical_block, get_block);
	if (bio)
		mpage_submit_bio(READ, bio);
	return 0;
}
EXPORT_SYMBOL(mpage_readpage);

int mpage_write_one_page(struct page *page, struct writeback_ctl *wbc, void *data)
{
	auto *mpd = (struct mpage_write_state *)data;
	struct bio *bio = mpd->bio;
	struct address_space *mapping = page->mapping;
	struct inode *inode = mapping->host;
	const unsigned bits = inode->i_blkbits;
	const unsigned blocks_per_page = PAGE_SIZE >> bits;
	const loff_t i_size = inode->i_size;
	u64 blocks[PAGE_SIZE / 512];
	unsigned page_block = 0;
	unsigned first_unmapped = blocks_per_page;
	struct bdev *bdev = nullptr;
	bool boundary = false;
	bool have_boundary_block = false;
	u64 boundary_block = 0;
	struct bdev *boundary_bdev = nullptr;
	int ret = 0;

	if (page_has_buffers(page)) {
		struct buffer_head *head = page_buffers(page), *bh = head;
		// Every buffer must be mapped, dirty, up to date and follow the
		// last one on disk, up to an unmapped clean tail.
		do {
			BUG_ON(buffer_locked(bh));
			if (!buffer_mapped(bh)) {
				if (buffer_dirty(bh))
					goto confused;
				if (first_unmapped == blocks_per_page)
					first_unmapped = page_block;
				continue;
			}
			if (first_unmapped != blocks_per_page)
				goto confused;
			if (!buffer_dirty(bh) || !buffer_uptodate(bh))
				goto confused;
			if (page_block && bh->b_blocknr != blocks[page_block - 1] + 1)
				goto confused;
			blocks[page_block++] = bh->b_blocknr;
			boundary = buffer_boundary(bh);
			if (boundary) {
				have_boundary_block = true;
				boundary_block = bh->b_blocknr;
				boundary_bdev = bh->b_bdev;
			}
			bdev = bh->b_bdev;
		} while ((bh = bh->b_page_next) != head);
		if (!first_unmapped)
			goto confused;
	} else {
		BUG_ON(!PageUptodate(page));
		u64 block_in_file = (u64)page->index << (PAGE_SHIFT - bits);
		const u64 last_block = (u64)((i_size - 1) >> bits);
		struct buffer_head map_bh = {};
		map_bh.b_page = page;
		while (page_block < blocks_per_page) {
			map_bh.b_state = 0;
			map_bh.b_size = 1u << bits;
			if (mpd->get_block(inode, block_in_file, &map_bh, 1))
				goto confused;
			if (buffer_new(&map_bh))
				unmap_underlying_metadata(map_bh.b_bdev, map_bh.b_blocknr);
			if (buffer_boundary(&map_bh)) {
				have_boundary_block = true;
				boundary_block = map_bh.b_blocknr;
				boundary_bdev = map_bh.b_bdev;
			}
			if (page_block && map_bh.b_blocknr != blocks[page_block - 1] + 1)
				goto confused;
			blocks[page_block++] = map_bh.b_blocknr;
			boundary = buffer_boundary(&map_bh);
			bdev = map_bh.b_bdev;
			if (block_in_file == last_block)
				break;
			block_in_file++;
		}
		BUG_ON(page_block == 0);
		first_unmapped = page_block;
	}

	if (!page_tail_zero_for_write(page, i_size))
		goto confused; // wholly beyond the end of the file

	if (bio && mpd->last_block_in_bio != blocks[0] - 1)
		bio = mpage_submit_bio(WRITE, bio);
	if (!mpage_add_page(&bio, WRITE, bdev, blocks[0], bits, bio_get_nr_vecs(bdev), GFP_NOFS | __GFP_HIGH, page,
			    first_unmapped << bits))
		goto confused;

	if (page_has_buffers(page)) {
		struct buffer_head *head = page_buffers(page), *bh = head;
		unsigned n = 0;
		do {
			if (n++ == first_unmapped)
				break;
			clear_buffer_dirty(bh);
			bh = bh->b_page_next;
		} while (bh != head);
		// Too many buffer heads about: this page does without.
		if (bh_limit_exceeded && PageUptodate(page))
			try_to_free_buffers(page);
	}

	BUG_ON(PageWriteback(page));
	test_set_page_writeback(page);
	unlock_page(page);
	if (boundary || first_unmapped != blocks_per_page) {
		bio = mpage_submit_bio(WRITE, bio);
		if (have_boundary_block)
			boundary_block_write(boundary_bdev, boundary_block, 1u << bits);
	} else {
		mpd->last_block_in_bio = blocks[blocks_per_page - 1];
	}
	mpd->bio = bio;
	return 0;

confused:
	if (bio)
		bio = mpage_submit_bio(WRITE, bio);
	if (mpd->use_writepage) {
		ret = mapping->a_ops->writepage(page, wbc);
		bh_mapping_set_error(mapping, ret);
	} else {
		ret = -EAGAIN;
	}
	mpd->bio = bio;
	return ret;
}

int mpage_writepages(struct address_space *mapping, struct writeback_ctl *wbc, get_block_fn get_block)
{
	if (!get_block)
		return generic_writepages(mapping, wbc);
	struct mpage_write_state mpd = {nullptr, 0, get_block, 1};
	int ret = write_cache_pages(mapping, wbc, mpage_write_one_page, &mpd);
	if (mpd.bio)
		mpage_submit_bio(WRITE, mpd.bio);
	return ret;
}
EXPORT_SYMBOL(mpage_writepages);

int mpage_writepage(struct page *page, get_block_fn get_block, struct writeback_ctl *wbc)
{
	struct mpage_write_state mpd = {nullptr, 0, get_block, 0};
	int ret = mpage_write_one_page(page, wbc, &mpd);
	if (mpd.bio)
		mpage_submit_bio(WRITE, mpd.bio);
	return ret;
}
EXPORT_SYMBOL(mpage_writepage);

}
