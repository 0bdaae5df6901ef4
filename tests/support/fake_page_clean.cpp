// The reverse map's cleaning of user mappings that dirty-page writeback
// calls, for programs without the real reverse map: there are no user page
// tables for a page to be mapped writable in.
#include "kheaders_prep.h"
#include <orvane/types.h>

struct page;

extern "C" int page_mkclean(struct page *) { return 0; }
