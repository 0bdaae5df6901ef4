// Record offsets and sizes for the assembly code. Each DEFINE becomes a
// "->NAME value" marker in the compiler's output that the build turns into
// asm/asm-offsets.h, so no offset is ever typed twice.
#include <orvane/types.h>
#include <orvane/sched.h>
#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <asm/processor.h>
#include <asm/syscall.h>

// The "i" constraint takes only a compile-time constant. `#sym` keeps the name as it was written,
// so DEFINE(THREAD_SIZE, THREAD_SIZE) emits the name THREAD_SIZE beside its expanded value. A name
// passed through OFFSET, FRAME, LFRAME or THR is macro-expanded first, so it must not itself be a
// macro.
#define DEFINE(sym, val) __asm__ __volatile__(".ascii \"->" #sym " %0\"" ::"i"(val))
#define OFFSET(sym, str, mem) DEFINE(sym, __builtin_offsetof(struct str, mem))
// Frame fields as offsets from the stack pointer that heads the frame.
#define FRAME(sym, mem) DEFINE(sym, STACK_FRAME_OVERHEAD + __builtin_offsetof(struct trap_frame, mem))
// Reaches into the `level` member, but counts from the same stack pointer as FRAME, so both kinds
// of offset work from one base register.
#define LFRAME(sym, mem) \
	DEFINE(sym, STACK_FRAME_OVERHEAD + __builtin_offsetof(struct level_trap_frame, level.mem))
#define THR(sym, mem) OFFSET(sym, arch_thread_state, mem)

