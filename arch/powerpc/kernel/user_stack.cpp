// orvane:host-build
// The user call chain of a task dying of a fatal signal, for the report on
// the console: each entry names the shared library holding the address (a
// library file libNAME.so... gives NAME, anything else nothing) and the
// offset from the start of its mapping.
#include <orvane/kernel.h>
#include <orvane/dcache.h>
#include <orvane/err.h>
#include <orvane/fs.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/printk.h>
#include <orvane/rwsem.h>
#include <orvane/sched.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>
#include <asm/ptrace.h>

namespace {

constexpr int USER_STACK_DEPTH = 33;
constexpr int PATH_BYTES = 256;

// The library name of the last path component "/libNAME.so...", or "".
void library_name(const char *path, char *out, size_t size)
{
	out[0] = 0;
	const char *last = strrchr(path, '/');
	if (!last || strncmp(last, "/lib", 4))
		return;
	const char *so = strstr(last, ".so");
	if (!so)
		return;
	size_t n = (size_t)(so - (last + 4));
	if (n >= size)
		n = size - 1;
	memcpy(out, last + 4, n);
	out[n] = 0;
}

} // namespace

extern "C" {

static void user_stack_print_entry(unsigned long addr)
{
	struct mm_struct *mm = current->addr_space;
	if (!addr || !mm)
		return;
	char path[PATH_BYTES];
	char name[PATH_BYTES];
	name[0] = 0;
	anon_down_read(&mm->mmap_sem);
	struct vm_area_struct *vma = find_vma(mm, addr);
	if (!vma) {
		anon_up_read(&mm->mmap_sem);
		return;
	}
	unsigned long start = vma->vm_start;
	if (vma->vm_file) {
		char *p = d_path(&vma->vm_file->f_path, path, sizeof(path));
		if (!IS_ERR_OR_NULL(p))
			library_name(p, name, sizeof(name));
	}
	anon_up_read(&mm->mmap_sem);
	printk(" %s:%p+%lx", name, (void *)start, addr - start);
}

void user_stack_trace_print(struct trap_frame *regs)
{
	if (!user_mode(regs))
		return;
	user_stack_print_entry(regs->nip);
	unsigned long sp = regs->gpr[1];
	for (int i = 0; i < USER_STACK_DEPTH && sp; i++) {
		u32 frame[2]; // back chain, saved return address
		if (copy_from_user(frame, (const void __user *)sp, sizeof(frame)))
			break;
		if (i > 0)
			user_stack_print_entry(frame[1]);
		sp = frame[0];
	}
	printk("\n");
}
}
