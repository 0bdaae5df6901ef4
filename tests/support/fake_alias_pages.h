// Host stand-in for page allocation whose frames can be mapped a second
// time: frames come from a shared-memory arena, so vmap gives a contiguous
// view of the very bytes page_address shows (a writer through the view and
// a reader through the pages see one buffer). Replaces fake_mm.
#pragma once

extern int fake_alias_fail_after; // page allocations left before failing; -1 never
extern long fake_alias_pages_in_use;
extern int fake_alias_vmaps;       // views outstanding
extern int fake_alias_vmap_fail;   // non-zero: the next vmap fails
