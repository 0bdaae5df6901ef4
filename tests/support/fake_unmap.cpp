// Host stand-in for removing the user mappings of a file: the calls are
// counted by mapping (there are no user page tables to clear).
#include <map>
#include "kheaders_prep.h"
#include <orvane/memory.h>

std::map<struct address_space *, int> fake_unmap_calls;

extern "C" void unmap_mapping_range(struct address_space *mapping, s64, s64, int)
{
	fake_unmap_calls[mapping]++;
}
