// The profiler's control state machine: set up (buffers, source,
// synchronisation), start, stop and shut down, serialised by one mutex.
#include "profiler_internal.h"
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

// Opening the "buffer" file runs setup, and releasing it runs stop, then shutdown; "enable" drives
// start and stop in between. Setup builds the ring, the event buffer, the source and the
// synchronisation in that order, and start is refused until all of them stand. The source is
// reached through optional hooks in profiler_ops, filled at boot.
struct profiler_ops profiler_ops;
// Taken before buffer_mutex, which the event buffer calls made under it lock; a holder of
// buffer_mutex must not call in here.
DEFINE_MUTEX(profiler_start_mutex);
unsigned long profiler_is_setup;
unsigned long profiler_started;
unsigned long profiler_backtrace_depth;
unsigned long profiler_enhanced_backtrace;

int profiler_setup(void)
{
	mutex_guard guard(&profiler_start_mutex);
	int err = alloc_cpu_buffers();
	if (err)
		return err;
	err = event_buffer_alloc();
	if (err)
		goto free_cpu;
	if (profiler_ops.setup) {
		err = profiler_ops.setup();
		if (err)
			goto free_event;
	}
	// No source replaces the generic synchronisation here.
	err = sync_start();
	if (err)
		goto shutdown;
	profiler_is_setup = 1;
	return 0;
// Each label undoes one step and falls into the next, newest first.
shutdown:
	if (profiler_ops.shutdown)
		profiler_ops.shutdown();
free_event:
	event_buffer_free();
free_cpu:
	free_cpu_buffers();
	return err;
}

int profiler_start(void)
{
	mutex_guard guard(&profiler_start_mutex);
	if (!profiler_is_setup)
		return -EINVAL;
	if (profiler_started)
		return 0;
	// Cleared before the source runs, so no count of the new run is lost.
	profiler_reset_stats();
	int err = profiler_ops.start ? profiler_ops.start() : -EINVAL;
	if (err)
		return err;
	profiler_started = 1;
	return 0;
}

void profiler_stop(void)
{
	mutex_guard guard(&profiler_start_mutex);
	if (!profiler_started)
		return;
	if (profiler_ops.stop)
		profiler_ops.stop();
	profiler_started = 0;
	// The daemon gets what is left without waiting for the watershed.
	event_buffer_wake();
}

void profiler_shutdown(void)
{
	mutex_guard guard(&profiler_start_mutex);
	if (!profiler_is_setup)
		return;
	// The synchronisation moves samples from the ring to the event buffer, so both are freed last.
	sync_stop();
	if (profiler_ops.shutdown)
		profiler_ops.shutdown();
	profiler_is_setup = 0;
	event_buffer_free();
	free_cpu_buffers();
}

int profiler_set_backtrace_depth(unsigned long depth)
{
	mutex_guard guard(&profiler_start_mutex);
	if (profiler_started)
		return -EBUSY;
	if (!profiler_ops.backtrace)
		return -EINVAL;
	profiler_backtrace_depth = depth;
	return 0;
}

int profiler_set_enhanced_backtrace(unsigned long value)
{
	mutex_guard guard(&profiler_start_mutex);
	if (profiler_started)
		return -EBUSY;
	profiler_enhanced_backtrace = value;
	return 0;
}
}
