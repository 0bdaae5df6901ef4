// Swap I/O: one page to or from its slot, as a bio on the area's device.
#include <orvane/swap.h>
#include <orvane/bio.h>
#include <orvane/blkdev.h>
#include <orvane/fs.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/page-flags.h>
#include <orvane/pagemap.h>
#include <orvane/vmstat.h>
#include <orvane/writeback.h>

extern "C" {

// A bio for the page's whole slot, or null.
static struct bio *swap_page_bio(gfp_t gfp, struct page *page, bio_end_io_t *done)
{
	// A single vector is enough because one page is the whole transfer.
	struct bio *bio = bio_alloc(gfp, 1);
	if (!bio)
		return nullptr;
	swp_entry_t entry = {(u32)page_private(page)};
	struct swap_info_struct *si = get_swap_info_struct(swp_type(entry));
	// The slot becomes a device sector: map_swap_page yields a page-sized block and each block
	// spans PAGE_SIZE / 512 sectors. With 4 KB pages, block 10 starts at sector 80.
	bio->bi_sector = (sector_t)map_swap_page(si, swp_offset(entry)) * (PAGE_SIZE >> 9);
	bio->bi_bdev = si->bdev;
	bio->bi_io_vec[0].bv_page = page;
	bio->bi_io_vec[0].bv_len = PAGE_SIZE;
	bio->bi_io_vec[0].bv_offset = 0;
	bio->bi_vcnt = 1;
	bio->bi_idx = 0;
	bio->bi_size = PAGE_SIZE;
	bio->bi_end_io = done;
	return bio;
}

// Writeback ends on failure too, or anyone waiting for it would wait forever.
static void end_swap_bio_write(struct bio *bio, int)
{
	struct page *page = bio->bi_io_vec[0].bv_page;
	if (!bio_flagged(bio, BIO_UPTODATE)) {
		SetPageError(page);
		// Dirty again: the page stays in memory for a later try.
		set_page_dirty(page);
		printk("<1>Write-error on swap-device (%u:%u:%Lu)\n", MAJOR(bio->bi_bdev->bd_dev),
		       MINOR(bio->bi_bdev->bd_dev), (unsigned long long)bio->bi_sector);
		ClearPageReclaim(page);
	}
	end_page_writeback(page);
	bio_put(bio);
}

// swap_readpage leaves the page locked, so this unlock is what lets waiters go on. The uptodate or
// error bit is set first so that they find the outcome.
static void end_swap_bio_read(struct bio *bio, int)
{
	struct page *page = bio->bi_io_vec[0].bv_page;
	if (bio_flagged(bio, BIO_UPTODATE)) {
		SetPageUptodate(page);
	} else {
		SetPageError(page);
		ClearPageUptodate(page);
		printk("<1>Read-error on swap-device (%u:%u:%Lu)\n", MAJOR(bio->bi_bdev->bd_dev),
		       MINOR(bio->bi_bdev->bd_dev), (unsigned long long)bio->bi_sector);
	}
	unlock_page(page);
	bio_put(bio);
}

int swap_writepage(struct page *page, struct writeback_ctl *wbc)
{
	if (try_to_free_swap(page)) {
		unlock_page(page);
		return 0;
	}
	struct bio *bio = swap_page_bio(GFP_NOIO, page, end_swap_bio_write);
	if (!bio) {
		set_page_dirty(page);
		unlock_page(page);
		return -ENOMEM;
	}
	int rw = wbc && wbc->sync_mode == WRITEBACK_SYNC_ALL ? WRITE_SYNC : WRITE;
	count_vm_event(PSWPOUT);
	// Writeback is marked while the page is still locked and before submission, because the
	// completion handler may run before submit_bio returns and it ends that writeback.
	test_set_page_writeback(page);
	unlock_page(page);
	submit_bio(rw, bio);
	return 0;
}

int swap_readpage(struct page *page)
{
	// The caller passes a locked page without valid contents. The lock is given up on both
	// outcomes: here when no bio can be had, otherwise in end_swap_bio_read.
	BUG_ON(!PageLocked(page));
	BUG_ON(PageUptodate(page));
	struct bio *bio = swap_page_bio(GFP_KERNEL, page, end_swap_bio_read);
	if (!bio) {
		unlock_page(page);
		return -ENOMEM;
	}
	count_vm_event(PSWPIN);
	submit_bio(READ, bio);
	return 0;
}
}
