// One task's lines of a task listing (the system-request listing, the
// hung-task report): state, saved user address, family and flags, then
// the call trace.
#include <orvane/sched.h>
#include <orvane/printk.h>
#include <orvane/pid.h>
#include <asm/ptrace.h>
#include <asm/traps.h>

extern "C" {

char task_state_letter(long state)
{
	static const char letters[] = TASK_STATE_LETTERS;
	if (!state)
		return letters[0];
	int k = __builtin_ctzl((unsigned long)state);
	return k < 10 ? letters[k + 1] : '?';
}

void task_state_print(struct task_struct *p)
{
	long state = p->run_state;
	printk(KERN_INFO "%-13.13s %c", p->comm, task_state_letter(state));
	if (!state) {
		printk(KERN_CONT " running  ");
	} else {
		unsigned long pc = p->thread.user_frame ? instruction_pointer(p->thread.user_frame) : 0;
		printk(KERN_CONT " %08lx ", pc);
	}
	// The free stack is not measured: 0.
	struct task_struct *parent = p->birth_parent;
	printk(KERN_CONT "%5lu %5d %6d 0x%08lx\n", 0ul, task_pid_nr(p), parent ? task_pid_nr(parent) : 0,
	       (unsigned long)task_stack_info_of(p)->work_flags);
	print_call_trace(p, 0);
}
}
