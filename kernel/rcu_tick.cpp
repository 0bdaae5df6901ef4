// The per-tick check of read-copy-update.
#include <orvane/rcutree.h>
#include <orvane/interrupt.h>
#include <orvane/hardirq.h>
#include <orvane/sched.h>
#include <orvane/rcupdate.h>

extern "C" void rcu_tick_check(int, int user)
{
	if (!rcu_pending_check(&rcu_sched_flavour, &rcu_sched_cpu) && !rcu_pending_check(&rcu_bh_flavour, &rcu_bh_cpu))
		return;
	if (user || (cpu_is_idle() && !in_softirq() && hardirq_count() <= HARDIRQ_OFFSET && rcu_scheduler_active)) {
		// User mode and the idle loop hold no read-side section of
		// either flavour.
		rcu_note_qs(&rcu_sched_cpu);
		rcu_note_qs(&rcu_bh_cpu);
	} else if (!in_softirq()) {
		rcu_note_qs(&rcu_bh_cpu);
	}
	softirq_raise(RCU_SOFTIRQ);
}
