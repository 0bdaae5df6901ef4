// The kernel-stack limit check of the exception entry. The check judges
// exceptions taken in kernel mode only (from user mode the frame goes at
// the stack top); a probe of an unmapped user address is the exception:
// the entry checks the stack before the fault reaches its fix-up.
#include <orvane/types.h>
#include <orvane/printk.h>
#include <orvane/ktest.h>
#include <orvane/sched.h>
#include <orvane/errno.h>
#include "probe_access.h"

static constexpr unsigned long unmapped_user = 0x10000000ul;

// The initial stack lies inside the image: a pointer below its limit there
// is not an overflow.
static int stack_limit_exempt(void)
{
	u32 saved = init_task.thread.stack_limit;
	init_task.thread.stack_limit = (u32)(unsigned long)&init_stack + THREAD_SIZE - 16;
	u32 v;
	long err = probe_read(unmapped_user, &v);
	init_task.thread.stack_limit = saved;
	printk(KERN_INFO "stack_limit_exempt: no overflow reported (probe %ld)\n", err);
	return err == -EFAULT ? 0 : -EINVAL;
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
	long err;
	u32 v = 0;
	__asm__ __volatile__("mr 31,1\n\t"
			     "mr 1,%[sp]\n\t"
			     PROBE_ACCESS("lwz %1,0(%[addr])") "\n\t"
			     "mr 1,31"
			     : "=&r"(err), "+&r"(v)
			     : [sp] "r"(base + 0x1e00), [addr] "b"(unmapped_user), [efault] "i"(-EFAULT)
			     : "r31", "memory");
	printk(KERN_ERR "stack_overflow_report: the overflow was not caught (probe %ld)\n", err);
	return -EINVAL;
}
KTEST(stack_overflow_report);
