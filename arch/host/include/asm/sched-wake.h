// asm/sched-wake.h (host): complete calls try_wake_up, so test programs
// that stand in for the scheduler (tests/support/fake_sched.cpp) see each
// wake-up, and none reaches into a run queue they do not have.
#pragma once
#define ARCH_COMPLETE_WAKE_IN_LINE 0
