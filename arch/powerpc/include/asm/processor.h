// asm/processor.h: the per-task processor state kept while a task is
// switched out, and the settings the exception handlers consult. SPRG3
// points at the running task's copy; the assembly reaches its fields
// through asm-offsets.
#pragma once
#include <orvane/types.h>

extern "C" {
struct trap_frame;

struct arch_thread_state {
	u32 saved_ksp;                 // kernel stack pointer saved by the switch
	u32 stack_limit;               // stack base + 64: lowest usable address
	struct trap_frame *user_frame; // user registers at the stack top; null for kernel threads
	u32 pad0;                      // keeps the task record's cleared parts on cache lines
	u32 scratch[4];                // r11, r12, r13 and CR parked by the prologues
	u32 pgdir;                     // page directory the TLB-miss handlers walk for user addresses
	u32 dump_word;                 // set by the live-dump paths
	u32 debug_ctl0;                // DBCR0 image
	u32 pad1;
	u64 fp_regs[32];               // registers of the emulated FPU
	u64 fp_status;                 // FPSCR is the second word
	u32 fp_exception_mode;
	u32 unaligned_mode;
	u32 dabr;
	u32 spe_high[32];              // upper halves of the SPE registers
	u32 pad2;
	u64 spe_acc;
	u32 spe_status;                // SPEFSCR image
	s32 spe_used;
};
}

extern "C" {
struct task_struct;
struct mm_struct;

// Tasks whose FP and SPE registers live in the hardware; null when none.
// This core has no classic FPU, so fpu_owner stays null.
extern struct task_struct *fpu_owner;
extern struct task_struct *spe_owner;
// The value last loaded into DAC1.
extern u32 loaded_dabr;

// Prepares the child's kernel stack so its first switch-in lands in the
// fork return path; the third argument is unused.
int copy_thread(unsigned long clone_flags, unsigned long usp, unsigned long unused, struct task_struct *p,
		struct trap_frame *regs);
// Registers of a new program in frame: entry point and user stack.
void start_thread(struct trap_frame *regs, unsigned long nip, unsigned long sp);
// Leaves kernel mode for the program whose start regs holds (a kernel
// exec's), through the exception exit: every register comes from the frame.
// regs lies in the running stack, below the caller's frame.
__attribute__((noreturn)) void kernel_exec_enter_user(struct trap_frame *regs);
// Starts fn(arg) in a new kernel thread; its id or a negative error. The
// thread exits with status 0 when fn returns.
long kernel_thread(int (*fn)(void *), void *arg, unsigned long flags);
// Where a thread kernel_thread made first runs (kernel_thread.S): calls
// r30(r31), then exits with status 0.
void kernel_thread_start(void);
// Where the first switch into such a thread returns (kernel_thread.S):
// the switch's tail, then kernel_thread_start without the system call's
// exit unless the thread's flags ask for its work.
void kernel_thread_first(void);
// The fork return path of the exception code, where any other new child
// first runs (entry.S).
void ret_from_fork_entry(void);
// The architecture's part of a task switch; returns the task that ran
// before next, as seen once execution continues in next.
struct task_struct *arch_switch_task(struct task_struct *prev, struct task_struct *next);
// Low-level stack switch (entry.S).
struct task_struct *switch_stack_frames(struct arch_thread_state *prev, struct arch_thread_state *next);
// The same between two tasks without an address space: SPEFSCR stays.
struct task_struct *switch_stack_frames_kernel(struct arch_thread_state *prev, struct arch_thread_state *next);
void arch_prepare_fork_copy(struct task_struct *tsk);
void arch_thread_exit(struct task_struct *tsk);
void discard_lazy_state(void);
void arch_thread_flush_on_exec(void);
void arch_release_thread(struct task_struct *tsk);
void fp_state_sync(struct task_struct *tsk);
void spe_state_sync(struct task_struct *tsk);
void enable_kernel_fp(void);
void enable_kernel_spe(void);
void giveup_fpu(struct task_struct *tsk);
void giveup_spe(struct task_struct *tsk);
int dabr_load(unsigned long dabr);
// True when sp leaves room for bytes below the top of tsk's kernel stack and
// does not reach into its lowest 512 bytes.
bool validate_sp(unsigned long sp, struct task_struct *tsk, unsigned long bytes);
unsigned long task_wait_address(struct task_struct *tsk);

// prctl back ends.
int arch_set_fp_exc_mode(struct task_struct *tsk, unsigned int val);
int arch_get_fp_exc_mode(struct task_struct *tsk, unsigned long adr);
int arch_set_endian_mode(struct task_struct *tsk, unsigned int val);
int arch_get_endian_mode(struct task_struct *tsk, unsigned long adr);
int arch_set_unaligned_ctl(struct task_struct *tsk, unsigned int val);
int arch_get_unaligned_ctl(struct task_struct *tsk, unsigned long adr);

// Address-space randomisation for exec.
unsigned long elf_randomize_dyn_base(unsigned long base);
unsigned long mm_randomize_brk(struct mm_struct *mm);
unsigned long stack_pointer_randomize_align(unsigned long sp);

// The idle task's loop; never returns.
__attribute__((noreturn)) void cpu_idle_loop(void);
// The e500 power-save hook; "returns" through the next interrupt.
void e500_power_save(void);
extern int nap_enabled;
}

// prctl values.
#define PR_FP_EXC_SW_ENABLE 0x80u  // use the SPE software exception bits
#define PR_FP_EXC_DIV 0x010000u
#define PR_FP_EXC_OVF 0x020000u
#define PR_FP_EXC_UND 0x040000u
#define PR_FP_EXC_RES 0x080000u
#define PR_FP_EXC_INV 0x100000u
#define PR_FP_EXC_SPE_MASK 0x1f0080u
#define PR_FP_EXC_DISABLED 0u
#define PR_FP_EXC_NONRECOV 1u
#define PR_FP_EXC_ASYNC 2u
#define PR_FP_EXC_PRECISE 3u
#define PR_ENDIAN_BIG 0u
#define PR_ENDIAN_LITTLE 1u
#define PR_ENDIAN_PPC_LITTLE 2u
#define PR_UNALIGN_NOPRINT 1u
#define PR_UNALIGN_SIGBUS 2u


// MSR of a new user program: CE, EE, PR, ME, RI.
#define MSR_USER_START 0x2d002u

// Stack-pointer validation keeps clear of the stack's lowest bytes.
#define STACK_VALID_FLOOR 512u

// Highest address the user-access routines accept: the top of user space.
#define USER_LIMIT_DEFAULT 0xbfffffffu
#define KERNEL_BASE 0xc0000000u
#define THREAD_SIZE 8192u
#define THREAD_SIZE_ORDER 1

static inline void cpu_relax(void) { __asm__ __volatile__("" ::: "memory"); }
