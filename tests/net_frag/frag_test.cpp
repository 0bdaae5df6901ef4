// The fragment-queue engine under a test protocol of its own: creation and
// lookup, references, kill and destroy back to empty accounting, oldest-first
// eviction down to the low threshold, the secret's renewal and the timers.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "kheaders_prep.h"
#include <net/inet_frag.h>
#include <orvane/hardirq.h>
#include <orvane/jhash.h>
#include <orvane/jiffies.h>
#include <orvane/mm.h>
#include <orvane/skbuff.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/timer.h>

extern "C" {
// Runs queue lookup, kill, put, destroy, eviction and both kinds of timer with a small protocol
// plugged in through the callbacks of tf. The callbacks record what the engine did in file-wide
// counters and a list of tags, which tests check beside reference counts, nqueues and mem. The
// fixture resets tf and the records before a test and ends both namespaces after it, expecting mem
// to be zero. A test must therefore drop the references it takes. Tests move time themselves, by
// setting jiffies and running the timer softirq.
extern unsigned host_warn_count;
// Tests set 0 to make the next queue allocation fail and -1 to let allocations succeed again.
extern int fake_slab_fail_after;
extern unsigned char fake_random_pool[64];
extern unsigned fake_random_pool_len;
}

namespace {

// Travels through inet_frag_find as an untyped pointer to test_match and test_ctor, which both
// cast it back to this type.
struct test_key {
	u32 id, src;
};
// The engine sees only q, and the callbacks get back to the whole with container_of. tf.qsize must
// be the size of this struct, as it is also what a queue without fragments adds to mem.
struct test_queue {
	inet_frag_record q;
	u32 id, src;
	// A copy of the id that the destructor callback records, so tests can tell which queue went
	// after its memory is gone.
	int tag;
};

inet_frags tf;
std::vector<int> destroyed; // tags, in destruction order
int released_skbs, expired;

// Depends on tf.rnd, so the same key moves to another bucket when the secret changes. The mask
// needs a power-of-two table size. Distinct keys can share a hash: id 8 with src 0 and id 0 with
// src 1 both feed 8 to jhash_1word, and test_match tells them apart.
unsigned int test_hash(u32 id, u32 src) { return jhash_1word(id ^ (src << 3), tf.rnd) & (INETFRAGS_HASHSZ - 1); }
unsigned int test_hashfn(inet_frag_record *q)
{
	test_queue *t = container_of(q, test_queue, q);
	return test_hash(t->id, t->src);
}
// Copies the key's fields, because the key itself lives on the stack of find().
void test_ctor(inet_frag_record *q, void *arg)
{
	test_queue *t = container_of(q, test_queue, q);
	const test_key *k = (const test_key *)arg;
	t->id = k->id;
	t->src = k->src;
	t->tag = (int)k->id;
}
void test_dtor(inet_frag_record *q) { destroyed.push_back(container_of(q, test_queue, q)->tag); }
void test_skb_free(skbuff *) { released_skbs++; }
// Compares the key alone. Keeping namespaces apart is left to the engine, which is why the same
// key in nf and other must give two queues.
int test_match(inet_frag_record *q, void *arg)
{
	test_queue *t = container_of(q, test_queue, q);
	const test_key *k = (const test_key *)arg;
	return t->id == k->id && t->src == k->src;
}
// What a protocol does at expiry: kill under the queue lock, drop the timer's reference.
void test_expire(unsigned long data)
{
	inet_frag_record *q = (inet_frag_record *)data;
	expired++;
	spin_lock(&q->lock);
	inet_frag_kill(q, &tf);
	spin_unlock(&q->lock);
	// A firing timer is no longer pending, so the kill above drops only the hash reference. This
	// put drops the timer's own and destroys the queue if nobody else holds it.
	inet_frag_put(q, &tf);
}

// Handlers run as they would in softirq context, so the count is raised around the call and must
// be lowered by the same amount. The fixture does not reset jiffies, so callers pass times derived
// from its current value or from a timer's expiry.
void run_wheel_to(u32 when)
{
	jiffies = when;
	preempt_count_add(SOFTIRQ_OFFSET);
	timer_run_softirq(nullptr);
	preempt_count_add(-SOFTIRQ_OFFSET);
}

class Frag : public ::testing::Test {
protected:
	netns_frag_state nf{}, other{};
	void SetUp() override
	{
		// A static initialiser, so the skb caches are created once per program however many tests
		// run.
		static const bool caches = (skb_init(), true);
		(void)caches;
		destroyed.clear();
		released_skbs = expired = 0;
		fake_random_pool_len = 0;
		// Wiping tf is sound only because the previous TearDown stopped the secret timer; a
		// pending one would be overwritten while still linked in the wheel.
		memset(&tf, 0, sizeof(tf));
		tf.qsize = sizeof(test_queue);
		tf.secret_interval = 1000;
		tf.hashfn = test_hashfn;
		tf.constructor = test_ctor;
		tf.destructor = test_dtor;
		tf.skb_free = test_skb_free;
		tf.match = test_match;
		tf.frag_expire = test_expire;
		inet_frags_init(&tf);
		for (netns_frag_state *n : {&nf, &other}) {
			inet_frags_init_net(n);
			n->timeout = 30000;
			// Both thresholds lie well above what the tests charge, so a test that wants eviction
			// lowers them first.
			n->high_thresh = 262144;
			n->low_thresh = 196608;
		}
	}
	void TearDown() override
	{
		// Repeated here in case a fatal assertion ended a test while allocations were set to fail.
		fake_slab_fail_after = -1;
		inet_frags_exit_net(&nf, &tf);
		inet_frags_exit_net(&other, &tf);
		EXPECT_EQ(atomic_read(&nf.mem), 0);
		EXPECT_EQ(atomic_read(&other.mem), 0);
		inet_frags_fini(&tf);
		EXPECT_FALSE(timer_pending(&tf.secret_timer));
	}
	static test_queue *find(netns_frag_state *n, u32 id, u32 src = 1)
	{
		test_key k = {id, src};
		read_lock(&tf.lock);
		// Entered with tf.lock held for reading and left with it released, also when allocation
		// fails, so there is no unlock here. The returned queue carries a reference that the
		// caller must put.
		inet_frag_record *q = inet_frag_find(n, &tf, &k, test_hash(id, src));
		return q ? container_of(q, test_queue, q) : nullptr;
	}
	// Queues a fragment of that true size, as the protocol's reassembly would.
	static void add_frag(test_queue *t, u32 truesize)
	{
		skbuff *skb = alloc_skb(64, GFP_ATOMIC);
		ASSERT_NE(skb, nullptr);
		// Overwritten so that the charge below is an exact figure, whatever size alloc_skb
		// recorded.
		skb->truesize = truesize;
		skb->next = t->q.fragments;
		t->q.fragments = skb;
		// Destroying the queue takes each fragment's true size off mem again; without this charge
		// the total would end below zero.
		atomic_add((int)truesize, &t->q.net->mem);
	}
	static bool hashed_where_it_belongs(test_queue *t)
	{
		inet_frag_record *q;
		// Searches only the bucket that the current secret gives, so a queue linked in another
		// bucket counts as missing.
		hlist_for_each_entry (q, &tf.hash[test_hashfn(&t->q)], list)
			if (q == &t->q)
				return true;
		return false;
	}
	// Kill and drop the caller's reference: the queue goes.
	static void finish(test_queue *t)
	{
		spin_lock(&t->q.lock);
		inet_frag_kill(&t->q, &tf);
		spin_unlock(&t->q.lock);
		inet_frag_put(&t->q, &tf);
	}
};

TEST_F(Frag, init_seeds_the_secret_from_memory_and_time_and_arms_the_timer)
{
	// SetUp has already armed the secret timer, so it is stopped before tf is initialised a second
	// time.
	inet_frags_fini(&tf);
	unsigned long saved = totalram_pages;
	totalram_pages = 0x12345;
	jiffies = jiffies + 12345;
	inet_frags_init(&tf);
	u32 p = 0x12345, t = jiffies;
	// Each input is mixed with a shifted copy of itself: 0x12345 >> 7 is 0x246, so the memory half
	// is 0x12103.
	EXPECT_EQ(tf.rnd, (p ^ (p >> 7)) ^ (t ^ (t >> 6)));
	ASSERT_TRUE(timer_pending(&tf.secret_timer));
	EXPECT_EQ(tf.secret_timer.expiry, t + 1000);
	totalram_pages = saved;
}

TEST_F(Frag, a_new_queue_holds_hash_timer_and_caller_references)
{
	u32 now = jiffies;
	test_queue *a = find(&nf, 7);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(atomic_read(&a->q.refcnt), 3);
	EXPECT_EQ(a->q.net, &nf);
	EXPECT_EQ(a->q.last_in, 0);
	ASSERT_TRUE(timer_pending(&a->q.timer));
	EXPECT_EQ(a->q.timer.expiry, now + 30000);
	EXPECT_EQ(nf.nqueues, 1);
	EXPECT_EQ(atomic_read(&nf.mem), (int)sizeof(test_queue));
	EXPECT_TRUE(hashed_where_it_belongs(a));
	EXPECT_EQ(list_first_entry(&nf.lru_list, inet_frag_record, lru_list), &a->q);
	// The read lock came back released.
	ASSERT_TRUE(write_trylock(&tf.lock));
	write_unlock(&tf.lock);

	// The same key finds the same queue; another key or namespace does not.
	EXPECT_EQ(find(&nf, 7), a);
	EXPECT_EQ(atomic_read(&a->q.refcnt), 4);
	test_queue *b = find(&nf, 7, 2);
	test_queue *c = find(&other, 7);
	ASSERT_NE(b, nullptr);
	ASSERT_NE(c, nullptr);
	EXPECT_NE(b, a);
	EXPECT_NE(c, a);
	EXPECT_EQ(nf.nqueues, 2);
	EXPECT_EQ(other.nqueues, 1);
	EXPECT_EQ(atomic_read(&nf.mem), 2 * (int)sizeof(test_queue));
	// Gives back the reference of the second lookup, 4 to 3. In finish() the kill then leaves 1
	// and the put takes the last.
	inet_frag_put(&a->q, &tf);
	for (test_queue *t : {a, b, c})
		finish(t);
	EXPECT_EQ(destroyed.size(), 3u);
}

TEST_F(Frag, kill_and_destroy_return_the_accounting_to_zero)
{
	test_queue *a = find(&nf, 1);
	ASSERT_NE(a, nullptr);
	add_frag(a, 1000);
	add_frag(a, 1500);
	EXPECT_EQ(atomic_read(&nf.mem), (int)sizeof(test_queue) + 2500);

	// The warning count runs on across the program, so only its change is compared.
	unsigned warns = host_warn_count;
	spin_lock(&a->q.lock);
	inet_frag_kill(&a->q, &tf);
	spin_unlock(&a->q.lock);
	EXPECT_TRUE(a->q.last_in & INET_FRAG_COMPLETE);
	EXPECT_FALSE(timer_pending(&a->q.timer));
	EXPECT_EQ(atomic_read(&a->q.refcnt), 1) << "hash and timer references dropped";
	EXPECT_EQ(nf.nqueues, 0);
	EXPECT_TRUE(list_empty(&nf.lru_list));
	// A second kill changes nothing.
	spin_lock(&a->q.lock);
	inet_frag_kill(&a->q, &tf);
	spin_unlock(&a->q.lock);
	EXPECT_EQ(atomic_read(&a->q.refcnt), 1);

	inet_frag_put(&a->q, &tf);
	EXPECT_EQ(destroyed, std::vector<int>{1});
	EXPECT_EQ(released_skbs, 2);
	EXPECT_EQ(atomic_read(&nf.mem), 0);
	EXPECT_EQ(host_warn_count, warns);
}

TEST_F(Frag, destroying_a_live_queue_warns_and_stops_its_timer)
{
	test_queue *a = find(&nf, 1);
	ASSERT_NE(a, nullptr);
	spin_lock(&a->q.lock);
	inet_frag_kill(&a->q, &tf);
	spin_unlock(&a->q.lock);
	// Re-armed behind the engine's back: destroy must still not leave it running.
	mod_timer(&a->q.timer, jiffies + 5);
	int work = 1000000;
	unsigned warns = host_warn_count;
	// Called directly although one reference is left, so no put may follow. The work budget falls
	// by the memory freed, here the bare queue.
	inet_frag_destroy(&a->q, &tf, &work);
	EXPECT_EQ(host_warn_count, warns + 1);
	EXPECT_EQ(work, 1000000 - (int)sizeof(test_queue));
	// Runs past the re-armed expiry at +5; a timer left in the wheel would fire on the destroyed
	// queue and raise expired.
	run_wheel_to(jiffies + 10);
	EXPECT_EQ(expired, 0);
}

TEST_F(Frag, allocation_failure_returns_none_and_leaves_nothing)
{
	fake_slab_fail_after = 0;
	EXPECT_EQ(find(&nf, 3), nullptr);
	fake_slab_fail_after = -1;
	EXPECT_EQ(nf.nqueues, 0);
	EXPECT_EQ(atomic_read(&nf.mem), 0);
	EXPECT_TRUE(list_empty(&nf.lru_list));
	ASSERT_TRUE(write_trylock(&tf.lock));
	write_unlock(&tf.lock);
}

TEST_F(Frag, eviction_frees_oldest_first_down_to_the_low_threshold)
{
	const int qs = (int)sizeof(test_queue);
	for (u32 i = 0; i < 10; i++) {
		test_queue *t = find(&nf, 100 + i);
		ASSERT_NE(t, nullptr);
		// Makes queue and fragment together exactly 1000, so ten of them charge 10000.
		add_frag(t, 1000 - qs);
		inet_frag_put(&t->q, &tf);
	}
	// A lookup does not refresh the order.
	inet_frag_put(&find(&nf, 100)->q, &tf);
	ASSERT_EQ(atomic_read(&nf.mem), 10000);

	// At or below the low threshold nothing goes.
	nf.low_thresh = 10000;
	EXPECT_EQ(inet_frag_evictor(&nf, &tf), 0);
	nf.low_thresh = 20000;
	EXPECT_EQ(inet_frag_evictor(&nf, &tf), 0);
	EXPECT_TRUE(destroyed.empty());

	// Above it: down to it, not merely below the high one.
	nf.high_thresh = 9500;
	nf.low_thresh = 6500;
	// Four go because 10000, 9000, 8000 and 7000 are all above 6500 and 6000 is not. Stopping at
	// the high threshold of 9500 would have freed one.
	EXPECT_EQ(inet_frag_evictor(&nf, &tf), 4);
	EXPECT_EQ(destroyed, (std::vector<int>{100, 101, 102, 103}));
	EXPECT_EQ(atomic_read(&nf.mem), 6000);
	EXPECT_EQ(nf.nqueues, 6);
	EXPECT_EQ(released_skbs, 4);
	test_queue *again = find(&nf, 100);
	ASSERT_NE(again, nullptr);
	EXPECT_EQ(nf.nqueues, 7) << "an evicted key makes a new queue";
	inet_frag_put(&again->q, &tf);
}

TEST_F(Frag, eviction_of_a_held_queue_leaves_it_to_its_holder)
{
	test_queue *a = find(&nf, 1);
	test_queue *b = find(&nf, 2);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	inet_frag_put(&b->q, &tf);
	nf.low_thresh = 0;
	// a is unlinked and killed but its holder keeps it; b goes.
	EXPECT_EQ(inet_frag_evictor(&nf, &tf), 2);
	EXPECT_EQ(destroyed, std::vector<int>{2});
	EXPECT_TRUE(a->q.last_in & INET_FRAG_COMPLETE);
	EXPECT_EQ(atomic_read(&a->q.refcnt), 1);
	EXPECT_EQ(atomic_read(&nf.mem), (int)sizeof(test_queue));
	inet_frag_put(&a->q, &tf);
	EXPECT_EQ(destroyed, (std::vector<int>{2, 1}));
}

TEST_F(Frag, namespace_end_frees_every_queue_below_the_thresholds)
{
	for (u32 i = 0; i < 5; i++) {
		test_queue *t = find(&nf, i);
		ASSERT_NE(t, nullptr);
		add_frag(t, 300);
		inet_frag_put(&t->q, &tf);
	}
	test_queue *keep = find(&other, 9);
	ASSERT_NE(keep, nullptr);
	// Makes sure that ordinary eviction would free nothing here, so the frees come from ending the
	// namespace.
	ASSERT_LT(atomic_read(&nf.mem), nf.low_thresh);
	// TearDown ends nf once more, so the call must also work on a namespace that is already empty.
	inet_frags_exit_net(&nf, &tf);
	EXPECT_EQ(destroyed.size(), 5u);
	EXPECT_EQ(nf.nqueues, 0);
	EXPECT_EQ(atomic_read(&nf.mem), 0);
	EXPECT_EQ(other.nqueues, 1) << "another namespace keeps its queues";
	inet_frag_put(&keep->q, &tf);
}

TEST_F(Frag, secret_renewal_rehashes_every_queue)
{
	std::vector<test_queue *> made;
	std::vector<unsigned> before;
	for (u32 i = 0; i < 40; i++) {
		test_queue *t = find(&nf, i * 977, i);
		ASSERT_NE(t, nullptr);
		// The hash and timer references keep the queue alive, so the pointers saved in made stay
		// valid. The secret fires after 1000 ticks, long before the queues expire at 30000.
		inet_frag_put(&t->q, &tf);
		made.push_back(t);
		before.push_back(test_hashfn(&t->q));
	}
	u32 old_rnd = tf.rnd;
	const u8 fresh[4] = {0x5a, 0x17, 0xc3, 0x09};
	memcpy(fake_random_pool, fresh, 4);
	fake_random_pool_len = 4;
	u32 want;
	memcpy(&want, fresh, 4);
	ASSERT_NE(want, old_rnd);
	u32 fire = tf.secret_timer.expiry;

	run_wheel_to(fire);
	EXPECT_EQ(tf.rnd, want);
	ASSERT_TRUE(timer_pending(&tf.secret_timer));
	EXPECT_EQ(tf.secret_timer.expiry, fire + 1000);
	int total = 0;
	for (int b = 0; b < INETFRAGS_HASHSZ; b++) {
		inet_frag_record *q;
		hlist_for_each_entry (q, &tf.hash[b], list) {
			// Walks every bucket rather than looking queues up, which catches both a queue in the
			// wrong bucket and one linked twice.
			EXPECT_EQ(test_hashfn(q), (unsigned)b);
			total++;
		}
	}
	EXPECT_EQ(total, 40) << "no queue lost or doubled";
	int moved = 0;
	for (size_t i = 0; i < made.size(); i++) {
		test_queue *t = made[i];
		moved += test_hashfn(&t->q) != before[i];
		EXPECT_EQ(find(&nf, t->id, t->src), t) << "found under the new secret";
		inet_frag_put(&t->q, &tf);
	}
	// A queue may land in its old bucket by chance, so only more than half of the 40 are required
	// to move.
	EXPECT_GT(moved, 20) << "the new secret places queues elsewhere";
	EXPECT_EQ(nf.nqueues, 40);
	EXPECT_EQ(expired, 0) << "queue timers untouched";
}

TEST_F(Frag, the_expiry_timer_calls_the_protocol_with_the_queue)
{
	test_queue *a = find(&nf, 4);
	ASSERT_NE(a, nullptr);
	add_frag(a, 700);
	inet_frag_put(&a->q, &tf);
	u32 when = a->q.timer.expiry;
	// Push the secret timer beyond the expiry so only the queue's fires.
	mod_timer(&tf.secret_timer, when + 1000);
	run_wheel_to(when - 1);
	EXPECT_EQ(expired, 0);
	run_wheel_to(when);
	EXPECT_EQ(expired, 1);
	EXPECT_EQ(destroyed, std::vector<int>{4});
	EXPECT_EQ(atomic_read(&nf.mem), 0);
	EXPECT_EQ(nf.nqueues, 0);
}

} // namespace
