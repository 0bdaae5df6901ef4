// The futex system call: the command, its time-out and its dispatch.
#include <orvane/futex.h>
#include <orvane/time.h>
#include <orvane/timekeeping.h>
#include <orvane/hrtimer.h>
#include <orvane/uaccess.h>
#include <orvane/errno.h>

// Splits op into a command and two flags, turns the time-out into a ktime_t for the four commands
// that can sleep, then hands everything to one handler per command. The utime argument has two
// readings: a user pointer for those four, a plain count for the requeue and wake-op commands.
extern "C" long sys_futex(u32 __user *uaddr, int op, u32 val, struct timespec __user *utime, u32 __user *uaddr2,
			      u32 val3)
{
	int cmd = op & ~(FUTEX_PRIVATE_FLAG | FUTEX_CLOCK_REALTIME);
	int shared = !(op & FUTEX_PRIVATE_FLAG);
	int clockrt = (op & FUTEX_CLOCK_REALTIME) != 0;
	// Only these two commands take the clock choice from the caller; futex_lock_pi prepares its
	// sleeper with a fixed one.
	if (clockrt && cmd != FUTEX_WAIT_BITSET && cmd != FUTEX_WAIT_REQUEUE_PI)
		return -ENOSYS;

	ktime_t t, *tp = nullptr;
	// With a null utime tp stays null, and the wait has no time limit.
	if (utime && (cmd == FUTEX_WAIT || cmd == FUTEX_LOCK_PI || cmd == FUTEX_WAIT_BITSET ||
		      cmd == FUTEX_WAIT_REQUEUE_PI)) {
		struct timespec ts;
		if (copy_from_user(&ts, utime, sizeof(ts)))
			return -EFAULT;
		// A tv_nsec of 999999999 passes; 1000000000 gives -EINVAL.
		if (ts.tv_sec < 0 || ts.tv_nsec < 0 || ts.tv_nsec >= NSEC_PER_SEC)
			return -EINVAL;
		t = ktime_set(ts.tv_sec, ts.tv_nsec);
		// FUTEX_WAIT takes a duration, the others an absolute time, so only here is the current
		// time added.
		if (cmd == FUTEX_WAIT)
			t = ktime_add_safe(ktime_get(), t);
		tp = &t;
	}
	// The requeue and wake-and-modify commands pass a count there.
	int val2 = (int)(unsigned long)utime;

	switch (cmd) {
	case FUTEX_WAIT:
		return futex_wait_for_change(uaddr, shared, val, tp, FUTEX_BITSET_MATCH_ANY, clockrt);
	case FUTEX_WAIT_BITSET:
		return futex_wait_for_change(uaddr, shared, val, tp, val3, clockrt);
	case FUTEX_WAKE:
		return futex_wake_waiters(uaddr, shared, (int)val, FUTEX_BITSET_MATCH_ANY);
	case FUTEX_WAKE_BITSET:
		return futex_wake_waiters(uaddr, shared, (int)val, val3);
	case FUTEX_REQUEUE:
		return futex_move_waiters(uaddr, shared, uaddr2, (int)val, val2, nullptr, 0);
	case FUTEX_CMP_REQUEUE:
		return futex_move_waiters(uaddr, shared, uaddr2, (int)val, val2, &val3, 0);
	case FUTEX_WAKE_OP:
		return futex_modify_and_wake(uaddr, shared, uaddr2, (int)val, val2, (int)val3);
	case FUTEX_LOCK_PI:
		if (!futex_atomic_ops_enabled)
			return -ENOSYS;
		return futex_lock_pi(uaddr, shared, tp, 0);
	case FUTEX_UNLOCK_PI:
		if (!futex_atomic_ops_enabled)
			return -ENOSYS;
		return futex_unlock_pi(uaddr, shared);
	case FUTEX_TRYLOCK_PI:
		if (!futex_atomic_ops_enabled)
			return -ENOSYS;
		// With trylock set, a held mutex yields -EWOULDBLOCK instead of a sleep, so no time-out is
		// needed.
		return futex_lock_pi(uaddr, shared, nullptr, 1);
	case FUTEX_WAIT_REQUEUE_PI:
		// futex_wait_requeue_pi overwrites val3 with the match-any mask.
		return futex_wait_requeue_pi(uaddr, shared, val, tp, val3, clockrt, uaddr2);
	case FUTEX_CMP_REQUEUE_PI:
		return futex_move_waiters(uaddr, shared, uaddr2, (int)val, val2, &val3, 1);
	default:
		return -ENOSYS;
	}
}
