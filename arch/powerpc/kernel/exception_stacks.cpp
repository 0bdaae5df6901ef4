// The architecture's interrupt start-up and the exception-level stacks.
// orvane:host-build
#include <asm/exception-stacks.h>
#include <asm/machdep.h>
#include <asm/prom.h>
#include <asm/processor.h>
#include <asm/thread_info.h>
#include <orvane/memblock.h>
#include <orvane/string.h>

extern "C" {

void exception_stacks_init(void)
{
	for (unsigned level = 0; level < EXC_LEVELS; level++) {
		// A reference, so a new allocation lands in the table. A stack already there is kept but
		// wiped, so it must not be in use.
		void *&stack = exception_level_stack_table[level];
		if (!stack)
			stack = phys_to_virt_low(memblock_alloc_or_panic(THREAD_SIZE, THREAD_SIZE));
		memset(stack, 0, THREAD_SIZE);
		auto *ti = (struct task_stack_info *)stack;
		ti->cpu = 0;
		// The machine-check level starts counted as hard interrupt context, so in_interrupt()
		// holds on its stack.
		ti->preempt_count = level == EXC_LEVEL_MC ? HARDIRQ_OFFSET : 0;
	}
}

void init_irq_start(void)
{
	if (ppc_md.irq_setup)
		ppc_md.irq_setup();
	exception_stacks_init();
}
}
