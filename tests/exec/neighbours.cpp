// The memory services the exec programs' links keep out: no user memory
// can be pinned and no mapping made, so the calls fail as on an address
// space without room.
#include <orvane/memory.h>
#include <orvane/mman.h>
#include <orvane/errno.h>

extern "C" {
long get_user_pages(struct task_struct *, struct mm_struct *, unsigned long, long, int, int, struct page **,
		    struct vm_area_struct **)
{
	return -EFAULT;
}
long mmap_syscall_common(unsigned long, unsigned long, unsigned long, unsigned long, unsigned long, unsigned long)
{
	return -ENOMEM;
}
}
