// Busy-wait locks: the owner record, the misuse reports (each once per run,
// the operation carrying on), the lock-up wait, the interrupt and
// bottom-half actions of each form, trylocks, _atomic_dec_and_lock and the
// lock text range.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "fake_printk.h"
#include "fake_sched.h"
#include "fake_delay.h"
#include "ktypes.h"
#include <orvane/spinlock.h>
#include <orvane/sched.h>
#include <orvane/hardirq.h>
#include <orvane/console.h>

extern "C" {
extern unsigned long host_msr;
extern int oops_in_progress;
extern char __start_lock_text[], __stop_lock_text[];
void add_taint(unsigned flag);
}

namespace {

constexpr unsigned long EE = 0x8000;
int unblank_calls;

} // namespace

extern "C" void vt_screen_unblank(void) { unblank_calls++; }

namespace {

// Two tasks to take turns as current, and a clean slate for the run-once
// switch: each test is its own "run".
class locks : public ::testing::Test {
protected:
	task_struct self{}, other{};
	task_struct *saved_current = nullptr;
	int saved_loglevel = 0;
	unsigned long saved_lpj = 0;

	void SetUp() override
	{
		strcpy(self.comm, "tester");
		self.thread_id = 7;
		strcpy(other.comm, "holder");
		other.thread_id = 42;
		saved_current = fake_current;
		fake_current = &self;
		saved_loglevel = console_loglevel;
		saved_lpj = loops_per_jiffy;
		lock_debugging_enabled = 1;
		lock_debugging_silent = 0;
		oops_in_progress = 0;
		fake_delay_hook = nullptr;
		fake_delay_calls = 0;
		fake_dump_stack_count = 0;
		unblank_calls = 0;
		host_msr = EE;
		fake_printk_clear();
	}
	void TearDown() override
	{
		fake_current = saved_current;
		console_loglevel = saved_loglevel;
		loops_per_jiffy = saved_lpj;
		fake_delay_hook = nullptr;
		lock_debugging_enabled = 1;
		oops_in_progress = 0;
	}
	void as(task_struct *t) { fake_current = t; }
	std::string log() const { return fake_printk_log; }
	static int count(const std::string &hay, const std::string &needle)
	{
		int n = 0;
		for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
			n++;
		return n;
	}
	static std::string addr(const void *p)
	{
		char buf[32];
		// The kernel's %p: zero-padded hex, no prefix.
		snprintf(buf, sizeof buf, "%0*lx", (int)(2 * sizeof p), (unsigned long)p);
		return buf;
	}
	// The holder takes the lock as the stuck waiter spins: after ticks
	// tries, the lock is released by its owner.
	void release_after(raw_spinlock_t *l, unsigned long ticks, task_struct *owner)
	{
		fake_delay_hook = [this, l, ticks, owner] {
			if (fake_delay_calls != ticks)
				return;
			task_struct *waiter = fake_current;
			as(owner);
			spinlock_debug_release(l);
			as(waiter);
		};
	}
};

void expect_free(const raw_spinlock_t &l)
{
	EXPECT_EQ(l.lock_word, 1u);
	EXPECT_EQ(l.magic, SPINLOCK_MAGIC);
	EXPECT_EQ(l.owner_cpu, -1);
	EXPECT_EQ(l.owner_word, LOCK_OWNER_NONE);
}

TEST_F(locks, initialisers_and_the_owner_record)
{
	DEFINE_SPINLOCK(s);
	expect_free(s.rlock);
	spinlock_t r;
	memset(&r, 0x5a, sizeof r);
	spin_lock_init(&r);
	expect_free(r.rlock);

	DEFINE_RWLOCK(w);
	rwlock_t w2;
	memset(&w2, 0x5a, sizeof w2);
	rwlock_init(&w2);
	for (rwlock_t *l : {&w, &w2}) {
		EXPECT_EQ(l->magic, RWLOCK_MAGIC);
		EXPECT_EQ(l->owner_cpu, -1);
		EXPECT_EQ(l->owner_word, LOCK_OWNER_NONE);
	}

	spin_lock(&s);
	EXPECT_EQ(s.rlock.lock_word, 0u);
	EXPECT_EQ(s.rlock.owner, &self);
	EXPECT_EQ(s.rlock.owner_cpu, 0);
	EXPECT_TRUE(spin_is_locked(&s));
	spin_unlock(&s);
	expect_free(s.rlock);

	write_lock(&w);
	EXPECT_EQ(w.owner, &self);
	EXPECT_EQ(w.owner_cpu, 0);
	write_unlock(&w);
	EXPECT_EQ(w.owner_word, LOCK_OWNER_NONE);
	EXPECT_EQ(w.owner_cpu, -1);

	EXPECT_EQ(log(), "");
	EXPECT_EQ(lock_debugging_enabled, 1);
}

// A free lock whose owner record is not the released one misses the
// inline sound-and-free test; the full checks find nothing to report and
// take it.
TEST_F(locks, free_lock_with_a_stale_owner_record_is_taken_quietly)
{
	struct tcase {
		const char *name;
		unsigned long owner;
		s32 cpu;
		u32 word;
	};
	const tcase cases[] = {
		{"another task recorded", (unsigned long)&other, -1, 1},
		{"another processor recorded", LOCK_OWNER_NONE, 3, 1},
		{"null owner", 0, -1, 1},
		// The in-line test reads bit 0 of the word in place of bit 0
		// of the owner record's and.
		{"owner record of -2", LOCK_OWNER_NONE - 1, -2, 1},
		{"word free by a bit above bit 0", LOCK_OWNER_NONE, -1, 2},
		{"word free with high bits set", LOCK_OWNER_NONE, -1, 0xff01},
		{"word free, bit 0 clear, high bits set", LOCK_OWNER_NONE, -1, 0xfffffffe},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		DEFINE_SPINLOCK(s);
		s.rlock.owner_word = c.owner;
		s.rlock.owner_cpu = c.cpu;
		s.rlock.lock_word = c.word;
		spin_lock(&s);
		EXPECT_EQ(s.rlock.lock_word, 0u);
		EXPECT_EQ(s.rlock.owner, &self);
		EXPECT_EQ(s.rlock.owner_cpu, 0);
		spin_unlock(&s);
		expect_free(s.rlock);

		DEFINE_RWLOCK(w);
		w.owner_word = c.owner;
		w.owner_cpu = c.cpu;
		write_lock(&w);
		EXPECT_EQ(w.owner, &self);
		EXPECT_EQ(w.owner_cpu, 0);
		write_unlock(&w);
		EXPECT_EQ(w.owner_word, LOCK_OWNER_NONE);
	}
	EXPECT_EQ(log(), "");
	EXPECT_EQ(lock_debugging_enabled, 1);
}

// Each misuse prints one report (the checks after it stay quiet, since the
// first switched debugging off) and the operation completes.
TEST_F(locks, spinlock_misuse_reports_once_and_carries_on)
{
	struct tcase {
		const char *name;
		std::function<void(spinlock_t *)> misuse;
		const char *report;
		const char *owner_shown; // in the lock line
		bool held_after;
	};
	const tcase cases[] = {
		{"unlock of a free lock", [](spinlock_t *l) { spin_unlock(l); }, "already unlocked", "<none>/-1", false},
		{"unlock by another task",
		 [this](spinlock_t *l) {
			 as(&other);
			 spin_lock(l);
			 as(&self);
			 spin_unlock(l);
		 },
		 "wrong owner", "holder/42", false},
		{"bad magic",
		 [](spinlock_t *l) {
			 l->rlock.magic = 0x12345678;
			 spin_lock(l);
		 },
		 "bad magic", "<none>/-1", true},
		// The fast paths compare the magic by halves: one wrong half
		// alone still fails them.
		{"bad magic in the low half",
		 [](spinlock_t *l) {
			 l->rlock.magic = SPINLOCK_MAGIC ^ 0x1u;
			 spin_lock(l);
		 },
		 "bad magic", "<none>/-1", true},
		{"bad magic in the high half",
		 [](spinlock_t *l) {
			 l->rlock.magic = SPINLOCK_MAGIC ^ 0x80000000u;
			 spin_lock(l);
		 },
		 "bad magic", "<none>/-1", true},
		{"unlock with bad magic in the high half",
		 [](spinlock_t *l) {
			 spin_lock(l);
			 l->rlock.magic = SPINLOCK_MAGIC ^ 0x10000u;
			 spin_unlock(l);
		 },
		 "bad magic", "tester/7", false},
		{"unlock with bad magic in the low half",
		 [](spinlock_t *l) {
			 spin_lock(l);
			 l->rlock.magic = SPINLOCK_MAGIC ^ 0x8000u;
			 spin_unlock(l);
		 },
		 "bad magic", "tester/7", false},
		// The in-line release tests the word and the processor as one
		// or: either alone still fails it.
		{"unlock with another processor recorded",
		 [](spinlock_t *l) {
			 spin_lock(l);
			 l->rlock.owner_cpu = 3;
			 spin_unlock(l);
		 },
		 "wrong CPU", "tester/7", false},
		{"unlock of a word freed under its holder",
		 [](spinlock_t *l) {
			 spin_lock(l);
			 l->rlock.lock_word = 0x100;
			 spin_unlock(l);
		 },
		 "already unlocked", "tester/7", false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		lock_debugging_enabled = 1;
		fake_printk_clear();
		fake_dump_stack_count = 0;
		DEFINE_SPINLOCK(l);
		c.misuse(&l);
		std::string out = log();
		EXPECT_EQ(count(out, "BUG:"), 1) << out;
		EXPECT_NE(out.find(std::string("<0>BUG: spinlock ") + c.report + " on CPU#0, tester/7\n"), std::string::npos)
			<< out;
		EXPECT_NE(out.find(" lock: " + addr(&l.rlock) + ", .magic: "), std::string::npos) << out;
		EXPECT_NE(out.find(std::string(".owner: ") + c.owner_shown + ", .owner_cpu: "), std::string::npos) << out;
		EXPECT_EQ(fake_dump_stack_count, 1u);
		EXPECT_EQ(l.rlock.lock_word, c.held_after ? 0u : 1u);
		EXPECT_EQ(l.rlock.owner_word, c.held_after ? (unsigned long)&self : LOCK_OWNER_NONE);
	}
}

TEST_F(locks, first_report_switches_debugging_off_for_the_run)
{
	console_loglevel = 4;
	DEFINE_SPINLOCK(l);
	spin_unlock(&l);
	EXPECT_EQ(lock_debugging_enabled, 0);
	EXPECT_EQ(oops_in_progress, 1);
	EXPECT_EQ(console_loglevel, 15);
	std::string first = log();

	// Later misuse is still handled, silently.
	as(&other);
	spin_lock(&l);
	as(&self);
	spin_unlock(&l);
	expect_free(l.rlock);
	DEFINE_RWLOCK(w);
	w.magic = 0;
	read_lock(&w);
	EXPECT_EQ(log(), first);
	EXPECT_EQ(lock_debugging_disable(), 0);

	// A quiet console stays quiet.
	lock_debugging_enabled = 1;
	console_loglevel = 0;
	EXPECT_EQ(lock_debugging_disable(), 1);
	EXPECT_EQ(console_loglevel, 0);
}

// A taint other than a warning's (9) or a staging driver's (10) ends lock
// debugging too, saying why.
TEST_F(locks, taint_switches_debugging_off)
{
	add_taint(9);
	add_taint(10);
	EXPECT_EQ(lock_debugging_enabled, 1);
	add_taint(7);
	EXPECT_EQ(lock_debugging_enabled, 0);
	EXPECT_NE(log().find("Disabling lock debugging due to kernel taint"), std::string::npos) << log();
}

TEST_F(locks, silent_debugging_switches_off_without_a_word)
{
	lock_debugging_silent = 1;
	DEFINE_SPINLOCK(l);
	spin_unlock(&l);
	EXPECT_EQ(log(), "");
	EXPECT_EQ(fake_dump_stack_count, 0u);
	EXPECT_EQ(lock_debugging_enabled, 0);
	EXPECT_EQ(oops_in_progress, 0);
	expect_free(l.rlock);
}

// Taking a lock held by the same task reports recursion; the "cpu
// recursion" check that follows is quiet, and the wait goes on until the
// lock comes free.
TEST_F(locks, recursive_lock_reports_recursion_then_waits)
{
	DEFINE_SPINLOCK(l);
	spin_lock(&l);
	release_after(&l.rlock, 5, &self);
	spin_lock(&l);
	std::string out = log();
	EXPECT_EQ(count(out, "BUG:"), 1) << out;
	EXPECT_NE(out.find("BUG: spinlock recursion on CPU#0, tester/7"), std::string::npos) << out;
	EXPECT_EQ(fake_delay_calls, 5u);
	EXPECT_EQ(l.rlock.owner, &self);
	EXPECT_EQ(l.rlock.lock_word, 0u);
}

// Another task's lock: "cpu recursion", then about a second of tries (one
// tick each) before a single lock-up line, whatever the debugging switch
// says; the wait never gives up. The pass length is a 32-bit product.
TEST_F(locks, lockup_is_reported_once_per_stuck_acquire)
{
	struct tcase {
		unsigned long lpj;
		unsigned long pass;
		bool debugging;
	};
	const tcase cases[] = {{2, 2000, true}, {3, 3000, false}, {4294968, 704, true}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.lpj);
		lock_debugging_enabled = c.debugging;
		fake_printk_clear();
		fake_delay_calls = 0;
		loops_per_jiffy = c.lpj;
		DEFINE_SPINLOCK(l);
		as(&other);
		spin_lock(&l);
		as(&self);
		const std::string lockup = "<0>BUG: spinlock lockup on CPU#0, tester/7, " + addr(&l.rlock) + "\n";
		std::vector<unsigned long> seen_at;
		fake_delay_hook = [&] {
			if (seen_at.empty() && log().find(lockup) != std::string::npos)
				seen_at.push_back(fake_delay_calls);
			if (fake_delay_calls == 3 * c.pass + 7) {
				as(&other);
				spinlock_debug_release(&l.rlock);
				as(&self);
			}
		};
		spin_lock(&l);
		std::string out = log();
		EXPECT_EQ(count(out, "cpu recursion"), c.debugging ? 1 : 0) << out;
		EXPECT_EQ(count(out, "spinlock recursion"), 0) << out;
		EXPECT_EQ(count(out, "lockup"), 1) << out;
		ASSERT_EQ(seen_at.size(), 1u);
		EXPECT_EQ(seen_at[0], c.pass + 1) << "printed after the first full pass";
		EXPECT_EQ(fake_delay_calls, 3 * c.pass + 7);
		EXPECT_EQ(l.rlock.owner, &self);
		fake_delay_hook = nullptr;
		spin_unlock(&l);
	}
}

// A held word under a free owner record (the mutexes' wait lock is held
// so) fails the in-line test by the word's bit 0 alone: the full checks
// have nothing to report, and the acquire waits for the word. Through the
// entry point and through the in-line form, which states the held record
// again after the full checks.
TEST_F(locks, held_word_with_a_free_owner_record_waits)
{
	void (*const takes[])(spinlock_t *) = {[](spinlock_t *l) { spin_lock(l); },
					       [](spinlock_t *l) { spinlock_debug_acquire(&l->rlock); }};
	for (u32 word : {0u, 0x100u, 0xffffff00u}) {
		for (auto take : takes) {
			SCOPED_TRACE(word);
			fake_printk_clear();
			fake_delay_calls = 0;
			lock_debugging_enabled = 1;
			DEFINE_SPINLOCK(l);
			l.rlock.lock_word = word;
			fake_delay_hook = [&] {
				if (fake_delay_calls == 3)
					l.rlock.lock_word = 1;
			};
			take(&l);
			EXPECT_EQ(fake_delay_calls, 3u);
			EXPECT_EQ(log(), "");
			EXPECT_EQ(l.rlock.lock_word, 0u);
			EXPECT_EQ(l.rlock.owner, &self);
			EXPECT_EQ(l.rlock.owner_cpu, 0);
			fake_delay_hook = nullptr;
			spin_unlock(&l);
			expect_free(l.rlock);
		}
	}
}

TEST_F(locks, zeroed_lock_shows_no_owner_and_waits)
{
	spinlock_t l;
	memset(&l, 0, sizeof l);
	release_after(&l.rlock, 1, &self);
	spin_lock(&l);
	std::string out = log();
	EXPECT_NE(out.find("BUG: spinlock bad magic on CPU#0, tester/7\n"), std::string::npos) << out;
	EXPECT_NE(out.find(".magic: 00000000, .owner: <none>/-1, .owner_cpu: 0\n"), std::string::npos) << out;
	EXPECT_EQ(count(out, "BUG:"), 1) << out;
	EXPECT_EQ(l.rlock.owner, &self);
}

TEST_F(locks, trylocks)
{
	DEFINE_SPINLOCK(l);
	EXPECT_EQ(spin_trylock(&l), 1);
	EXPECT_EQ(l.rlock.owner, &self);
	as(&other);
	EXPECT_EQ(spin_trylock(&l), 0);
	EXPECT_NE(log().find("BUG: spinlock trylock failure on UP on CPU#0, holder/42\n"), std::string::npos) << log();
	EXPECT_EQ(l.rlock.owner, &self) << "the failed try leaves the holder alone";
	as(&self);
	spin_unlock(&l);

	// A reader or writer try always succeeds: there is nothing to wait for.
	DEFINE_RWLOCK(w);
	EXPECT_EQ(read_trylock(&w), 1);
	EXPECT_EQ(w.owner_word, LOCK_OWNER_NONE);
	EXPECT_EQ(write_trylock(&w), 1);
	EXPECT_EQ(w.owner, &self);
	as(&other);
	EXPECT_EQ(write_trylock(&w), 1);
	EXPECT_EQ(w.owner, &other);
}

// The bh forms hold one softirq step for as long as the lock is held; a
// failed bh trylock leaves the count as it found it.
TEST_F(locks, bottom_half_forms_hold_the_softirq_count)
{
	DEFINE_SPINLOCK(s);
	DEFINE_RWLOCK(w);
	struct tcase {
		const char *name;
		std::function<void()> lock, unlock;
	};
	const tcase cases[] = {
		{"spin", [&] { spin_lock_bh(&s); }, [&] { spin_unlock_bh(&s); }},
		{"spin try", [&] { ASSERT_EQ(spin_trylock_bh(&s), 1); }, [&] { spin_unlock_bh(&s); }},
		{"read", [&] { read_lock_bh(&w); }, [&] { read_unlock_bh(&w); }},
		{"write", [&] { write_lock_bh(&w); }, [&] { write_unlock_bh(&w); }},
	};
	u32 base = softirq_count();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		c.lock();
		EXPECT_EQ(softirq_count(), base + SOFTIRQ_OFFSET);
		c.unlock();
		EXPECT_EQ(softirq_count(), base);
	}
	expect_free(s.rlock);

