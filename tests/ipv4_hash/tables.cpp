#include <cstdlib>
#include "tables.h"
#include <orvane/slab.h>
#include <orvane/spinlock.h>

namespace hasht {

namespace {
constexpr u32 EHASH = 16, EHASH_LOCKS = 4, BHASH = 16;
} // namespace

void tables_alloc(struct inet_hashinfo *h, const char *cache_name)
{
	// As the boot's: empty established chains, and every bind bucket owed
	// its set-up.
	h->ehash = static_cast<established_bucket *>(calloc(EHASH, sizeof(established_bucket)));
	h->ehash_mask = EHASH - 1;
	h->ehash_locks = static_cast<spinlock_t *>(calloc(EHASH_LOCKS, sizeof(spinlock_t)));
	for (u32 i = 0; i < EHASH_LOCKS; i++)
		spin_lock_init(&h->ehash_locks[i]);
	h->ehash_locks_mask = EHASH_LOCKS - 1;
	h->bhash = static_cast<bind_hash_bucket *>(calloc(BHASH, sizeof(bind_hash_bucket)));
	h->bhash_size = BHASH;
	EXPECT_EQ(inet_bhash_owe_setup(h), 0);
	h->bind_bucket_cachep = kmem_cache_create(cache_name, sizeof(bind_bucket), 0, 0, nullptr);
	inet_hashinfo_init(h);
}

void tables_free(struct inet_hashinfo *h)
{
	kmem_cache_destroy(h->bind_bucket_cachep);
	free(h->bhash);
	kfree(h->bhash_owed);
	free(h->ehash_locks);
	free(h->ehash);
}

} // namespace hasht
