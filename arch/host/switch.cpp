// The host's context switch: a real switch between kernel stacks of one
// process. Callee-saved registers go on the old stack, the stack pointer
// into the task's switch record; AddressSanitizer is told of every switch
// so it tracks which stack is live.
#include <orvane/sched.h>
#include <asm/host-task.h>
#include <asm/bug.h>
#include <asm/uaccess.h>
#include <orvane/mm_types.h>
#include <sanitizer/common_interface_defs.h>
#include <cstdlib>
#include <cstring>

extern "C" {

// Saves the callee-saved registers on the current stack, stores the stack
// pointer in *save and continues on the stack at next_sp.
void host_stack_switch(void **save, void *next_sp);
void host_task_trampoline(void);
}

asm(R"(
	.text
	.globl host_stack_switch
	.type host_stack_switch, @function
host_stack_switch:
	pushq %rbp
	pushq %rbx
	pushq %r12
	pushq %r13
	pushq %r14
	pushq %r15
	movq %rsp, (%rdi)
	movq %rsi, %rsp
	popq %r15
	popq %r14
	popq %r13
	popq %r12
	popq %rbx
	popq %rbp
	ret
	.size host_stack_switch, . - host_stack_switch

	.globl host_task_trampoline
	.type host_task_trampoline, @function
host_task_trampoline:
	xorl %ebp, %ebp
	movq %r12, %rdi
	movq %r13, %rsi
	andq $-16, %rsp
	call host_task_boot
	ud2
	.size host_task_trampoline, . - host_task_trampoline
)");

namespace {
// Kept at the base of every kernel stack, after the task_stack_info.
struct switch_record {
	void *sp;
	const void *stack_bottom; // what ASan is told the stack is
	size_t stack_size;
	void *fake_stack;
	void (*entry)(void *);
	void *arg;
};

constexpr size_t record_offset = (sizeof(struct task_stack_info) + 4 + 15) & ~size_t(15);

switch_record *record_of(struct task_struct *p)
{
	return (switch_record *)((char *)p->kernel_stack + record_offset);
}

// The task that switched away, read by the task switched to.
struct task_struct *switched_from;

void note_stack_left(struct task_struct *from, const void *bottom, size_t size)
{
	if (!from || !bottom)
		return;
	switch_record *r = record_of(from);
	r->stack_bottom = bottom;
	r->stack_size = size;
}
} // namespace

extern "C" {

void *host_stack_alloc(struct task_struct *p)
{
	void *s = std::aligned_alloc(HOST_STACK_SIZE, HOST_STACK_SIZE);
	if (!s)
		return nullptr;
	std::memset(s, 0, HOST_STACK_SIZE);
	auto *info = (struct task_stack_info *)s;
	info->task = p;
	*(u32 *)(info + 1) = STACK_END_MAGIC;
	switch_record *r = (switch_record *)((char *)s + record_offset);
	r->stack_bottom = s;
	r->stack_size = HOST_STACK_SIZE;
	return s;
}

void host_stack_free(void *stack) { std::free(stack); }

void host_thread_prepare(struct task_struct *p, void (*entry)(void *), void *arg)
{
	switch_record *r = record_of(p);
	r->entry = entry;
	r->arg = arg;
	// The frame host_stack_switch pops: r15, r14, r13, r12, rbx, rbp, return.
	auto *top = (unsigned long *)((char *)p->kernel_stack + HOST_STACK_SIZE);
	unsigned long *sp = top - 8;
	sp[0] = 0;                                    // r15
	sp[1] = 0;                                    // r14
	sp[2] = (unsigned long)arg;                   // r13
	sp[3] = (unsigned long)entry;                 // r12
	sp[4] = 0;                                    // rbx
	sp[5] = 0;                                    // rbp
	sp[6] = (unsigned long)host_task_trampoline; // return address
	sp[7] = 0;
	r->sp = sp;
}

// First code of a new host task, on its own stack.
__attribute__((noreturn)) void host_task_boot(void (*entry)(void *), void *arg)
{
	const void *bottom;
	size_t size;
	__sanitizer_finish_switch_fiber(nullptr, &bottom, &size);
	struct task_struct *prev = switched_from;
	note_stack_left(prev, bottom, size);
	sched_child_start(prev);
	entry(arg);
	host_bug(__FILE__, __LINE__); // a host task's entry never returns
}

struct task_struct *arch_switch_task(struct task_struct *prev, struct task_struct *next)
{
	switch_record *pr = record_of(prev), *nr = record_of(next);
	switched_from = prev;
	host_current_task = next;
	// A dead task never runs again: its fake stack frames can go.
	bool dying = prev->run_state == TASK_DEAD;
	__sanitizer_start_switch_fiber(dying ? nullptr : &pr->fake_stack, nr->stack_bottom, nr->stack_size);
	host_stack_switch(&pr->sp, nr->sp);

	const void *bottom;
	size_t size;
	__sanitizer_finish_switch_fiber(pr->fake_stack, &bottom, &size);
	struct task_struct *from = switched_from;
	note_stack_left(from, bottom, size);
	return from;
}
}

// Host tasks run in the test process's one address space: an incoming
// task's own space only gives it its page directory.
extern "C" void sched_mm_activate(struct mm_struct *, struct task_struct *next)
{
	next->thread.pgdir = (u32)(unsigned long)next->addr_space->pgd;
}
