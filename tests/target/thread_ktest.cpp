// In-kernel checks of the thread code: a second task on its own 8 KB stack,
// prepared with copy_thread and entered with arch_switch_task (first
// through the fork return path, then through the plain switch); the thread
// state of a user-mode fork and of a new program; and the idle loop waiting
// in power save until the decrementer wakes it.
#include <orvane/types.h>
#include <orvane/printk.h>
#include <orvane/ktest.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/sched.h>
#include <orvane/irqflags.h>
#include <asm/reg.h>
#include <asm/ptrace.h>
#include <asm/processor.h>
#include <asm/machdep.h>
#include <asm/time.h>
#include <asm/syscall.h>
#include "../../kernel/sched/sched.h"
#include "user_scratch.h"

namespace {
union kstack {
	struct task_stack_info info;
	u8 bytes[THREAD_SIZE];
};
} // namespace

static kstack child_stack __aligned(THREAD_SIZE);
static struct task_struct child_task;

extern "C" {
// r14..r31, r1, r2, r3 as the child found them on its first instruction.
u32 child_entry_regs[21];
// r14..r31 of the parent after a round trip.
u32 parent_regs_after[18];
void switch_child_entry(void);
struct task_struct *switch_probe(struct task_struct *prev, struct task_struct *next, u32 *out);
void switch_child_main(void);
}

// Non-volatile registers get (0x5a00 + n) << 16 | (0x1000 + n) before the
// switch and must come back unchanged.
__asm__(".text\n"
	".globl switch_probe\n"
	"switch_probe:\n"
	"	stwu 1,-96(1)\n"
	"	mflr 0\n"
	"	stw 0,100(1)\n"
	"	stmw 14,16(1)\n"
	"	stw 5,8(1)\n"
	"	.irp n,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31\n"
	"	lis \\n,0x5a00+\\n\n"
	"	ori \\n,\\n,0x1000+\\n\n"
	"	.endr\n"
	"	bl arch_switch_task\n"
	"	lwz 5,8(1)\n"
	"	stmw 14,0(5)\n"
	"	lmw 14,16(1)\n"
	"	lwz 0,100(1)\n"
	"	mtlr 0\n"
	"	addi 1,1,96\n"
	"	blr\n"
	".globl switch_child_entry\n"
	"switch_child_entry:\n"
	"	lis 12,child_entry_regs@ha\n"
	"	addi 12,12,child_entry_regs@l\n"
	"	stmw 14,0(12)\n"
	"	stw 1,72(12)\n"
	"	stw 2,76(12)\n"
	"	stw 3,80(12)\n"
	"	li 0,0\n"
	"	stwu 0,-16(1)\n"
	"	bl switch_child_main\n"
	"	trap\n");

static struct {
	int rounds;
	struct task_struct *seen_current;
	unsigned long seen_sprg3;
	struct task_struct *seen_stack_task;
	struct task_struct *seen_prev;
} child_view;

static void (*child_body)(void);

extern "C" void switch_child_main(void)
{
	if (child_body)
		child_body(); // does not come back
	for (;;) {
		child_view.rounds++;
		child_view.seen_current = current;
		child_view.seen_sprg3 = mfspr(SPRN_SPRG3);
		child_view.seen_stack_task = stack_info_of((unsigned long)__builtin_frame_address(0))->task;
		child_view.seen_prev = arch_switch_task(&child_task, &init_task);
	}
}

static void child_prepare(void (*body)(void), u32 dabr)
{
	memset(&child_stack, 0, sizeof(child_stack));
	// The two frames copy_thread lays at the top start out as garbage, as
	// on a reused stack: nothing of it may reach the child.
	memset(child_stack.bytes + THREAD_SIZE - 2 * INT_FRAME_SIZE, 0xa5, 2 * INT_FRAME_SIZE);
	// The line below them is not copy_thread's: its line clears stay inside
	// the frames.
	memset(child_stack.bytes + THREAD_SIZE - 2 * INT_FRAME_SIZE - 32, 0x5a, 32);
	memset(&child_task, 0, sizeof(child_task));
	memset(&child_view, 0, sizeof(child_view));
	memset(child_entry_regs, 0, sizeof(child_entry_regs));
	child_body = body;
	child_stack.info.task = &child_task;
	child_task.kernel_stack = &child_stack;
	child_task.thread.pgdir = init_task.thread.pgdir;
	child_task.thread.dabr = dabr;

	struct trap_frame f = {};
	f.msr = arch_local_save_flags() & ~MSR_PR;
	f.nip = (u32)(unsigned long)&switch_child_entry;
	f.trap = 0xc00;
	__asm__("mr %0,13" : "=r"(f.gpr[13])); // whatever the ABI keeps there
	for (int n = 14; n < 32; n++)
		f.gpr[n] = 0xc0de0000u + n;
	f.gpr[3] = 0x33333333;
	copy_thread(0, 0, 0, &child_task, &f);
}

