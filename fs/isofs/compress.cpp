// fs/isofs/compress.cpp: files stored as independently deflated blocks
// behind a table of block offsets. A page is filled by inflating the whole
// block that holds it; the block's other pages are filled on the way when
// they can be had at once, the rest of the output goes to a sink page.
#include <orvane/errno.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/pagemap.h>
#include <orvane/highmem.h>
#include <orvane/cacheflush.h>
#include <orvane/vmalloc.h>
#include <orvane/zlib.h>
#include "isofs.h"

namespace {

// Block shifts the reader takes: one page to 32 pages a block.
constexpr unsigned ZISOFS_MIN_SHIFT = 12;
constexpr unsigned ZISOFS_MAX_SHIFT = 17;
// With 4096-byte pages this is 1 << (17 - 12) = 32, the size of the page array in zisofs_readpage;
// the shift check there keeps a block from needing more entries.
constexpr unsigned ZISOFS_MAX_PAGES = 1u << (ZISOFS_MAX_SHIFT - PAGE_SHIFT);

// One stream and one workspace serve every mount, so a reader holds this lock from setting up the
// stream until inflateEnd, and one block is inflated at a time.
DEFINE_MUTEX(zisofs_zlib_lock);
struct zlib_work zisofs_work_area GUARDED_BY(zisofs_zlib_lock);
z_stream zisofs_stream GUARDED_BY(zisofs_zlib_lock);
// Output of pages that could not be had is inflated here and dropped.
alignas(8) u8 zisofs_sink_page[PAGE_SIZE] GUARDED_BY(zisofs_zlib_lock);

// The most a deflate stream of n input bytes can take.
constexpr u32 zisofs_deflate_bound(u32 n) { return n + (n + 7) / 8 + (n + 63) / 64 + 11; }

} // namespace

