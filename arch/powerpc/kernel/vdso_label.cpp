// orvane:host-build
// The name of the vDSO's area in the maps files.
#include <asm/vdso.h>
#include <orvane/mm_types.h>

extern "C" const char *vdso_vma_label(struct vm_area_struct *vma)
{
	struct mm_struct *mm = vma->vm_mm;
	if (mm && mm->vdso_base && vma->vm_start == mm->vdso_base)
		return "[vdso]";
	return nullptr;
}
