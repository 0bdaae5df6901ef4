// fake_fpu_state.h: the host stand-in for the write-back of a task's live
// FP and SPE registers and the drop of their ownership (process.cpp, board
// only) counts the write-backs.
#pragma once

extern "C" {
extern unsigned fake_fp_state_syncs;
extern unsigned fake_spe_state_syncs;
}