	spin_lock(&s);
	lock_debugging_silent = 1;
	EXPECT_EQ(spin_trylock_bh(&s), 0);
	EXPECT_EQ(softirq_count(), base);
	spin_unlock(&s);
	EXPECT_EQ(log(), "");
}

// The saved state is the whole machine state; restoring writes back only
// the interrupt enable, and the irq unlocks enable whatever came before.
TEST_F(locks, interrupt_forms_save_the_state_and_restore_only_ee)
{
	DEFINE_SPINLOCK(s);
	DEFINE_RWLOCK(w);
	struct tcase {
		const char *name;
		std::function<unsigned long()> lock_irqsave;
		std::function<void(unsigned long)> unlock_irqrestore;
		std::function<void()> lock_irq, unlock_irq;
	};
	const tcase cases[] = {
		{"spin", [&] { unsigned long f; spin_lock_irqsave(&s, f); return f; },
		 [&](unsigned long f) { spin_unlock_irqrestore(&s, f); }, [&] { spin_lock_irq(&s); },
		 [&] { spin_unlock_irq(&s); }},
		{"read", [&] { unsigned long f; read_lock_irqsave(&w, f); return f; },
		 [&](unsigned long f) { read_unlock_irqrestore(&w, f); }, [&] { read_lock_irq(&w); },
		 [&] { read_unlock_irq(&w); }},
		{"write", [&] { unsigned long f; write_lock_irqsave(&w, f); return f; },
		 [&](unsigned long f) { write_unlock_irqrestore(&w, f); }, [&] { write_lock_irq(&w); },
		 [&] { write_unlock_irq(&w); }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Critical and machine-check enables besides EE.
		const unsigned long other_bits = 0x00021000;
		host_msr = other_bits | EE;
		unsigned long f = c.lock_irqsave();
		EXPECT_EQ(f, other_bits | EE);
		EXPECT_EQ(host_msr, other_bits);
		host_msr |= 0x200; // changed under the lock: must survive the restore
		c.unlock_irqrestore(f);
		EXPECT_EQ(host_msr, other_bits | 0x200 | EE);

		// Entered with interrupts off: the saved state keeps them off.
		host_msr = other_bits;
		f = c.lock_irqsave();
		EXPECT_EQ(f & EE, 0u);
		c.unlock_irqrestore(f);
		EXPECT_EQ(host_msr, other_bits);

		c.lock_irq();
		EXPECT_EQ(host_msr & EE, 0u);
		c.unlock_irq();
		EXPECT_EQ(host_msr, other_bits | EE) << "the irq unlock enables unconditionally";
	}
	expect_free(s.rlock);
	EXPECT_EQ(log(), "");
}

// One processor: readers are not counted and wait for nothing; a writer is
// recorded and a second writer, or a release by another task, is reported.
TEST_F(locks, rwlock_writer_checks)
{
	struct tcase {
		const char *name;
		std::function<void(rwlock_t *)> run;
		const char *report; // null: no report
		task_struct *owner_after;
	};
	const tcase cases[] = {
		{"readers nest around a writer's absence",
		 [](rwlock_t *l) {
			 read_lock(l);
			 read_lock(l);
			 read_unlock(l);
			 read_unlock(l);
		 },
		 nullptr, nullptr},
		{"writer recursion", [](rwlock_t *l) { write_lock(l); write_lock(l); }, "recursion", &self},
		{"second writer",
		 [this](rwlock_t *l) {
			 as(&other);
			 write_lock(l);
			 as(&self);
			 write_lock(l);
		 },
		 "cpu recursion", &self},
		{"release by another task",
		 [this](rwlock_t *l) {
			 as(&other);
			 write_lock(l);
			 as(&self);
			 write_unlock(l);
		 },
		 "wrong owner", nullptr},
		{"release of a free lock", [](rwlock_t *l) { write_unlock(l); }, "wrong owner", nullptr},
		{"bad magic on read",
		 [](rwlock_t *l) {
			 l->magic = 1;
			 read_lock(l);
		 },
		 "bad magic", nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		lock_debugging_enabled = 1;
		fake_printk_clear();
		DEFINE_RWLOCK(l);
		c.run(&l);
		std::string out = log();
		if (!c.report) {
			EXPECT_EQ(out, "");
		} else {
			EXPECT_EQ(count(out, "BUG:"), 1) << out;
			EXPECT_NE(out.find(std::string("<0>BUG: rwlock ") + c.report + " on CPU#0, tester/7, " + addr(&l) + "\n"),
				  std::string::npos)
				<< out;
		}
		if (c.owner_after) {
			EXPECT_EQ(l.owner, c.owner_after);
			EXPECT_EQ(l.owner_cpu, 0);
		} else {
			EXPECT_EQ(l.owner_word, LOCK_OWNER_NONE);
			EXPECT_EQ(l.owner_cpu, -1);
		}
	}
}

TEST_F(locks, atomic_dec_and_lock)
{
	DEFINE_SPINLOCK(l);
	atomic_t n = ATOMIC_INIT(5);
	// Above one the lock is not touched: a corrupt one is not even noticed.
	l.rlock.magic = 0;
	EXPECT_EQ(_atomic_dec_and_lock(&n, &l), 0);
	EXPECT_EQ(atomic_read(&n), 4);
	EXPECT_EQ(l.rlock.lock_word, 1u);
	EXPECT_EQ(log(), "");

	l.rlock.magic = SPINLOCK_MAGIC;
	atomic_set(&n, 1);
	EXPECT_EQ(_atomic_dec_and_lock(&n, &l), 1);
	EXPECT_EQ(atomic_read(&n), 0);
	EXPECT_EQ(l.rlock.owner, &self) << "held for the caller to free the object";
	spin_unlock(&l);
	expect_free(l.rlock);
	EXPECT_EQ(log(), "");
}

TEST_F(locks, lock_text_holds_every_entry_point_in_order)
{
	const void *entry[] = {
		(void *)_raw_write_unlock_irq, (void *)_raw_write_unlock_irqrestore, (void *)_raw_write_unlock,
		(void *)_raw_write_unlock_bh,  (void *)_raw_write_lock_bh,           (void *)_raw_write_lock_irq,
		(void *)_raw_write_lock_irqsave, (void *)_raw_write_lock,            (void *)_raw_write_trylock,
		(void *)_raw_read_unlock_bh,   (void *)_raw_read_unlock_irq,         (void *)_raw_read_unlock_irqrestore,
		(void *)_raw_read_unlock,      (void *)_raw_read_lock_bh,            (void *)_raw_read_lock_irq,
		(void *)_raw_read_lock_irqsave, (void *)_raw_read_lock,              (void *)_raw_read_trylock,
		(void *)_raw_spin_unlock_bh,   (void *)_raw_spin_unlock_irq,         (void *)_raw_spin_unlock_irqrestore,
		(void *)_raw_spin_unlock,      (void *)_raw_spin_lock_bh,            (void *)_raw_spin_lock_irq,
		(void *)_raw_spin_lock_irqsave, (void *)_raw_spin_lock,              (void *)_raw_spin_trylock_bh,
		(void *)_raw_spin_trylock,
	};
	static_assert(sizeof entry / sizeof entry[0] == 28);
	EXPECT_EQ(entry[0], (void *)__start_lock_text);
	for (size_t i = 0; i < 28; i++) {
		EXPECT_EQ(in_lock_functions((unsigned long)entry[i]), 1) << i;
		if (i) {
			EXPECT_LT(entry[i - 1], entry[i]) << i;
		}
	}
	EXPECT_EQ(in_lock_functions((unsigned long)__start_lock_text - 1), 0);
	EXPECT_EQ(in_lock_functions((unsigned long)__stop_lock_text), 0);
	EXPECT_EQ(in_lock_functions((unsigned long)(void *)_atomic_dec_and_lock), 0);
	EXPECT_EQ(in_lock_functions((unsigned long)(void *)spinlock_debug_acquire), 0);
}

TEST_F(locks, console_lock_bust_raises_and_lowers_the_oops_state)
{
	console_lock_bust(1);
	console_lock_bust(1);
	EXPECT_EQ(oops_in_progress, 2);
	EXPECT_EQ(unblank_calls, 0);
	console_lock_bust(0);
	EXPECT_EQ(oops_in_progress, 1);
	EXPECT_EQ(unblank_calls, 1);
	console_lock_bust(0);
	EXPECT_EQ(oops_in_progress, 0);
	EXPECT_EQ(unblank_calls, 2);
}

} // namespace
