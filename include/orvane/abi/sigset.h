// include/orvane/abi/sigset.h: a signal set as the rt_ calls pass it. Apart
// from abi/signal.h so the task record can hold one without the signal
// names.
#pragma once
#include <orvane/abi/types.h>

// Signal n is bit (n - 1) % 32 of word (n - 1) / 32.
struct sigset_words {
	abi_u32 sig[2];
};
ABI_ASSERT(sizeof(struct sigset_words) == 8);
