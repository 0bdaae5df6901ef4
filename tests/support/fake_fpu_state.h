// fake_fpu_state.h: the host stand-in for the processor state of a thread
// (process.cpp, board only): the write-back of a task's live FP and SPE
// registers and the drop of their ownership count the write-backs, a
// data-breakpoint load is recorded.
#pragma once

extern "C" {
extern unsigned fake_fp_state_syncs;
extern unsigned fake_spe_state_syncs;
extern unsigned fake_dabr_loads;
extern unsigned long fake_last_dabr;
}
