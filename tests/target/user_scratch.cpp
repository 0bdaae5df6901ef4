// The checks' user memory: a fresh address space taken on by the running
// thread, one populated anonymous mapping, and the way back to the space
// (or none) the thread had.
#include "user_scratch.h"
#include <orvane/errno.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/mm_lifetime.h>
#include <orvane/mman.h>
#include <orvane/rwsem.h>
#include <orvane/sched.h>
#include <orvane/spinlock.h>
#include <orvane/irqflags.h>
#include <orvane/uaccess.h>
#include <orvane/err.h>
#include <asm/mmu_context.h>

void user_space_swap::enter(struct mm_struct *mm)
{
	struct task_struct *tsk = current;
	old = tsk->addr_space;
	old_active = tsk->active_addr_space;
	spin_lock(&tsk->alloc_lock);
	{
		irqsave_scope irq;
		tsk->addr_space = tsk->active_addr_space = mm;
		sched_mm_activate(old_active, tsk);
	}
	spin_unlock(&tsk->alloc_lock);
}

void user_space_swap::leave(struct mm_struct *mm)
{
	struct task_struct *tsk = current;
	spin_lock(&tsk->alloc_lock);
	{
		irqsave_scope irq;
		tsk->addr_space = old;
		tsk->active_addr_space = old_active;
		tsk->thread.pgdir = old_active ? (u32)(unsigned long)old_active->pgd : 0;
		if (old_active)
			switch_mmu_context(&mm->context, &old_active->context);
		else
			mmu_set_pid(0);
	}
	spin_unlock(&tsk->alloc_lock);
}

user_scratch::user_scratch(unsigned long bytes)
{
	len = (bytes + PAGE_SIZE - 1) & PAGE_MASK;
	mm = mm_struct_alloc_new();
	if (!mm) {
		err = -ENOMEM;
		return;
	}
	mm->get_unmapped_area = unmapped_area_bottomup;
	mm->unmap_area = unmapped_area_release_bottomup;
	mm->mmap_base = TASK_UNMAPPED_BASE;
	swap.enter(mm);
	anon_down_write(&mm->mmap_sem);
	unsigned long m = do_mmap_pgoff(nullptr, base, len, PROT_READ | PROT_WRITE,
					MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0);
	anon_up_write(&mm->mmap_sem);
	if (m != base)
		err = IS_ERR_VALUE(m) ? (int)(long)m : -ENOMEM;
	// A word stored in each page now gives it a page of its own: early in
	// the boot there is no zero page to map for a first read.
	for (unsigned long off = 0; !err && off < len; off += PAGE_SIZE)
		if (put_user(0u, (u32 __user *)(base + off)))
			err = -EFAULT;
}

user_scratch::~user_scratch()
{
	if (!mm)
		return;
	swap.leave(mm);
	mmput(mm);
}

void __user *user_scratch::take(unsigned long n)
{
	unsigned long at = (used + 7) & ~7ul;
	if (err || at > len || n > len - at)
		return nullptr;
	used = at + n;
	return (void __user *)(base + at);
}

void __user *user_scratch::put(const void *data, unsigned long n)
{
	void __user *p = take(n);
	if (p && set(p, data, n))
		return nullptr;
	return p;
}

int user_scratch::get(void *dst, const void __user *src, unsigned long n)
{
	return copy_from_user(dst, src, n) ? -EFAULT : 0;
}

int user_scratch::set(void __user *dst, const void *src, unsigned long n)
{
	return copy_to_user(dst, src, n) ? -EFAULT : 0;
}
