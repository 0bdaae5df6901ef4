// The fragment-queue engine shared by reassembling protocols: the hash of
// queues and its renewed secret, per-namespace memory and LRU accounting,
// queue creation, killing, freeing and oldest-first eviction.
#include <net/inet_frag.h>
#include <orvane/bug.h>
#include <orvane/gfp.h>
#include <orvane/hardirq.h>
#include <orvane/jiffies.h>
#include <orvane/mm.h>
#include <orvane/random.h>
#include <orvane/skbuff.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/timer.h>

extern "C" {

// A new secret, then every queue moved to the bucket it hashes to now.
static void inet_frag_secret_rebuild(unsigned long data)
{
	struct inet_frags *f = (struct inet_frags *)data;
	u32 now = jiffies;

	write_lock(&f->lock);
	get_random_bytes(&f->rnd, sizeof(u32));
	for (int i = 0; i < INETFRAGS_HASHSZ; i++) {
		struct inet_frag_record *q;
		struct hlist_node *next;
		hlist_for_each_entry_safe (q, next, &f->hash[i], list) {
			unsigned int hval = f->hashfn(q);
			if (hval != (unsigned int)i) {
				hlist_del(&q->list);
				// A queue moved to a later bucket is looked at again there
				// and stays, its hash being the same.
				hlist_add_head(&q->list, &f->hash[hval]);
			}
		}
	}
	write_unlock(&f->lock);

	mod_timer(&f->secret_timer, now + f->secret_interval);
}

void inet_frags_init(struct inet_frags *f)
{
	for (int i = 0; i < INETFRAGS_HASHSZ; i++)
		INIT_HLIST_HEAD(&f->hash[i]);
	rwlock_init(&f->lock);

	u32 pages = (u32)totalram_pages;
	u32 now = jiffies;
	f->rnd = (pages ^ (pages >> 7)) ^ (now ^ (now >> 6));

	setup_timer(&f->secret_timer, inet_frag_secret_rebuild, (unsigned long)f);
	mod_timer(&f->secret_timer, now + f->secret_interval);
}

void inet_frags_init_net(struct netns_frag_state *nf)
{
	nf->nqueues = 0;
	atomic_set(&nf->mem, 0);
	INIT_LIST_HEAD(&nf->lru_list);
}

void inet_frags_fini(struct inet_frags *f) { del_timer_sync(&f->secret_timer); }

void inet_frags_exit_net(struct netns_frag_state *nf, struct inet_frags *f)
{
	nf->low_thresh = 0;
	local_bh_disable();
	inet_frag_evictor(nf, f);
	local_bh_enable();
}

static void fq_unlink(struct inet_frag_record *fq, struct inet_frags *f)
{
	write_lock(&f->lock);
	hlist_del(&fq->list);
	list_del(&fq->lru_list);
	fq->net->nqueues--;
	write_unlock(&f->lock);
}

void inet_frag_kill(struct inet_frag_record *fq, struct inet_frags *f)
{
	if (del_timer(&fq->timer))
		atomic_dec(&fq->refcnt);

	if (!(fq->last_in & INET_FRAG_COMPLETE)) {
		fq_unlink(fq, f);
		atomic_dec(&fq->refcnt);
		fq->last_in |= INET_FRAG_COMPLETE;
	}
}

static void frag_kfree_skb(struct netns_frag_state *nf, struct inet_frags *f, struct skbuff *skb, int *work)
{
	if (work)
		*work -= skb->truesize;
	atomic_sub(skb->truesize, &nf->mem);
	if (f->skb_free)
		f->skb_free(skb);
	kfree_skb(skb);
}

void inet_frag_destroy(struct inet_frag_record *q, struct inet_frags *f, int *work)
{
	WARN_ON(!(q->last_in & INET_FRAG_COMPLETE));
	WARN_ON(del_timer(&q->timer) != 0);

	struct netns_frag_state *nf = q->net;
	struct skbuff *fp = q->fragments;
	while (fp) {
		struct skbuff *xp = fp->next;
		frag_kfree_skb(nf, f, fp, work);
		fp = xp;
	}

	if (work)
		*work -= f->qsize;
	atomic_sub(f->qsize, &nf->mem);

	if (f->destructor)
		f->destructor(q);
	kfree(q);
}

int inet_frag_evictor(struct netns_frag_state *nf, struct inet_frags *f)
{
	int evicted = 0;
	int work = atomic_read(&nf->mem) - nf->low_thresh;

	while (work > 0) {
		read_lock(&f->lock);
		if (list_empty(&nf->lru_list)) {
			read_unlock(&f->lock);
			break;
		}
		struct inet_frag_record *q = list_first_entry(&nf->lru_list, struct inet_frag_record, lru_list);
		atomic_inc(&q->refcnt);
		read_unlock(&f->lock);

		spin_lock(&q->lock);
		if (!(q->last_in & INET_FRAG_COMPLETE))
			inet_frag_kill(q, f);
		spin_unlock(&q->lock);

		if (atomic_dec_and_test(&q->refcnt))
			inet_frag_destroy(q, f, &work);
		evicted++;
	}
	return evicted;
}

// Links a new queue in, with references for its timer and the caller.
// This build runs on one processor: no other path can have made the same
// queue between the read lock's release and the write lock.
static struct inet_frag_record *inet_frag_intern(struct netns_frag_state *nf, struct inet_frag_record *qp,
						 struct inet_frags *f)
{
	write_lock(&f->lock);
	// The secret may have changed since the caller hashed the key.
	unsigned int hash = f->hashfn(qp);

	if (!mod_timer(&qp->timer, jiffies + nf->timeout))
		atomic_inc(&qp->refcnt);

	atomic_inc(&qp->refcnt);
	hlist_add_head(&qp->list, &f->hash[hash]);
	list_add_tail(&qp->lru_list, &nf->lru_list);
	nf->nqueues++;
	write_unlock(&f->lock);
	return qp;
}

static struct inet_frag_record *inet_frag_alloc(struct netns_frag_state *nf, struct inet_frags *f, void *arg)
{
	struct inet_frag_record *q = (struct inet_frag_record *)kzalloc(f->qsize, GFP_ATOMIC);
	if (!q)
		return nullptr;

	f->constructor(q, arg);
	atomic_add(f->qsize, &nf->mem);
	setup_timer(&q->timer, f->frag_expire, (unsigned long)q);
	spin_lock_init(&q->lock);
	atomic_set(&q->refcnt, 1);
	q->net = nf;
	return q;
}

struct inet_frag_record *inet_frag_find(struct netns_frag_state *nf, struct inet_frags *f, void *key,
					unsigned int hash) RELEASE_SHARED(f->lock)
{
	struct inet_frag_record *q;
	hlist_for_each_entry (q, &f->hash[hash], list) {
		if (q->net == nf && f->match(q, key)) {
			atomic_inc(&q->refcnt);
			read_unlock(&f->lock);
			return q;
		}
	}
	read_unlock(&f->lock);

	q = inet_frag_alloc(nf, f, key);
	if (!q)
		return nullptr;
	return inet_frag_intern(nf, q, f);
}
}
