// include/orvane/page-flags.h: tests of page-record flags. Declarations
// only, until the page allocator provides them.
#pragma once

extern "C" {
struct page;

// The page belongs to the slab allocator.
bool PageSlab(const struct page *page);
}
