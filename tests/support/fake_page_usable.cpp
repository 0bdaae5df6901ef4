// The page allocator's count of usable pages that the writers' rate limit
// is a share of, for programs without the real allocator.
#include "kheaders_prep.h"
#include <orvane/types.h>

extern "C" {
unsigned long total_usable_pages = 16384;
}
