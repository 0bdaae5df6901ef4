// Blocking grace-period waits. One processor: a caller that may block is
// not inside a read-side section of either flavour, so its own call is the
// quiescent state every earlier reader has passed.
#include <orvane/rcupdate.h>
#include <orvane/export.h>
#include <orvane/sched.h>

extern "C" {
void synchronize_sched(void) {}
EXPORT_SYMBOL_GPL(synchronize_sched);
void synchronize_rcu(void) {}
EXPORT_SYMBOL_GPL(synchronize_rcu);
void synchronize_rcu_bh(void) {}
EXPORT_SYMBOL_GPL(synchronize_rcu_bh);
void synchronize_rcu_expedited(void) { synchronize_sched_expedited(); }
EXPORT_SYMBOL_GPL(synchronize_rcu_expedited);
}
