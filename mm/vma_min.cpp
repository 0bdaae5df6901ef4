// Area lookup, stack growth and the protection table as far as the fault
// layer needs them, until the area code lands: areas are found on the
// address-ordered list, a stack grows by moving its start down with no
// limit or neighbour check, and no mapping call exists yet.
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/mman.h>
#include <orvane/errno.h>
#include <orvane/kernel.h>
#include <orvane/prio_tree.h>

extern "C" {

struct vm_area_struct *find_vma(struct mm_struct *mm, unsigned long addr)
{
	for (struct vm_area_struct *v = mm->mmap; v; v = v->vm_next)
		if (v->vm_end > addr)
			return v;
	return nullptr;
}

int stack_vma_grow(struct vm_area_struct *vma, unsigned long address)
{
	if (!(vma->vm_flags & AREA_GROWSDOWN))
		return -EFAULT;
	address &= PAGE_MASK;
	if (address < vma->vm_start) {
		vma->vm_pgoff -= (vma->vm_start - address) >> PAGE_SHIFT;
		vma->vm_start = address;
	}
	return 0;
}

struct vm_area_struct *vma_find_or_grow(struct mm_struct *mm, unsigned long addr)
{
	struct vm_area_struct *vma = find_vma(mm, addr);
	if (!vma || vma->vm_start <= addr)
		return vma;
	return stack_vma_grow(vma, addr) ? nullptr : vma;
}

u32 vm_get_page_prot(u32 vm_flags)
{
	static constexpr u32 prot[16] = {0x40201, 0x4020d, 0x4020d, 0x4020d, 0x4028d, 0x4028d, 0x4028d, 0x4028d,
					 0x40201, 0x4020d, 0x4023d, 0x4023d, 0x4028d, 0x4028d, 0x402bd, 0x402bd};
	return prot[vm_flags & 0xf];
}

// No mapping calls yet.
unsigned long do_mmap_pgoff(struct file *, unsigned long, unsigned long, unsigned long, unsigned long,
			    unsigned long)
{
	return (unsigned long)-ENOSYS;
}
unsigned long unmapped_area_bottomup(struct file *, unsigned long, unsigned long, unsigned long, unsigned long)
{
	return (unsigned long)-ENOMEM;
}
void unmapped_area_release_bottomup(struct mm_struct *, unsigned long) {}
void vma_unlink_file(struct vm_area_struct *) {}

// No alias sets yet: a second area with the same page range as one in the
// tree is not entered.
void vma_tree_insert(struct vm_area_struct *vma, struct prio_search_root *root)
{
	prio_tree_node_init(&vma->shared);
	prio_node_insert(root, &vma->shared);
}

struct vm_area_struct *vma_tree_next(struct vm_area_struct *, struct prio_search_iter *iter)
{
	struct prio_search_node *n = prio_iter_next(iter);
	return n ? container_of(n, struct vm_area_struct, shared) : nullptr;
}
void mlock_clear_page(struct page *) {}

}
