#include "poll_fixture.h"
#include <asm/thread_info.h>
#include <vector>

namespace {

int poll_now(struct pollfd *v, u32 n)
{
	struct timespec end = {0, 0};
	return poll_syscall_core(v, n, &end);
}

int select_now(int n, u32 *in, u32 *out, u32 *ex)
{
	struct timespec end = {0, 0};
	return select_sets_core(n, in, out, ex, &end);
}

} // namespace

TEST_F(PollTest, PollReportsOnlyRequestedEventsNvalAndSkipsNegative)
{
	pollable ready, idle;
	ready.mask = POLLIN | POLLOUT | POLLHUP;
	int a = open_pollable(&ready), b = open_pollable(&idle);
	int plain = open_pollable(&idle, false);
	int gone = open_pollable(&idle);
	close_fd(gone);
	const struct pollfd recs[] = {
		{a, (s16)POLLOUT, 7}, {b, (s16)POLLIN, 7}, {-1, (s16)POLLIN, 7}, {gone, (s16)POLLIN, 7},
		{plain, (s16)(POLLIN | POLLPRI), 7},
	};
	auto *v = user<struct pollfd>(5);
	memcpy(v, recs, sizeof(recs));
	EXPECT_EQ(poll_now(v, 5), 3);
	EXPECT_EQ((u16)v[0].revents, POLLOUT | POLLHUP) << "POLLIN was not asked for";
	EXPECT_EQ(v[1].revents, 0);
	EXPECT_EQ(v[2].revents, 0) << "a negative descriptor is not polled";
	EXPECT_EQ((u16)v[3].revents, POLLNVAL);
	EXPECT_EQ((u16)v[4].revents, POLLIN) << "no poll operation: readable and writable";
	EXPECT_EQ(v[0].fd, a) << "only the returned events are written";
	EXPECT_EQ(v[0].events, (s16)POLLOUT);
}

TEST_F(PollTest, PollCountLimitAndManyChunks)
{
	auto *v = user<struct pollfd>(1025);
	EXPECT_EQ(poll_now(v, 1025), -EINVAL) << "one above the open-file limit";
	pollable ready;
	ready.mask = POLLIN;
	int fd = open_pollable(&ready);
	for (size_t i = 0; i < 1024; i++)
		v[i] = {fd, (s16)POLLIN, 0};
	EXPECT_EQ(poll_now(v, 1024), 1024) << "the stack chunk and three allocated ones";
	for (size_t i = 0; i < 1024; i++)
		ASSERT_EQ((u16)v[i].revents, POLLIN) << i;
}

TEST_F(PollTest, SelectChecksDescriptorsAndLimitsToN)
{
	pollable r, w;
	r.mask = POLLIN;
	w.mask = POLLOUT | POLLPRI;
	int fr = open_pollable(&r), fw = open_pollable(&w);
	int gone = open_pollable(&r);
	close_fd(gone);
	u32 *in = user<u32>(2), *out = user<u32>(2);
	in[0] = 1u << fr | 1u << gone;
	EXPECT_EQ(select_now(64, in, out, nullptr), -EBADF) << "even with a ready descriptor";
	EXPECT_EQ(in[0], 1u << fr | 1u << gone) << "nothing written back";

	// A bit at or above n is ignored; n above the table is lowered.
	in[0] = 1u << fr | 1u << gone;
	EXPECT_EQ(select_now(gone, in, nullptr, nullptr), 1);
	EXPECT_EQ(in[0], 1u << fr);

	u32 *big_in = user<u32>(64), *big_out = user<u32>(64), *big_ex = user<u32>(64);
	big_in[0] = 1u << fr | 1u << fw;
	big_out[0] = 1u << fr | 1u << fw;
	big_ex[0] = 1u << fw;
	EXPECT_EQ(select_now(2048, big_in, big_out, big_ex), 3);
	EXPECT_EQ(big_in[0], 1u << fr);
	EXPECT_EQ(big_out[0], 1u << fw);
	EXPECT_EQ(big_ex[0], 1u << fw);
	EXPECT_EQ(w.last_interest, 0u) << "a zero time-out asks without a hook";
}

TEST_F(PollTest, TimeoutConversionAndBadTimeouts)
{
	struct timespec end = {5, 5};
	EXPECT_EQ(select_timeout_from_relative(&end, -1, 0), -EINVAL);
	EXPECT_EQ(select_timeout_from_relative(&end, 0, 1000000000), -EINVAL);
	EXPECT_EQ(select_timeout_from_relative(&end, 0, -1), -EINVAL) << "compared unsigned";
	ASSERT_EQ(select_timeout_from_relative(&end, 0, 0), 0);
	EXPECT_EQ(end.tv_sec, 0);
	EXPECT_EQ(end.tv_nsec, 0);
	ASSERT_EQ(select_timeout_from_relative(&end, 0x7fffffff, 999999999), 0);
	EXPECT_EQ(end.tv_sec, 0x7fffffff) << "saturates instead of wrapping";

	auto *tv = user<struct timeval>(1);
	*tv = {0, -1};
	EXPECT_EQ(syscall_select(0, nullptr, nullptr, nullptr, tv), -EINVAL);
	*tv = {0, 0};
	EXPECT_EQ(syscall_select(0, nullptr, nullptr, nullptr, tv), 0);
}

