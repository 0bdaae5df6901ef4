// asm/sched-wake.h: complete has the scheduler's wake-up of its waiter in
// line (kernel/sched_wake.h).
#pragma once
#define ARCH_COMPLETE_WAKE_IN_LINE 1
