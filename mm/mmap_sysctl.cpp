// The tunables of address spaces, apart from mm/mmap.cpp so that the sysctl
// table can name them wherever the areas themselves are not linked.
#include <orvane/mm.h>

extern "C" {
int sysctl_overcommit_memory = 0;
int sysctl_overcommit_ratio = 50;
int sysctl_max_map_count = DEFAULT_MAX_MAP_COUNT;
}
