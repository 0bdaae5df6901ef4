// asm/sigcontext.h: the register image a signal handler finds on its stack.
// The user-visible records are the ABI set's (abi/sigcontext.h).
#pragma once
#include <orvane/abi/sigcontext.h>
