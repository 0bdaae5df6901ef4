// orvane:host-build
// Register access for tracers: the user-area word numbering over the
// register frame and the FP words, the register sets, single-step and
// branch-step through the debug control image and the data breakpoint.
//
// A tracer may not change the MSR: its word reads the frame's value and
// ignores writes, so a traced task always returns to user mode with the
// bits the kernel gave it.
#include <orvane/ptrace.h>
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/errno.h>
#include <orvane/sched.h>
#include <orvane/uaccess.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/export.h>
#include <asm/debug_ctl.h>
#include <asm/ptrace.h>
#include <asm/processor.h>
#include <asm/reg.h>
#include <asm/thread_info.h>
#include <orvane/abi/ptrace.h>

// Lets a tracer read and change another task's registers and arm stepping or a data breakpoint in
// it. arch_ptrace takes the requests: single words go through the user-area helpers, bulk
// transfers go through native_regsets to the get and set handlers, and unknown requests fall to
// ptrace_request_generic. Integer words live in the trap frame at thread.user_frame, which may be
// null and is checked before use. FP and SPE words live in the thread state and are synced from
// the hardware before a read and before a write. Stepping and the data breakpoint share the
// debug_ctl0 image and the frame's MSR_DE bit.
#define PT_LAST_FRAME PT_RESULT
// The low four bits of a written trap word are dropped, so a tracer that writes 0xc01 stores
// 0xc00.
#define TRAP_WRITABLE 0xfff0u
// The general set is longer than the frame's words: entries from PT_WORDS up to 47 read as zero
// and ignore writes.
#define GPR_SET_WORDS 48