static u32 nv_pattern(int n) { return ((0x5a00u + n) << 16) | (0x1000u + n); }

// Takes the run-queue lock for the fresh child's switch tail to release.
static int thread_switch(void) NO_THREAD_SAFETY_ANALYSIS
{
	int bad = 0;
	unsigned long base = (unsigned long)&child_stack;
	child_prepare(nullptr, 0x00123450);
	if (child_task.thread.stack_limit != base + 64 || child_task.thread.user_frame) {
		printk(KERN_ERR "thread_switch: limit %08x frame %p\n", child_task.thread.stack_limit,
		       child_task.thread.user_frame);
		bad++;
	}
	{
		// What a stack trace of the new task and the switch read: the frame
		// headers and the switch frame's words other than its registers.
		const u32 *top = (const u32 *)(base + THREAD_SIZE - INT_FRAME_SIZE);
		const u32 *sw = (const u32 *)child_task.thread.saved_ksp;
		const auto *swr = (const struct trap_frame *)(sw + 4);
		const auto *cr = (const struct trap_frame *)(top + 4);
		// The switch returns through the top frame's link word, as after
		// a call; the switch frame's nip names the same start.
		bool headers = top[0] == 0 && top[1] == (u32)(unsigned long)&ret_from_fork_entry &&
			       swr->nip == top[1] && top[2] == STACK_FRAME_REGS_MARKER && top[3] == 0 &&
			       sw == top - INT_FRAME_SIZE / 4 && sw[0] == (u32)(unsigned long)top && sw[1] == 0 &&
			       sw[2] == STACK_FRAME_REGS_MARKER && sw[3] == 0;
		bool words = swr->msr == MSR_KERNEL && swr->entry_r3 == 0 && swr->ctr == 0 && swr->lr == 0 &&
			     swr->xer == 0 && swr->cr == 0 && swr->reserved == 0 && swr->trap == 0 && swr->dear == 0 &&
			     swr->esr == 0 && swr->syscall_result == 0;
		bool copy = cr->trap == 0xc00 && cr->gpr[20] == 0xc0de0000u + 20 && cr->gpr[3] == 0 &&
			    cr->gpr[1] == (u32)(base + THREAD_SIZE - INT_FRAME_SIZE);
		if (!headers || !words || !copy) {
			printk(KERN_ERR "thread_switch: new frames headers %d words %d copy %d\n", headers, words,
			       copy);
			bad++;
		}
	}

	for (int round = 1; round <= 2; round++) {
		// A fresh child starts in the fork return path, whose switch tail
		// lets go of the run-queue lock: take it as a scheduling pass does.
		if (round == 1)
			spin_lock(&runqueue.lock);
		struct task_struct *prev = switch_probe(&init_task, &child_task, parent_regs_after);
		int nv_bad = 0;
		for (int n = 14; n < 32; n++)
			if (parent_regs_after[n - 14] != nv_pattern(n))
				nv_bad++;
		bool ok = prev == &child_task && current == &init_task &&
			  mfspr(SPRN_SPRG3) == (unsigned long)&init_task.thread && child_view.rounds == round &&
			  child_view.seen_current == &child_task &&
			  child_view.seen_sprg3 == (unsigned long)&child_task.thread &&
			  child_view.seen_stack_task == &child_task && !nv_bad;
		if (round == 2)
			ok = ok && child_view.seen_prev == &init_task;
		printk(KERN_INFO "thread_switch: round %d prev %s, child saw current %s sprg3 %s, %d registers "
				 "changed%s\n",
		       round, prev == &child_task ? "child" : "?",
		       child_view.seen_current == &child_task ? "child" : "?",
		       child_view.seen_sprg3 == (unsigned long)&child_task.thread ? "child" : "?", nv_bad,
		       ok ? "" : " (wrong)");
		if (!ok)
			bad++;
	}

	// The child came in through the fork return path with its frame's
	// registers, r3 = 0, r2 = itself and an empty stack of its own, below
	// the top frame.
	int entry_bad = 0;
	for (int n = 14; n < 32; n++)
		if (child_entry_regs[n - 14] != 0xc0de0000u + n)
			entry_bad++;
	if (entry_bad || child_entry_regs[18] != base + THREAD_SIZE - INT_FRAME_SIZE ||
	    child_entry_regs[19] != (u32)(unsigned long)&child_task || child_entry_regs[20] != 0) {
		printk(KERN_ERR "thread_switch: child entry r1 %08x r2 %08x r3 %08x, %d registers wrong\n",
		       child_entry_regs[18], child_entry_regs[19], child_entry_regs[20], entry_bad);
		bad++;
	}

	// The child's data breakpoint was loaded on its way in.
	if (loaded_dabr != 0x00123450 || mfspr(SPRN_DAC1) != 0x00123450) {
		printk(KERN_ERR "thread_switch: dabr %08x DAC1 %08lx\n", loaded_dabr, mfspr(SPRN_DAC1));
		bad++;
	}
	dabr_load(0);
	return bad ? -EINVAL : 0;
}
KTEST(thread_switch);

