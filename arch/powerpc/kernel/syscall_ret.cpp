// The system-call return path's view of a large result.
#include <orvane/sched.h>
#include <asm/syscall.h>
#include <asm/thread_info.h>

extern "C" void syscall_return_never_error(void)
{
	unsigned long sp;
	asm volatile("mr %0, 1" : "=r"(sp));
	__atomic_fetch_or(&stack_info_of(sp)->work_flags, TIF_NOERROR, __ATOMIC_RELAXED);
}