// Asm statements with operands need a function around them. Each marker carries its own name, so
// their order in the body does not matter.
extern "C" void asm_offsets(void)
{
	DEFINE(ASM_OFFSETS_PRESENT, 1);

	OFFSET(TASK_KSTACK, task_struct, kernel_stack);
	OFFSET(TASK_THREAD, task_struct, thread);

	// These count from the start of arch_thread_state. From a task pointer, TASK_THREAD has to be
	// added: saved_ksp lies at TASK_THREAD + THREAD_KSP.
	THR(THREAD_KSP, saved_ksp);
	THR(THREAD_STACK_LIMIT, stack_limit);
	THR(THREAD_USER_FRAME, user_frame);
	// Four slots of one array. MMU_THREAD_SCRATCH below is the offset of the same array's start
	// and so equals THREAD_SCRATCH_R11: code using either name shares the storage.
	THR(THREAD_SCRATCH_R11, scratch[0]);
	THR(THREAD_SCRATCH_R12, scratch[1]);
	THR(THREAD_SCRATCH_R13, scratch[2]);
	THR(THREAD_SCRATCH_CR, scratch[3]);
	THR(THREAD_PGDIR, pgdir);
	THR(THREAD_DBCR0, debug_ctl0);
	THR(THREAD_SPE_HIGH, spe_high);
	THR(THREAD_SPE_ACC, spe_acc);
	THR(THREAD_SPEFSCR, spe_status);
	THR(THREAD_SPE_USED, spe_used);

	OFFSET(TI_TASK, task_stack_info, task);
	OFFSET(TI_CPU, task_stack_info, cpu);
	OFFSET(TI_PREEMPT, task_stack_info, preempt_count);
	OFFSET(TI_LOCAL_FLAGS, task_stack_info, local_flags);
	OFFSET(TI_FLAGS, task_stack_info, work_flags);

	DEFINE(STACK_FRAME_OVERHEAD, STACK_FRAME_OVERHEAD);
	DEFINE(INT_FRAME_SIZE, INT_FRAME_SIZE);
	DEFINE(LEVEL_FRAME_SIZE, LEVEL_FRAME_SIZE);
	// Registers without a name of their own are found by element size from GPR0; gpr[4], for one,
	// is four elements on.
	FRAME(GPR0, gpr[0]);
	FRAME(GPR1, gpr[1]);
	FRAME(GPR2, gpr[2]);
	FRAME(GPR3, gpr[3]);
	FRAME(GPR9, gpr[9]);
	FRAME(GPR10, gpr[10]);
	FRAME(GPR11, gpr[11]);
	FRAME(GPR12, gpr[12]);
	FRAME(GPR13, gpr[13]);
	FRAME(_NIP, nip);
	FRAME(_MSR, msr);
	FRAME(ORIG_GPR3, entry_r3);
	FRAME(_CTR, ctr);
	FRAME(_LINK, lr);
	FRAME(_XER, xer);
	FRAME(_CCR, cr);
	FRAME(_TRAP, trap);
	FRAME(_DEAR, dear);
	FRAME(_ESR, esr);
	FRAME(RESULT, syscall_result);
	// The same fields from the start of the frame record (C arguments).
	OFFSET(TF_MSR, trap_frame, msr);
	// Smaller than the FRAME offset of the same field by STACK_FRAME_OVERHEAD: _DEAR is TF_DEAR +
	// STACK_FRAME_OVERHEAD. Using one with the other's base register reaches the wrong word.
	OFFSET(TF_DEAR, trap_frame, dear);
	OFFSET(TF_TRAP, trap_frame, trap);
	OFFSET(TF_GPR0, trap_frame, gpr[0]);
	OFFSET(TF_NIP, trap_frame, nip);
	OFFSET(TF_CTR, trap_frame, ctr);
	OFFSET(TF_LINK, trap_frame, lr);
	OFFSET(TF_XER, trap_frame, xer);
	OFFSET(TF_CCR, trap_frame, cr);
	LFRAME(L_MAS0, mas0);
	LFRAME(L_MAS1, mas1);
	LFRAME(L_MAS2, mas2);
	LFRAME(L_MAS3, mas3);
	LFRAME(L_MAS6, mas6);
	LFRAME(L_MAS7, mas7);
	LFRAME(L_SRR0, srr0);
	LFRAME(L_SRR1, srr1);
	LFRAME(L_CSRR0, csrr0);
	LFRAME(L_CSRR1, csrr1);
	LFRAME(L_DSRR0, dsrr0);
	LFRAME(L_DSRR1, dsrr1);
	LFRAME(L_STACK_LIMIT, stack_limit);

	DEFINE(THREAD_SIZE, THREAD_SIZE);
	DEFINE(STACK_FRAME_REGS_MARKER, STACK_FRAME_REGS_MARKER);
	DEFINE(TIF_NEED_RESCHED, TIF_NEED_RESCHED);
	DEFINE(TIF_RESTOREALL, TIF_RESTOREALL);
	DEFINE(TIF_NOERROR, TIF_NOERROR);
	DEFINE(TIF_SYSCALL_ENTRY_WORK, TIF_SYSCALL_ENTRY_WORK);
	DEFINE(TIF_SYSCALL_EXIT_WORK, TIF_SYSCALL_EXIT_WORK);
	DEFINE(TIF_EXIT_HOOK_WORK, TIF_EXIT_HOOK_WORK);
	DEFINE(TIF_USER_WORK, TIF_USER_WORK);
	DEFINE(TIF_ONESHOT, TIF_ONESHOT);
	DEFINE(TIF_OWN_DBCR0, TIF_OWN_DBCR0);
	DEFINE(TIF_FRAME_SETUP, TIF_FRAME_SETUP);
	DEFINE(TLF_NAPPING, TLF_NAPPING);
	DEFINE(TLF_SLEEPING, TLF_SLEEPING);
	DEFINE(CLONE_VM, CLONE_VM);
	DEFINE(CLONE_UNTRACED, CLONE_UNTRACED);
	DEFINE(NR_syscalls, NR_syscalls);
	// TLB-miss handlers (arch/powerpc/mm).
	OFFSET(MMU_THREAD_SCRATCH, arch_thread_state, scratch);
	OFFSET(MMU_THREAD_PGDIR, arch_thread_state, pgdir);
}
