#include <gtest/gtest.h>
#include <cstddef>
#include "kheaders_prep.h"
#include <orvane/psrwlock.h>
#include <orvane/hardirq.h>
#include <orvane/irqflags.h>
#include <orvane/bottom_half.h>
#include <orvane/errno.h>
#include <orvane/sched.h>
#include "host_tasks.h"

extern "C" unsigned host_warn_count;

namespace {

constexpr u32 ALL = PSR_PTHREAD_BIT | PSR_NPTHREAD_BIT | PSR_BH_BIT | PSR_IRQ_BIT;

struct Psrw : ::testing::Test {
	struct psrwlock lock;
	void SetUp() override { host_sched_boot(); }
	void TearDown() override
	{
		clear_tsk_thread_flag(current, TIF_SIGPENDING);
		host_sched_release();
		EXPECT_FALSE(irqs_disabled());
		EXPECT_FALSE(in_softirq());
	}
};

TEST_F(Psrw, RecordLayoutAndInit)
{
	static_assert(offsetof(struct psrwlock, uc) == 0);
	static_assert(offsetof(struct psrwlock, ws) == 4);
	static_assert(offsetof(struct psrwlock, prio) == 8);
	static_assert(offsetof(struct psrwlock, rctx_bitmap) == 24);
	static_assert(offsetof(struct psrwlock, wctx) == 28);
	static_assert(offsetof(struct psrwlock, wait_list_r) == 32);
	memset(&lock, 0xa5, sizeof(lock));
	__psrwlock_init(&lock, "l", nullptr, PSR_PTHREAD_BIT | PSR_IRQ_BIT, PSR_BH);
	EXPECT_EQ(lock.uc, 0u);
	EXPECT_EQ(lock.ws, 0u);
	for (u32 p : lock.prio)
		EXPECT_EQ(p, 0u);
	EXPECT_EQ(lock.rctx_bitmap, PSR_PTHREAD_BIT | PSR_IRQ_BIT);
	EXPECT_EQ(lock.wctx, (u32)PSR_BH);
	EXPECT_TRUE(list_empty(&lock.wait_list_r));
	EXPECT_TRUE(list_empty(&lock.wait_list_w));
}

// Each context admits readers while the count stays below its limit.
TEST_F(Psrw, ReaderLimitsPerContext)
{
	static const struct {
		int (*trylock)(u32, struct psrwlock *);
		u32 limit;
		bool irqs_off;
	} cases[] = {
		{_psread_trylock_slow, PSR_PTHREAD_LIMIT, false},
		{_psread_trylock_slow_inatomic, PSR_NPTHREAD_LIMIT, false},
		{_psread_trylock_slow_bh, PSR_BH_LIMIT, false},
		{_psread_trylock_slow_irq, PSR_IRQ_LIMIT, true},
	};
	for (const auto &c : cases) {
		__psrwlock_init(&lock, "l", nullptr, ALL, PSR_PTHREAD);
		if (c.irqs_off)
			local_irq_disable();
		if (c.trylock == _psread_trylock_slow_bh)
			local_bh_disable();
		lock.uc = c.limit - 8;
		EXPECT_EQ(c.trylock(lock.uc, &lock), 1) << std::hex << c.limit;
		EXPECT_EQ(lock.uc, c.limit);
		EXPECT_EQ(c.trylock(lock.uc, &lock), 0) << std::hex << c.limit;
		EXPECT_EQ(lock.uc, c.limit);
		for (u32 p : lock.prio)
			EXPECT_EQ(p, 0u); // subscriptions are given back
		if (c.trylock == _psread_trylock_slow_bh)
			local_bh_enable();
		if (c.irqs_off)
			local_irq_enable();
	}
}

// The slow writer excludes every allowed context, disabling bottom halves
// and interrupts on the way, and gives all of it back on unlock.
TEST_F(Psrw, WriterSiftsEveryContextAndUnlockRestores)
{
	__psrwlock_init(&lock, "l", nullptr, ALL, PSR_PTHREAD);
	local_irq_disable(); // the fast path's doing for a lock with interrupt readers
	EXPECT_EQ(_pswrite_lock_slow(PSR_UC_WRITER, &lock), 1);
	EXPECT_EQ(lock.uc, PSR_UC_SLOW_WRITER);
	EXPECT_EQ(lock.ws, PSR_WS_WRITER | PSR_WS_LOCK_MUTEX);
	for (u32 p : lock.prio)
		EXPECT_EQ(p, 1u);
	EXPECT_TRUE(irqs_disabled());
	EXPECT_TRUE(in_softirq());

	// Every context is shut out now; the holder keeps its state.
	int (*const tries[])(u32, struct psrwlock *) = {_psread_trylock_slow, _psread_trylock_slow_inatomic,
							_psread_trylock_slow_bh, _psread_trylock_slow_irq};
	for (auto t : tries)
		EXPECT_EQ(t(lock.uc, &lock), 0);
	EXPECT_EQ(lock.uc, PSR_UC_SLOW_WRITER);

	_pswrite_unlock_slow(lock.uc, &lock);
	EXPECT_EQ(lock.uc, 0u);
	EXPECT_EQ(lock.ws, 0u);
	for (u32 p : lock.prio)
		EXPECT_EQ(p, 0u);
}

// A writer that has shut out the lower contexts but not yet the interrupt
// one: interrupt readers still get in, preemptable ones do not.
TEST_F(Psrw, HigherContextReadsWhileLowerAreExcluded)
{
	__psrwlock_init(&lock, "l", nullptr, ALL, PSR_PTHREAD);
	lock.uc = PSR_UC_SLOW_WRITER;
	lock.ws = PSR_WS_WRITER;
	lock.prio[0] = lock.prio[1] = lock.prio[2] = 1;
	EXPECT_EQ(_psread_trylock_slow(lock.uc, &lock), 0);
	local_irq_disable();
	EXPECT_EQ(_psread_trylock_slow_irq(lock.uc, &lock), 1);
	local_irq_enable();
	EXPECT_EQ(lock.uc, PSR_UC_SLOW_WRITER + PSR_UC_READER);
	EXPECT_EQ(lock.prio[3], 0u);
}

TEST_F(Psrw, WriteTrylockOnReadersChangesNothing)
{
	__psrwlock_init(&lock, "l", nullptr, PSR_PTHREAD_BIT | PSR_BH_BIT, PSR_PTHREAD);
	lock.uc = 3 * PSR_UC_READER;
	local_bh_disable(); // the fast path's doing for softirq readers
	EXPECT_EQ(_pswrite_trylock_slow(lock.uc, &lock), 0);
	EXPECT_EQ(lock.uc, 3 * PSR_UC_READER);
	EXPECT_EQ(lock.ws, 0u);
	for (u32 p : lock.prio)
		EXPECT_EQ(p, 0u);
}

TEST_F(Psrw, InterruptibleReaderGivesUpOnASignal)
{
	__psrwlock_init(&lock, "l", nullptr, PSR_PTHREAD_BIT, PSR_PTHREAD);
	lock.uc = PSR_UC_SLOW_WRITER;
	lock.prio[0] = 1; // a writer excludes preemptable readers
	host_signal_pending(current);
	EXPECT_EQ(_psread_lock_interruptible_slow(lock.uc, &lock), -EINTR);
	EXPECT_EQ(lock.uc, PSR_UC_SLOW_WRITER); // no reader, queue flag cleared again
	EXPECT_EQ(lock.prio[0], 1u);
	EXPECT_TRUE(list_empty(&lock.wait_list_r));
}

TEST_F(Psrw, DisallowedContextWarnsOnceAndProceeds)
{
	__psrwlock_init(&lock, "l", nullptr, PSR_PTHREAD_BIT, PSR_PTHREAD);
	lock.uc = PSR_UC_SLOW_WRITER; // the fast attempt fails, the slow path runs
	unsigned before = host_warn_count;
	EXPECT_EQ(_psread_trylock_slow_inatomic(lock.uc, &lock), 1);
	EXPECT_EQ(_psread_trylock_slow_inatomic(lock.uc, &lock), 1);
	EXPECT_EQ(host_warn_count, before + 1);
	EXPECT_EQ(lock.uc, PSR_UC_SLOW_WRITER + 2 * PSR_UC_READER);
}

// What a reader's inline unlock does: drop the count, wake a sleeper.
void read_unlock(struct psrwlock *l)
{
	u32 v = __atomic_sub_fetch(&l->uc, PSR_UC_READER, __ATOMIC_ACQ_REL);
	if (v & PSR_UC_WQ_ACTIVE)
		_psrwlock_wakeup(v, l);
}

TEST_F(Psrw, ReaderSleepsBehindWriterAndWakesAtUnlock)
{
	__psrwlock_init(&lock, "l", nullptr, PSR_PTHREAD_BIT, PSR_PTHREAD);
	ASSERT_EQ(_pswrite_lock_slow(0, &lock), 1);
	int got = -100;
	host_task_create("reader", [&] {
		got = _psread_lock_slow(lock.uc, &lock);
		read_unlock(&lock);
	});
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_EQ(got, -100);
	EXPECT_FALSE(list_empty(&lock.wait_list_r));
	EXPECT_EQ(lock.uc, PSR_UC_SLOW_WRITER | PSR_UC_WQ_ACTIVE);

	_pswrite_unlock_slow(lock.uc, &lock);
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_EQ(got, 1);
	EXPECT_TRUE(list_empty(&lock.wait_list_r));
	EXPECT_EQ(lock.uc, 0u);
	EXPECT_EQ(lock.prio[0], 0u);
}

TEST_F(Psrw, WriterSleepsOnReadersAndTheLastReaderWakesIt)
{
	__psrwlock_init(&lock, "l", nullptr, PSR_PTHREAD_BIT, PSR_PTHREAD);
	lock.uc = 2 * PSR_UC_READER; // two fast-path readers
	int got = -100;
	host_task_create("writer", [&] {
		got = _pswrite_lock_slow(lock.uc, &lock);
		_pswrite_unlock_slow(lock.uc, &lock);
	});
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_EQ(got, -100);
	EXPECT_FALSE(list_empty(&lock.wait_list_w));
	EXPECT_EQ(lock.prio[0], 1u); // preemptable readers are shut out meanwhile
	EXPECT_EQ(_psread_trylock_slow(lock.uc, &lock), 0);

	read_unlock(&lock);
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_EQ(got, -100); // one reader is still in
	read_unlock(&lock);
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_EQ(got, 1);
	EXPECT_EQ(lock.uc, 0u);
	EXPECT_EQ(lock.ws, 0u);
	EXPECT_EQ(lock.prio[0], 0u);
}

} // namespace
