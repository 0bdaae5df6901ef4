// Host stand-in for the page allocator over page records: a buffer of the
// test's is low memory (frame n at host_lowmem_offset + n * 4096, record
// mem_map + n), the last frames of the array are high memory. Linked into
// test_slab and test_mm_fault, which link the real slab allocator.
#pragma once
#include <functional>

struct page;

constexpr unsigned long FAKE_LOW_PAGES = 4096;  // 16 MB of low memory
constexpr unsigned long FAKE_HIGH_PAGES = 1024; // frames with no direct mapping

// Sets the arena up once per process and checks that every page came back.
void fake_pages_setup();
extern long fake_pages_in_use;     // pages handed out and not freed
extern int fake_pages_fail_after;  // allocations left before failing; -1 never
extern int fake_pages_max_order;   // larger orders fail; -1 no limit
extern unsigned fake_pages_last_gfp;
// The unit of records memmap_unit_unwritten reports (~0: none).
extern unsigned long fake_pages_unwritten_unit;
// Runs once inside the next page allocation.
extern std::function<void()> fake_pages_alloc_hook;
// A high-memory frame's record, free for the test to map.
struct page *fake_high_page(unsigned long n);
// The host's interrupt nesting, as the stack record's count on the board.
extern "C" int host_preempt_count;
