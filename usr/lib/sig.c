/* Handler returns from the program's text. The kernel's own trampoline
 * lies in the frame on the stack, which runs only where the stack is
 * executable; a handler that ends with these needs no such stack. Each
 * puts the stack pointer back where the kernel left it (the frame less
 * its gap) and makes the return call the trampoline would have made. */
#include "rt_sig.h"

__asm__(".text\n"
	".globl sig_return\n"
	".type sig_return,@function\n"
	"sig_return:\n"
	"	addi 1,3,-64\n"
	"	li 0,119\n"
	"	sc\n"
	"	b .\n"
	".size sig_return,.-sig_return\n"
	".globl sig_return_rt\n"
	".type sig_return_rt,@function\n"
	"sig_return_rt:\n"
	"	addi 1,3,-80\n"
	"	li 0,172\n"
	"	sc\n"
	"	b .\n"
	".size sig_return_rt,.-sig_return_rt\n");
