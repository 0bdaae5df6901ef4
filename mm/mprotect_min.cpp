// Changing the flags of a whole area, as exec's argument area needs it,
// until mprotect lands: entries already present keep their protection.
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/mman.h>
#include <orvane/errno.h>

extern "C" int vma_protection_fixup(struct vm_area_struct *vma, struct vm_area_struct **pprev, unsigned long start,
				    unsigned long end, u32 newflags)
{
	if (start != vma->vm_start || end != vma->vm_end)
		return -ENOMEM;
	vma->vm_flags = newflags;
	vma->vm_page_prot = vm_get_page_prot(newflags);
	*pprev = vma;
	return 0;
}
