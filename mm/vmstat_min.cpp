// Memory-management event counters: one processor, so one array, changed
// with interrupts off. No per-zone statistics: kernel stacks are not counted.
#include <orvane/vmstat.h>
#include <orvane/mm.h>
#include <orvane/irqflags.h>
#include <orvane/export.h>

extern "C" {
unsigned long vm_event_states[NR_VM_EVENT_ITEMS];

void zone_kernel_stack_count(void *, int) {}

void __count_vm_events(enum vm_event_item item, long delta)
{
	unsigned long flags;
	local_irq_save(flags);
	vm_event_states[item] += delta;
	local_irq_restore(flags);
}
EXPORT_SYMBOL(__count_vm_events);
}
