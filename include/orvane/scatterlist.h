// include/orvane/scatterlist.h: buffers described as page pieces, in
// chained arrays of entries, and the iterator that maps them page by page.
#pragma once
#include <orvane/types.h>
#include <orvane/gfp.h>
#include <orvane/bug.h>
#include <orvane/mm.h>

extern "C" {

// The low two bits of page_link are marks, not address: bit 0 says the entry links to another
// array, bit 1 that it ends the list. Use the helpers below to read the pointer, since the raw
// word may be off by 1 or 2.
struct sg_entry {
	unsigned long page_link; // page record, or the next array when chained
	u32 offset;
	u32 length;
	u64 dma_address;
	u32 dma_length;
};
// At 32 bytes an entry divides a page evenly: a 4 KB page holds exactly 128.
static_assert(sizeof(struct sg_entry) == 32);

struct sg_table {
	struct sg_entry *sgl;
	u32 nents;      // mapped entries
	u32 orig_nents; // entries
};

#define SG_MITER_ATOMIC (1 << 0)
#define SG_MITER_TO_SG (1 << 1)
#define SG_MITER_FROM_SG (1 << 2)

struct sg_mapping_iter {
	struct page *page;
	void *addr;
	size_t length;
	size_t consumed;
	struct sg_entry *__sg;
	unsigned int __nents;
	unsigned int __offset;
	unsigned int __flags;
};

// One array of this many entries fills a page.
#define SG_MAX_SINGLE_ALLOC (PAGE_SIZE / sizeof(struct sg_entry))

typedef struct sg_entry *(sg_alloc_fn)(unsigned int nents, gfp_t gfp);
typedef void(sg_free_fn)(struct sg_entry *sgl, unsigned int nents);

void sg_init_table(struct sg_entry *sgl, unsigned int nents);
void sg_init_one(struct sg_entry *sg, const void *buf, unsigned int buflen);
struct sg_entry *sg_next(struct sg_entry *sg);
struct sg_entry *sg_last(struct sg_entry *sgl, unsigned int nents);
[[nodiscard]] int __sg_alloc_table(struct sg_table *table, unsigned int nents, unsigned int max_ents, gfp_t gfp_mask,
				   sg_alloc_fn *alloc_fn);
[[nodiscard]] int sg_alloc_table(struct sg_table *table, unsigned int nents, gfp_t gfp_mask);
void __sg_free_table(struct sg_table *table, unsigned int max_ents, sg_free_fn *free_fn);
void sg_free_table(struct sg_table *table);
void sg_miter_start(struct sg_mapping_iter *miter, struct sg_entry *sgl, unsigned int nents, unsigned int flags);
bool sg_miter_next(struct sg_mapping_iter *miter);
void sg_miter_stop(struct sg_mapping_iter *miter);
size_t sg_copy_from_buffer(struct sg_entry *sgl, unsigned int nents, const void *buf, size_t buflen);
size_t sg_copy_to_buffer(struct sg_entry *sgl, unsigned int nents, void *buf, size_t buflen);

}

#define SG_CHAIN 0x01UL
#define SG_END 0x02UL

static inline bool sg_is_chain(const struct sg_entry *sg) { return sg->page_link & SG_CHAIN; }
static inline bool sg_is_last(const struct sg_entry *sg) { return sg->page_link & SG_END; }
// Meaningful only when sg_is_chain is true; otherwise the same bits are a page pointer.
static inline struct sg_entry *sg_chain_ptr(const struct sg_entry *sg)
{
	return (struct sg_entry *)(sg->page_link & ~(SG_CHAIN | SG_END));
}
static inline struct page *sg_page(const struct sg_entry *sg)
{
	return (struct page *)(sg->page_link & ~(SG_CHAIN | SG_END));
}
static inline void sg_assign_page(struct sg_entry *sg, struct page *page)
{
	// The two low bits carry the chain and end marks.
	BUG_ON((unsigned long)page & (SG_CHAIN | SG_END));
	// The end mark survives a change of page, the chain mark does not: page 0x1000 put over a word
	// of 0x2 gives 0x1002. The old word is read, so it must be initialised first.
	sg->page_link = (sg->page_link & SG_END) | (unsigned long)page;
}
static inline void sg_set_page(struct sg_entry *sg, struct page *page, unsigned int len, unsigned int offset)
{
	// Only the page, offset and length change; the DMA fields keep their old values.
	sg_assign_page(sg, page);
	sg->offset = offset;
	sg->length = len;
}
static inline void sg_mark_end(struct sg_entry *sg)
{
	sg->page_link |= SG_END;
	// An entry is never both end and link, so a former link stops leading onward.
	sg->page_link &= ~SG_CHAIN;
}
// Makes prv's last element a link to sgl.
static inline void sg_chain(struct sg_entry *prv, unsigned int prv_nents, struct sg_entry *sgl)
{
	// The link uses up a slot, so an array of 8 describes at most 7 pieces. prv_nents must be at
	// least 1, as 0 would wrap the index.
	prv[prv_nents - 1].offset = 0;
	prv[prv_nents - 1].length = 0;
	// The whole word is replaced, losing any page stored there. Clearing the end mark lets the
	// list run on into sgl, which must be 4-byte aligned to leave the mark bits free.
	prv[prv_nents - 1].page_link = ((unsigned long)sgl | SG_CHAIN) & ~SG_END;
}
