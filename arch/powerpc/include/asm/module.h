// asm/module.h: the branch-stub sections of a module object, empty in the
// object; the loader sizes them for the calls a branch cannot reach.
#pragma once

#define __MODULE_PLT_SECTIONS                                          \
	__asm__(".section .plt,\"ax\",@nobits\n.balign 16\n.previous\n" \
		".section .init.plt,\"ax\",@nobits\n.balign 16\n.previous\n")
