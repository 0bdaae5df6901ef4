// No tracer: the call goes ahead with the number the caller gave.
#include <asm/ptrace.h>
#include <asm/traps.h>

extern "C" {
long syscall_trace_entry_hook(struct trap_frame *f) { return (long)f->gpr[0]; }
void syscall_trace_exit_hook(struct trap_frame *f) {}
}
