// The exit path of a thread whose address space is being dumped: it joins
// the dump's waiter list and sleeps until the dumper lets it go. Apart, so
// that the exit code does not pull in the dump writers.
#include <orvane/coredump.h>
#include <orvane/mm_types.h>
#include <orvane/sched.h>

extern "C" void coredump_exit_park(struct mm_struct *mm)
{
	struct coredump_state *cs = mm->core_state;
	struct coredump_waiter self = {current, nullptr};
	self.next = __atomic_exchange_n(&cs->dumper.next, &self, __ATOMIC_ACQ_REL);
	if (__atomic_sub_fetch(&cs->waiter_count, 1, __ATOMIC_ACQ_REL) == 0)
		complete(&cs->all_parked);
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (!__atomic_load_n(&self.task, __ATOMIC_ACQUIRE))
			break;
		schedule();
	}
	set_current_state(TASK_RUNNING);
}
