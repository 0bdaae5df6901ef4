# Program entry: the stack pointer holds argc, then argv, envp and the
# auxiliary vector. Hand that pointer to the C start-up on an aligned frame.
# The registers as exec left them stay in the 128 bytes below that block
# (rt_entry_regs), above the program's own stack.
	.text
	.globl _start
	.type _start,@function
_start:
	stmw 0,-128(1)
	mr 3,1
	addi 1,1,-128
	clrrwi 1,1,4
	li 0,0
	stwu 1,-16(1)
	stw 0,0(1)
	bl __rt_start
1:	b 1b
	.size _start,.-_start

# long __rt_syscall(nr, a, b, c, d, e, f): the result, or -errno when the
# kernel set the summary-overflow bit of CR0.
	.globl __rt_syscall
	.type __rt_syscall,@function
__rt_syscall:
	mr 0,3
	mr 3,4
	mr 4,5
	mr 5,6
	mr 6,7
	mr 7,8
	mr 8,9
	sc
	bnslr
	neg 3,3
	blr
	.size __rt_syscall,.-__rt_syscall
