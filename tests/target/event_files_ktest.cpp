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
#include <orvane/mm.h>
#include "user_scratch.h"

namespace {

u32 word_at(const unsigned char *b, unsigned off)
{
	return (u32)b[off] << 24 | (u32)b[off + 1] << 16 | (u32)b[off + 2] << 8 | b[off + 3];
}

// The calls take user addresses: the records live in user memory of the
// check's own.
int event_files(void)
{
	user_scratch mem(PAGE_SIZE);
	if (mem.error())
		return mem.error();
	unsigned char events[64];
	auto *uevents = (struct epoll_event __user *)mem.take(sizeof(events));
	auto *uev = (struct epoll_event __user *)mem.take(sizeof(struct epoll_event));
	auto *uts = (struct itimerspec __user *)mem.take(sizeof(struct itimerspec));
	auto *uvalue = (u64 __user *)mem.take(sizeof(u64));
	int efd = (int)sys_eventfd2(0, EFD_NONBLOCK);
	int tfd = (int)sys_timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK);
	int ep = (int)sys_epoll_create1(EPOLL_CLOEXEC);
	if (efd < 0 || tfd < 0 || ep < 0)
		return efd < 0 ? efd : tfd < 0 ? tfd : ep;
	int result = -EINVAL;
	struct epoll_event ev = {POLLIN, 0, 0x0102030405060708ull};
	long err = mem.set(uev, &ev, sizeof(ev));
	if (!err)
		err = sys_epoll_ctl(ep, EPOLL_CTL_ADD, efd, uev);
	ev = {POLLIN, 0, 0x1111222233334444ull};
	if (!err)
		err = mem.set(uev, &ev, sizeof(ev));
	if (!err)
		err = sys_epoll_ctl(ep, EPOLL_CTL_ADD, tfd, uev);
	u64 value = 5;
	if (!err)
		err = mem.set(uvalue, &value, 8);
	if (!err && sys_write((u32)efd, (const char __user *)uvalue, 8) != 8)
		err = -EIO;
	for (unsigned i = 0; i < sizeof(events); i++)
		events[i] = 0xee;
	if (!err)
		err = mem.set(uevents, events, sizeof(events));
	long n = err ? err : sys_epoll_wait(ep, uevents, 4, 0);
	if (!err)
		err = mem.get(events, uevents, sizeof(events));
	u32 mask = word_at(events, 0), gap = word_at(events, 4);
	u32 hi = word_at(events, 8), lo = word_at(events, 12);
	if (!err && sys_read((u32)efd, (char __user *)uvalue, 8) != 8)
		err = -EIO;
	value = mem.get(uvalue);
	// A 5 ms timer ends a wait of up to one second.
	struct itimerspec ts = {{0, 0}, {0, 5000000}};
	if (!err)
		err = mem.set(uts, &ts, sizeof(ts));
	if (!err)
		err = sys_timerfd_settime(tfd, 0, uts, nullptr);
	long n2 = err ? err : sys_epoll_wait(ep, uevents, 4, 1000);
	if (!err)
		err = mem.get(events, uevents, sizeof(events));
	u32 tlo = word_at(events, 12);
	u64 ticks = 0;
	if (!err && sys_read((u32)tfd, (char __user *)uvalue, 8) != 8)
		err = -EIO;
	ticks = mem.get(uvalue);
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
KTEST_LATE(event_files);

} // namespace
