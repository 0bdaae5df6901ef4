// include/orvane/pagevec.h: small batches of page pointers, so list and
// reference work on many pages takes its lock once per batch.
#pragma once
#include <orvane/types.h>

#define PAGEVEC_SIZE 8

extern "C" {
struct page;
struct address_space;

struct pagevec {
	unsigned nr;
	unsigned cold; // 1: free the pages as cache-cold
	struct page *pages[PAGEVEC_SIZE];
};

// Fill the vector with referenced pages of the mapping from start (the
// tagged form advances *index past the last page); the count stored.
unsigned pagevec_lookup(struct pagevec *pvec, struct address_space *mapping, u32 start, unsigned nr_pages);
unsigned pagevec_lookup_tag(struct pagevec *pvec, struct address_space *mapping, u32 *index, int tag,
			    unsigned nr_pages);
// Drains the LRU batches, drops a reference on every page and empties it.
void __pagevec_release(struct pagevec *pvec);
// Puts every page on LRU list lru, then releases the vector's references.
void ____pagevec_lru_add(struct pagevec *pvec, int lru);
// Releases what private data of the pages can be released at once.
void pagevec_strip_private(struct pagevec *pvec);
}

static inline void pagevec_init(struct pagevec *pvec, unsigned cold)
{
	pvec->nr = 0;
	pvec->cold = cold;
}
static inline unsigned pagevec_count(const struct pagevec *pvec) { return pvec->nr; }
static inline unsigned pagevec_space(const struct pagevec *pvec) { return PAGEVEC_SIZE - pvec->nr; }
static inline void pagevec_reinit(struct pagevec *pvec) { pvec->nr = 0; }
// The room left after the page is stored: 0 means full.
static inline unsigned pagevec_add(struct pagevec *pvec, struct page *page)
{
	pvec->pages[pvec->nr++] = page;
	return pagevec_space(pvec);
}
static inline void pagevec_release(struct pagevec *pvec)
{
	if (pagevec_count(pvec))
		__pagevec_release(pvec);
}
