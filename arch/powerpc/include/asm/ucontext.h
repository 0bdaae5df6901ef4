// asm/ucontext.h: the user context of SA_SIGINFO handlers and swapcontext
// (abi/sigcontext.h).
#pragma once
#include <asm/sigcontext.h>
