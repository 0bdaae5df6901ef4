// kernel/posix-timers.cpp: the clock table behind the clock system calls.
// Ids 0-15 index the table; negative ids are CPU-time clocks.
#include <orvane/posix-timers.h>
#include <orvane/hrtimer.h>
#include <orvane/time.h>
#include <orvane/timekeeping.h>
#include <orvane/errno.h>
#include <orvane/uaccess.h>
#include <orvane/export.h>
#include <orvane/printk.h>
#include <orvane/init.h>

extern "C" {

// Serves requests to set, read, measure the resolution of and sleep on a clock chosen by id. The
// system calls reject an invalid id first, send a negative one to the cpu_clock functions, and
// look up the rest in the table, where a null operation selects a default: wall time,
// settime_and_zone or an hrtimer sleep. A sleep to be restarted comes back through
// clock_nanosleep_restart_dispatch, which chooses by the saved id. posix_timers_boot_init fills
// the table, so it has to run before the lookups can find their operations.
static int common_clock_getres(s32 clock, struct timespec *ts)
{
	const struct posix_clock *c = posix_clock_lookup(clock);
	if (c->getres)
		return c->getres(clock, ts);
	*ts = timespec{0, c->res};
	return 0;
}

static int clock_get_dispatch(s32 clock, struct timespec *ts)
{
	if (clock < 0)
		return cpu_clock_gettime(clock, ts);
	const struct posix_clock *c = posix_clock_lookup(clock);
	if (c->get)
		return c->get(clock, ts);
	getnstimeofday(ts);
	return 0;
}

long sys_clock_settime(s32 clock, const struct timespec __user *tp)
{
	if (posix_clock_invalid(clock))
		return -EINVAL;
	struct timespec ts;
	if (copy_from_user(&ts, tp, sizeof(ts)))
		return -EFAULT;
	if (clock < 0)
		return cpu_clock_settime(clock, &ts);
	const struct posix_clock *c = posix_clock_lookup(clock);
	if (c->set)
		return c->set(clock, &ts);
	return settime_and_zone(&ts, nullptr);
}

long sys_clock_gettime(s32 clock, struct timespec __user *tp)
{
	if (posix_clock_invalid(clock))
		return -EINVAL;
	struct timespec ts;
	int err = clock_get_dispatch(clock, &ts);
	// ts is filled only on success, so an error has to leave here, before the copy would hand
	// uninitialised stack bytes to the caller.
	if (err)
		return err;
	return copy_to_user(tp, &ts, sizeof(ts)) ? -EFAULT : 0;
}

long sys_clock_getres(s32 clock, struct timespec __user *tp)
{
	if (posix_clock_invalid(clock))
		return -EINVAL;
	struct timespec ts;
	int err = clock < 0 ? cpu_clock_getres(clock, &ts) : common_clock_getres(clock, &ts);
	if (err)
		return err;
	// A null tp is allowed: the call then only tells whether the clock id is good.
	if (tp && copy_to_user(tp, &ts, sizeof(ts)))
		return -EFAULT;
	return 0;
}

long clock_nanosleep_restart_dispatch(struct restart_record *r)
{
	// The record holds the id as unsigned long; narrowing it back to s32 restores the sign, so a
	// saved -6 is negative again and takes the CPU branch.
	s32 clock = (s32)r->arg[0];
	if (clock < 0)
		return cpu_clock_nanosleep_restart(r);
	// No posix_clock_invalid check runs on this path, so the bound keeps a larger value in arg[0]
	// from indexing past the table.
	if (clock < MAX_CLOCKS && posix_clock_lookup(clock)->nsleep_restart)
		return posix_clock_lookup(clock)->nsleep_restart(r);
	return nanosleep_restart_resume(r);
}

long sys_clock_nanosleep(s32 clock, int flags, const struct timespec __user *rqtp,
			     struct timespec __user *rmtp)
{
	if (posix_clock_invalid(clock))
		return -EINVAL;
	struct timespec t;
	if (copy_from_user(&t, rqtp, sizeof(t)))
		return -EFAULT;
	// This comes before the split because the CPU-clock conversion treats seconds and nanoseconds
	// as unsigned and would read a negative value as a huge one.
	if (!timespec_valid(&t))
		return -EINVAL;
	if (clock < 0)
		return cpu_clock_nanosleep(clock, flags, &t, rmtp);
	const struct posix_clock *c = posix_clock_lookup(clock);
	if (c->nsleep)
		return c->nsleep(clock, flags, &t, rmtp);
	return hrtimer_nanosleep_core(&t, rmtp, (flags & TIMER_ABSTIME) ? HRTIMER_MODE_ABS : HRTIMER_MODE_REL,
				      clock);
}

static int monotonic_get(s32, struct timespec *ts)
{
	ktime_get_ts(ts);
	return 0;
}
static int monotonic_raw_get(s32, struct timespec *ts)
{
	getrawmonotonic(ts);
	return 0;
}
static int realtime_coarse_get(s32, struct timespec *ts)
{
	*ts = current_kernel_time();
	return 0;
}
static int monotonic_coarse_get_op(s32, struct timespec *ts)
{
	monotonic_coarse_get(ts);
	return 0;
}
// The timer queue has bases for the real-time and monotonic clocks only; the
// raw clock shares the monotonic one's resolution.
static int no_timer_create(struct posix_timer *) { return -EOPNOTSUPP; }

static int hrtimer_getres_op(s32 clock, struct timespec *ts)
{
	return hrtimer_get_res(clock == CLOCK_REALTIME ? CLOCK_REALTIME : CLOCK_MONOTONIC, ts);
}

int posix_timers_boot_init(void)
{
	// Zeroed so that an operation not assigned below stays null and means the default; realtime
	// sets only getres and leaves reading, setting and sleeping to the fallbacks.
	struct posix_clock realtime = {}, monotonic = {}, raw = {}, rt_coarse = {}, mono_coarse = {};
	realtime.getres = hrtimer_getres_op;
	monotonic.getres = hrtimer_getres_op;
	monotonic.get = monotonic_get;
	monotonic.set = do_posix_clock_nosettime;
	raw.getres = hrtimer_getres_op;
	raw.get = monotonic_raw_get;
	raw.set = do_posix_clock_nosettime;
	// Left null, this would send a sleep on the raw clock to hrtimer_nanosleep_core, which has no
	// base for it.
	raw.nsleep = do_posix_clock_nonanosleep;
	raw.timer_create = no_timer_create;
	// One tick in nanoseconds, 10000000 if HZ is 100; with getres null, common_clock_getres
	// reports this value.
	rt_coarse.res = (s32)(NSEC_PER_SEC / HZ);
	rt_coarse.get = realtime_coarse_get;
	rt_coarse.set = do_posix_clock_nosettime;
	rt_coarse.nsleep = do_posix_clock_nonanosleep;
	rt_coarse.timer_create = no_timer_create;
	mono_coarse.res = (s32)(NSEC_PER_SEC / HZ);
	mono_coarse.get = monotonic_coarse_get_op;
	mono_coarse.set = do_posix_clock_nosettime;
	mono_coarse.nsleep = do_posix_clock_nonanosleep;
	mono_coarse.timer_create = no_timer_create;
	register_posix_clock(CLOCK_REALTIME, &realtime);
	register_posix_clock(CLOCK_MONOTONIC, &monotonic);
	register_posix_clock(CLOCK_MONOTONIC_RAW, &raw);
	register_posix_clock(CLOCK_REALTIME_COARSE, &rt_coarse);
	register_posix_clock(CLOCK_MONOTONIC_COARSE, &mono_coarse);
	posix_timer_objects_init();
	cpu_timers_boot_init();
	return 0;
}
core_initcall(posix_timers_boot_init);

}
