// The argument-area rule of exec, apart from the rest so that its tests need
// no address space.
#include <orvane/binfmts.h>

// 32 pages always fit; beyond that the area may take a quarter of the stack.
extern "C" bool exec_arg_size_allowed(unsigned long size, unsigned long stack_limit)
{
	if (size <= EXEC_ARG_MIN_BYTES)
		return true;
	return size <= stack_limit / 4;
}
