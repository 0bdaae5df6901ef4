// orvane:host-build
// Call chains of samples: the kernel stack from the sampled frame, across
// exception frames, then the user stack from the task's user registers,
// across signal frames. Stack contents are not trusted: kernel frames are
// checked against the task's stack, user words are read with fault-safe
// accesses, and the walk ends when the entry is full.
#include <orvane/perf_event.h>
#include <orvane/highmem.h>
#include <orvane/kallsyms.h>
#include <orvane/mm_types.h>
#include <orvane/sched.h>
#include <orvane/uaccess.h>
#include <orvane/abi/sigcontext.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <asm/vdso.h>

namespace {

struct perf_callchain_entry callchain_entry;

constexpr u32 USER_FRAME_TOP = 0xbfffffe0u; // highest user frame pointer walked
constexpr u32 USER_WORD_TOP = 0xbffffffcu;
constexpr unsigned WORD_GPR1 = 1;
constexpr unsigned WORD_NIP = __builtin_offsetof(struct trap_frame, nip) / 4;
constexpr unsigned WORD_LR = __builtin_offsetof(struct trap_frame, lr) / 4;

// Where the signal code puts its records relative to the stack pointer the
// handler starts with.
constexpr u32 CLASSIC_SCTX_REGS = SIGNAL_FRAME_GAP + __builtin_offsetof(struct classic_signal_frame, sctx.regs);
constexpr u32 CLASSIC_MCTX = SIGNAL_FRAME_GAP + __builtin_offsetof(struct classic_signal_frame, mctx);
constexpr u32 RT_UC_REGS = RT_SIGNAL_FRAME_GAP + __builtin_offsetof(struct rt_signal_frame, uc.uc_regs);
constexpr u32 RT_MCTX = RT_SIGNAL_FRAME_GAP + __builtin_offsetof(struct rt_signal_frame, uc.uc_mcontext);
constexpr u32 MCTX_TRAMP = __builtin_offsetof(struct mcontext, tramp);
static_assert(CLASSIC_MCTX == 96 && RT_MCTX == 400);

inline void store(struct perf_callchain_entry *entry, u64 ip)
{
	if (entry->nr < PERF_MAX_STACK_DEPTH)
		entry->ip[entry->nr++] = ip;
}

inline bool full(const struct perf_callchain_entry *entry) { return entry->nr >= PERF_MAX_STACK_DEPTH; }

void kernel_chain(struct trap_frame *regs, struct perf_callchain_entry *entry)
{
	struct task_struct *tsk = current;
	unsigned long sp = regs->gpr[1];
	u32 lr = regs->lr;
	int level = 0;
	store(entry, PERF_CONTEXT_KERNEL);
	store(entry, regs->nip);
	while (!full(entry)) {
		if (!validate_sp(sp, tsk, STACK_FRAME_OVERHEAD))
			return;
		const u32 *fp = (const u32 *)sp;
		unsigned long next_sp = fp[0];
		u32 next_ip;
		if (next_sp == sp + INT_FRAME_SIZE && validate_sp(sp, tsk, INT_FRAME_SIZE) &&
		    fp[2] == STACK_FRAME_REGS_MARKER) {
			// An exception frame: the interrupted context goes on from its registers.
			const auto *tf = (const struct trap_frame *)(sp + STACK_FRAME_OVERHEAD);
			next_ip = tf->nip;
			lr = tf->lr;
			level = 0;
			store(entry, PERF_CONTEXT_KERNEL);
		} else {
			// The link value of the first frame and the saved word of the
			// second may be stale or the same return address twice.
			next_ip = level == 0 ? lr : fp[1];
			if (level < 2 && (!text_address_valid(next_ip) || (level == 1 && next_ip == lr)))
				next_ip = 0;
			level++;
		}
		store(entry, next_ip);
		if ((next_sp & 15) || !validate_sp(next_sp, tsk, STACK_FRAME_OVERHEAD))
			return;
		if (next_sp < sp + STACK_FRAME_OVERHEAD && (next_sp / THREAD_SIZE) == (sp / THREAD_SIZE))
			return;
		sp = next_sp;
	}
}

bool read_user_word(u32 addr, u32 *v)
{
	if (addr > USER_WORD_TOP || (addr & 3))
		return false;
	pagefault_disable();
	unsigned long left = copy_from_user(v, (const void __user *)(unsigned long)addr, 4);
	pagefault_enable();
	return left == 0;
}

bool is_trampoline(u32 ip, u32 own, u32 vdso_offset)
{
	if (ip == own)
		return true;
	struct mm_struct *mm = current->addr_space;
	return mm && mm->vdso_base && vdso_offset && ip == (u32)mm->vdso_base + vdso_offset;
}

// The machine context of a signal frame at sp whose handler returns to ip;
// 0 when the frame is none.
u32 signal_context(u32 sp, u32 ip)
{
	u32 v;
	if (is_trampoline(ip, sp + CLASSIC_MCTX + MCTX_TRAMP, vdso32_sigtramp) &&
	    read_user_word(sp + CLASSIC_SCTX_REGS, &v) && v == sp + CLASSIC_MCTX)
		return v;
	if (is_trampoline(ip, sp + RT_MCTX + MCTX_TRAMP, vdso32_rt_sigtramp) &&
	    read_user_word(sp + RT_UC_REGS, &v) && v == sp + RT_MCTX)
		return v;
	return 0;
}

void user_chain(const struct trap_frame *regs, struct perf_callchain_entry *entry)
{
	u32 sp = regs->gpr[1];
	u32 lr = regs->lr;
	int level = 0;
	store(entry, PERF_CONTEXT_USER);
	store(entry, regs->nip);
	while (!full(entry)) {
		if ((sp & 7) || sp > USER_FRAME_TOP)
			return;
		u32 next_sp, next_ip = lr;
		if (!read_user_word(sp, &next_sp) || (level > 0 && !read_user_word(sp + 4, &next_ip)))
			return;
		u32 mctx = signal_context(sp, next_ip);
		if (mctx) {
			u32 nip, mlr, msp;
			if (!read_user_word(mctx + WORD_NIP * 4, &nip) || !read_user_word(mctx + WORD_LR * 4, &mlr) ||
			    !read_user_word(mctx + WORD_GPR1 * 4, &msp))
				return;
			store(entry, PERF_CONTEXT_USER);
			store(entry, nip);
			sp = msp;
			lr = mlr;
			level = 0;
			continue;
		}
		store(entry, next_ip);
		level++;
		sp = next_sp;
	}
}

} // namespace

extern "C" struct perf_callchain_entry *perf_capture_callchain(struct trap_frame *regs)
{
	struct perf_callchain_entry *entry = &callchain_entry;
	struct task_struct *tsk = current;
	entry->nr = 0;
	if (!task_pid_nr(tsk))
		return entry; // the idle task
	if (!user_mode(regs)) {
		kernel_chain(regs, entry);
		regs = tsk->addr_space ? tsk->thread.user_frame : nullptr;
	}
	if (regs && tsk->addr_space)
		user_chain(regs, entry);
	return entry;
}
