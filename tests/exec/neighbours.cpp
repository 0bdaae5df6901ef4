// The memory services the exec programs' links keep out: no user memory
// can be pinned, so the call fails as on an address space without room
// (the areas' fake makes no mapping either).
#include <orvane/memory.h>
#include <orvane/errno.h>

extern "C" {
long get_user_pages(struct task_struct *, struct mm_struct *, unsigned long, long, int, int, struct page **,
		    struct vm_area_struct **)
{
	return -EFAULT;
}
}
