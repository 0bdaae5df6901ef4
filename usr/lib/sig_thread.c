/* Threads for the signal and exit tests: clone with the thread flags onto
 * a stack of the caller's. The new thread runs fn(arg) and then ends
 * alone (exit, not exit_group). */
#include "rt_sig.h"
#include <orvane/abi/sched.h>

/* int thread_clone(unsigned flags, void *stack_top, void (*fn)(void *),
 * void *arg, volatile uint32_t *ctid): the thread id, or -errno. fn and
 * arg ride in r30/r31, which the child gets as the parent had them; ctid
 * is clone's child tid address (r7). */
__asm__(".text\n"
	".globl thread_clone\n"
	".type thread_clone,@function\n"
	"thread_clone:\n"
	"	stwu 1,-32(1)\n"
	"	stw 30,24(1)\n"
	"	stw 31,28(1)\n"
	"	mr 30,5\n"
	"	mr 31,6\n"
	"	li 5,0\n"
	"	li 6,0\n"
	"	li 0,120\n"
	"	sc\n"
	"	bns 1f\n"
	"	neg 3,3\n"
	"	b 2f\n"
	"1:	cmpwi 3,0\n"
	"	beq 3f\n"
	"2:	lwz 30,24(1)\n"
	"	lwz 31,28(1)\n"
	"	addi 1,1,32\n"
	"	blr\n"
	"3:	li 0,0\n"
	"	stwu 0,-16(1)\n"
	"	mtctr 30\n"
	"	mr 3,31\n"
	"	bctrl\n"
	"	li 3,0\n"
	"	li 0,1\n"
	"	sc\n"
	"	b .\n"
	".size thread_clone,.-thread_clone\n");
int thread_clone(unsigned flags, void *stack_top, void (*fn)(void *), void *arg, volatile uint32_t *ctid);

#define THREAD_FLAGS (CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD)

int thread_spawn(void *stack_top, void (*fn)(void *), void *arg)
{
	return thread_clone(THREAD_FLAGS, stack_top, fn, arg, NULL);
}

/* The kernel clears *ctid and wakes one waiter on it when the thread is
 * gone, as a threads library joins its threads. */
int thread_spawn_ctid(void *stack_top, void (*fn)(void *), void *arg, volatile uint32_t *ctid)
{
	return thread_clone(THREAD_FLAGS | CLONE_CHILD_CLEARTID, stack_top, fn, arg, ctid);
}
