// kernel/time/time.cpp: conversions between time units, calendar seconds
// and the classic time system calls.
#include <orvane/time.h>
#include <orvane/timekeeping.h>
#include <orvane/div64.h>
#include <orvane/errno.h>
#include <orvane/uaccess.h>
#include <orvane/export.h>
#include <orvane/security.h>
#include <orvane/timex.h>
#include <orvane/softlockup.h>
#include <orvane/sysdev.h>
#include <asm/syscall.h>

extern "C" {

// Converts between jiffies, clock ticks, nanoseconds and calendar seconds, and serves the system
// calls that read or set the time. A jiffy is 1 ms here and a clock tick 10 ms, so many
// conversions shrink to one multiplication or division. Calls that set the time copy the user's
// record first, then check permission, and pass the result to the time-keeping code, which owns
// the clock itself. The time zone is the state kept here.
struct timezone sys_tz;
EXPORT_SYMBOL(sys_tz);
// Nonzero until the first call that sets a time zone; that call clears it even when it also brings
// a time.
int tz_warp_pending = 1;

unsigned int jiffies_to_msecs(u32 j) { return j; }
// Wraps at 32 bits, from 4294968 jiffies (about 71 minutes) on.
unsigned int jiffies_to_usecs(u32 j) { return j * 1000u; }

u32 msecs_to_jiffies(unsigned int m)
{
	// A value with the top bit set, such as a negative timeout passed as unsigned, becomes the
	// longest delay.
	if ((s32)m < 0)
		return MAX_JIFFY_OFFSET;
	return m;
}

u32 usecs_to_jiffies(unsigned int u)
{
	// 0xfffff830 is MAX_JIFFY_OFFSET times 1000 in 32 bits. The bound also keeps the addition of
	// 999 below from wrapping. Rounding is upward: 1 gives 1, 1000 gives 1, 1001 gives 2.
	if (u > 0xfffff830u)
		return MAX_JIFFY_OFFSET;
	return (u + 999u) / 1000u;
}

// Seconds from which the jiffy count would pass MAX_JIFFY_OFFSET.
static constexpr u32 JIFFY_SEC_LIMIT = 1073741;

u32 timespec_to_jiffies(const struct timespec *ts)
{
	u32 sec = (u32)ts->tv_sec;
	if (sec >= JIFFY_SEC_LIMIT)
		return JIFFY_SEC_LIMIT * 1000u;
	u64 nsec = (u32)ts->tv_nsec;
	// Fixed point with 22 fraction bits: 4194304000 is 1000 << 22, and 0x8637bd06 is 2^51 / 10^6
	// rounded up. Adding 999999 first rounds up to a whole jiffy, so 1 ns gives 1 and 1000001 ns
	// gives 2.
	return (u32)(((u64)sec * 4194304000ull + (((nsec + 999999) * 0x8637bd06ull) >> 29)) >> 22);
}

u32 timeval_to_jiffies(const struct timeval *tv)
{
	u32 sec = (u32)tv->tv_sec;
	if (sec >= JIFFY_SEC_LIMIT)
		return JIFFY_SEC_LIMIT * 1000u;
	u64 usec = (u32)tv->tv_usec;
	// The same fixed point for microseconds: the factor is 2^41 / 1000 rounded up, and the added
	// 2^41 - 1 rounds upward, so 1 us gives 1 jiffy.
	return (u32)(((u64)sec * 4194304000ull + ((usec * 0x83126e98ull + 0x1ffffffffffull) >> 19)) >> 22);
}

u32 clock_t_to_jiffies(unsigned long ticks)
{
	u32 t = (u32)ticks;
	// From here on the product would reach the 32-bit limit, so the result saturates instead of
	// wrapping.
	if (t >= 0x19999999u)
		return 0xffffffffu;
	return t * 10u;
}

unsigned long jiffies_to_clock_t(long j)
{
	// The cast to 32 bits drops any sign extension, so a count with its top bit set converts as a
	// large positive one. 25 jiffies give 2 ticks.
	u64 x = (u64)(u32)j * 1000000ull;
	return (u32)div_u64(x, 10000000u);
}

u64 jiffies_64_to_clock_t(u64 j)
{
	// j * 10^6 / 10^7 without losing the top bits of the product.
	return div_u64(j, 10u);
}

u64 nsec_to_clock_t(u64 ns) { return div_u64(ns, 10000000u); }

unsigned long jiffies_from_ns(u64 ns) { return (u32)div_u64(ns, 1000000u); }

void jiffies_to_timespec(u32 j, struct timespec *ts)
{
	u64 ns = (u64)j * NSEC_PER_MSEC;
	u32 rem;
	ts->tv_sec = (s32)div_u64_rem(ns, NSEC_PER_SEC, &rem);
	ts->tv_nsec = (s32)rem;
}

void jiffies_to_timeval(u32 j, struct timeval *tv)
{
	u64 ns = (u64)j * NSEC_PER_MSEC;
	u32 rem;
	tv->tv_sec = (s32)div_u64_rem(ns, NSEC_PER_SEC, &rem);
	tv->tv_usec = (s32)(rem / 1000u);
}

struct timespec ns_to_timespec(s64 nsec)
{
	struct timespec ts = {0, 0};
	if (!nsec)
		return ts;
	s32 rem;
	s64 sec = div_s64_rem(nsec, NSEC_PER_SEC, &rem);
	// The division truncates toward zero, but tv_nsec must not be negative: -1 ns becomes second
	// -1 plus 999999999 ns.
	if (rem < 0) {
		sec--;
		rem += NSEC_PER_SEC;
	}
	ts.tv_sec = (s32)sec;
	ts.tv_nsec = rem;
	return ts;
}
EXPORT_SYMBOL(ns_to_timespec);

struct timeval ns_to_timeval(s64 nsec)
{
	struct timespec ts = ns_to_timespec(nsec);
	return timeval{ts.tv_sec, ts.tv_nsec / 1000};
}
EXPORT_SYMBOL(ns_to_timeval);

void set_normalized_timespec(struct timespec *ts, s32 sec, s64 nsec)
{
	// Unsigned, so that carrying past the ends of the 32-bit range wraps without undefined
	// overflow. The loops take one step per second held in nsec, so callers should pass at most a
	// few seconds there.
	u32 s = (u32)sec;
	while (nsec >= NSEC_PER_SEC) {
		nsec -= NSEC_PER_SEC;
		s++;
	}
	while (nsec < 0) {
		nsec += NSEC_PER_SEC;
		s--;
	}
	ts->tv_sec = (s32)s;
	ts->tv_nsec = (s32)nsec;
}
EXPORT_SYMBOL(set_normalized_timespec);

struct timespec timespec_sum_clamped(struct timespec a, struct timespec b)
{
	struct timespec r;
	set_normalized_timespec(&r, (s32)((u32)a.tv_sec + (u32)b.tv_sec), (s64)a.tv_nsec + b.tv_nsec);
	// When two non-negative times overflow, the wrapped sum is smaller than an operand; it is then
	// replaced by the largest second.
	if (r.tv_sec < a.tv_sec || r.tv_sec < b.tv_sec)
		r.tv_sec = TIME_SEC_MAX;
	return r;
}

struct timespec timespec_trunc(struct timespec ts, u32 gran)
{
	// Granularities up to one jiffy leave the time as it is. Coarser ones round down: 123456789 ns
	// at 2000000 becomes 122000000.
	if (gran <= NSEC_PER_MSEC)
		return ts;
	if (gran == NSEC_PER_SEC)
		ts.tv_nsec = 0;
	else
		ts.tv_nsec -= (s32)((u32)ts.tv_nsec % gran);
	return ts;
}
EXPORT_SYMBOL(timespec_trunc);

u32 mktime(u32 year, u32 mon, u32 day, u32 hour, u32 min, u32 sec)
{
	// March first, so the leap day ends the counting year.
	mon -= 2;
	if ((s32)mon <= 0) {
		mon += 12;
		year -= 1;
	}
	// 719499 makes 1970-01-01 day zero: it counts as month 11 of 1969, and 492 - 19 + 4 + 336 + 1
	// + 718685 is 719499. The term 367 * mon / 12 yields the uneven month lengths.
	u32 days = year / 4 - year / 100 + year / 400 + 367 * mon / 12 + day + year * 365 - 719499;
	return ((days * 24 + hour) * 60 + min) * 60 + sec;
}
EXPORT_SYMBOL(mktime);

u64 get_jiffies_64(void)
{
	u64 v;
	// Retried when a writer was active, so the 64-bit count is not seen half updated.
	time_read_consistent([&] {
		v = jiffies_64;
	});
	return v;
}
EXPORT_SYMBOL(get_jiffies_64);

long sys_time(s32 __user *tloc)
{
	u32 now = get_seconds();
	if (tloc && copy_to_user(tloc, &now, sizeof(now)))
		return -EFAULT;
	syscall_return_never_error();
	return (long)now;
}

long sys_stime(s32 __user *tptr)
{
	s32 sec;
	if (copy_from_user(&sec, tptr, sizeof(sec)))
		return -EFAULT;
	int err = security_settime_check();
	if (err)
		return err;
	struct timespec ts = {sec, 0};
	// A refused time is reported, not taken for a success.
	return do_settimeofday(&ts);
}

long sys_gettimeofday(struct timeval __user *tv, struct timezone __user *tz)
{
	if (tv) {
		struct timeval ktv;
		do_gettimeofday(&ktv);
		if (copy_to_user(tv, &ktv, sizeof(ktv)))
			return -EFAULT;
	}
	if (tz && copy_to_user(tz, &sys_tz, sizeof(sys_tz)))
		return -EFAULT;
	return 0;
}

int settime_and_zone(const struct timespec *ts, const struct timezone *tz)
{
	// Checked before anything changes, so a bad time leaves the zone untouched too.
	if (ts && !timespec_valid(ts))
		return -EINVAL;
	int err = security_settime_check();
	if (err)
		return err;
	if (tz) {
		sys_tz = *tz;
		vdso_update_timezone();
		if (tz_warp_pending) {
			tz_warp_pending = 0;
			// A persistent clock kept in local time becomes UTC here.
			if (!ts) {
				struct timespec warp = {tz->tz_minuteswest * 60, 0};
				struct timespec now = timespec_sum_clamped(current_kernel_time(), warp);
				do_settimeofday(&now);
				return 0;
			}
		}
	}
	if (ts)
		return do_settimeofday(ts);
	return 0;
}

long sys_settimeofday(const struct timeval __user *tv, const struct timezone __user *tz)
{
	struct timeval utv;
	struct timespec ts;
	struct timezone utz;
	if (tv) {
		if (copy_from_user(&utv, tv, sizeof(utv)))
			return -EFAULT;
		ts.tv_sec = utv.tv_sec;
		// Range first: the product wraps for large microsecond counts and
		// could land back in range; an out-of-range count stays out of range.
		if ((u32)utv.tv_usec >= USEC_PER_SEC)
			ts.tv_nsec = (s32)NSEC_PER_SEC;
		else
			ts.tv_nsec = utv.tv_usec * 1000;
	}
	if (tz && copy_from_user(&utz, tz, sizeof(utz)))
		return -EFAULT;
	// A null pointer is passed on as null, which means that this part stays unchanged.
	return settime_and_zone(tv ? &ts : nullptr, tz ? &utz : nullptr);
}

long sys_adjtimex(void __user *utxc)
{
	alignas(8) u8 txc[TIMEX_RECORD_SIZE];
	if (copy_from_user(txc, utxc, sizeof(txc)))
		return -EFAULT;
	int ret = adjtimex_apply(reinterpret_cast<struct timex *>(txc));
	// The adjustment stays applied even when the result cannot be stored.
	if (copy_to_user(utxc, txc, sizeof(txc)))
		return -EFAULT;
	return ret;
}

}
