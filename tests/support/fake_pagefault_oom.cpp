// The out-of-memory killer's page-fault entry, counted.
#include "fake_pagefault_oom.h"
#include <orvane/oom.h>

int fake_pagefault_oom_calls;

extern "C" void pagefault_oom(void) { fake_pagefault_oom_calls++; }
