// Quiescent states noted by the context switch and the end of softirq
// processing.
#include <orvane/rcutree.h>

extern "C" {
void rcu_note_sched_quiescent(int) { rcu_note_qs(&rcu_sched_cpu); }
void rcu_note_bh_quiescent(int) { rcu_note_qs(&rcu_bh_cpu); }
}