TEST_F(PollTest, TemporaryMaskSizeAndUnblockableSignals)
{
	pollable p;
	p.mask = POLLIN;
	int fd = open_pollable(&p);
	auto *v = user<struct pollfd>(1);
	*v = {fd, (s16)POLLIN, 0};
	auto *ts = user<struct timespec>(1);
	auto *mask = user<struct sigset_words>(1);
	*mask = {{~0u, ~0u}};
	EXPECT_EQ(sys_ppoll(v, 1, ts, mask, 4), -EINVAL);
	u32 *block = user<u32>(2);
	block[0] = (u32)(unsigned long)mask;
	block[1] = 16;
	EXPECT_EQ(sys_pselect6(1, nullptr, nullptr, nullptr, ts, block), -EINVAL);

	get_current()->blocked_set = {{1u, 0}};
	EXPECT_EQ(sys_ppoll(v, 1, ts, mask, 8), 1);
	EXPECT_EQ(p.blocked_seen.sig[0], ~((1u << (SIGKILL - 1)) | (1u << (SIGSTOP - 1))))
		<< "SIGKILL and SIGSTOP stay deliverable";
	EXPECT_EQ(p.blocked_seen.sig[1], ~0u);
	EXPECT_EQ(get_current()->blocked_set.sig[0], 1u) << "the old mask is back";
}

TEST_F(PollTest, PollSleepsUntilAMatchingWakeUp)
{
	pollable p;
	int fd = open_pollable(&p);
	int result = 99;
	struct pollfd &rec = *user<struct pollfd>(1);
	rec = {fd, (s16)POLLIN, 0};
	struct task_struct *t = host_task_create("poller", [&] {
		adopt(get_current());
		result = poll_syscall_core(&rec, 1, nullptr);
	});
	adopt(t);
	settle();
	ASSERT_FALSE(host_task_exited(t));
	EXPECT_EQ(p.calls, 1);
	EXPECT_EQ(p.last_interest, POLLIN | POLLERR | POLLHUP);
	ASSERT_TRUE(waitqueue_active(&p.wq));

	// A wake-up about writing does not concern a reader.
	__wake_up(&p.wq, TASK_INTERRUPTIBLE, 0, (void *)(unsigned long)POLLOUT);
	settle();
	EXPECT_FALSE(host_task_exited(t));

	p.mask = POLLIN;
	__wake_up(&p.wq, TASK_INTERRUPTIBLE, 0, (void *)(unsigned long)POLLIN);
	settle();
	ASSERT_TRUE(host_task_exited(t));
	EXPECT_EQ(result, 1);
	EXPECT_EQ((u16)rec.revents, POLLIN);
	EXPECT_EQ(p.calls, 2);
	EXPECT_FALSE(waitqueue_active(&p.wq)) << "every registration removed";
}

TEST_F(PollTest, SelectRegistersOnEveryQueueOnceAndWakesOnAny)
{
	std::vector<pollable> files(20);
	u32 in = 0;
	for (auto &p : files)
		in |= 1u << open_pollable(&p);
	int result = 99;
	u32 &set = *user<u32>(1);
	set = in;
	struct task_struct *t = host_task_create("selector", [&] {
		adopt(get_current());
		result = select_sets_core(32, &set, nullptr, nullptr, nullptr);
	});
	adopt(t);
	settle();
	ASSERT_FALSE(host_task_exited(t));
	for (auto &p : files)
		ASSERT_TRUE(waitqueue_active(&p.wq)) << "registrations past the inline entries";
	files[19].mask = POLLIN;
	wake_up_interruptible(&files[19].wq);
	settle();
	ASSERT_TRUE(host_task_exited(t));
	EXPECT_EQ(result, 1);
	EXPECT_EQ(set, 1u << 19 << (__builtin_ctz(in)));
	for (auto &p : files)
		EXPECT_FALSE(waitqueue_active(&p.wq));
	EXPECT_EQ(files[0].calls, 2);
}

TEST_F(PollTest, SignalsEndTheWaitAsTheCallsRestart)
{
	pollable p;
	int fd = open_pollable(&p);
	int sel = 99;
	long pol = 99, ppol = 99;
	u32 &set = *user<u32>(1);
	set = 1u << fd;
	struct pollfd &rec = *user<struct pollfd>(1);
	rec = {fd, (s16)POLLIN, 0};
	struct sigset_words &mask = *user<struct sigset_words>(1);
	mask = {{4u, 0}};
	struct restart_record restart{};
	u32 flags = 0;
	struct sigset_words saved{};
	struct task_struct *t = host_task_create("waiter", [&] {
		struct task_struct *me = get_current();
		adopt(me);
		sel = select_sets_core(fd + 1, &set, nullptr, nullptr, nullptr);
		clear_tsk_thread_flag(me, TIF_SIGPENDING);
		pol = sys_poll(&rec, 1, -1);
		restart = task_stack_info_of(me)->restart;
		clear_tsk_thread_flag(me, TIF_SIGPENDING);
		ppol = sys_ppoll(&rec, 1, nullptr, &mask, 8);
		flags = task_stack_info_of(me)->local_flags;
		saved = me->inherited.saved_sigmask;
	});
	adopt(t);
	for (int i = 0; i < 3; i++) {
		settle();
		ASSERT_FALSE(host_task_exited(t)) << i;
		host_signal_pending(t);
		wake_up_process(t);
	}
	settle();
	ASSERT_TRUE(host_task_exited(t));
	EXPECT_EQ(sel, -ERESTARTNOHAND);
	EXPECT_EQ(set, 1u << fd) << "no set written back";
	EXPECT_EQ(pol, -ERESTART_RESTARTBLOCK);
	EXPECT_EQ(restart.fn, &poll_restart);
	EXPECT_EQ(ppol, -ERESTARTNOHAND);
	EXPECT_TRUE(flags & TLF_RESTORE_SIGMASK) << "the old mask comes back on the way out";
	EXPECT_EQ(saved.sig[0], 0u);
	EXPECT_FALSE(waitqueue_active(&p.wq));
}
