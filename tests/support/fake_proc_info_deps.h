// The neighbours the /proc system files read that the host does not
// build: the vmalloc range and its areas, the processor records and the
// architecture's interrupt listing.
#pragma once
#include <utility>
#include <vector>

// The vmalloc range's end, and its listed areas (address, size) in order.
extern unsigned long fake_vmalloc_end;
extern std::vector<std::pair<unsigned long, unsigned long>> fake_vm_areas;
// The byte vmalloc_space_read fills with.
extern unsigned char fake_vmalloc_fill;
