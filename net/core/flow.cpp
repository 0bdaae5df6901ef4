// The flow cache: per flow key, family and direction, the object a slow
// resolver last answered, so that most packets skip the resolver. A global
// generation number makes every answer stale at once; a flush drops the
// objects stale entries still hold. The hash key is renewed every ten
// minutes, and the cache is emptied with it.
#include "flow_cache.h"
#include <orvane/slab.h>
#include <orvane/gfp.h>
#include <orvane/mm.h>
#include <orvane/string.h>
#include <orvane/random.h>
#include <orvane/jiffies.h>
#include <orvane/jhash.h>
#include <orvane/hardirq.h>
#include <orvane/completion.h>
#include <orvane/printk.h>
#include <orvane/kernel.h>
#include <orvane/err.h>
#include <orvane/export.h>
#include <orvane/init.h>

extern "C" {
atomic_t flow_cache_genid = ATOMIC_INIT(0);
EXPORT_SYMBOL(flow_cache_genid);

constinit struct flow_cache_state flow_state = {
	.flush_mutex = __MUTEX_INITIALIZER(flow_state.flush_mutex),
	.lock = __SPIN_LOCK_UNLOCKED(flow_state.lock),
};
}

namespace {

struct kmem_cache *flow_cachep;

// A flush in progress: the processors still walking and who waits for them.
struct flow_flush_info {
	atomic_t cpuleft;
	struct completion completion;
};

void flow_entry_kill(struct flow_cache *fle) REQUIRES(flow_state.lock)
{
	if (fle->object)
		atomic_dec(fle->object_ref);
	kmem_cache_free(flow_cachep, fle);
	flow_state.count--;
}

// Keeps the first shrink_to entries of every chain.
void flow_cache_shrink_to(int shrink_to) REQUIRES(flow_state.lock)
{
	for (u32 i = 0; i < FLOW_HASH_SIZE; i++) {
		struct flow_cache **flp = &flow_state.table[i];
		for (int k = 0; *flp && k < shrink_to; k++)
			flp = &(*flp)->next;
		while (struct flow_cache *fle = *flp) {
			*flp = fle->next;
			flow_entry_kill(fle);
		}
	}
}

void flow_new_hash_rnd() REQUIRES(flow_state.lock)
{
	get_random_bytes(&flow_state.hash_rnd, sizeof(flow_state.hash_rnd));
	flow_state.hash_rnd_recalc = 0;
	flow_cache_shrink_to(0);
}

u32 flow_hash_code(const struct flow_key *key) REQUIRES(flow_state.lock)
{
	u32 k[FLOW_KEY_WORDS];
	memcpy(k, key, sizeof(k));
	return jhash2(k, FLOW_KEY_WORDS, flow_state.hash_rnd) & (FLOW_HASH_SIZE - 1);
}

bool flow_key_equal(const struct flow_key *a, const struct flow_key *b)
{
	return memcmp(a, b, sizeof(*a)) == 0;
}

// The walk of one processor's buckets; the last processor done completes
// the flush.
void flow_cache_flush_tasklet(unsigned long data)
{
	auto *info = (struct flow_flush_info *)data;
	{
		spin_guard g(&flow_state.lock);
		u32 genid = atomic_read(&flow_cache_genid);
		for (u32 i = 0; i < FLOW_HASH_SIZE; i++) {
			for (struct flow_cache *fle = flow_state.table[i]; fle; fle = fle->next) {
				if (!fle->object || fle->genid == genid)
					continue;
				fle->object = nullptr;
				atomic_dec(fle->object_ref);
			}
		}
	}
	if (atomic_dec_and_test(&info->cpuleft))
		complete(&info->completion);
}

} // namespace

