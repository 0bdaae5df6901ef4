// Helpers for tests of the memory-block map and its users.
#pragma once
#include <utility>
#include <vector>
#include <orvane/memblock.h>

using memblock_ranges = std::vector<std::pair<u64, u64>>;

inline memblock_ranges memblock_list(const memblock_type &t)
{
	memblock_ranges r;
	for (u32 i = 0; i < t.cnt; i++)
		r.push_back({t.regions[i].base, t.regions[i].size});
	return r;
}

// The map is set up once per process; this empties both lists again.
inline void memblock_test_reset()
{
	memblock_setup();
	memblock.memory.cnt = memblock.reserved.cnt = 1;
	memblock.memory.regions[0] = memblock.reserved.regions[0] = {0, 0};
	memblock.current_limit = ~0ULL;
	memblock.memory_size = 0;
	memblock_can_resize = 0;
	memblock_debug = 0;
}
