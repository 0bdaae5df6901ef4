// Host stand-ins for the thread state a fork copies (process.cpp) and the
// kexec hand-off (board_kexec.cpp), e500 code that only the board builds.
#include <cerrno>

extern "C" {

struct task_struct;
struct trap_frame;

// A child copy has no registers or kernel stack to set up on the host.
void arch_prepare_fork_copy(struct task_struct *) {}
int copy_thread(unsigned long, unsigned long, unsigned long, struct task_struct *,
				      struct trap_frame *)
{
	return 0;
}

struct kexec_image;
// Jumping into a new kernel is nothing a host program can do.
[[noreturn]] void board_machine_kexec(struct kexec_image *) { __builtin_trap(); }
}