extern "C" {

void flow_cache_new_hashrnd(unsigned long)
{
	{
		spin_guard g(&flow_state.lock);
		flow_state.hash_rnd_recalc = 1;
	}
	mod_timer(&flow_state.rnd_timer, jiffies + FLOW_REKEY_TICKS);
}

void *flow_cache_lookup(struct net_namespace *net, const struct flow_key *key, u16 family, u8 dir,
			flow_resolve_t resolver)
{
	struct flow_cache *fle = nullptr;
	local_bh_disable();
	spin_lock(&flow_state.lock);
	// Too early in the boot: resolve without caching.
	if (flow_state.table) {
		if (flow_state.hash_rnd_recalc)
			flow_new_hash_rnd();
		struct flow_cache **head = &flow_state.table[flow_hash_code(key)];
		for (fle = *head; fle; fle = fle->next) {
			if (fle->family != family || fle->dir != dir || !flow_key_equal(key, &fle->key))
				continue;
			if (fle->genid == (u32)atomic_read(&flow_cache_genid)) {
				void *ret = fle->object;
				if (ret)
					atomic_inc(fle->object_ref);
				spin_unlock(&flow_state.lock);
				local_bh_enable();
				return ret;
			}
			// Stale: refilled below.
			break;
		}
		if (!fle) {
			if (flow_state.count > flow_state.high_watermark)
				flow_cache_shrink_to(flow_state.low_watermark / FLOW_HASH_SIZE);
			fle = (struct flow_cache *)kmem_cache_alloc(flow_cachep, GFP_ATOMIC);
			if (fle) {
				fle->next = *head;
				*head = fle;
				fle->family = family;
				fle->dir = dir;
				// Stale until a resolution succeeds: a failed one
				// must not pass for a cached answer.
				fle->genid = atomic_read(&flow_cache_genid) - 1;
				memcpy(&fle->key, key, sizeof(*key));
				fle->object = nullptr;
				fle->object_ref = nullptr;
				flow_state.count++;
			}
		}
	}
	spin_unlock(&flow_state.lock);

	// Bottom halves stay off, so no other lookup or flush can reach the
	// entry while the resolver runs.
	void *obj = nullptr;
	atomic_t *obj_ref = nullptr;
	int err = resolver(net, key, family, dir, &obj, &obj_ref);
	if (fle && !err) {
		spin_guard g(&flow_state.lock);
		fle->genid = atomic_read(&flow_cache_genid);
		if (fle->object)
			atomic_dec(fle->object_ref);
		fle->object = obj;
		fle->object_ref = obj_ref;
		if (obj)
			atomic_inc(obj_ref);
	}
	local_bh_enable();
	return err ? ERR_PTR(err) : obj;
}
EXPORT_SYMBOL(flow_cache_lookup);

void flow_cache_flush_all(void)
{
	mutex_guard m(&flow_state.flush_mutex);
	struct flow_flush_info info;
	atomic_set(&info.cpuleft, 1); // one processor
	init_completion(&info.completion);
	local_bh_disable();
	flow_cache_flush_tasklet((unsigned long)&info);
	local_bh_enable();
	wait_for_completion(&info.completion);
}
EXPORT_SYMBOL(flow_cache_flush_all);

int flow_cache_init(void)
{
	flow_cachep = kmem_cache_create("flow_cache", sizeof(struct flow_cache), 0, SLAB_PANIC, nullptr);
	flow_state.hash_shift = FLOW_HASH_SHIFT;
	flow_state.low_watermark = 2 * FLOW_HASH_SIZE;
	flow_state.high_watermark = 4 * FLOW_HASH_SIZE;

	init_timer(&flow_state.rnd_timer);
	flow_state.rnd_timer.function = flow_cache_new_hashrnd;
	flow_state.rnd_timer.data = 0;
	flow_state.rnd_timer.expiry = jiffies + FLOW_REKEY_TICKS;
	add_timer(&flow_state.rnd_timer);

	// The bucket heads fill one page on the board.
	size_t sz = sizeof(struct flow_cache *) * FLOW_HASH_SIZE;
	unsigned long order = 0;
	while ((PAGE_SIZE << order) < sz)
		order++;
	flow_state.table = (struct flow_cache **)__get_free_pages(GFP_KERNEL | __GFP_ZERO, order);
	if (!flow_state.table)
		panic("NET: failed to allocate flow cache order %lu\n", order);
	flow_state.hash_rnd_recalc = 1;
	flow_state.count = 0;
	tasklet_init(&flow_state.flush_tasklet, flow_cache_flush_tasklet, 0);
	return 0;
}

} // extern "C"

device_initcall(flow_cache_init);