// A user-mode fork frame and the registers of a new program.
static int thread_state(void)
{
	int bad = 0;
	unsigned long base = (unsigned long)&child_stack;
	struct trap_frame uf = {};
	uf.msr = MSR_USER;
	uf.trap = 0xc00;
	for (int n = 0; n < 32; n++)
		uf.gpr[n] = 0x100 + n;
	uf.gpr[6] = 0x7fee0000;

	// A partial frame is reported, and the child is prepared all the same.
	struct {
		unsigned long flags;
		u32 trap;
		u32 r2;
	} cases[] = {{CLONE_SETTLS, 0xc00, 0x7fee0000}, {0, 0xc00, 0x102}, {0, 0xc01, 0x102}};
	for (const auto &c : cases) {
		child_prepare(nullptr, 0);
		uf.trap = c.trap;
		int ret = copy_thread(c.flags, 0x7ff00000, 0, &child_task, &uf);
		auto *top = (struct trap_frame *)(base + THREAD_SIZE - INT_FRAME_SIZE + STACK_FRAME_OVERHEAD);
		bool ok = ret == 0 && child_task.thread.user_frame == top && top->gpr[1] == 0x7ff00000 &&
			  top->gpr[2] == c.r2 && top->gpr[3] == 0 && top->gpr[31] == 0x11f && top->msr == MSR_USER &&
			  top->trap == c.trap && child_task.thread.saved_ksp == base + THREAD_SIZE - 2 * INT_FRAME_SIZE &&
			  ((const struct trap_frame *)(base + THREAD_SIZE - 2 * INT_FRAME_SIZE + STACK_FRAME_OVERHEAD))->nip ==
				  (u32)(unsigned long)&ret_from_fork_entry;
		printk(KERN_INFO "thread_state: fork flags %lx trap %x r1 %08x r2 %08x r3 %08x%s\n", c.flags, c.trap,
		       top->gpr[1], top->gpr[2], top->gpr[3], ok ? "" : " (wrong)");
		if (!ok)
			bad++;
	}

	// kernel_thread's frame (known by its start address) gives the child
	// just its own words, every other word clear; any other kernel-mode
	// frame is copied whole.
	const u32 starts[] = {(u32)(unsigned long)&kernel_thread_start, (u32)(unsigned long)&kernel_thread_start + 4};
	for (u32 start : starts) {
		child_prepare(nullptr, 0);
		struct trap_frame kf;
		memset(&kf, 0xa5, sizeof(kf));
		kf.nip = start;
		kf.msr = MSR_KERNEL;
		kf.gpr[30] = 0xf30;
		kf.gpr[31] = 0xa31;
		kf.entry_r3 = 0x800311;
		kf.trap = 0xc00;
		int ret = copy_thread(0x800311, 0, 0, &child_task, &kf);
		bool whole = start != starts[0];
		struct trap_frame want;
		if (whole) {
			want = kf;
		} else {
			memset(&want, 0, sizeof(want));
			want.gpr[30] = kf.gpr[30];
			want.gpr[31] = kf.gpr[31];
			want.nip = kf.nip;
			want.msr = kf.msr;
			want.entry_r3 = kf.entry_r3;
			want.trap = kf.trap;
		}
		want.gpr[1] = (u32)(base + THREAD_SIZE - INT_FRAME_SIZE); // below the top frame
		want.gpr[2] = (u32)(unsigned long)&child_task;
		want.gpr[3] = 0;
		const auto *top = (const u32 *)(base + THREAD_SIZE - INT_FRAME_SIZE + STACK_FRAME_OVERHEAD);
		int wrong = 0;
		for (u32 w = 0; w < sizeof(want) / sizeof(u32); w++)
			if (top[w] != ((const u32 *)&want)[w])
				wrong++;
		// The switch's frame: kernel_thread's child starts straight at its
		// first instructions with fn and arg in r30 and r31; any other
		// goes through the fork return path, which loads them from the copy.
		const auto *sw = (const struct trap_frame *)(base + THREAD_SIZE - 2 * INT_FRAME_SIZE + STACK_FRAME_OVERHEAD);
		// The switch returns to the top frame's link word, which names
		// the same start as the switch frame's nip.
		const u32 link = ((const u32 *)(base + THREAD_SIZE - INT_FRAME_SIZE))[1];
		bool entry_ok = link == sw->nip &&
				(whole ? sw->nip == (u32)(unsigned long)&ret_from_fork_entry
				       : sw->nip == (u32)(unsigned long)&kernel_thread_first && sw->gpr[30] == kf.gpr[30] &&
						 sw->gpr[31] == kf.gpr[31]);
		const auto *below = (const u8 *)(base + THREAD_SIZE - 2 * INT_FRAME_SIZE - 32);
		for (u32 b = 0; b < 32; b++)
			if (below[b] != 0x5a)
				wrong++;
		// The switch frame's words a stack trace reads are clear.
		if (sw->entry_r3 || sw->ctr || sw->lr || sw->xer || sw->cr || sw->reserved || sw->trap || sw->dear ||
		    sw->esr || sw->syscall_result)
			wrong++;
		bool ok = ret == 0 && !wrong && entry_ok && sw->msr == MSR_KERNEL && !child_task.thread.user_frame &&
			  child_task.thread.saved_ksp == base + THREAD_SIZE - 2 * INT_FRAME_SIZE;
		printk(KERN_INFO "thread_state: kernel fork from %s, %d words differ%s%s\n",
		       whole ? "another start" : "kernel_thread_start", wrong, entry_ok ? "" : ", wrong entry",
		       ok ? "" : " (wrong)");
		if (!ok)
			bad++;
	}

	// start_thread on the running task, with a frame of our own.
	struct arch_thread_state *t = &init_task.thread;
	struct trap_frame *saved_user_frame = t->user_frame;
	t->user_frame = nullptr;
	// exec's flush writes the FP and SPE registers a kernel thread's fork
	// left unwritten, and leaves those of a task with user registers.
	struct trap_frame *const flush_cases[] = {nullptr, &uf};
	for (struct trap_frame *uf_case : flush_cases) {
		t->user_frame = uf_case;
		t->fp_regs[7] = 77;
		t->spe_high[3] = 3;
		t->spe_status = 6;
		t->spe_used = 1;
		arch_thread_flush_on_exec();
		bool cleared = !t->fp_regs[7] && !t->spe_high[3] && !t->spe_status && !t->spe_used;
		bool kept = t->fp_regs[7] == 77 && t->spe_high[3] == 3 && t->spe_status == 6 && t->spe_used == 1;
		if (uf_case ? !kept : !cleared) {
			printk(KERN_INFO "thread_state: exec flush with%s user registers (wrong)\n", uf_case ? "" : "out");
			bad++;
		}
	}
	t->user_frame = nullptr;
	t->fp_regs[7] = 77;
	t->fp_status = 0x1234567800000009ull;
	t->spe_high[3] = 3;
	t->spe_acc = 5;
	t->spe_status = 6;
	t->spe_used = 1;
	struct trap_frame nf;
	memset(&nf, 0xa5, sizeof(nf));
	nf.trap = 0xc01;
	start_thread(&nf, 0x10000100, 0x7ffffff0);
	int nonzero = 0;
	for (int n = 0; n < 32; n++)
		if (n != 1 && nf.gpr[n])
			nonzero++;
	bool fp_clear = !t->fp_regs[7] && (u32)t->fp_status == 0 && !t->spe_high[3] && !t->spe_acc &&
			!t->spe_status && !t->spe_used;
	bool ok = nf.msr == 0x2d002 && nf.nip == 0x10000100 && nf.gpr[1] == 0x7ffffff0 && !nonzero &&
		  nf.trap == 0xc00 && !nf.ctr && !nf.lr && !nf.xer && !nf.cr && fp_clear &&
		  t->user_frame == (struct trap_frame *)((unsigned long)&init_stack + THREAD_SIZE - INT_FRAME_SIZE +
							 STACK_FRAME_OVERHEAD);
	printk(KERN_INFO "thread_state: new program msr %08x nip %08x r1 %08x%s\n", nf.msr, nf.nip, nf.gpr[1],
	       ok ? "" : " (wrong)");
	if (!ok)
		bad++;
	t->user_frame = saved_user_frame;

	// execve through its table slot: a bad name pointer, then a name no
	// filesystem holds.
	long e1 = syscall_table[11](0x10, 0, 0, 0, 0, 0, &nf);
	long e2;
	{
		user_scratch mem(PAGE_SIZE);
		const char __user *missing = mem.str("/no/such/program");
		e2 = missing ? syscall_table[11]((unsigned long)missing, 0, 0, 0, 0, 0, &nf) : mem.error();
	}
	printk(KERN_INFO "thread_state: execve %ld %ld\n", e1, e2);
	if (e1 != -EFAULT || e2 != -ENOENT)
		bad++;
	return bad ? -EINVAL : 0;
}
KTEST(thread_state);

