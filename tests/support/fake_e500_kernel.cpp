// Host stand-ins for the thread state a fork copies (process.cpp), the
// kexec hand-off (board_kexec.cpp) and kexec's machine half
// (machine_kexec.cpp), e500 code that only the board builds.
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

// The machine accepts every image unless a test says otherwise, and counts
// its clean-ups; the crash shutdown and the jump are the board's alone.
int fake_kexec_prepare_result;
int fake_kexec_cleanups;
int kexec_arch_prepare(struct kexec_image *) { return fake_kexec_prepare_result; }
void kexec_arch_cleanup(struct kexec_image *) { fake_kexec_cleanups++; }
void kexec_arch_crash_shutdown(struct trap_frame *) { __builtin_trap(); }
[[noreturn]] void kexec_arch_jump(struct kexec_image *) { __builtin_trap(); }
void crash_capture_regs(struct trap_frame *) { __builtin_trap(); }
}
