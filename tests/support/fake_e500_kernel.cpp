// Weak host stand-ins for e500 kernel code that only the board builds: the
// register dump (arch/powerpc/kernel/traps.cpp), the thread state a fork
// copies (process.cpp) and kernel-thread start (kernel_thread.S). Programs
// with a task harness of their own (test_kthreads) define kernel_thread
// themselves, which wins.
#include <cerrno>

extern "C" {

struct task_struct;
struct trap_frame;

__attribute__((weak)) void show_regs(struct trap_frame *) {}

// A child copy has no registers or kernel stack to set up on the host.
__attribute__((weak)) void arch_prepare_fork_copy(struct task_struct *) {}
__attribute__((weak)) int copy_thread(unsigned long, unsigned long, unsigned long, struct task_struct *,
				      struct trap_frame *)
{
	return 0;
}

// Without a task harness no thread can start: callers see the error and go
// on without the thread.
__attribute__((weak)) long kernel_thread(int (*)(void *), void *, unsigned long) { return -EAGAIN; }

}
