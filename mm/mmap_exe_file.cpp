// The executable file of an address space and the count of the areas that
// map it: the reference goes with the last such area. Apart from the area
// code, so the programs that fake the areas use this one.
#include <orvane/mm_types.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/rwsem.h>
#include <orvane/mm.h>

extern "C" {

void mm_exe_file_copy(struct mm_struct *newmm, struct mm_struct *oldmm)
{
	newmm->exe_file = oldmm->exe_file;
	newmm->num_exe_file_vmas = oldmm->num_exe_file_vmas;
	if (newmm->exe_file)
		get_file(newmm->exe_file);
}

void mm_exe_file_replace(struct mm_struct *mm, struct file *file)
{
	if (file)
		get_file(file);
	if (mm->exe_file)
		fput(mm->exe_file);
	mm->exe_file = file;
	mm->num_exe_file_vmas = 0;
}

struct file *mm_exe_file_get(struct mm_struct *mm)
{
	anon_down_read(&mm->mmap_sem);
	struct file *file = mm->exe_file;
	if (file)
		get_file(file);
	anon_up_read(&mm->mmap_sem);
	return file;
}

void mm_exe_vma_count_inc(struct mm_struct *mm) { mm->num_exe_file_vmas++; }

void mm_exe_vma_count_dec(struct mm_struct *mm)
{
	if (!mm->num_exe_file_vmas)
		return;
	if (!--mm->num_exe_file_vmas && mm->exe_file) {
		fput(mm->exe_file);
		mm->exe_file = nullptr;
	}
}
}
