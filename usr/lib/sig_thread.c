/* Threads for the signal and exit tests: clone with the thread flags onto
 * a stack of the caller's. The new thread runs fn(arg) and then ends
 * alone (exit, not exit_group). */
#include "rt_sig.h"

/* int thread_spawn(void *stack_top, void (*fn)(void *), void *arg):
 * the thread id, or -errno. fn and arg ride in r30/r31, which the child
 * gets as the parent had them. */
__asm__(".text\n"
	".globl thread_spawn\n"
	".type thread_spawn,@function\n"
	"thread_spawn:\n"
	"	stwu 1,-32(1)\n"
	"	stw 30,24(1)\n"
	"	stw 31,28(1)\n"
	"	mr 30,4\n"
	"	mr 31,5\n"
	"	mr 4,3\n"
	"	lis 3,0x0001\n"
	"	ori 3,3,0x0f00\n" /* VM | FS | FILES | SIGHAND | THREAD */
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
	".size thread_spawn,.-thread_spawn\n");

/* int thread_spawn_ctid(void *stack_top, void (*fn)(void *), void *arg,
 * volatile uint32_t *ctid): as thread_spawn, with CLONE_CHILD_CLEARTID on
 * ctid, as a threads library joins its threads: the kernel clears the word
 * and wakes one waiter on it when the thread is gone. */
__asm__(".text\n"
	".globl thread_spawn_ctid\n"
	".type thread_spawn_ctid,@function\n"
	"thread_spawn_ctid:\n"
	"	stwu 1,-32(1)\n"
	"	stw 30,24(1)\n"
	"	stw 31,28(1)\n"
	"	mr 30,4\n"
	"	mr 31,5\n"
	"	mr 7,6\n"
	"	mr 4,3\n"
	"	li 5,0\n"
	"	li 6,0\n"
	"	lis 3,0x0021\n"
	"	ori 3,3,0x0f00\n" /* CHILD_CLEARTID | VM | FS | FILES | SIGHAND | THREAD */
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
	".size thread_spawn_ctid,.-thread_spawn_ctid\n");
