// Host stand-in for page records and page allocation: a page record
// pointer is the page's own address, as in a direct mapping without a
// page-frame array.
#pragma once
#include <set>

extern std::set<unsigned long> fake_pages_live;
extern int fake_page_fail_after; // as fake_slab_fail_after
extern int fake_kmaps, fake_kmap_atomics; // mappings outstanding
extern int fake_kmap_atomic_bad_slot;
