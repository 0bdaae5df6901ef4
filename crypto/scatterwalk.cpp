// crypto/scatterwalk.cpp: a position in a scatterlist, moved page by page,
// and the copies between scatterlists and linear buffers built on it.
#include "internal.h"
#include <orvane/bug.h>
#include <orvane/cacheflush.h>
#include <orvane/export.h>
#include <orvane/highmem.h>
#include <orvane/page-flags.h>
#include <orvane/string.h>

// A position is an entry and an offset counted from that entry's first page, and data is reached
// by mapping one page at a time. The order is start, then map, use, unmap and advance for a piece,
// and done at the end; scatterwalk_map_and_copy runs it all in one call. The out flag selects the
// atomic mapping slot, so a read and a write mapping can be held together, and map and unmap must
// be given the same flag.
static inline int scatterwalk_slot(int out) { return out ? KM_USER1 : KM_USER0; }

extern "C" {

void scatterwalk_start(struct scatterwalk_pos *walk, struct sg_entry *sg)
{
	BUG_ON(!sg->length);
	walk->sg = sg;
	walk->offset = sg->offset;
}
EXPORT_SYMBOL_GPL(scatterwalk_start);

void *scatterwalk_map(struct scatterwalk_pos *walk, int out)
{
	return (char *)kmap_atomic(scatterwalk_page(walk), scatterwalk_slot(out)) + offset_in_page(walk->offset);
}
EXPORT_SYMBOL_GPL(scatterwalk_map);

void scatterwalk_unmap(void *vaddr, int out) { kunmap_atomic(vaddr, scatterwalk_slot(out)); }
EXPORT_SYMBOL_GPL(scatterwalk_unmap);

static void scatterwalk_pagedone(struct scatterwalk_pos *walk, int out, int more)
{
	if (out) {
		// The page holding the last byte written.
		struct page *page = nth_page(sg_page(walk->sg), (walk->offset - 1) >> PAGE_SHIFT);
		if (!PageSlab(page))
			flush_dcache_page(page);
	}
	if (more) {
		// Rounds up to a page start: with 4096-byte pages 5000 becomes 8192, while 8192 stays.
		walk->offset = (walk->offset + PAGE_SIZE - 1) & PAGE_MASK;
		if (walk->offset >= walk->sg->offset + walk->sg->length)
			scatterwalk_start(walk, sg_next(walk->sg));
	}
}

void scatterwalk_done(struct scatterwalk_pos *walk, int out, int more)
{
	if (!offset_in_page(walk->offset) || !more)
		scatterwalk_pagedone(walk, out, more);
}
EXPORT_SYMBOL_GPL(scatterwalk_done);

void scatterwalk_copychunks(void *buf, struct scatterwalk_pos *walk, size_t nbytes, int out)
{
	for (;;) {
		// The min comes before the cast, so a larger size_t count is capped and not truncated.
		unsigned int len = scatterwalk_clamp(walk, (unsigned int)min<size_t>(nbytes, 0xffffffffu));
		u8 *vaddr = (u8 *)scatterwalk_map(walk, out);

		if (out)
			memcpy(vaddr, buf, len);
		else
			memcpy(buf, vaddr, len);
		scatterwalk_unmap(vaddr, out);
		scatterwalk_advance(walk, len);
		if (nbytes == len)
			break;
		buf = (u8 *)buf + len;
		nbytes -= len;
		scatterwalk_pagedone(walk, out, 1);
	}
}
EXPORT_SYMBOL_GPL(scatterwalk_copychunks);

void scatterwalk_map_and_copy(void *buf, struct sg_entry *sg, unsigned int start, unsigned int nbytes, int out)
{
	struct scatterwalk_pos walk;
	unsigned int offset = 0;

	if (!nbytes)
		return;
	// Whole entries before start are passed over without being walked.
	for (;;) {
		BUG_ON(!sg);
		// With entries of 16 and 32 bytes and start 20, the first is passed and the walk begins 4
		// bytes into the second.
		if (start < offset + sg->length)
			break;
		offset += sg->length;
		sg = sg_next(sg);
	}
	scatterwalk_start(&walk, sg);
	scatterwalk_advance(&walk, start - offset);
	scatterwalk_copychunks(buf, &walk, nbytes, out);
	scatterwalk_done(&walk, out, 0);
}
EXPORT_SYMBOL_GPL(scatterwalk_map_and_copy);

}
