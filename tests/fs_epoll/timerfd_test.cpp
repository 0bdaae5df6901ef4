// Timer files: argument checks, one-shot and periodic expirations counted
// when read, the current setting, disarming, and blocking reads.
#include "epoll_fixture.h"
#include <orvane/timerfd.h>
#include <orvane/eventfd.h>
#include <orvane/fcntl.h>

namespace {

// Arms timer files and moves the host clock by hand, so that expirations fall at known points
// without real waiting. Times are written in milliseconds and split here into seconds and
// nanoseconds, interval first: spec(0, 1500) gives a value of 1 s and 500000000 ns. Settings pass
// through user memory, and the expirations since the last read or setting come back as a 64-bit
// count. Nonblocking files report an empty count as -EAGAIN; the blocking case needs its own task
// and a settle() after each step of the clock.
struct itimerspec spec(s32 interval_ms, s32 value_ms)
{
	return {{interval_ms / 1000, (interval_ms % 1000) * 1000000}, {value_ms / 1000, (value_ms % 1000) * 1000000}};
}

// Rounds up to whole milliseconds, so 39000001 ns counts as 40. The little time that passes beyond
// the requested steps then does not disturb exact comparisons of the time left.
s64 ms_of(const struct timespec &t) { return ((s64)t.tv_sec * 1000000000 + t.tv_nsec + 999999) / 1000000; }

} // namespace

struct TimerFiles : EventFiles {
	// Copies the setting into user memory, since the system call takes user pointers. old must be
	// a user address itself, or null when the previous setting is not wanted.
	long settime(int fd, int flags, struct itimerspec v, struct itimerspec *old = nullptr)
	{
		auto *u = user<struct itimerspec>(1);
		*u = v;
		return sys_timerfd_settime(fd, flags, u, old);
	}
};

TEST_F(TimerFiles, CreateAndSetChecks)
{
	EXPECT_EQ(sys_timerfd_create(2, 0), -EINVAL);
	EXPECT_EQ(sys_timerfd_create(-1, 0), -EINVAL);
	EXPECT_EQ(sys_timerfd_create(1, 4), -EINVAL);
	int fd = (int)sys_timerfd_create(1, TFD_NONBLOCK);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(file_of(fd)->f_flags, (u32)(O_RDWR | O_NONBLOCK));
	// Nanoseconds must lie in 0 to 999999999, so 1000000000 is the first value too large. Both
	// halves are checked: an invalid interval is refused even with a good first expiry.
	struct itimerspec bad[] = {
		{{0, 0}, {0, 1000000000}}, {{0, 1000000000}, {1, 0}}, {{0, 0}, {-1, 0}}, {{-1, 0}, {1, 0}}, {{0, -1}, {1, 0}},
	};
	for (auto &b : bad)
		EXPECT_EQ(settime(fd, 0, b), -EINVAL) << b.it_value.tv_nsec << " " << b.it_interval.tv_nsec;
	EXPECT_EQ(settime(fd, 2, spec(0, 1)), -EINVAL) << "only the absolute flag";
	EXPECT_EQ(sys_timerfd_settime(fd, 0, (struct itimerspec *)(HOST_USER_BASE + 64 * 1024), nullptr), -EFAULT);
	int efd = (int)sys_eventfd2(0, 0);
	EXPECT_EQ(settime(efd, 0, spec(0, 1)), -EINVAL);
	EXPECT_EQ(settime(1000, 0, spec(0, 1)), -EBADF);
	auto *cur = user<struct itimerspec>(1);
	EXPECT_EQ(sys_timerfd_gettime(efd, cur), -EINVAL);
	u64 v;
	EXPECT_EQ(read_u64(fd, &v), -EAGAIN) << "disarmed";
	struct file *f = file_of(fd);
	EXPECT_EQ(f->f_op->read(f, io_buf::user((char *)cur), 7, &f->f_pos), -EINVAL);
}

TEST_F(TimerFiles, OneShotAndPeriodicExpirations)
{
	int fd = (int)sys_timerfd_create(1, TFD_NONBLOCK);
	struct file *f = file_of(fd);
	ASSERT_EQ(settime(fd, 0, spec(0, 3)), 0);
	EXPECT_EQ(f->f_op->poll(f, nullptr), 0u);
	// 2 ms are short of the 3 ms expiry; with the 5 ms below, the total of 7 is well past it.
	advance_ms(2);
	u64 v;
	EXPECT_EQ(read_u64(fd, &v), -EAGAIN);
	advance_ms(5);
	EXPECT_EQ(f->f_op->poll(f, nullptr), POLLIN);
	ASSERT_EQ(read_u64(fd, &v), 8);
	EXPECT_EQ(v, 1u) << "a one-shot timer expires once";
	// With an interval of zero the timer is not armed again, so more time adds nothing after the
	// read.
	advance_ms(10);
	EXPECT_EQ(read_u64(fd, &v), -EAGAIN);

	// 1 ms periods read after 10 ms: the periods missed while the timer
	// waited to be restarted count too.
	ASSERT_EQ(settime(fd, 0, spec(1, 1)), 0);
	advance_ms(10);
	ASSERT_EQ(read_u64(fd, &v), 8);
	// 10 ms hold ten periods of 1 ms, but the last may fall just beyond the read, hence the range
	// of 9 to 10. The later checks allow one period of slack in the same way.
	EXPECT_GE(v, 9u);
	EXPECT_LE(v, 10u);
	advance_ms(3);
	ASSERT_EQ(read_u64(fd, &v), 8);
	EXPECT_GE(v, 2u) << "restarted by the read";
	EXPECT_LE(v, 3u);

	// gettime folds missed periods into the count as well.
	advance_ms(4);
	auto *cur = user<struct itimerspec>(1);
	ASSERT_EQ(sys_timerfd_gettime(fd, cur), 0);
	EXPECT_EQ(ms_of(cur->it_interval), 1);
	EXPECT_LE(ms_of(cur->it_value), 1);
	// gettime added the missed periods but did not take the count, so this read still gets all of
	// them.
	ASSERT_EQ(read_u64(fd, &v), 8);
	EXPECT_GE(v, 3u);
	EXPECT_LE(v, 4u);
}

