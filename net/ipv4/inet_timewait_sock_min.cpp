// No TIME-WAIT layer yet: what the lookup tables call of it, done plainly.
// The stream transport, which creates and schedules the records, brings
// the death row's timers and the hash dance with it.
#include <net/inet_timewait_sock.h>
#include <net/inet_hashtables.h>
#include <orvane/bug.h>
#include <orvane/module.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>

extern "C" {

void inet_twsk_put(struct tw_sock *tw)
{
	if (!atomic_dec_and_test(&tw->refcnt))
		return;
	struct proto *prot = tw->prot;
	BUG_ON(!prot || !prot->twsk_prot);
	struct module *owner = prot->owner;
	kmem_cache_free(prot->twsk_prot->twsk_slab, tw);
	module_put(owner);
}

int inet_twsk_unhash(struct tw_sock *tw)
{
	if (hlist_nulls_unhashed(&tw->node))
		return 0;
	hlist_nulls_del_init_rcu(&tw->node);
	return 1;
}

int inet_twsk_bind_unhash(struct tw_sock *tw, struct inet_hashinfo *hashinfo)
{
	struct bind_bucket *tb = tw->tb;
	if (!tb)
		return 0;
	hlist_del_init(&tw->bind_node);
	tw->tb = nullptr;
	inet_bind_bucket_destroy(hashinfo->bind_bucket_cachep, tb);
	return 1;
}

void inet_twsk_deschedule(struct tw_sock *tw, struct tw_death_row *death_row)
{
	struct inet_hashinfo *h = death_row->hashinfo;
	spin_lock(&death_row->death_lock);
	if (!hlist_unhashed(&tw->death_node)) {
		hlist_del_init(&tw->death_node);
		inet_twsk_put(tw);
		if (--death_row->tw_count == 0)
			(void)del_timer(&death_row->tw_timer);
	}
	spin_unlock(&death_row->death_lock);

	// Killing it: out of its chain, then off its port.
	int refs;
	{
		spin_guard g(inet_ehash_lockp(h, tw->hash));
		refs = inet_twsk_unhash(tw);
	}
	{
		struct bind_hash_bucket *bhead = &h->bhash[inet_bhashfn(tw->net, tw->num, h->bhash_size)];
		spin_guard g(&bhead->lock);
		refs += inet_twsk_bind_unhash(tw, h);
	}
	while (refs--)
		inet_twsk_put(tw);
}

} // extern "C"
