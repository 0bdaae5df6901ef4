// Host stand-in for memory management's area accessor (see fake_vma.h).
#include <cstddef>
#include "ktypes.h"
#include "fake_vma.h"

extern "C" void vma_prio_tree_area(const struct prio_search_node *node, unsigned long *start, unsigned long *end,
				   unsigned long *pgoff)
{
	const fake_vma *vma = container_of(node, fake_vma, shared);
	*start = vma->vm_start;
	*end = vma->vm_end;
	*pgoff = vma->vm_pgoff;
}