TEST_F(TimerFiles, SettingReportsThePreviousOneAndZeroDisarms)
{
	int fd = (int)sys_timerfd_create(0, TFD_NONBLOCK);
	auto *old = user<struct itimerspec>(1);
	ASSERT_EQ(settime(fd, 0, spec(20, 50), old), 0);
	EXPECT_EQ(ms_of(old->it_value), 0) << "never armed";
	advance_ms(10);
	auto *cur = user<struct itimerspec>(1);
	ASSERT_EQ(sys_timerfd_gettime(fd, cur), 0);
	// 10 of the first 50 ms have gone. The interval of 20 plays no part until the first expiry.
	EXPECT_EQ(ms_of(cur->it_value), 40);
	EXPECT_EQ(ms_of(cur->it_interval), 20);
	// The call reports the running setting, 40 ms left and 20 ms interval, before it replaces it
	// with zero.
	ASSERT_EQ(settime(fd, 0, spec(0, 0), old), 0);
	EXPECT_EQ(ms_of(old->it_value), 40);
	EXPECT_EQ(ms_of(old->it_interval), 20);
	// Long enough for the old setting to have expired several times, had it stayed armed.
	advance_ms(100);
	u64 v;
	EXPECT_EQ(read_u64(fd, &v), -EAGAIN) << "a zero value disarms";

	// Absolute: an expiry already past fires at the next tick.
	ASSERT_EQ(settime(fd, TFD_TIMER_ABSTIME, spec(0, 1)), 0);
	advance_ms(1);
	ASSERT_EQ(read_u64(fd, &v), 8);
	EXPECT_EQ(v, 1u);
	EXPECT_EQ(sys_timerfd_settime(fd, 0, old, (struct itimerspec *)(HOST_USER_BASE + 64 * 1024)), -EFAULT);
}

TEST_F(TimerFiles, BlockingReadWakesAtExpiry)
{
	int fd = (int)sys_timerfd_create(1, 0);
	ASSERT_EQ(settime(fd, 0, spec(0, 5)), 0);
	u64 got = 0;
	ssize_t r = 0;
	struct task_struct *t = host_task_create("reader", [&] {
		adopt(get_current());
		r = read_u64(fd, &got);
	});
	adopt(t);
	settle();
	// At 4 ms the reader must still sleep; the next 2 ms carry the clock over the 5 ms expiry.
	advance_ms(4);
	settle();
	ASSERT_FALSE(host_task_exited(t));
	advance_ms(2);
	settle();
	ASSERT_TRUE(host_task_exited(t));
	EXPECT_EQ(r, 8);
	EXPECT_EQ(got, 1u);
	close_fd(fd);
}

TEST_F(TimerFiles, WallClockSetBackAfterAnExpiryCountsOne)
{
	// The expiry already lies ahead again when the read looks: no period
	// was missed, and the count must not wrap below the one expiry.
	int fd = (int)sys_timerfd_create(0, TFD_NONBLOCK);
	auto *cur = user<struct itimerspec>(1);
	// The absolute expiry is computed in 64 bits as 2 ms from now and only then split into 32-bit
	// seconds and nanoseconds.
	s64 now = (s64)host_clock_ns;
	*cur = {{0, 2000000}, {(s32)((now + 2000000) / 1000000000), (s32)((now + 2000000) % 1000000000)}};
	ASSERT_EQ(sys_timerfd_settime(fd, TFD_TIMER_ABSTIME, cur, nullptr), 0);
	advance_ms(3);
	// The timer has fired at now + 2 ms with the clock at now + 3 ms. Setting it back by 10 ms
	// puts it at now - 7 ms, so the time since the expiry is negative when the read works out the
	// missed periods.
	host_clock_ns -= 10000000;
	u64 v;
	ASSERT_EQ(read_u64(fd, &v), 8);
	EXPECT_EQ(v, 1u);
	advance_ms(3);
	ASSERT_EQ(sys_timerfd_gettime(fd, cur), 0);
	ASSERT_EQ(read_u64(fd, &v), -EAGAIN) << "the expiry is still 7 ms ahead";
}
