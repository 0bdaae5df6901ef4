// The exception-level stacks, allocated from boot memory at interrupt
// start-up.
#include <asm/exception-stacks.h>
#include <asm/processor.h>
#include <asm/thread_info.h>
#include <orvane/string.h>

extern "C" {
// Boot-memory allocation: a physical block of size bytes, aligned; panics
// when nothing fits.
u64 memblock_alloc_or_panic(u64 size, u64 align);

void *exception_level_stacks[EXC_LEVELS];

void exception_stacks_init(void)
{
	for (unsigned level = 0; level < EXC_LEVELS; level++) {
		if (!exception_level_stacks[level]) {
			u64 phys = memblock_alloc_or_panic(THREAD_SIZE, THREAD_SIZE);
			// Boot memory comes from the directly mapped low memory.
			exception_level_stacks[level] = (void *)(unsigned long)(phys + KERNEL_BASE);
		}
		memset(exception_level_stacks[level], 0, THREAD_SIZE);
		auto *ti = (struct task_stack_info *)exception_level_stacks[level];
		ti->cpu = 0;
		ti->preempt_count = level == EXC_LEVEL_MC ? HARDIRQ_OFFSET : 0;
	}
}
}