// The idle loop, run by the second task: each idle entry arms the
// decrementer and waits in the e500 power-save routine; after three
// wake-ups the hook hands the processor back.
static struct {
	int calls;
	int irqs_on_in_hook;
	int polling_in_hook;
	int napping_after_wake;
	int ee_after_wake;
} idle_view;

static void idle_test_hook(void)
{
	struct task_stack_info *ti = task_stack_info_of(current);
	idle_view.calls++;
	if (arch_local_save_flags() & MSR_EE)
		idle_view.irqs_on_in_hook++;
	if (ti->work_flags & TIF_POLLING)
		idle_view.polling_in_hook++;
	if (idle_view.calls > 3)
		arch_switch_task(&child_task, &init_task); // never resumed
	mtspr(SPRN_DEC, 20000);
	mtspr(SPRN_TCR, mfspr(SPRN_TCR) | TCR_DIE);
	e500_power_save();
	// Back here only through an interrupt.
	mtspr(SPRN_TCR, mfspr(SPRN_TCR) & ~TCR_DIE);
	if (ti->local_flags & TLF_NAPPING)
		idle_view.napping_after_wake++;
	if (arch_local_save_flags() & MSR_EE)
		idle_view.ee_after_wake++;
}

static void idle_child_body(void) { cpu_idle_loop(); }

