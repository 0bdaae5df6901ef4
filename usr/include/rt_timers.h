/* Clocks, POSIX timers and interval timers for the guest programs: the
 * ids, the records the kernel reads and writes, and thin wrappers. */
#ifndef RT_TIMERS_H
#define RT_TIMERS_H
#include "rt_sig.h"
#include <orvane/abi/errno.h>
#include <orvane/abi/sigevent.h>
#include <orvane/abi/signal.h>
#include <orvane/abi/time.h>

/* In a timer's signal information: the overrun count where a sender's uid
 * would be. */
#define si_overrun si_uid

static inline int clock_gettime_(int c, struct timespec *t) { return (int)SC2(SYS_clock_gettime, c, t); }
static inline int clock_settime_(int c, const struct timespec *t) { return (int)SC2(SYS_clock_settime, c, t); }
static inline int clock_getres_(int c, struct timespec *t) { return (int)SC2(SYS_clock_getres, c, t); }
static inline int clock_nanosleep_(int c, int flags, const struct timespec *rq, struct timespec *rm)
{
	return (int)SC4(SYS_clock_nanosleep, c, flags, rq, rm);
}
static inline int timer_create_(int c, struct timer_sigevent *ev, int *id) { return (int)SC3(SYS_timer_create, c, ev, id); }
static inline int timer_settime_(int id, int flags, const struct itimerspec *n, struct itimerspec *o)
{
	return (int)SC4(SYS_timer_settime, id, flags, n, o);
}
static inline int timer_gettime_(int id, struct itimerspec *c) { return (int)SC2(SYS_timer_gettime, id, c); }
static inline int timer_getoverrun_(int id) { return (int)SC1(SYS_timer_getoverrun, id); }
static inline int timer_delete_(int id) { return (int)SC1(SYS_timer_delete, id); }
static inline int setitimer_(int which, const struct itimerval *n, struct itimerval *o)
{
	return (int)SC3(SYS_setitimer, which, n, o);
}
static inline int getitimer_(int which, struct itimerval *v) { return (int)SC2(SYS_getitimer, which, v); }
static inline int alarm_(unsigned s) { return (int)SC1(SYS_alarm, s); }

/* The runtime has no 64-bit division: shift and subtract. */
static inline uint64_t udiv64(uint64_t n, uint32_t d, uint32_t *rem)
{
	uint64_t q = 0, r = 0;
	for (int i = 63; i >= 0; i--) {
		r = (r << 1) | ((n >> i) & 1);
		if (r >= d) {
			r -= d;
			q |= (uint64_t)1 << i;
		}
	}
	if (rem)
		*rem = (uint32_t)r;
	return q;
}
/* Nanoseconds to whole milliseconds, toward zero. */
static inline int32_t ns_ms(int64_t ns)
{
	return ns < 0 ? -(int32_t)udiv64((uint64_t)-ns, 1000000, 0) : (int32_t)udiv64((uint64_t)ns, 1000000, 0);
}

static inline int64_t ts_ns(const struct timespec *t) { return (int64_t)t->tv_sec * 1000000000 + t->tv_nsec; }
/* A clock's reading in nanoseconds. */
static inline int64_t clock_ns(int c)
{
	struct timespec t = {0, 0};
	clock_gettime_(c, &t);
	return ts_ns(&t);
}
static inline struct timespec ns_ts(int64_t ns)
{
	uint32_t r;
	uint64_t q = udiv64((uint64_t)ns, 1000000000, &r);
	struct timespec t = {(int32_t)q, (int32_t)r};
	return t;
}

#endif
