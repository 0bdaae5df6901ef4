// How much of a mapping a core dump holds, by the address space's filter.
#include <orvane/coredump.h>
#include <orvane/dcache.h>
#include <orvane/mm_types.h>
#include <orvane/uaccess.h>

extern "C" unsigned long elf_vma_dump_size(struct vm_area_struct *vma, unsigned long filter)
{
	unsigned long whole = vma->vm_end - vma->vm_start;
	u32 f = vma->vm_flags;
	auto bit = [filter](int n) { return (filter >> n) & 1; };
	if (f & AREA_HUGETLB) {
		if ((f & AREA_SHARED) ? bit(8) : bit(7))
			return whole;
	}
	if (f & (AREA_IO | AREA_RESERVED))
		return 0;
	if (f & AREA_SHARED) {
		if (core_dump_shm)
			return whole;
		bool linked = vma->vm_file && vma->vm_file->f_path.dentry->d_inode->i_nlink;
		if (linked ? bit(5) : bit(3))
			return whole;
		return 0;
	}
	if (vma->anon_vma && bit(2))
		return whole;
	if (!vma->vm_file)
		return 0;
	if (bit(4))
		return whole;
	if (bit(6) && vma->vm_pgoff == 0 && (f & AREA_READ)) {
		u32 word = 0;
		if (get_user(word, user_ptr<const u32>(vma->vm_start)))
			word = 0;
		return word == 0x7F454C46u ? 4096 : 0; // the first page: the ELF headers
	}
	return 0;
}
