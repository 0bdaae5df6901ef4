// orvane:host-build
// Per-task settings and checks of the thread state that need no assembly:
// the prctl back ends (FP exception mode, endianness, unaligned access),
// kernel stack-pointer validation, a sleeping task's wait address and the
// address-space randomisation of a new program.
#include <orvane/types.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/sched.h>
#include <orvane/uaccess.h>
#include <asm/reg.h>
#include <asm/ptrace.h>
#include <asm/processor.h>
#include <asm/cputable.h>
#include <asm/page.h>
#include <orvane/fs.h>
#include <orvane/random.h>
#include <orvane/mm.h>
#include <orvane/personality.h>
#include <orvane/signal.h>

extern "C" bool validate_sp(unsigned long sp, struct task_struct *tsk, unsigned long bytes)
{
	unsigned long base = (unsigned long)tsk->kernel_stack;
	if (bytes > THREAD_SIZE - STACK_VALID_FLOOR)
		return false;
	return sp >= base + STACK_VALID_FLOOR && sp <= base + THREAD_SIZE - bytes;
}
EXPORT_SYMBOL(validate_sp);

// Frames hold the back chain at 0 and the caller's saved LR at 4 of the
// frame above, as the 32-bit ABI lays them out.
extern "C" unsigned long task_wait_address(struct task_struct *tsk)
{
	if (!tsk || tsk == current || tsk->run_state == TASK_RUNNING)
		return 0;
	unsigned long sp = tsk->thread.saved_ksp;
	if (!validate_sp(sp, tsk, STACK_FRAME_OVERHEAD))
		return 0;
	for (int count = 0; count < 16; count++) {
		sp = *(const u32 *)sp;
		if (!validate_sp(sp, tsk, STACK_FRAME_OVERHEAD))
			return 0;
		if (count > 0) {
			unsigned long ip = ((const u32 *)sp)[1];
			if (!addr_in_sched_text(ip))
				return ip;
		}
	}
	return 0;
}

static bool has_spe(void) { return cpu_has_feature(CPU_FTR_SPE); }

extern "C" int arch_set_fp_exc_mode(struct task_struct *tsk, unsigned int val)
{
	struct arch_thread_state *t = &tsk->thread;
	if (val & PR_FP_EXC_SW_ENABLE) {
		if (!has_spe())
			return -EINVAL;
		t->fp_exception_mode = val & PR_FP_EXC_SPE_MASK;
		return 0;
	}
	if (val > PR_FP_EXC_PRECISE)
		return -EINVAL;
	u32 mode = ((val & 1) ? MSR_FE1 : 0) | ((val & 2) ? MSR_FE0 : 0);
	t->fp_exception_mode = mode;
	struct trap_frame *f = t->user_frame;
	if (f && (f->msr & MSR_FP))
		f->msr = (f->msr & ~(u32)(MSR_FE0 | MSR_FE1)) | mode;
	return 0;
}

extern "C" int arch_get_fp_exc_mode(struct task_struct *tsk, unsigned long adr)
{
	u32 m = tsk->thread.fp_exception_mode;
	unsigned int val;
	if (m & PR_FP_EXC_SW_ENABLE) {
		if (!has_spe())
			return -EINVAL;
		val = m;
	} else {
		val = ((m & MSR_FE1) ? 1 : 0) | ((m & MSR_FE0) ? 2 : 0);
	}
	return put_user(val, (unsigned int __user *)adr);
}

// The core runs big-endian only.
extern "C" int arch_set_endian_mode(struct task_struct *tsk, unsigned int val)
{
	struct trap_frame *f = tsk->thread.user_frame;
	if (!f || val != PR_ENDIAN_BIG)
		return -EINVAL;
	f->msr &= ~(u32)MSR_LE;
	return 0;
}

extern "C" int arch_get_endian_mode(struct task_struct *, unsigned long) { return -EINVAL; }

extern "C" int arch_set_unaligned_ctl(struct task_struct *tsk, unsigned int val)
{
	tsk->thread.unaligned_mode = val;
	return 0;
}

extern "C" int arch_get_unaligned_ctl(struct task_struct *tsk, unsigned long adr)
{
	return put_user((unsigned int)tsk->thread.unaligned_mode, (unsigned int __user *)adr);
}

// Addresses of this core are 32 bits: an offset that would wrap leaves the
// base as it is.
static unsigned long randomize_above(unsigned long base)
{
	u32 b = (u32)base;
	u32 rnd = (random_u32_hashed() << 12) & 0x7ff000u;
	u32 ret = (u32)PAGE_ALIGN((u64)b + rnd);
	return ret < b ? b : ret;
}

extern "C" unsigned long elf_randomize_dyn_base(unsigned long base) { return randomize_above(base); }

extern "C" unsigned long mm_randomize_brk(struct mm_struct *mm) { return randomize_above(mm_program_break(mm)); }

extern "C" unsigned long stack_pointer_randomize_align(unsigned long sp)
{
	if (!(current->inherited.personality_word & ADDR_NO_RANDOMIZE) && randomize_va_space)
		sp -= random_u32_hashed() & 4095u;
	return sp & ~0xful;
}