// The child is no task the scheduler knows: a tick run on it (RCU forcing a
// quiescent state, say) would mark it for a reschedule that no pass clears,
// and its idle loop would spin for ever. The probe's wake-ups run no tick.
static void idle_probe_event(struct clockevent_device *) {}

// As thread_switch: the fresh child releases the run-queue lock.
static int idle_power_save(void) NO_THREAD_SAFETY_ANALYSIS
{
	void (*saved_hook)(void) = ppc_md.power_save_hook;
	bool installed = saved_hook == e500_power_save;
	memset(&idle_view, 0, sizeof(idle_view));
	ppc_md.power_save_hook = idle_test_hook;
	// The second round makes every idle entry write the caches back.
	nap_enabled = 1;
	struct clockevent_device *dev = &decrementer_cpu0;
	void (*tick_handler)(struct clockevent_device *) = dev->event_handler;
	dev->event_handler = idle_probe_event;
	child_prepare(idle_child_body, 0);
	unsigned long flags = arch_local_save_flags();
	spin_lock(&runqueue.lock); // released by the fresh child's switch tail
	switch_probe(&init_task, &child_task, parent_regs_after);
	nap_enabled = 0;
	ppc_md.power_save_hook = saved_hook;
	// The probe left the decrementer's interrupt off: give the tick its
	// device back, due at once for whatever it missed.
	dev->event_handler = tick_handler;
	mtspr(SPRN_TCR, mfspr(SPRN_TCR) | TCR_DIE);
	dev->set_next_event(1, dev);
	arch_local_irq_restore(flags);
	printk(KERN_INFO "idle_power_save: hook %s, %d entries, irqs on %d, polling %d, woken %d, napping "
			 "after wake %d\n",
	       installed ? "e500_power_save" : "other", idle_view.calls, idle_view.irqs_on_in_hook,
	       idle_view.polling_in_hook, idle_view.ee_after_wake, idle_view.napping_after_wake);
	bool ok = installed && idle_view.calls == 4 && !idle_view.irqs_on_in_hook && !idle_view.polling_in_hook &&
		  idle_view.ee_after_wake == 3 && !idle_view.napping_after_wake;
	return ok ? 0 : -EINVAL;
}
KTEST(idle_power_save);
