// Notifier chains: order, the stop bit, limited walks, removal from inside a
// callback, and the SRCU domain under the sleepable chain.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "fake_sched.h"
#include "fake_ksvc.h"
#include "kheaders_prep.h"
#include <orvane/notifier.h>
#include <orvane/errno.h>
#include <orvane/startup.h>

// Runs raw, atomic, blocking and SRCU chains with small blocks whose callback appends an id to a
// shared vector, so the order and length of a walk can be read back. The fixture empties that
// vector and resets the fake scheduler before each test; between two walks of one test it has to
// be cleared by hand. Grace periods and sleeps are counted by host fakes, which shows whether an
// operation waited. Two tests use callbacks of their own, one to add a block in mid-walk and one
// to copy the trap record.
extern "C" int fake_grace_periods;

namespace {

// nb must stay first, because record casts the notifier pointer back to its probe. The result can
// be changed between walks without registering again.
struct probe {
	struct notifier nb;
	int id;
	int result;
};

std::vector<int> calls;
struct raw_notifier_chain *self_removal_chain;

// The id is noted before the block takes itself off the chain, so the call that removes it still
// counts. Reading the result afterwards is fine, as the probe belongs to the test and not to the
// chain.
int record(struct notifier *nb, unsigned long, void *)
{
	probe *p = reinterpret_cast<probe *>(nb);
	calls.push_back(p->id);
	if (self_removal_chain && p->id == 2)
		raw_notifier_chain_unregister(self_removal_chain, nb);
	return p->result;
}

probe make(int id, int prio, int result = NOTIFY_OK) { return probe{{record, nullptr, prio}, id, result}; }

struct NotifierTest : ::testing::Test {
	void SetUp() override
	{
		calls.clear();
		// The self-removal test leaves this pointing at a chain that was local to it.
		self_removal_chain = nullptr;
		fake_sched_reset();
	}
};

TEST_F(NotifierTest, EqualPrioritiesRunInRegistrationOrderAfterHigherOnes)
{
	RAW_NOTIFIER_HEAD(chain);
	probe a = make(1, 0), b = make(2, 10), c = make(3, 0), d = make(4, -5);
	for (probe *p : {&a, &b, &c, &d})
		EXPECT_EQ(raw_notifier_chain_register(&chain, &p->nb), 0);
	EXPECT_EQ(raw_notifier_call_chain(&chain, 7, nullptr), NOTIFY_OK);
	// Priority 10 comes first, the two blocks of priority 0 keep their registration order, and -5
	// comes last.
	EXPECT_EQ(calls, (std::vector<int>{2, 1, 3, 4}));
}

TEST_F(NotifierTest, StopBitEndsTheWalkAndIsReturned)
{
	ATOMIC_NOTIFIER_HEAD(chain);
	probe a = make(1, 3), b = make(2, 2, NOTIFY_STOP), c = make(3, 1);
	for (probe *p : {&a, &b, &c})
		atomic_notifier_chain_register(&chain, &p->nb);
	int n = 0;
	// 0x8001 is the stop bit 0x8000 together with the plain OK value 1. The third block is not
	// reached, so the count is 2.
	EXPECT_EQ(__atomic_notifier_call_chain(&chain, 0, nullptr, -1, &n), 0x8001);
	EXPECT_EQ(n, 2);
	EXPECT_EQ(calls, (std::vector<int>{1, 2}));

	// "bad" carries the stop bit too; a plain result without it does not stop.
	b.result = NOTIFY_BAD;
	calls.clear();
	EXPECT_EQ(atomic_notifier_call_chain(&chain, 0, nullptr), NOTIFY_BAD);
	b.result = 0x0002;
	calls.clear();
	// The 2 returned in the middle is lost: a full walk gives back the last callback's result,
	// here the NOTIFY_OK of the third block.
	EXPECT_EQ(atomic_notifier_call_chain(&chain, 0, nullptr), NOTIFY_OK);
	EXPECT_EQ(calls.size(), 3u);
}

TEST_F(NotifierTest, LimitedWalksCountTheCallsMade)
{
	RAW_NOTIFIER_HEAD(chain);
	probe a = make(1, 3, 5), b = make(2, 2, 6), c = make(3, 1, 7);
	for (probe *p : {&a, &b, &c})
		raw_notifier_chain_register(&chain, &p->nb);
	int n = 10; // added to, not overwritten
	// A limit of 2 calls the first two blocks and returns the second one's 6; the count goes from
	// 10 to 12.
	EXPECT_EQ(__raw_notifier_call_chain(&chain, 0, nullptr, 2, &n), 6);
	EXPECT_EQ(n, 12);
	n = 0;
	EXPECT_EQ(__raw_notifier_call_chain(&chain, 0, nullptr, 0, &n), NOTIFY_DONE);
	EXPECT_EQ(n, 0);
	// A limit of -1 means no limit, and the counter may be null when nobody wants the count.
	EXPECT_EQ(__raw_notifier_call_chain(&chain, 0, nullptr, -1, nullptr), 7);
	RAW_NOTIFIER_HEAD(empty);
	EXPECT_EQ(__raw_notifier_call_chain(&empty, 0, nullptr, -1, &n), NOTIFY_DONE);
	EXPECT_EQ(n, 0);
}

TEST_F(NotifierTest, CallbackMayUnregisterItself)
{
	RAW_NOTIFIER_HEAD(chain);
	probe a = make(1, 3), b = make(2, 2), c = make(3, 1);
	for (probe *p : {&a, &b, &c})
		raw_notifier_chain_register(&chain, &p->nb);
	self_removal_chain = &chain;
	// The second block leaves the chain during its own call and the third must still be reached.
	// The next walk shows that it is really gone.
	raw_notifier_call_chain(&chain, 0, nullptr);
	EXPECT_EQ(calls, (std::vector<int>{1, 2, 3}));
	calls.clear();
	raw_notifier_call_chain(&chain, 0, nullptr);
	EXPECT_EQ(calls, (std::vector<int>{1, 3}));
}

TEST_F(NotifierTest, RemovalOfAnAbsentBlockIsENOENTOnEveryKind)
{
	probe a = make(1, 0), b = make(2, 0);
	RAW_NOTIFIER_HEAD(raw);
	raw_notifier_chain_register(&raw, &a.nb);
	EXPECT_EQ(raw_notifier_chain_unregister(&raw, &b.nb), -ENOENT);
	EXPECT_EQ(raw_notifier_chain_unregister(&raw, &a.nb), 0);
	// The plain number pins the value of ENOENT as well as the second removal's failure.
	EXPECT_EQ(raw_notifier_chain_unregister(&raw, &a.nb), -2);

	ATOMIC_NOTIFIER_HEAD(atomic);
	// The counter is global and runs on from test to test, so only the difference means anything.
	int before = fake_grace_periods;
	EXPECT_EQ(atomic_notifier_chain_unregister(&atomic, &a.nb), -ENOENT);
	EXPECT_EQ(fake_grace_periods, before + 1) << "the grace period is waited for even when not found";

	BLOCKING_NOTIFIER_HEAD(blocking);
	EXPECT_EQ(blocking_notifier_chain_unregister(&blocking, &a.nb), -ENOENT);
	// The failed removal must also let go of the semaphore.
	EXPECT_EQ(blocking.rwsem.holders, 0);
}

TEST_F(NotifierTest, BlockingChainCondRegisterKeepsOneCopy)
{
	BLOCKING_NOTIFIER_HEAD(chain);
	EXPECT_EQ(blocking_notifier_call_chain(&chain, 0, nullptr), NOTIFY_DONE);
	probe a = make(1, 0), b = make(2, 1);
	EXPECT_EQ(blocking_notifier_chain_cond_register(&chain, &a.nb), 0);
	// Adding the same block again reports success but links nothing, which the count of 2 after
	// the walk confirms.
	EXPECT_EQ(blocking_notifier_chain_cond_register(&chain, &a.nb), 0);
	EXPECT_EQ(blocking_notifier_chain_register(&chain, &b.nb), 0);
	int n = 0;
	EXPECT_EQ(__blocking_notifier_call_chain(&chain, 0, nullptr, -1, &n), NOTIFY_OK);
	EXPECT_EQ(calls, (std::vector<int>{2, 1}));
	EXPECT_EQ(n, 2);
	EXPECT_EQ(chain.rwsem.holders, 0) << "the semaphore is released after the walk";
}

// While booting a registrar skips the semaphore, so a callback may add a
// block to the chain it runs on (with the semaphore taken, the host fake
// would abort on a write while it is read-held).
struct blocking_notifier_chain *boot_chain;
// At file scope, because the block stays on the chain after the callback that registers it has
// returned.
probe boot_late;
// Clears boot_chain after its one registration, so a second walk does not link the same block
// twice.
int register_more(struct notifier *, unsigned long, void *)
{
	calls.push_back(0);
	if (boot_chain) {
		blocking_notifier_chain_register(boot_chain, &boot_late.nb);
		boot_chain = nullptr;
	}
	return NOTIFY_OK;
}

TEST_F(NotifierTest, BlockingRegistrationWhileBootingTakesNoLock)
{
	BLOCKING_NOTIFIER_HEAD(chain);
	boot_chain = &chain;
	boot_late = make(9, -1);
	struct notifier first = {register_more, nullptr, 5};
	enum system_states saved = system_state;
	// The callback registers while the walk holds the semaphore for reading, so this state has to
	// be set before the walk starts.
	system_state = SYSTEM_THREADS;
	blocking_notifier_chain_register(&chain, &first);
	EXPECT_EQ(blocking_notifier_call_chain(&chain, 0, nullptr), NOTIFY_OK);
	// The late block has priority -1 and belongs behind the first one, but the first was the end
	// of the chain when the walk looked ahead. It runs from the next walk on.
	EXPECT_EQ(calls, (std::vector<int>{0})) << "the walk had read the next block before the call";
	calls.clear();
	EXPECT_EQ(blocking_notifier_call_chain(&chain, 0, nullptr), NOTIFY_OK);
	EXPECT_EQ(calls, (std::vector<int>{0, 9}));
	system_state = SYSTEM_BOOTING;
	EXPECT_EQ(blocking_notifier_chain_unregister(&chain, &boot_late.nb), 0);
	// The fixture does not restore the system state, so the test does it.
	system_state = saved;
	EXPECT_EQ(chain.rwsem.holders, 0);
}

struct die_seen {
	std::string str;
	long err;
	int trapnr, signr;
	unsigned long event;
} seen;

int die_cb(struct notifier *, unsigned long event, void *data)
{
	auto *args = static_cast<struct die_event_args *>(data);
	// The text is copied into a string, so the checks made after the call do not depend on the
	// record passed in.
	seen = {args->str, args->err, args->trapnr, args->signr, event};
	return NOTIFY_STOP;
}

TEST_F(NotifierTest, DieChainReceivesTheTrapRecord)
{
	struct notifier nb = {die_cb, nullptr, 0};
	ASSERT_EQ(register_die_notifier(&nb), 0);
	// Every number is different, so two mixed-up arguments would show in the checks below.
	EXPECT_EQ(die_notifiers_call(3, "Oops", nullptr, 11, 7, 5), NOTIFY_STOP);
	EXPECT_EQ(seen.str, "Oops");
	EXPECT_EQ(seen.err, 11);
	EXPECT_EQ(seen.trapnr, 7);
	EXPECT_EQ(seen.signr, 5);
	EXPECT_EQ(seen.event, 3u);
	// The die chain is global and nb is a local, so it has to come off before the test returns.
	EXPECT_EQ(unregister_die_notifier(&nb), 0);
	EXPECT_EQ(die_notifiers_call(3, "Oops", nullptr, 0, 0, 0), NOTIFY_DONE);
}

TEST_F(NotifierTest, SrcuChainWalksAndUnregistersWithoutWaitingWhenIdle)
{
	struct srcu_notifier_chain chain;
	// This kind is set up by a call at run time, and its counters are given back by
	// cleanup_srcu_struct below.
	srcu_init_notifier_head(&chain);
	probe a = make(1, 0), b = make(2, 5);
	srcu_notifier_chain_register(&chain, &a.nb);
	srcu_notifier_chain_register(&chain, &b.nb);
	int n = 0;
	EXPECT_EQ(__srcu_notifier_call_chain(&chain, 0, nullptr, 1, &n), NOTIFY_OK);
	EXPECT_EQ(calls, (std::vector<int>{2}));
	EXPECT_EQ(n, 1);
	EXPECT_EQ(srcu_batches_completed(&chain.srcu), 0);
	EXPECT_EQ(srcu_notifier_chain_unregister(&chain, &b.nb), 0);
	EXPECT_EQ(srcu_notifier_chain_unregister(&chain, &b.nb), -ENOENT);
	EXPECT_EQ(srcu_batches_completed(&chain.srcu), 2) << "one flip per unregistration, found or not";
	EXPECT_EQ(fake_schedules, 0) << "no reader: no sleep";
	cleanup_srcu_struct(&chain.srcu);
	EXPECT_EQ(chain.srcu.reader_counts, nullptr);
}

TEST_F(NotifierTest, SynchronizeSrcuWaitsOnlyForOldPhaseReaders)
{
	struct srcu_struct sp;
	ASSERT_EQ(init_srcu_struct(&sp), 0);
	// The returned index names the phase the reader entered and must be handed back to the
	// matching unlock.
	int old_reader = srcu_read_lock(&sp);
	int late_reader = -1;
	int ticks = 0;
	// Runs at each fake sleep of the waiting side. A reader enters the new phase on tick 1 and the
	// old one leaves on tick 3; the wait must end there although the late reader is still inside.
	fake_schedule_hook = [&] {
		ticks++;
		if (ticks == 1)
			late_reader = srcu_read_lock(&sp); // after the flip: must not hold us up
		if (ticks == 3)
			srcu_read_unlock(&sp, old_reader);
	};
	synchronize_srcu(&sp);
	EXPECT_EQ(ticks, 3) << "polled once per tick until the old reader left";
	EXPECT_NE(late_reader, old_reader);
	EXPECT_EQ(srcu_batches_completed(&sp), 1);

	// An active reader keeps the domain from being torn down.
	cleanup_srcu_struct(&sp);
	EXPECT_NE(sp.reader_counts, nullptr);
	srcu_read_unlock(&sp, late_reader);
	cleanup_srcu_struct(&sp);
	EXPECT_EQ(sp.reader_counts, nullptr);
}

} // namespace
