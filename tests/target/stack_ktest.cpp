// The kernel-stack limit check of the exception entry.
#include <orvane/types.h>
#include <orvane/printk.h>
#include <orvane/ktest.h>
#include <orvane/sched.h>
#include <orvane/errno.h>

// A system call from kernel mode: any exception would do.
static void kernel_sc(void)
{
	register unsigned long r0 __asm__("r0") = 327;
	__asm__ __volatile__("sc"
			     : "+r"(r0)
			     :
			     : "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12", "ctr", "xer", "cr0",
			       "memory");
}

// The initial stack lies inside the image: a pointer below its limit there
// is not an overflow.
static int stack_limit_exempt(void)
{
	u32 saved = init_task.thread.stack_limit;
	init_task.thread.stack_limit = (u32)(unsigned long)&init_stack + THREAD_SIZE - 16;
	kernel_sc();
	init_task.thread.stack_limit = saved;
	printk(KERN_INFO "stack_limit_exempt: no overflow reported\n");
	return 0;
}
KTEST(stack_limit_exempt);

// A stack outside the image (free memory at 8 MB) whose pointer has reached
// its limit: the next exception reports the overflow from the initial stack.
static int stack_overflow_report(void)
{
	unsigned long base = 0xc0800000ul;
	struct task_stack_info *info = (struct task_stack_info *)base;
	info->task = &init_task;
	init_task.thread.stack_limit = (u32)(base + 0x1f00);
	printk(KERN_INFO "stack_overflow_report: r1 at %08lx, limit %08x\n", base + 0x1e00,
	       (unsigned)init_task.thread.stack_limit);
	__asm__ __volatile__("mr 31,1\n\t"
			     "mr 1,%0\n\t"
			     "li 0,327\n\t"
			     "sc\n\t"
			     "mr 1,31" ::"r"(base + 0x1e00)
			     : "r0", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12", "r31", "ctr",
			       "xer", "cr0", "memory");
	printk(KERN_ERR "stack_overflow_report: the overflow was not caught\n");
	return -EINVAL;
}
KTEST(stack_overflow_report);
