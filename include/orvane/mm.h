// include/orvane/mm.h: the page records and page allocation the library
// uses. Declarations only, until memory management provides them.
#pragma once
#include <orvane/types.h>
#include <orvane/gfp.h>

#define PAGE_SHIFT 12
#define PAGE_SIZE (1UL << PAGE_SHIFT)
#define PAGE_MASK (~(PAGE_SIZE - 1))
#define offset_in_page(p) ((unsigned long)(p) & ~PAGE_MASK)

extern "C" {
struct page;

// The page record of a directly mapped kernel address.
struct page *virt_to_page(const void *addr);
// The record n pages after page in the page-frame array.
struct page *nth_page(struct page *page, unsigned long n);
void *page_address(const struct page *page);
unsigned long __get_free_pages(gfp_t flags, unsigned int order);
void free_pages(unsigned long addr, unsigned int order);
}

static inline unsigned long __get_free_page(gfp_t flags) { return __get_free_pages(flags, 0); }
static inline void free_page(unsigned long addr) { free_pages(addr, 0); }
