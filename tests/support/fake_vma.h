// fake_vma.h: the memory areas a priority search tree of the area flavour
// reads its indices from, until memory management's area record lands.
#pragma once
#include <orvane/prio_tree.h>

struct fake_vma {
	unsigned long vm_start;
	unsigned long vm_end;
	unsigned long vm_pgoff;
	struct prio_search_node shared;
};
