// The softirq thread's quiescent-state note, for programs that do not run
// the real quiescent-state code.

extern "C" {
void rcu_note_bh_quiescent(int) {}
}
