// Page I/O through a file's block mapper before buffer heads carry I/O:
// each block of a page is mapped and read or written with one synchronous
// bio, holes read as zeros. No buffers stay attached to the page.
#include <orvane/buffer_head.h>
#include <orvane/blkdev.h>
#include <orvane/bio.h>
#include <orvane/fs.h>
#include <orvane/mm.h>
#include <orvane/pagemap.h>
#include <orvane/page-flags.h>
#include <orvane/highmem.h>
#include <orvane/writeback.h>
#include <orvane/completion.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/export.h>

namespace {

struct page_sync_bio {
	struct bio bio;
	struct biovec vec;
	struct completion done;
	int error;
};

void page_sync_end(struct bio *bio, int error)
{
	auto *b = container_of(bio, struct page_sync_bio, bio);
	b->error = error;
	complete(&b->done);
}

int block_io_sync(int rw, struct bdev *bdev, u64 sector, struct page *page, u32 offset, u32 len)
{
	struct page_sync_bio b;
	memset(&b, 0, sizeof(b));
	init_completion(&b.done);
	b.vec.bv_page = page;
	b.vec.bv_len = len;
	b.vec.bv_offset = offset;
	b.bio.bi_sector = sector;
	b.bio.bi_bdev = bdev;
	b.bio.bi_flags = 1u << BIO_UPTODATE;
	b.bio.bi_vcnt = 1;
	b.bio.bi_size = len;
	b.bio.bi_max_vecs = 1;
	b.bio.bi_io_vec = &b.vec;
	b.bio.bi_end_io = page_sync_end;
	atomic_set(&b.bio.bi_cnt, 1);
	submit_bio(rw, &b.bio);
	wait_for_completion(&b.done);
	return b.error;
}

void zero_range(struct page *page, u32 offset, u32 len)
{
	char *p = (char *)kmap(page);
	memset(p + offset, 0, len);
	kunmap(page);
}

// Fills the page's blocks (a locked page stays locked): 0 or an error.
int read_page_blocks(struct page *page, get_block_t get_block)
{
	struct inode *inode = page->mapping->host;
	u32 blocksize = 1u << inode->i_blkbits;
	u64 iblock = (u64)page->index << (PAGE_SHIFT - inode->i_blkbits);
	int err = 0;
	for (u32 off = 0; off < PAGE_SIZE; off += blocksize, iblock++) {
		struct buffer_head bh {};
		bh.b_size = blocksize;
		int r = (loff_t)((u64)page->index * PAGE_SIZE + off) < inode->i_size ? get_block(inode, iblock, &bh, 0) : 0;
		if (r) {
			err = r;
			continue;
		}
		if (!(bh.b_state & BH_MAPPED)) {
			zero_range(page, off, blocksize);
			continue;
		}
		r = block_io_sync(0, bh.b_bdev, bh.b_blocknr << (inode->i_blkbits - 9), page, off, blocksize);
		if (r)
			err = r;
	}
	return err;
}

} // namespace

extern "C" {

int block_read_full_page(struct page *page, get_block_t get_block)
{
	if (read_page_blocks(page, get_block))
		SetPageError(page);
	else
		SetPageUptodate(page);
	unlock_page(page);
	return 0;
}
EXPORT_SYMBOL(block_read_full_page);

int block_write_full_page(struct page *page, get_block_t get_block, struct writeback_ctl *)
{
	struct inode *inode = page->mapping->host;
	u32 blocksize = 1u << inode->i_blkbits;
	u64 iblock = (u64)page->index << (PAGE_SHIFT - inode->i_blkbits);
	int err = 0;
	test_set_page_writeback(page);
	unlock_page(page);
	for (u32 off = 0; off < PAGE_SIZE; off += blocksize, iblock++) {
		if ((loff_t)((u64)page->index * PAGE_SIZE + off) >= inode->i_size)
			break;
		struct buffer_head bh {};
		bh.b_size = blocksize;
		int r = get_block(inode, iblock, &bh, 1);
		if (!r && (bh.b_state & BH_MAPPED))
			r = block_io_sync(1, bh.b_bdev, bh.b_blocknr << (inode->i_blkbits - 9), page, off, blocksize);
		if (r)
			err = r;
	}
	if (err)
		SetPageError(page);
	end_page_writeback(page);
	return err;
}
EXPORT_SYMBOL(block_write_full_page);

void block_sync_page(struct page *) {}
EXPORT_SYMBOL(block_sync_page);

int block_write_begin(struct file *, struct address_space *mapping, loff_t pos, unsigned int len,
		      unsigned int flags, struct page **pagep, void **, get_block_t get_block)
{
	u32 index = (u32)(pos >> PAGE_SHIFT);
	struct page *page = grab_cache_page_write_begin(mapping, index, flags);
	if (!page)
		return -ENOMEM;
	// A partial write keeps the rest of the page: read it first.
	if (!PageUptodate(page) && len != PAGE_SIZE) {
		int err = read_page_blocks(page, get_block);
		if (err) {
			unlock_page(page);
			page_cache_release(page);
			return err;
		}
		SetPageUptodate(page);
	}
	*pagep = page;
	return 0;
}
EXPORT_SYMBOL(block_write_begin);

int block_write_end(struct file *, struct address_space *mapping, loff_t pos, unsigned int len,
		    unsigned int copied, struct page *page, void *)
{
	if (copied < len && !PageUptodate(page))
		copied = 0;
	if (copied) {
		SetPageUptodate(page);
		set_page_dirty(page);
		struct inode *inode = mapping->host;
		if (pos + copied > inode->i_size)
			inode->i_size = pos + copied;
	}
	return (int)copied;
}
EXPORT_SYMBOL(block_write_end);

// No recently-used buffer cache exists yet.
void invalidate_bh_lrus(void) {}
EXPORT_SYMBOL(invalidate_bh_lrus);

void invalidate_bdev(struct bdev *bdev)
{
	struct address_space *mapping = bdev->bd_inode->i_mapping;
	if (mapping->nrpages)
		invalidate_mapping_pages(mapping, 0, ~0u);
}
EXPORT_SYMBOL(invalidate_bdev);
}
