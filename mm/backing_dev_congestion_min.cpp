// No device tracks congestion yet, so none ever leaves it early: a wait
// lasts its whole timeout.
#include <orvane/backing-dev.h>
#include <orvane/timer.h>

extern "C" long congestion_wait(int, long timeout)
{
	return schedule_timeout_uninterruptible(timeout);
}
