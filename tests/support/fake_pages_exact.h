// fake_pages_exact.h: controls of the exact-pages stand-in
// (fake_pages_exact.cpp).
#pragma once

extern "C" {
// Non-zero: alloc_pages_exact fails.
extern int fake_pages_exact_fail;
// Calls of alloc_pages_exact, and whether the last asked for zeroed pages.
extern int fake_pages_exact_calls;
extern int fake_pages_exact_zeroed;
}
