// The host's linear map and page-frame array for programs that link no page
// fake: empty. A program only naming code that uses them (the system-call
// table names every handler) still links; the page fakes define their own,
// and this member is then never pulled in.
#include <orvane/types.h>

struct page;
extern "C" {
unsigned long host_lowmem_offset;
struct page *mem_map;
}