extern "C" {

// The FP and SPE words live in the thread state once the hardware's copy is
// saved; the host has no such hardware.
static void fp_words_sync(struct task_struct *task)
{
#ifdef ORVANE_TARGET
	fp_state_sync(task);
#else
	(void)task;
#endif
}

static void spe_words_sync(struct task_struct *task)
{
#ifdef ORVANE_TARGET
	spe_state_sync(task);
#else
	(void)task;
#endif
}

// A user-area index is used directly as a word offset into struct trap_frame, so moving a field at
// or below PT_TRAP changes which register a tracer writes.
static inline u32 *frame_words(struct trap_frame *f) { return (u32 *)f; }

// Dereferences user_frame unchecked, so callers test it first. The FP exception mode is kept in
// the thread and ORed in, so a reader sees it even when the frame's MSR lacks those bits.
static u32 msr_view(struct task_struct *task)
{
	return task->thread.user_frame->msr | task->thread.fp_exception_mode;
}

long ptrace_reg_read(struct task_struct *task, unsigned int index)
{
	struct trap_frame *f = task->thread.user_frame;
	if (!f || index > PT_LAST_FRAME)
		return -EIO;
	if (index == PT_MSR)
		return (long)msr_view(task);
	return (long)frame_user_word(f, index);
}

// The order of the tests sets the rules: a write to the MSR succeeds without effect, the trap word
// is masked, and words above PT_TRAP, which can be read up to PT_LAST_FRAME, are refused with
// -EIO.
int ptrace_reg_write(struct task_struct *task, unsigned int index, unsigned long value)
{
	struct trap_frame *f = task->thread.user_frame;
	if (!f)
		return -EIO;
	if (index == PT_MSR)
		return 0;
	if (index == PT_TRAP) {
		f->trap = (u32)value & TRAP_WRITABLE;
		return 0;
	}
	if (index > PT_TRAP)
		return -EIO;
	frame_words(f)[index] = (u32)value;
	return 0;
}

void ptrace_single_step_on(struct task_struct *task)
{
	struct trap_frame *f = task->thread.user_frame;
	if (f) {
		// Branch stepping is switched off as instruction stepping goes on, while the other bits,
		// such as those of an armed data breakpoint, are carried over from the old image.
		debug_ctl0_set(&task->thread, task_stack_info_of(task),
			       (task->thread.debug_ctl0 & ~DBCR0_BT) | DBCR0_IDM | DBCR0_IC);
		// The debug events selected in DBCR0 are taken only while MSR_DE is set, so the image and
		// the frame's MSR have to change together.
		f->msr |= MSR_DE;
	}
	set_tsk_thread_flag(task, TIF_SINGLESTEP);
}

void ptrace_branch_step_on(struct task_struct *task)
{
	struct trap_frame *f = task->thread.user_frame;
	if (f) {
		debug_ctl0_set(&task->thread, task_stack_info_of(task), DBCR0_IDM | DBCR0_BT);
		f->msr |= MSR_DE;
	}
	set_tsk_thread_flag(task, TIF_SINGLESTEP);
}

// Undoes either kind of stepping. Without a frame only the thread flag changes.
void ptrace_step_off(struct task_struct *task)
{
	struct trap_frame *f = task->thread.user_frame;
	if (f) {
		// An armed data breakpoint still needs DBCR0_IDM and MSR_DE, so only the two step bits go;
		// with no breakpoint the whole debug mode is switched off.
		if (task->thread.dabr) {
			debug_ctl0_set(&task->thread, task_stack_info_of(task),
				       task->thread.debug_ctl0 & ~(DBCR0_IC | DBCR0_BT));
		} else {
			debug_ctl0_set(&task->thread, task_stack_info_of(task),
				       task->thread.debug_ctl0 & ~(DBCR0_IDM | DBCR0_IC | DBCR0_BT));
			f->msr &= ~MSR_DE;
		}
	}
	clear_tsk_thread_flag(task, TIF_SINGLESTEP);
}

// Takes the breakpoint address and its access kinds in one value: bit 0 asks for reads, bit 1 for
// writes. For example, 0x10001002 stores the address 0x10001000 and sets DBCR0_DAC1W alone. Only
// index 0 exists.
int ptrace_debugreg_set(struct task_struct *task, unsigned long index, unsigned long value)
{
	if (index)
		return -EINVAL;
	// The low three bits are left out of the range test: 0xbfffffff becomes 0xbffffff8 and passes,
	// while 0xc0000000 is refused.
	if ((value & ~0x7ul) > 0xbffffffful)
		return -EIO; // a kernel address
	struct arch_thread_state *t = &task->thread;
	struct trap_frame *f = t->user_frame;
	t->dabr = (u32)(value & ~0x3ul);
	// A zero address disarms the breakpoint whatever the access bits say, so a value of 3 also
	// lands here and returns 0.
	if (!t->dabr) {
		debug_ctl0_set(&task->thread, task_stack_info_of(task),
			       t->debug_ctl0 & ~(DBCR0_IDM | DBCR0_DAC1R | DBCR0_DAC1W));
		if (f)
			f->msr &= ~MSR_DE;
		return 0;
	}
	if (!(value & 0x3))
		return -EINVAL;
	debug_ctl0_set(&task->thread, task_stack_info_of(task),
		       DBCR0_IDM | ((value & 0x1) ? DBCR0_DAC1R : 0u) | ((value & 0x2) ? DBCR0_DAC1W : 0u));
	if (f)
		f->msr |= MSR_DE;
	return 0;
}

// --- register sets -----------------------------------------------------------------

// One word of the general set as a reader sees it.
static u32 gpr_word(struct task_struct *task, unsigned int i)
{
	if (i >= PT_WORDS)
		return 0;
	return i == PT_MSR ? msr_view(task) : frame_user_word(task->thread.user_frame, i);
}

// One word written into the general set: the MSR and the read-only words
// stay as they are.
static void gpr_word_store(struct task_struct *task, unsigned int i, u32 v)
{
	struct trap_frame *f = task->thread.user_frame;
	// Dropped silently, where ptrace_reg_write reports -EIO for the words above PT_TRAP: a tracer
	// writing back a whole set it has read must not fail on them.
	if (i == PT_MSR || i > PT_TRAP)
		return;
	if (i == PT_TRAP)
		v &= TRAP_WRITABLE;
	frame_words(f)[i] = v;
}

// Only logs. The transfer goes on, although some words of a partial frame may not hold the task's
// registers.
static void partial_note(struct task_struct *task, const char *who)
{
	if (!frame_is_full(task->thread.user_frame))
		printk("<2>%s: partial register set\n", who);
}

// A kernel buffer wins over the user one. The offset counts from the start of the caller's buffer,
// not from the start of the set.
static int regset_copy_out(void *kbuf, void __user *ubuf, unsigned int off, const void *src, unsigned int n)
{
	if (kbuf) {
		memcpy((u8 *)kbuf + off, src, n);
		return 0;
	}
	return copy_to_user((u8 __user *)ubuf + off, src, n) ? -EFAULT : 0;
}

static int regset_copy_in(void *dst, const void *kbuf, const void __user *ubuf, unsigned int off, unsigned int n)
{
	if (kbuf) {
		memcpy(dst, (const u8 *)kbuf + off, n);
		return 0;
	}
	return copy_from_user(dst, (const u8 __user *)ubuf + off, n) ? -EFAULT : 0;
}

// The transfers work a word (or a byte range of one) at a time so that a
// request may start and end anywhere inside the set.
static int gpr_get(struct task_struct *task, const struct user_regset *, unsigned int pos, unsigned int count,
		   void *kbuf, void __user *ubuf)
{
	if (!task->thread.user_frame)
		return -EIO;
	partial_note(task, "gpr_get");
	unsigned int done = 0;
	while (done < count) {
		unsigned int at = pos + done, i = at / 4, skip = at % 4;
		// Takes the rest of the current word or the rest of the request, whichever is less. With
		// pos 6 and count 8 the steps are two bytes of word 1, four of word 2 and two of word 3.
		unsigned int n = 4 - skip < count - done ? 4 - skip : count - done;
		// The range is tested word by word, so a request running past the end has already moved
		// its leading words when it gets -EIO.
		if (i >= GPR_SET_WORDS)
			return -EIO;
		u32 w = gpr_word(task, i);
		if (int err = regset_copy_out(kbuf, ubuf, done, (const u8 *)&w + skip, n))
			return err;
		done += n;
	}
	return 0;
}

static int gpr_set(struct task_struct *task, const struct user_regset *, unsigned int pos, unsigned int count,
		   const void *kbuf, const void __user *ubuf)
{
	if (!task->thread.user_frame)
		return -EIO;
	partial_note(task, "gpr_set");
	unsigned int done = 0;
	while (done < count) {
		unsigned int at = pos + done, i = at / 4, skip = at % 4;
		unsigned int n = 4 - skip < count - done ? 4 - skip : count - done;
		if (i >= GPR_SET_WORDS)
			return -EIO;
		// Starts from the current value, so a request covering only some bytes of the word keeps
		// the others.
		u32 w = gpr_word(task, i);
		if (int err = regset_copy_in((u8 *)&w + skip, kbuf, ubuf, done, n))
			return err;
		// Words past the frame are still read from the caller, to keep the offsets in step, and
		// then dropped.
		if (i < PT_WORDS)
			gpr_word_store(task, i, w);
		done += n;
	}
	return 0;
}

static int fpr_get(struct task_struct *task, const struct user_regset *, unsigned int pos, unsigned int count,
		   void *kbuf, void __user *ubuf)
{
	fp_words_sync(task);
	// The second test catches a sum that wraps: pos 8 with count 0xfffffffc adds up to 4 and would
	// pass the first.
	if (pos + count > 33 * 8 || pos + count < pos)
		return -EIO;
	// fp_regs and fp_status lie next to each other: one block of 33 doublewords.
	static_assert(__builtin_offsetof(struct arch_thread_state, fp_status) ==
		      __builtin_offsetof(struct arch_thread_state, fp_regs) + 32 * 8);
	return regset_copy_out(kbuf, ubuf, 0, (const u8 *)task->thread.fp_regs + pos, count);
}

static int fpr_set(struct task_struct *task, const struct user_regset *, unsigned int pos, unsigned int count,
		   const void *kbuf, const void __user *ubuf)
{
	// Needed for a write too: a request for part of the block keeps the other words, and those
	// must be the current ones.
	fp_words_sync(task);
	if (pos + count > 33 * 8 || pos + count < pos)
		return -EIO;
	return regset_copy_in((u8 *)task->thread.fp_regs + pos, kbuf, ubuf, 0, count);
}

// The SPE set: 32 upper halves, the accumulator, SPEFSCR.
static void spe_image(struct task_struct *task, u32 *w)
{
	// 128 bytes fill words 0 to 31, the accumulator takes words 32 and 33, and the status is word
	// 34. evr_set unpacks the same layout, so the two must change together.
	memcpy(w, task->thread.spe_high, 128);
	memcpy(w + 32, &task->thread.spe_acc, 8);
	w[34] = task->thread.spe_status;
}

// Reports no entries for a task that has not used SPE.
static int evr_active(struct task_struct *task, const struct user_regset *regset)
{
	return task->thread.spe_used ? (int)regset->n : 0;
}

static int evr_get(struct task_struct *task, const struct user_regset *, unsigned int pos, unsigned int count,
		   void *kbuf, void __user *ubuf)
{
	spe_words_sync(task);
	if (pos + count > 35 * 4 || pos + count < pos)
		return -EIO;
	u32 w[35];
	spe_image(task, w);
	return regset_copy_out(kbuf, ubuf, 0, (const u8 *)w + pos, count);
}

static int evr_set(struct task_struct *task, const struct user_regset *, unsigned int pos, unsigned int count,
		   const void *kbuf, const void __user *ubuf)
{
	spe_words_sync(task);
	if (pos + count > 35 * 4 || pos + count < pos)
		return -EIO;
	u32 w[35];
	spe_image(task, w);
	// Copied into the local image first, so a failed user copy leaves the thread's SPE state as it
	// was.
	if (int err = regset_copy_in((u8 *)w + pos, kbuf, ubuf, 0, count))
		return err;
	memcpy(task->thread.spe_high, w, 128);
	memcpy(&task->thread.spe_acc, w + 32, 8);
	task->thread.spe_status = w[34];
	return 0;
}

// These values index native_regsets; a row moved without its name would send requests to the wrong
// handlers.
enum { REGSET_GPR, REGSET_FPR, REGSET_SPE }; // in the order of the table

static const struct user_regset native_regsets[] = {
	{gpr_get, gpr_set, nullptr, GPR_SET_WORDS, 4, 4, 0, 1},
	{fpr_get, fpr_set, nullptr, 33, 8, 8, 0, 2},
	{evr_get, evr_set, evr_active, 35, 4, 4, 0, 0},
};

static const struct user_regset_view user_ppc_native_view = {
	"ppc", native_regsets, 3, 0, 20, 0,
};

const struct user_regset_view *task_user_regset_view(struct task_struct *) { return &user_ppc_native_view; }
EXPORT_SYMBOL(task_user_regset_view);

// Moves the first size bytes of a set. The null kernel buffer makes the handler copy straight to
// the tracer's memory.
static int regset_to_user(struct task_struct *child, int set, unsigned int size, long data)
{
	void __user *u = (void __user *)data;
	if (!access_ok(u, size))
		return -EFAULT;
	return native_regsets[set].get(child, &native_regsets[set], 0, size, nullptr, u);
}

static int regset_from_user(struct task_struct *child, int set, unsigned int size, long data)
{
	const void __user *u = (const void __user *)data;
	if (!access_ok(u, size))
		return -EFAULT;
	return native_regsets[set].set(child, &native_regsets[set], 0, size, nullptr, u);
}

// --- requests ------------------------------------------------------------------------

int arch_ptrace(struct task_struct *child, long request, long addr, long data)
{
	switch (request) {
	case PTRACE_PEEKUSR:
	case PTRACE_POKEUSR: {
		// The address is a byte offset, so 8 names word 2. Unaligned offsets are refused, and a
		// negative one turns into a huge index that fails the range test.
		unsigned long index = (unsigned long)addr >> 2;
		if ((addr & 3) || index > PT_FPSCR || !child->thread.user_frame)
			return -EIO;
		if (!frame_is_full(child->thread.user_frame))
			printk("<2>%s: partial register set\n", "arch_ptrace");
		// Views the doublewords as 32-bit halves. Indexes past 63 reach fp_status, which the
		// static assertion in fpr_get holds right behind fp_regs.
		u32 *fp = (u32 *)child->thread.fp_regs;
		if (request == PTRACE_PEEKUSR) {
			u32 v;
			if (index >= PT_FPR0) {
				fp_words_sync(child);
				v = fp[index - PT_FPR0];
			} else {
				long r = ptrace_reg_read(child, (unsigned int)index);
				// A register holding 0xfffffffb looks like -EIO in a 32-bit long, so the result
				// counts as an error only when the index is also out of the frame's range.
				if (r == -EIO && index > PT_LAST_FRAME)
					return -EIO;
				v = (u32)r;
			}
			return put_user(v, (u32 __user *)data) ? -EFAULT : 0;
		}
		if (index >= PT_FPR0) {
			fp_words_sync(child);
			fp[index - PT_FPR0] = (u32)data;
			return 0;
		}
		return ptrace_reg_write(child, (unsigned int)index, (unsigned long)data);
	}
	case PTRACE_GETREGS:
		return regset_to_user(child, REGSET_GPR, PT_WORDS * 4, data);
	case PTRACE_SETREGS:
		return regset_from_user(child, REGSET_GPR, PT_WORDS * 4, data);
	// The short forms move only the 32 general registers, so nip and the words after it are left
	// alone.
	case PTRACE_GETREGS_SHORT:
		return regset_to_user(child, REGSET_GPR, 32 * 4, data);
	case PTRACE_SETREGS_SHORT:
		return regset_from_user(child, REGSET_GPR, 32 * 4, data);
	case PTRACE_GETFPREGS:
		return regset_to_user(child, REGSET_FPR, 33 * 8, data);
	case PTRACE_SETFPREGS:
		return regset_from_user(child, REGSET_FPR, 33 * 8, data);
	// Thirty-two doublewords: the FP registers without fp_status.
	case PTRACE_GETFPREGS_SHORT:
		return regset_to_user(child, REGSET_FPR, 32 * 8, data);
	case PTRACE_SETFPREGS_SHORT:
		return regset_from_user(child, REGSET_FPR, 32 * 8, data);
	case PTRACE_GETEVRREGS:
		return regset_to_user(child, REGSET_SPE, 35 * 4, data);
	case PTRACE_SETEVRREGS:
		return regset_from_user(child, REGSET_SPE, 35 * 4, data);
	case PTRACE_GET_DEBUGREG:
		if (addr > 0)
			return -EINVAL;
		return put_user(child->thread.dabr, (u32 __user *)data) ? -EFAULT : 0;
	case PTRACE_SET_DEBUGREG:
		return ptrace_debugreg_set(child, (unsigned long)addr, (unsigned long)data);
	default:
		return ptrace_request_generic(child, request, addr, data);
	}
}

} // extern "C"
