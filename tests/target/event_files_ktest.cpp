// Epoll and the event files on the board, from the init thread through
// the calls themselves: an epoll_event lands big-endian with the user data
// at offset 8 and the gap untouched, an eventfd write wakes its watch, and
// a timer file's expiry ends a wait that sleeps on the real clock.
#include <orvane/eventpoll.h>
#include <orvane/eventfd.h>
#include <orvane/timerfd.h>
#include <orvane/fs.h>
#include <orvane/hrtimer.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/sched.h>
#include <orvane/ktest.h>

namespace {

u32 word_at(const unsigned char *b, unsigned off)
{
	return (u32)b[off] << 24 | (u32)b[off + 1] << 16 | (u32)b[off + 2] << 8 | b[off + 3];
}

int event_calls(void)
{
	static unsigned char events[64];
	static struct epoll_event ev;
	static struct itimerspec ts;
	static u64 value;
	int efd = (int)sys_eventfd2(0, EFD_NONBLOCK);
	int tfd = (int)sys_timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK);
	int ep = (int)sys_epoll_create1(EPOLL_CLOEXEC);
	if (efd < 0 || tfd < 0 || ep < 0)
		return efd < 0 ? efd : tfd < 0 ? tfd : ep;
	int result = -EINVAL;
	ev = {POLLIN, 0, 0x0102030405060708ull};
	long err = sys_epoll_ctl(ep, EPOLL_CTL_ADD, efd, &ev);
	ev = {POLLIN, 0, 0x1111222233334444ull};
	if (!err)
		err = sys_epoll_ctl(ep, EPOLL_CTL_ADD, tfd, &ev);
	value = 5;
	if (!err && sys_write((u32)efd, (const char *)&value, 8) != 8)
		err = -EIO;
	for (unsigned i = 0; i < sizeof(events); i++)
		events[i] = 0xee;
	long n = err ? err : sys_epoll_wait(ep, (struct epoll_event *)events, 4, 0);
	u32 mask = word_at(events, 0), gap = word_at(events, 4);
	u32 hi = word_at(events, 8), lo = word_at(events, 12);
	if (!err && sys_read((u32)efd, (char *)&value, 8) != 8)
		err = -EIO;
	// A 5 ms timer ends a wait of up to one second.
	ts = {{0, 0}, {0, 5000000}};
	if (!err)
		err = sys_timerfd_settime(tfd, 0, &ts, nullptr);
	long n2 = err ? err : sys_epoll_wait(ep, (struct epoll_event *)events, 4, 1000);
	u32 tlo = word_at(events, 12);
	u64 ticks = 0;
	if (!err && sys_read((u32)tfd, (char *)&ticks, 8) != 8)
		err = -EIO;
	printk(KERN_INFO "event_files: %ld event mask %x gap %x data %08x%08x; %ld event data %08x ticks %u\n", n, mask,
	       gap, hi, lo, n2, tlo, (unsigned)ticks);
	if (!err && n == 1 && mask == POLLIN && gap == 0xeeeeeeeeu && hi == 0x01020304u && lo == 0x05060708u &&
	    n2 == 1 && tlo == 0x33334444u && ticks == 1 && value == 5)
		result = 0;
	sys_close((u32)ep);
	sys_close((u32)tfd);
	sys_close((u32)efd);
	return err ? (int)err : result;
}

// The calls take user addresses: the check opens the whole address space
// to them for its kernel buffers while it runs.
int event_files(void)
{
	struct task_struct *t = get_current();
	u32 limit = t->thread.user_limit;
	t->thread.user_limit = 0xffffffffu;
	int err = event_calls();
	t->thread.user_limit = limit;
	return err;
}
KTEST_LATE(event_files);

} // namespace
