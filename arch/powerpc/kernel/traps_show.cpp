// orvane:host-build
// The oops output: the register dump and the call-trace walk. The walk
// reads the stack only inside the task's kernel stack, so a corrupt back
// chain ends the trace instead of faulting in the middle of an oops.
#include <asm/traps.h>
#include <asm/ptrace.h>
#include <asm/processor.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/kernel.h>
#include <orvane/kallsyms.h>
#include <orvane/uaccess.h>
#include <orvane/utsname.h>

extern "C" {

const struct msr_bit_name msr_bit_names[] = {
	{0x8000, "EE"}, {0x4000, "PR"}, {0x2000, "FP"}, {0x2000000, "VEC"}, {0x800000, "VSX"},
	{0x1000, "ME"}, {0x20000, "CE"}, {0x200, "DE"},  {0x20, "IR"},       {0x10, "DR"},
	{0, nullptr},
};

static void instruction_dump(const struct trap_frame *f)
{
	printk("Instruction dump:");
	for (unsigned i = 0; i < 16; i++) {
		unsigned long pc = (unsigned long)(u32)(f->nip - 48 + 4 * i);
		if (i % 8 == 0)
			printk("\n");
		u32 word;
		if (!text_address_or_init(pc) || probe_kernel_read(&word, (const void *)pc, 4))
			printk("XXXXXXXX ");
		else if (pc == f->nip)
			printk("<%08x> ", (unsigned)word);
		else
			printk("%08x ", (unsigned)word);
	}
	printk("\n");
}

void show_regs(struct trap_frame *f)
{
	printk("NIP: %08lx LR: %08lx CTR: %08lx\n", (unsigned long)f->nip, (unsigned long)f->lr,
	       (unsigned long)f->ctr);
	printk("REGS: %p TRAP: %04lx   %s  (%s)\n", f, (unsigned long)f->trap, taint_flags_string(),
	       uts_name_record()->release);
	printk("MSR: %08lx ", (unsigned long)f->msr);
	printk("<");
	const char *sep = "";
	for (const struct msr_bit_name *b = msr_bit_names; b->mask; b++)
		if (f->msr & b->mask) {
			printk("%s%s", sep, b->name);
			sep = ",";
		}
	printk(">");
	printk("  CR: %08lx  XER: %08lx\n", (unsigned long)f->cr, (unsigned long)f->xer);
	u32 vec = f->trap & ~0xfu;
	if (vec == 0x300 || vec == 0x600)
		printk("DEAR: %08lx, ESR: %08lx\n", (unsigned long)f->dear, (unsigned long)f->esr);
	struct task_struct *t = current;
	printk("TASK = %p[%d] '%s' THREAD: %p", t, task_pid_nr(t), t->comm, t->kernel_stack);
	unsigned last = frame_is_full(f) ? 31 : 12;
	for (unsigned i = 0; i <= last; i++) {
		if (i % 8 == 0)
			printk("\nGPR%02d: ", i);
		printk("%08lx ", (unsigned long)f->gpr[i]);
	}
	printk("\n");
	printk("NIP [%08lx] %pS\n", (unsigned long)f->nip, (void *)(unsigned long)f->nip);
	printk("LR [%08lx] %pS\n", (unsigned long)f->lr, (void *)(unsigned long)f->lr);
	print_call_trace(t, f->gpr[1]);
	if (!user_mode(f))
		instruction_dump(f);
}

// Room for a 16-byte frame header below the top of the 8 KB stack, and
// for a header plus an exception frame for the "regs" marker.
#define STACK_FRAME_LOW 0x200u
#define STACK_FRAME_HIGH 0x1ff0u
#define STACK_INT_FRAME_HIGH (THREAD_SIZE - INT_FRAME_SIZE)
#define CALL_TRACE_DEPTH 64
static_assert(STACK_INT_FRAME_HIGH == 0x1f40);

static u32 stack_word(u32 base, const void *mem, u32 addr)
{
	u32 w;
	__builtin_memcpy(&w, (const char *)mem + (addr - base), 4);
	return w;
}

void call_trace_walk(u32 base, const void *mem, u32 sp)
{
	u32 lr = 0;
	bool firstframe = true;
	int count = 0;
	printk("Call Trace:\n");
	do {
		u32 off = sp - base;
		if (off < STACK_FRAME_LOW || off > STACK_FRAME_HIGH)
			break;
		u32 next = stack_word(base, mem, sp);
		u32 ip = stack_word(base, mem, sp + 4);
		if (!firstframe || ip != lr) {
			printk("[%08lx] [%08lx] %pS", (unsigned long)sp, (unsigned long)ip, (void *)(unsigned long)ip);
			if (firstframe)
				printk(" (unreliable)");
			printk("\n");
		}
		firstframe = false;
		// An exception frame: its registers say where the trace goes on.
		if (off <= STACK_INT_FRAME_HIGH && stack_word(base, mem, sp + 8) == STACK_FRAME_REGS_MARKER) {
			struct trap_frame regs;
			__builtin_memcpy(&regs, (const char *)mem + (off + STACK_FRAME_OVERHEAD), sizeof(regs));
			printk("--- Exception: %lx at %pS\n    LR = %pS\n", (unsigned long)regs.trap,
			       (void *)(unsigned long)regs.nip, (void *)(unsigned long)regs.lr);
			lr = regs.lr;
			firstframe = true;
		}
		sp = next;
	} while (count++ < CALL_TRACE_DEPTH);
}
}