extern "C" {

// Takes the ZF parameters: p[6] is the header length in 4-byte words, p[7] the block shift, and
// the uncompressed size starts at p[8]. Each early return leaves the inode untouched, so the file
// is then read as its stored bytes.
void zisofs_parse_zf(struct inode *inode, const u8 *p)
{
	if (ISOFS_SB(inode->i_sb)->s_nocompress)
		return;
	if (p[4] != 'p' || p[5] != 'z') {
		printk(KERN_WARNING "isofs: Unknown ZF compression algorithm: %c%c\n", p[4], p[5]);
		return;
	}
	unsigned shift = p[7];
	if (shift < ZISOFS_MIN_SHIFT || shift > ZISOFS_MAX_SHIFT) {
		printk(KERN_WARNING "isofs: Can't handle ZF block size of 2^%d\n", shift);
		return;
	}
	struct isofs_inode *ei = ISOFS_I(inode);
	ei->i_file_format = isofs_file_compressed;
	ei->i_format_parm[0] = p[6];
	ei->i_format_parm[1] = (u8)shift;
	// From here i_size is the uncompressed length, which page indexes are checked against. The
	// stored length stays in i_section_size, where zisofs_readpage uses it to bound the table
	// offsets.
	inode->i_size = isonum_733(p + 8);
}

// Called with the page locked; every path unlocks it. The return value speaks for this page alone:
// a neighbour that cannot be filled does not turn a success into an error.
static int zisofs_readpage(struct file *, struct page *page)
{
	struct inode *inode = page->mapping->host;
	struct address_space *mapping = inode->i_mapping;
	struct isofs_inode *ei = ISOFS_I(inode);
	unsigned header = ei->i_format_parm[0];
	unsigned shift = ei->i_format_parm[1];
	unsigned bufshift = inode->i_sb->s_blocksize_bits;
	u32 bufsize = 1u << bufshift;
	u32 bufmask = bufsize - 1;
	struct page *pages[ZISOFS_MAX_PAGES] = {};
	struct buffer_head *ptrbh[2] = {};
	struct buffer_head **bhs = nullptr;
	int have = 0;
	int err = -EIO;

	if (shift < ZISOFS_MIN_SHIFT || shift > ZISOFS_MAX_SHIFT) {
		SetPageError(page);
		unlock_page(page);
		return -EIO;
	}
	// With shift 15 a block has 8 pages. Page 9 gives xpage 1 and first 8; if the file is 40000
	// bytes long, maxpage is 10 and pcount is cut to 2, so no page past the end is grabbed.
	u32 ppb = 1u << (shift - PAGE_SHIFT);
	u32 index = page->index;
	u32 xpage = index & (ppb - 1);
	u64 maxpage = ((u64)inode->i_size + PAGE_SIZE - 1) >> PAGE_SHIFT;
	if (index >= maxpage) {
		SetPageUptodate(page);
		unlock_page(page);
		return 0;
	}
	u32 first = index & ~(ppb - 1);
	u32 pcount = ppb;
	if (maxpage - first < pcount)
		pcount = (u32)(maxpage - first);
	for (u32 i = 0; i < pcount; i++) {
		// Neighbours are taken without waiting. This reader already holds a page lock, and waiting
		// here for a page held by another reader of the same block could leave both stuck.
		pages[i] = i == xpage ? page : grab_cache_page_nowait(mapping, first + i);
		if (pages[i])
			ClearPageError(pages[i]);
	}

	// The block's two offsets in the table after the header.
	u32 blockptr = (header + (index >> (shift - PAGE_SHIFT))) << 2;
	u32 ptroff = blockptr & bufmask;
	// The start and end offsets are neighbouring 4-byte entries. With 2048-byte buffers and ptroff
	// 2044, the end offset is at the start of the next buffer, so two are needed.
	int needptr = ptroff + 8 > bufsize ? 2 : 1;
	int got = isofs_get_blocks(inode, blockptr >> bufshift, ptrbh, needptr);
	if (got < needptr) {
		printk(KERN_DEBUG "zisofs: Null buffer on reading block table, inode = %lu, block = %lu\n",
		       (unsigned long)inode->i_ino, (unsigned long)(blockptr >> bufshift));
		goto release;
	}
	ll_rw_block(READ, needptr, ptrbh);
	u32 cstart, cend, csize;
	{
		u8 word[8];
		for (int b = 0; b < needptr; b++) {
			wait_on_buffer(ptrbh[b]);
			if (!buffer_uptodate(ptrbh[b])) {
				printk(KERN_DEBUG "zisofs: Failed to read block table, inode = %lu, block = %lu\n",
				       (unsigned long)inode->i_ino, (unsigned long)ptrbh[b]->b_blocknr);
				goto release;
			}
		}
		for (u32 k = 0; k < 8; k++) {
			u32 at = ptroff + k;
			// Gathering the bytes one by one hides the buffer boundary from the two decodes below.
			word[k] = at < bufsize ? (u8)ptrbh[0]->b_data[at] : (u8)ptrbh[1]->b_data[at - bufsize];
		}
		cstart = isonum_731(word);
		cend = isonum_731(word + 4);
	}
	if (cstart > cend) {
		printk(KERN_DEBUG "zisofs: block table of inode %lu decreases at block %u\n", (unsigned long)inode->i_ino,
		       index >> (shift - PAGE_SHIFT));
		goto release;
	}
	csize = cend - cstart;
	// A block of 2^17 bytes may take at most 131072 + 16384 + 2048 + 11 = 149515 stored bytes,
	// which also limits the buffer array allocated below. The end is compared with i_section_size
	// just for files of one extent, as that field covers a single extent.
	if (csize > zisofs_deflate_bound(1u << shift) || (!ei->i_next_section_block && cend > ei->i_section_size)) {
		printk(KERN_DEBUG "zisofs: bad block %u of inode %lu: %u to %u\n", index >> (shift - PAGE_SHIFT),
		       (unsigned long)inode->i_ino, cstart, cend);
		goto release;
	}

	if (!csize) {
		// A block of zeros is not stored.
		for (u32 i = 0; i < pcount; i++) {
			if (!pages[i])
				continue;
			memset(kmap(pages[i]), 0, PAGE_SIZE);
			flush_dcache_page(pages[i]);
			SetPageUptodate(pages[i]);
			kunmap(pages[i]);
			unlock_page(pages[i]);
			if (i != xpage)
				page_cache_release(pages[i]);
			pages[i] = nullptr;
		}
		err = 0;
		goto release;
	}

	{
		u32 boff = cstart & bufmask;
		// Counts the buffers touched, not just the length: 100 bytes starting at offset 2000 of a
		// 2048-byte buffer give (2000 + 100 + 2047) >> 11 = 2.
		int needblocks = (int)((boff + csize + bufmask) >> bufshift);
		bhs = (struct buffer_head **)kcalloc(needblocks, sizeof(*bhs), GFP_KERNEL);
		if (!bhs) {
			err = -ENOMEM;
			goto release;
		}
		have = isofs_get_blocks(inode, cstart >> bufshift, bhs, needblocks);
		// A negative count is an error code; it becomes 0 so that the release loop below has
		// nothing to drop. A short count is accepted, and matters when the stream gets as far as
		// the first buffer not mapped.
		if (have < 0)
			have = 0;
		ll_rw_block(READ, have, bhs);
		if (have)
			wait_on_buffer(bhs[0]);
		if (!have || !buffer_uptodate(bhs[0])) {
			printk(KERN_DEBUG "zisofs: Hit null buffer, fpage = %d, xpage = %d, csize = %ld\n", (int)first,
			       (int)xpage, (long)csize);
			goto release;
		}

		mutex_guard guard(&zisofs_zlib_lock);
		z_stream *stream = &zisofs_stream;
		memset(stream, 0, sizeof(*stream));
		zlib_work_attach(stream, &zisofs_work_area);
		stream->next_in = (Bytef *)bhs[0]->b_data + boff;
		// The first buffer supplies what lies after boff, at most csize. cleft holds the
		// compressed bytes not yet handed to the stream.
		stream->avail_in = bufsize - boff < csize ? bufsize - boff : csize;
		u32 cleft = csize - stream->avail_in;
		int curbh = 1;
		int zerr = inflateInit(stream);
		if (zerr != Z_OK) {
			printk(KERN_DEBUG "zisofs: zisofs_inflateInit returned %d\n", zerr);
			err = zerr == Z_MEM_ERROR ? -ENOMEM : -EIO;
			goto release;
		}
		bool ended = false;
		// Deflate data can't be entered in the middle, so pages before xpage are inflated too,
		// into the sink if they were not grabbed. Pages not reached once ended is set stay in the
		// array for the release code.
		for (u32 fpage = 0; fpage < pcount && !ended; fpage++) {
			struct page *pg = pages[fpage];
			u8 *out = pg ? (u8 *)kmap(pg) : zisofs_sink_page;
			stream->next_out = out;
			stream->avail_out = PAGE_SIZE;
			while (stream->avail_out) {
				uInt ai = stream->avail_in, ao = stream->avail_out;
				zerr = inflate(stream, Z_SYNC_FLUSH);
				// Running out of input is normal and is handled by the refill below. An OK result
				// that moved neither counter would repeat forever, so it is turned into an error.
				if (zerr == Z_BUF_ERROR && !stream->avail_in)
					zerr = Z_OK; // only wants more input
				else if (zerr == Z_OK && stream->avail_in == ai && stream->avail_out == ao)
					zerr = Z_BUF_ERROR; // no progress
				if (zerr != Z_OK) {
					// The test of err keeps a 0 already set for the requested page when a later
					// neighbour fails.
					if (zerr == Z_MEM_ERROR && err == -EIO)
						err = -ENOMEM;
					if (zerr == Z_STREAM_END) {
						// The end of the stream completes the page with zeros: a 5000-byte file
						// leaves 904 bytes in its second page and 3192 to clear. With avail_out at
						// 0 the page then counts as filled.
						memset(stream->next_out, 0, stream->avail_out);
						stream->avail_out = 0;
					} else {
						printk(KERN_DEBUG "zisofs: zisofs_inflate returned %d, inode = %lu, index = %lu, "
								  "fpage = %d, xpage = %d, avail_in = %d, avail_out = %d, ai = %d, "
								  "ao = %d\n",
						       zerr, (unsigned long)inode->i_ino, (unsigned long)index, (int)fpage,
						       (int)xpage, (int)stream->avail_in, (int)stream->avail_out, (int)ai,
						       (int)ao);
					}
					ended = true;
					break;
				}
				if (!stream->avail_in && stream->avail_out) {
					if (!cleft) {
						printk(KERN_WARNING "zisofs: ZF read beyond end of input\n");
						ended = true;
						break;
					}
					if (curbh >= have || !bhs[curbh]) {
						printk(KERN_DEBUG "zisofs: Hit null buffer, fpage = %d, xpage = %d, csize = %ld\n",
						       (int)fpage, (int)xpage, (long)cleft);
						ended = true;
						break;
					}
					wait_on_buffer(bhs[curbh]);
					if (!buffer_uptodate(bhs[curbh])) {
						printk(KERN_DEBUG "zisofs: Hit null buffer, fpage = %d, xpage = %d, csize = %ld\n",
						       (int)fpage, (int)xpage, (long)cleft);
						ended = true;
						break;
					}
					stream->next_in = (Bytef *)bhs[curbh]->b_data;
					stream->avail_in = bufsize < cleft ? bufsize : cleft;
					cleft -= stream->avail_in;
					curbh++;
				}
			}
			if (!pg)
				continue;
			// avail_out is 0 just for a completed page. Others are unmapped but stay in pages[],
			// so the release loop unlocks them without marking them up to date.
			if (!stream->avail_out) {
				flush_dcache_page(pg);
				SetPageUptodate(pg);
				kunmap(pg);
				unlock_page(pg);
				if (fpage == xpage)
					err = 0;
				else
					page_cache_release(pg);
				pages[fpage] = nullptr;
			} else {
				kunmap(pg);
			}
		}
		inflateEnd(stream);
	}

release:
	for (int b = 0; b < 2; b++)
		brelse(ptrbh[b]);
	for (int b = 0; b < have; b++)
		brelse(bhs[b]);
	kfree(bhs);
	// Entries still set were not filled. The requested page gets the error flag and its reference
	// stays with the caller; a neighbour gives up its lock and the reference taken when it was
	// grabbed.
	for (u32 i = 0; i < pcount; i++) {
		if (!pages[i])
			continue;
		if (i == xpage) {
			SetPageError(pages[i]);
			unlock_page(pages[i]);
		} else {
			unlock_page(pages[i]);
			page_cache_release(pages[i]);
		}
	}
	return err;
}

constinit const struct address_space_ops zisofs_aops = {
	.readpage = zisofs_readpage,
};

// Must succeed before the type is registered, since a mounted file system may inflate at once
// using this workspace.
int zisofs_init(void)
{
	u8 *area = (u8 *)vmalloc(zlib_inflate_workspacesize());
	if (!area)
		return -ENOMEM;
	mutex_guard guard(&zisofs_zlib_lock);
	zisofs_work_area.area = area;
	zisofs_work_area.size = zlib_inflate_workspacesize();
	zisofs_work_area.used = 0;
	return 0;
}

void zisofs_cleanup(void)
{
	mutex_guard guard(&zisofs_zlib_lock);
	vfree(zisofs_work_area.area);
	zisofs_work_area.area = nullptr;
	zisofs_work_area.size = 0;
}

} // extern "C"
