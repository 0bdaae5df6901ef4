// Boot-time set-up of the signal code: the queue-entry cache, the init
// process's protection and the fatal-signal report switch.
#include <orvane/types.h>
#include <orvane/init.h>
#include <orvane/kstrtox.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/slab.h>
#include "signal_internal.h"

extern "C" {

int fatal_signal_report_setting;
struct kmem_cache *sigqueue_cachep;

static int __init print_fatal_signals_option(char *str)
{
	int v;
	if (get_option(&str, &v))
		fatal_signal_report_setting = v;
	return 1;
}
__setup("print-fatal-signals=", print_fatal_signals_option);

void sigqueue_cache_init(void)
{
	sigqueue_cachep = kmem_cache_create("sigqueue", sizeof(struct sigqueue), 0, SLAB_PANIC, nullptr);
}

// The init process: signals it does not handle never act on it.
void current_signal_unkillable_set(void) { current->group_signals->group_flags |= SIGNAL_UNKILLABLE; }

}
