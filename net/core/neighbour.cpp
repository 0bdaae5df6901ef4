// The neighbour layer: per-protocol tables of link-layer addresses with
// their hash, the reachability state machine run by each entry's timer,
// the packets held while an address is resolved, the output functions and
// the cached link headers, periodic and forced collection, per-device
// parameters, proxy entries and the delayed proxy queue, the neighbour and
// table messages of routing netlink, the /proc walk and statistics file,
// and the parameter directories under net/<protocol>/neigh.
#include <net/neighbour.h>
#include <net/dst.h>
#include <net/net_namespace.h>
#include <net/netlink.h>
#include <net/sock.h>
#include <orvane/etherdevice.h>
#include <orvane/rtnetlink.h>
#include <orvane/hardirq.h>
#include <orvane/slab.h>
#include <orvane/sysctl_instance.h>
#include <orvane/gfp.h>
#include <orvane/string.h>
#include <orvane/random.h>
#include <orvane/printk.h>
#include <orvane/kernel.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/sched.h>
#include <orvane/init.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/abi/socket.h>
#include <orvane/byteorder.h>
#include <asm/page.h>

namespace {

// A creation at gc_thresh2 or more forces a collection this long after the last.
constexpr u32 NEIGH_FORCED_GC_GAP = 5 * HZ;
// How often the periodic work re-draws the reachable times.
constexpr u32 NEIGH_REDRAW_INTERVAL = 300 * HZ;
// The state timer is never armed closer than this.
constexpr u32 NEIGH_TIMER_MIN = HZ / 2;

// Head of the list that neigh_table_init pushes tables onto and neigh_table_clear unlinks them
// from. A new table goes to the front, so a search by family finds the latest registered one
// first.
struct neigh_table *neigh_tables;
// Guards the list and its next links. Where both are needed, as in neightbl_set and the dumps, it
// is taken before a table's own lock, and that order has to be kept.
DEFINE_RWLOCK(neigh_tbl_lock);

inline struct neigh_table_counters *stats(struct neigh_table *tbl) { return tbl->stats; }
#define NEIGH_CACHE_STAT_INC(tbl, field) (stats(tbl)->field++)

// Stands in as the output function of an entry that has no usable one: a new entry starts with it,
// a flushed entry that is still held gets it, and neigh_destroy puts it into header caches. It
// consumes the packet like any other output function, so callers must not touch the packet
// afterwards.
int neigh_blackhole(struct skbuff *skb)
{
	kfree_skb(skb);
	return -ENETDOWN;
}

void neigh_queue_drop(struct skbuff_head *q)
{
	while (struct skbuff *skb = __skb_dequeue(q))
		kfree_skb(skb);
}

// Entries take their parameter record through this call, so a record that neigh_parms_release has
// unlinked stays in memory until the last entry using it is destroyed.
struct neigh_parms *neigh_parms_clone(struct neigh_parms *p)
{
	atomic_inc(&p->refcnt);
	return p;
}

void neigh_parms_put(struct neigh_parms *p)
{
	if (atomic_dec_and_test(&p->refcnt))
		kfree(p);
}

int link_header_create(struct skbuff *skb, struct net_device *dev, unsigned short type, const void *daddr,
		       const void *saddr, unsigned int len)
{
	// A device without a create method needs no link header. Returning 0 rather than an error lets
	// the output functions, which test for a negative result, send the packet as it is.
	if (!dev->header_ops || !dev->header_ops->create)
		return 0;
	return dev->header_ops->create(skb, dev, type, daddr, saddr, len);
}

// The bucket depends on hash_rnd and hash_mask, and neigh_hash_grow changes both. The result
// therefore holds only while tbl->lock is held, and must be computed again after a grow.
u32 neigh_hash_of(struct neigh_table *tbl, const void *pkey, const struct net_device *dev)
{
	return tbl->hash(pkey, dev, tbl->hash_rnd) & tbl->hash_mask;
}

// ---- Netlink messages of one entry ----

size_t neigh_nlmsg_size()
{
	// An upper bound, not the exact size: the key and the link address are each counted at
	// MAX_ADDR_LEN, then come the cache times and the four bytes of the probe count.
	return NLMSG_ALIGN(sizeof(struct ndmsg)) + nla_total_size(MAX_ADDR_LEN) + nla_total_size(MAX_ADDR_LEN) +
	       nla_total_size(sizeof(struct nda_cacheinfo)) + nla_total_size(4);
}

// Builds one message for both notifications and dumps. It takes n->lock for reading, so callers
// must not hold that lock for writing. On -EMSGSIZE the partly written message is taken out of skb
// again, so messages already in a dump buffer stay intact.
int neigh_fill_info(struct skbuff *skb, struct neighbour *n, u32 pid, u32 seq, int type, unsigned int flags)
{
	struct netlink_msg_header *nlh = nlmsg_put(skb, pid, seq, type, sizeof(struct ndmsg), flags);
	if (!nlh)
		return -EMSGSIZE;
	auto *ndm = (struct ndmsg *)nlmsg_data(nlh);
	ndm->ndm_family = n->tbl->family;
	ndm->ndm_pad1 = 0;
	ndm->ndm_pad2 = 0;
	ndm->ndm_flags = n->flags;
	ndm->ndm_type = n->type;
	ndm->ndm_ifindex = n->dev->ifindex;
	if (nla_put(skb, NDA_DST, n->tbl->key_len, n->primary_key))
		goto cancel;

	{
		struct nda_cacheinfo ci;
		unsigned long now = jiffies;
		// State, address and times are read under one lock, so the message cannot pair a new state
		// with an old address.
		read_lock_bh(&n->lock);
		ndm->ndm_state = n->nud_state;
		// The address is sent only in a valid state; in the others the contents of ha mean
		// nothing.
		if ((n->nud_state & NUD_VALID) && nla_put(skb, NDA_LLADDR, n->dev->addr_len, n->ha)) {
			read_unlock_bh(&n->lock);
			goto cancel;
		}
		// Listeners get ages rather than absolute tick values: an entry confirmed at tick 1000 and
		// read at tick 1500 reports 500 ticks, converted to clock units.
		ci.ndm_confirmed = jiffies_to_clock_t(now - n->confirmed);
		ci.ndm_used = jiffies_to_clock_t(now - n->used);
		ci.ndm_updated = jiffies_to_clock_t(now - n->updated);
		// One reference is left out, the one the hash holds, so an entry nobody else uses is
		// reported with 0.
		ci.ndm_refcnt = atomic_read(&n->refcnt) - 1;
		read_unlock_bh(&n->lock);
		if (nla_put(skb, NDA_CACHEINFO, sizeof(ci), &ci) || nla_put_u32(skb, NDA_PROBES, atomic_read(&n->probes)))
			goto cancel;
	}
	return nlmsg_end(skb, nlh);
cancel:
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

// Tells the listeners of RTNLGRP_NEIGH about an entry. It allocates with GFP_ATOMIC because
// collection and flushing call it under the table's write lock, where sleeping is not allowed. If
// no message can be built, the listeners' sockets get the error instead, so they can learn that an
// event was lost.
void __neigh_notify(struct neighbour *n, int type, unsigned int flags)
{
	struct net_namespace *net = dev_net(n->dev);
	if (!net->rtnl)
		return;
	int err = -ENOBUFS;
	struct skbuff *skb = nlmsg_new(neigh_nlmsg_size(), GFP_ATOMIC);
	if (!skb)
		goto errout;
	err = neigh_fill_info(skb, n, 0, 0, type, flags);
	if (err < 0) {
		// The size above covers every attribute.
		WARN_ON(err == -EMSGSIZE);
		kfree_skb(skb);
		goto errout;
	}
	rtnl_notify(skb, net, 0, RTNLGRP_NEIGH, nullptr, GFP_ATOMIC);
	return;
errout:
	rtnl_set_sk_err(net, RTNLGRP_NEIGH, err);
}

void neigh_update_notify(struct neighbour *n)
{
	// Kernel-internal listeners are told first, then netlink. Callers drop n->lock before coming
	// here, since building the message takes it again.
	call_netevent_notifiers(NETEVENT_NEIGH_UPDATE, n);
	__neigh_notify(n, RTM_NEWNEIGH, 0);
}

// An entry just unlinked: the parameters' cleanup, the removal message,
// and the hash's reference.
void neigh_cleanup_and_release(struct neighbour *n)
{
	// The caller must already have set dead and dropped n->lock: the removal message reads the
	// entry under that lock, and if the last line drops the final reference, neigh_destroy refuses
	// an entry that is not dead.
	if (n->parms->neigh_cleanup)
		n->parms->neigh_cleanup(n);
	__neigh_notify(n, RTM_DELNEIGH, 0);
	neigh_release(n);
}

// ---- Timers ----

void neigh_add_timer(struct neighbour *n, unsigned long when)
{
	// A pending timer owns a reference to the entry, taken here and given back by neigh_del_timer
	// or at the end of neigh_timer_handler. The timer must not be pending already, so neigh_update
	// stops the old one before it calls this.
	neigh_hold(n);
	if (unlikely(mod_timer(&n->timer, when))) {
		printk("NEIGH: BUG, double timer add, state is %x\n", n->nud_state);
		dump_stack();
	}
}

// Must run before nud_state changes, because the state tells whether a timer may be pending. The
// reference is dropped only when del_timer really removed the timer; a handler that has already
// started gives back its own.
int neigh_del_timer(struct neighbour *n)
{
	if ((n->nud_state & NUD_IN_TIMER) && del_timer(&n->timer)) {
		neigh_release(n);
		return 1;
	}
	return 0;
}

// ---- Output selection ----

void neigh_suspect(struct neighbour *n)
{
	// The general output function checks the state for each packet, which is what gets a doubtful
	// entry verified again. The cached headers must switch along with the entry, or packets using
	// them would bypass that check. The caller holds n->lock for writing.
	n->output = n->ops->output;
	for (struct link_header_cache *hh = n->hh; hh; hh = hh->hh_next)
		hh->hh_output = n->ops->output;
}

void neigh_connect(struct neighbour *n)
{
	// The reverse of neigh_suspect: once the address is confirmed, packets take the short path
	// without a state check, and cached headers go straight to hh_output.
	n->output = n->ops->connected_output;
	for (struct link_header_cache *hh = n->hh; hh; hh = hh->hh_next)
		hh->hh_output = n->ops->hh_output;
}

// ---- Hash ----

struct neighbour **neigh_hash_alloc(unsigned int entries)
{
	// Tables of up to one page come from kzalloc, larger ones from whole pages. With 4096-byte
	// pages and 4-byte pointers, 1024 buckets still fit, while 2048 need 8192 bytes and give order
	// 1. Both ways return zeroed memory, which makes all chains empty.
	unsigned long size = entries * sizeof(struct neighbour *);
	if (size <= PAGE_SIZE)
		return (struct neighbour **)kzalloc(size, GFP_ATOMIC);
	unsigned int order = 0;
	while ((PAGE_SIZE << order) < size)
		order++;
	return (struct neighbour **)__get_free_pages(GFP_ATOMIC | __GFP_ZERO, order);
}

// entries must be the number given to neigh_hash_alloc, because the size alone decides which
// allocator the memory goes back to.
void neigh_hash_free(struct neighbour **hash, unsigned int entries)
{
	unsigned long size = entries * sizeof(struct neighbour *);
	if (size <= PAGE_SIZE) {
		kfree(hash);
		return;
	}
	unsigned int order = 0;
	while ((PAGE_SIZE << order) < size)
		order++;
	free_pages((unsigned long)hash, order);
}

// Moves all entries into a new bucket array under a freshly drawn hash key. new_entries must be a
// power of two, since one less serves as the mask. When the allocation fails the old array and key
// stay in use, so lookups go on working with longer chains.
void neigh_hash_grow(struct neigh_table *tbl, unsigned int new_entries) REQUIRES(tbl->lock)
{
	NEIGH_CACHE_STAT_INC(tbl, hash_grows);
	struct neighbour **new_hash = neigh_hash_alloc(new_entries);
	if (!new_hash)
		return;
	unsigned int old_entries = tbl->hash_mask + 1;
	unsigned int new_mask = new_entries - 1;
	struct neighbour **old_hash = tbl->hash_buckets;

	// Drawn only after the allocation has succeeded: with a new key over the old buckets, existing
	// entries could no longer be found.
	get_random_bytes(&tbl->hash_rnd, sizeof(tbl->hash_rnd));
	for (unsigned int i = 0; i < old_entries; i++) {
		struct neighbour *n, *next;
		for (n = old_hash[i]; n; n = next) {
			u32 h = tbl->hash(n->primary_key, n->dev, tbl->hash_rnd) & new_mask;
			// Saved before the entry is pushed onto its new chain, which overwrites next.
			next = n->next;
			n->next = new_hash[h];
			new_hash[h] = n;
		}
	}
	// Array and mask change together under the write lock, so a lookup cannot combine one with the
	// other's old value.
	tbl->hash_buckets = new_hash;
	tbl->hash_mask = new_mask;
	neigh_hash_free(old_hash, old_entries);
}

// ---- Collection ----

int neigh_forced_gc(struct neigh_table *tbl)
{
	// Walks all buckets and removes each entry that only the hash refers to, whatever its age,
	// unless it is permanent. The result says whether anything went, not how much; neigh_alloc
	// uses it to decide if a full table may still take an entry.
	int shrunk = 0;
	NEIGH_CACHE_STAT_INC(tbl, forced_gc_runs);
	write_lock_bh(&tbl->lock);
	for (unsigned int i = 0; i <= tbl->hash_mask; i++) {
		struct neighbour *n, **np = &tbl->hash_buckets[i];
		while ((n = *np) != nullptr) {
			// Only the hash holds it: nobody notices it go.
			write_lock(&n->lock);
			if (atomic_read(&n->refcnt) == 1 && !(n->nud_state & NUD_PERMANENT)) {
				*np = n->next;
				// Set under the entry's lock before the reference goes, because neigh_destroy will
				// not free an entry that is not marked dead.
				n->dead = 1;
				shrunk = 1;
				write_unlock(&n->lock);
				// Called after n->lock is dropped, since the removal message takes that lock. np
				// stays put: it already points at the following entry.
				neigh_cleanup_and_release(n);
				continue;
			}
			write_unlock(&n->lock);
			np = &n->next;
		}
	}
	// Opens the gap during which neigh_alloc does not force another collection between gc_thresh2
	// and gc_thresh3.
	tbl->last_flush = jiffies;
	write_unlock_bh(&tbl->lock);
	return shrunk;
}

// Each entry's lock is taken and dropped on several paths of the walk.
void neigh_periodic_work(struct work *work) NO_THREAD_SAFETY_ANALYSIS
{
	// The regular collection. It removes entries held by the hash alone that have failed or have
	// not been used for gc_staletime, then queues itself again after half the base reachable time.
	struct neigh_table *tbl = container_of(work, struct neigh_table, gc_work.work);
	NEIGH_CACHE_STAT_INC(tbl, periodic_gc_runs);
	write_lock_bh(&tbl->lock);

	// Reachable times are re-drawn now and then, so that entries of one
	// table do not stay in step.
	if (time_after(jiffies, tbl->last_rand + NEIGH_REDRAW_INTERVAL)) {
		tbl->last_rand = jiffies;
		for (struct neigh_parms *p = &tbl->parms; p; p = p->next)
			p->reachable_time = neigh_rand_reach_time(p->base_reachable_time);
	}

	// hash_mask and the bucket array are read afresh for each bucket, because the lock is dropped
	// in between and a creation may have replaced both.
	for (unsigned int i = 0; i <= tbl->hash_mask; i++) {
		struct neighbour *n, **np = &tbl->hash_buckets[i];
		while ((n = *np) != nullptr) {
			write_lock(&n->lock);
			unsigned int state = n->nud_state;
			// Permanent entries stay, and entries in a timed state are left to their own timer.
			if (state & (NUD_PERMANENT | NUD_IN_TIMER)) {
				write_unlock(&n->lock);
				np = &n->next;
				continue;
			}
			// A confirmation counts as use. If an entry was last used at tick 100 and confirmed at
			// tick 400, its stale time runs from 400.
			if (time_before(n->used, n->confirmed))
				n->used = n->confirmed;
			if (atomic_read(&n->refcnt) == 1 &&
			    (state == NUD_FAILED || time_after(jiffies, n->used + n->parms->gc_staletime))) {
				*np = n->next;
				n->dead = 1;
				write_unlock(&n->lock);
				neigh_cleanup_and_release(n);
				continue;
			}
			write_unlock(&n->lock);
			np = &n->next;
		}
		// The walk may be long: let others in between buckets.
		write_unlock_bh(&tbl->lock);
		cond_resched();
		write_lock_bh(&tbl->lock);
	}
	write_unlock_bh(&tbl->lock);
	schedule_delayed_work(&tbl->gc_work, tbl->parms.base_reachable_time >> 1);
}

// ---- The state machine ----

int neigh_max_probes(const struct neighbour *n)
{
	const struct neigh_parms *p = n->parms;
	// In NUD_PROBE the old address is known, so only unicast probes are allowed. A first
	// resolution gets the sum, but __neigh_event_send starts its counter at ucast_probes: with 3
	// unicast, 0 application and 3 multicast probes it runs from 3 to 6, which gives three
	// solicitations.
	return (n->nud_state & NUD_PROBE) ? p->ucast_probes : p->ucast_probes + p->app_probes + p->mcast_probes;
}

// Resolution failed: the waiting packets go to the protocol's error report.
void neigh_invalidate(struct neighbour *n) REQUIRES(n->lock) NO_THREAD_SAFETY_ANALYSIS
{
	// Entered and left with n->lock held for writing and bottom halves already off, which is why
	// the plain lock calls are enough. The lock is dropped around each report so that error_report
	// may reach this entry again.
	NEIGH_CACHE_STAT_INC(n->tbl, res_failed);
	n->updated = jiffies;
	struct skbuff *skb;
	// The state is tested again for each packet, because it may have changed while the lock was
	// free.
	while (n->nud_state == NUD_FAILED && (skb = __skb_dequeue(&n->arp_queue)) != nullptr) {
		write_unlock(&n->lock);
		n->ops->error_report(n, skb);
		write_lock(&n->lock);
	}
	neigh_queue_drop(&n->arp_queue);
}

// The entry's lock is dropped on the paths that leave early or probe.
void neigh_timer_handler(unsigned long arg) NO_THREAD_SAFETY_ANALYSIS
{
	// Runs one step of the state machine: pick the next state from the times of the last
	// confirmation and use, fail the entry if its probes are spent, arm the timer again if the new
	// state needs one, and send a solicitation while probing. The reference of the timer that
	// fired is dropped at the very end.
	auto *n = (struct neighbour *)arg;
	unsigned long now = jiffies;
	unsigned long next = now + HZ;
	int notify = 0;

	write_lock(&n->lock);
	unsigned int state = n->nud_state;
	if (!(state & NUD_IN_TIMER)) {
		printk("<4>neigh: timer & !nud_in_timer\n");
		write_unlock(&n->lock);
		goto out;
	}

	if (state & NUD_REACHABLE) {
		// The timer is not moved on each confirmation. It fires at the old time, finds the newer
		// confirmed value and sleeps for the rest: with a reachable time of 3000, armed at tick 0
		// and confirmed at 2000, it fires at 3000 and is set to 5000.
		if (time_before_eq(now, n->confirmed + n->parms->reachable_time)) {
			next = n->confirmed + n->parms->reachable_time;
		} else if (time_before_eq(now, n->used + n->parms->delay_probe_time)) {
			// No longer confirmed but used recently: wait delay_probe_time for a confirmation from
			// above before spending probes.
			n->nud_state = NUD_DELAY;
			n->updated = jiffies;
			neigh_suspect(n);
			next = now + n->parms->delay_probe_time;
		} else {
			// Neither confirmed nor used lately. A stale entry has no timer; the next packet
			// starts verification through __neigh_event_send.
			n->nud_state = NUD_STALE;
			n->updated = jiffies;
			neigh_suspect(n);
			notify = 1;
		}
	} else if (state & NUD_DELAY) {
		// A confirmation arrived during the delay, so the entry is reachable again without a
		// single probe.
		if (time_before_eq(now, n->confirmed + n->parms->delay_probe_time)) {
			n->nud_state = NUD_REACHABLE;
			n->updated = jiffies;
			neigh_connect(n);
			notify = 1;
			next = n->confirmed + n->parms->reachable_time;
		} else {
			n->nud_state = NUD_PROBE;
			n->updated = jiffies;
			// Counting starts at 0 here, so with ucast_probes at 3 three solicitations go out, the
			// first in this same run, and the fourth check fails the entry.
			atomic_set(&n->probes, 0);
			next = now + n->parms->retrans_time;
		}
	} else {
		next = now + n->parms->retrans_time;
	}

	// Tested before soliciting, so the last probe has had its full retrans_time to be answered.
	if ((n->nud_state & (NUD_INCOMPLETE | NUD_PROBE)) && atomic_read(&n->probes) >= neigh_max_probes(n)) {
		n->nud_state = NUD_FAILED;
		notify = 1;
		neigh_invalidate(n);
	}

	if (n->nud_state & NUD_IN_TIMER) {
		if (time_before(next, jiffies + NEIGH_TIMER_MIN))
			next = jiffies + NEIGH_TIMER_MIN;
		// A result of 0 means the timer was not pending, so the new arming needs a reference of
		// its own besides the one this run gives back.
		if (!mod_timer(&n->timer, next))
			neigh_hold(n);
	}
	if (n->nud_state & (NUD_INCOMPLETE | NUD_PROBE)) {
		struct skbuff *skb = skb_peek(&n->arp_queue);
		// solicit runs without the lock, when the queued packet may be sent or dropped by others,
		// so it gets a copy. The copy is null when the queue is empty or memory is short.
		if (skb)
			skb = skb_copy(skb, GFP_ATOMIC);
		write_unlock(&n->lock);
		n->ops->solicit(n, skb);
		atomic_inc(&n->probes);
		kfree_skb(skb);
	} else {
		write_unlock(&n->lock);
	}
out:
	if (notify)
		neigh_update_notify(n);
	neigh_release(n);
}

// Header caches follow a changed address.
void neigh_update_hhs(struct neighbour *n)
{
	const struct link_header_methods *ops = n->dev->header_ops;
	if (!ops || !ops->cache_update)
		return;
	for (struct link_header_cache *hh = n->hh; hh; hh = hh->hh_next) {
		// Senders copy the cached header without n->lock; the sequence lock makes them retry
		// rather than use a half-written address.
		write_seqlock(&hh->hh_lock);
		ops->cache_update(hh, n->dev, n->ha);
		write_sequnlock(&hh->hh_lock);
	}
}

// The entry for key, made when absent and creat is set; referenced, or null.
struct neighbour *neigh_lookup_create(struct neigh_table *tbl, const void *pkey, struct net_device *dev, bool creat)
{
	struct neighbour *n = neigh_lookup(tbl, pkey, dev);
	if (n || !creat)
		return n;
	n = neigh_create(tbl, pkey, dev);
	return IS_ERR(n) ? nullptr : n;
}

// ---- Header caches and output ----

void neigh_hh_init(struct neighbour *n, struct dst *dst, __be16 protocol)
{
	// Gives dst a prepared link header for protocol, shared among the destinations of one entry.
	// The caller holds n->lock for writing and has checked that header_ops->cache exists. If none
	// can be built, dst->hh stays as it was and packets go on having their header created one by
	// one.
	struct link_header_cache *hh;
	for (hh = n->hh; hh; hh = hh->hh_next)
		if (hh->hh_type == protocol)
			break;

	if (!hh && (hh = (struct link_header_cache *)kzalloc(sizeof(*hh), GFP_ATOMIC)) != nullptr) {
		hh->hh_lock.sequence = 0;
		spin_lock_init(&(&hh->hh_lock)->lock);
		hh->hh_type = protocol;
		atomic_set(&hh->hh_refcnt, 0);
		if (n->dev->header_ops->cache(n, hh)) {
			kfree(hh);
			hh = nullptr;
		} else {
			// The entry's list holds one reference.
			atomic_inc(&hh->hh_refcnt);
			hh->hh_next = n->hh;
			n->hh = hh;
			// A new cache must start on the path that fits the present state, since neigh_suspect
			// and neigh_connect reach it only at the next change.
			hh->hh_output = (n->nud_state & NUD_CONNECTED) ? n->ops->hh_output : n->ops->output;
		}
	}
	if (hh) {
		// The second reference belongs to dst, so the cache outlives the entry if the destination
		// does.
		atomic_inc(&hh->hh_refcnt);
		dst->hh = hh;
	}
}

// ---- Proxy entries ----

u32 pneigh_hash(const void *pkey, int key_len)
{
	// Hashes the last four bytes of the key, where addresses of one network differ most; a shorter
	// key fills the end of h and leaves zeros before it. The shifts fold all bits into the low
	// ones: 0x12345678 becomes 0x1234444c, then 0x12267008, then 0x13041708, whose last digit
	// combines all eight.
	u32 h = 0;
	int take = key_len < 4 ? key_len : 4;
	memcpy((u8 *)&h + (4 - take), (const u8 *)pkey + key_len - take, take);
	h ^= h >> 16;
	h ^= h >> 8;
	h ^= h >> 4;
	return h & PNEIGH_HASHMASK;
}

// An entry without a device answers for any device, so a search for a given device may return such
// a general entry. The caller keeps the chain from changing.
struct proxy_neighbour *pneigh_find(struct proxy_neighbour *n, struct net_namespace *net, const void *pkey,
				    int key_len, struct net_device *dev)
{
	for (; n; n = n->next)
		if (!memcmp(n->key, pkey, key_len) && net_eq(n->net, net) && (n->dev == dev || !n->dev))
			return n;
	return nullptr;
}

// The entry must already be off its chain. Proxy entries carry no reference count, so this frees
// the memory at once.
void pneigh_free(struct neigh_table *tbl, struct proxy_neighbour *n)
{
	if (tbl->pdestructor)
		tbl->pdestructor(n);
	if (n->dev)
		dev_put(n->dev);
	kfree(n);
}

} // namespace

int pneigh_remove(struct neigh_table *tbl, struct net_namespace *net, const void *pkey, struct net_device *dev)
{
	int key_len = tbl->key_len;
	u32 h = pneigh_hash(pkey, key_len);
	write_lock_bh(&tbl->lock);
	for (struct proxy_neighbour *n, **np = &tbl->phash_buckets[h]; (n = *np) != nullptr; np = &n->next) {
		// Unlike pneigh_find, removal wants the very same device: a request naming a device does
		// not delete the entry that serves all of them.
		if (!memcmp(n->key, pkey, key_len) && n->dev == dev && net_eq(n->net, net)) {
			*np = n->next;
			write_unlock_bh(&tbl->lock);
			// The entry is unlinked, so its destructor can run without the table lock.
			pneigh_free(tbl, n);
			return 0;
		}
	}
	write_unlock_bh(&tbl->lock);
	return -ENOENT;
}
EXPORT_SYMBOL(pneigh_remove);

namespace {

// Removes the proxy entries of dev, or all of them when dev is null, as neigh_table_clear asks
// for.
void pneigh_ifdown(struct neigh_table *tbl, struct net_device *dev) REQUIRES(tbl->lock)
{
	for (unsigned int h = 0; h <= PNEIGH_HASHMASK; h++) {
		struct proxy_neighbour *n, **np = &tbl->phash_buckets[h];
		while ((n = *np) != nullptr) {
			if (!dev || n->dev == dev) {
				*np = n->next;
				pneigh_free(tbl, n);
				continue;
			}
			np = &n->next;
		}
	}
}

// Packets on the proxy queue hold a reference on their device.
void pneigh_queue_purge(struct skbuff_head *list)
{
	while (struct skbuff *skb = skb_dequeue(list)) {
		dev_put(skb->dev);
		kfree_skb(skb);
	}
}

void neigh_proxy_process(unsigned long arg)
{
	// Answers the delayed proxy requests that are due and arms the timer for the nearest one left.
	// With packets due in -2, 5 and 3 ticks, the first is handled now and the timer is set 3 ticks
	// ahead. A sched_next of 0 means that nothing is left waiting.
	auto *tbl = (struct neigh_table *)arg;
	long sched_next = 0;
	unsigned long now = jiffies;

	spin_lock(&tbl->proxy_queue.lock);
	struct skbuff *skb = tbl->proxy_queue.next;
	while (skb != (struct skbuff *)&tbl->proxy_queue) {
		struct skbuff *back = skb;
		// The signed difference orders times correctly even when the tick counter has wrapped
		// between them.
		long tdif = NEIGH_CB(back)->sched_next - now;
		// Taken before the packet is unlinked and handed on, after which its next pointer is no
		// longer usable.
		skb = skb->next;
		if (tdif <= 0) {
			struct net_device *dev = back->dev;
			__skb_unlink(back, &tbl->proxy_queue);
			// Redone packets are marked locally enqueued: they are
			// answered, never queued again.
			if (tbl->proxy_redo && netif_running(dev))
				tbl->proxy_redo(back);
			else
				kfree_skb(back);
			// Gives back the device reference pneigh_enqueue took; dev was saved because the
			// packet may be gone by now.
			dev_put(dev);
		} else if (!sched_next || tdif < sched_next) {
			sched_next = tdif;
		}
	}
	del_timer(&tbl->proxy_timer);
	if (sched_next)
		mod_timer(&tbl->proxy_timer, jiffies + sched_next);
	spin_unlock(&tbl->proxy_queue.lock);
}

// ---- Device flush ----

void neigh_flush_dev(struct neigh_table *tbl, struct net_device *dev) REQUIRES(tbl->lock)
{
	// Unlinks the entries of dev, or all of them for null, whether or not someone still holds
	// them. That differs from collection, which leaves held entries alone.
	for (unsigned int i = 0; i <= tbl->hash_mask; i++) {
		struct neighbour *n, **np = &tbl->hash_buckets[i];
		while ((n = *np) != nullptr) {
			if (dev && n->dev != dev) {
				np = &n->next;
				continue;
			}
			*np = n->next;
			write_lock(&n->lock);
			// Before the count is read: a pending timer holds a reference and would make an
			// otherwise unused entry look held.
			neigh_del_timer(n);
			n->dead = 1;
			if (atomic_read(&n->refcnt) != 1) {
				// Still held (routes, sockets): make it harmless until the
				// last holder lets go.
				neigh_queue_drop(&n->arp_queue);
				n->output = neigh_blackhole;
				// The new state must be one without a timer, because nothing should be armed again
				// for an entry that has left the hash.
				n->nud_state = (n->nud_state & NUD_VALID) ? NUD_NOARP : NUD_NONE;
			}
			write_unlock(&n->lock);
			neigh_cleanup_and_release(n);
		}
	}
}

// ---- Parameters ----

void neigh_rcu_free_parms(struct rcu_callback *head)
{
	// Drops the list's own reference once a grace period has passed; entries that still use the
	// record keep it alive beyond that.
	neigh_parms_put(container_of(head, struct neigh_parms, rcu_head));
}

// The record of ifindex (0: the default) seen from net.
struct neigh_parms *lookup_neigh_parms(struct neigh_table *tbl, struct net_namespace *net, int ifindex)
	REQUIRES_SHARED(tbl->lock)
{
	for (struct neigh_parms *p = &tbl->parms; p; p = p->next)
		if ((p->dev && p->dev->ifindex == ifindex && net_eq(p->net, net)) || (!p->dev && !ifindex))
			return p;
	return nullptr;
}

// ---- Statistics file ----

void *neigh_stat_seq_start(struct seq_file *seq, loff_t *pos)
{
	// Position 0 is the title and position 1 the counters; anything above ends the file.
	// neigh_stat_seq_next follows the same numbering.
	if (*pos == 0)
		return SEQ_START_TOKEN;
	// One processor: one line of counters.
	return *pos == 1 ? stats((struct neigh_table *)seq->private_data) : nullptr;
}

void *neigh_stat_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	++*pos;
	return *pos == 1 ? stats((struct neigh_table *)seq->private_data) : nullptr;
}

void neigh_stat_seq_stop(struct seq_file *seq, void *v) {}

int neigh_stat_seq_show(struct seq_file *seq, void *v)
{
	auto *tbl = (struct neigh_table *)seq->private_data;
	if (v == SEQ_START_TOKEN) {
		seq_printf(seq, "entries  allocs destroys hash_grows  lookups hits  res_failed  rcv_probes_mcast "
				"rcv_probes_ucast  periodic_gc_runs forced_gc_runs unresolved_discards\n");
		return 0;
	}
	auto *st = (const struct neigh_table_counters *)v;
	seq_printf(seq, "%08x  %08lx %08lx %08lx  %08lx %08lx  %08lx  %08lx %08lx  %08lx %08lx %08lx\n",
		   atomic_read(&tbl->entries), st->allocs, st->destroys, st->hash_grows, st->lookups, st->hits,
		   st->res_failed, st->rcv_probes_mcast, st->rcv_probes_ucast, st->periodic_gc_runs, st->forced_gc_runs,
		   st->unres_discards);
	return 0;
}

const struct seq_iter_ops neigh_stat_seq_ops = {
	.start = neigh_stat_seq_start,
	.stop = neigh_stat_seq_stop,
	.next = neigh_stat_seq_next,
	.show = neigh_stat_seq_show,
};

int neigh_stat_seq_open(struct inode *inode, struct file *file)
{
	int ret = seq_open(file, &neigh_stat_seq_ops);
	// The table was given to proc_create_data as the entry's data; each open file carries it on to
	// the show function.
	if (!ret)
		((struct seq_file *)file->private_data)->private_data = PROC_I(inode)->entry->data;
	return ret;
}

constinit const struct file_operations neigh_stat_seq_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = neigh_stat_seq_open,
	.release = seq_release,
};

// ---- Table messages ----

// Millisecond attributes become ticks; larger values than a tick count
// holds are taken as the largest.
int msecs_attr(const struct nla *a)
{
	// The comparison is made in 64 bits before any conversion: 5000000000 ms would lose its upper
	// half as an unsigned int, and is stored as INT_MAX instead.
	u64 ms = nla_get_u64(a);
	return ms > (u64)INT_MAX ? INT_MAX : (int)msecs_to_jiffies((unsigned int)ms);
}

int count_attr(const struct nla *a)
{
	// The fields are signed. Without the limit, 0xffffffff would be stored as -1, and a threshold
	// of -1 would count as already passed.
	u32 v = nla_get_u32(a);
	return v > (u32)INT_MAX ? INT_MAX : (int)v;
}

// Writes one parameter record as a nest. Times go out in milliseconds, the unit msecs_attr reads
// back. The caller holds the table's lock, and on failure the unfinished nest is removed before
// the error is returned.
int neightbl_fill_parms(struct skbuff *skb, struct neigh_parms *p)
{
	struct nla *nest = nla_nest_start(skb, NDTA_PARMS);
	if (!nest)
		return -ENOBUFS;
	if ((p->dev && nla_put_u32(skb, NDTPA_IFINDEX, p->dev->ifindex)) ||
	    nla_put_u32(skb, NDTPA_REFCNT, atomic_read(&p->refcnt)) ||
	    nla_put_u64(skb, NDTPA_REACHABLE_TIME, jiffies_to_msecs(p->reachable_time)) ||
	    nla_put_u64(skb, NDTPA_BASE_REACHABLE_TIME, jiffies_to_msecs(p->base_reachable_time)) ||
	    nla_put_u64(skb, NDTPA_RETRANS_TIME, jiffies_to_msecs(p->retrans_time)) ||
	    nla_put_u64(skb, NDTPA_GC_STALETIME, jiffies_to_msecs(p->gc_staletime)) ||
	    nla_put_u64(skb, NDTPA_DELAY_PROBE_TIME, jiffies_to_msecs(p->delay_probe_time)) ||
	    nla_put_u32(skb, NDTPA_QUEUE_LEN, p->queue_len) || nla_put_u32(skb, NDTPA_APP_PROBES, p->app_probes) ||
	    nla_put_u32(skb, NDTPA_UCAST_PROBES, p->ucast_probes) ||
	    nla_put_u32(skb, NDTPA_MCAST_PROBES, p->mcast_probes) ||
	    nla_put_u64(skb, NDTPA_ANYCAST_DELAY, jiffies_to_msecs(p->anycast_delay)) ||
	    nla_put_u64(skb, NDTPA_PROXY_DELAY, jiffies_to_msecs(p->proxy_delay)) ||
	    nla_put_u32(skb, NDTPA_PROXY_QLEN, p->proxy_qlen) ||
	    nla_put_u64(skb, NDTPA_LOCKTIME, jiffies_to_msecs(p->locktime))) {
		nla_nest_cancel(skb, nest);
		return -EMSGSIZE;
	}
	return nla_nest_end(skb, nest);
}

// Starts both kinds of table message. The name is included in each because it is what neightbl_set
// matches on.
struct netlink_msg_header *neightbl_head(struct skbuff *skb, struct neigh_table *tbl, u32 pid, u32 seq, int type,
					 int flags)
{
	struct netlink_msg_header *nlh = nlmsg_put(skb, pid, seq, type, sizeof(struct ndtmsg), flags);
	if (!nlh)
		return nullptr;
	auto *ndtm = (struct ndtmsg *)nlmsg_data(nlh);
	ndtm->ndtm_family = tbl->family;
	ndtm->ndtm_pad1 = 0;
	ndtm->ndtm_pad2 = 0;
	if (nla_put_string(skb, NDTA_NAME, tbl->id)) {
		nlmsg_cancel(skb, nlh);
		return nullptr;
	}
	return nlh;
}

// The message for a table as a whole: thresholds, configuration, counters and the default
// parameters. Device records follow in messages of their own from neightbl_fill_param_info.
int neightbl_fill_info(struct skbuff *skb, struct neigh_table *tbl, u32 pid, u32 seq, int type, int flags)
{
	struct netlink_msg_header *nlh = neightbl_head(skb, tbl, pid, seq, type, flags);
	if (!nlh)
		return -EMSGSIZE;
	read_lock_bh(&tbl->lock);
	unsigned long now = jiffies;
	struct ndt_config ndc = {
		.ndtc_key_len = (u16)tbl->key_len,
		.ndtc_entry_size = (u16)tbl->entry_size,
		.ndtc_entries = (u32)atomic_read(&tbl->entries),
		.ndtc_last_flush = jiffies_to_msecs(now - tbl->last_flush),
		.ndtc_last_rand = jiffies_to_msecs(now - tbl->last_rand),
		.ndtc_hash_rnd = tbl->hash_rnd,
		.ndtc_hash_mask = tbl->hash_mask,
		.ndtc_hash_chain_gc = 0,
		.ndtc_proxy_qlen = tbl->proxy_queue.qlen,
	};
	const struct neigh_table_counters *st = stats(tbl);
	struct ndt_stats ndst = {
		.ndts_allocs = st->allocs,
		.ndts_destroys = st->destroys,
		.ndts_hash_grows = st->hash_grows,
		.ndts_res_failed = st->res_failed,
		.ndts_lookups = st->lookups,
		.ndts_hits = st->hits,
		.ndts_rcv_probes_mcast = st->rcv_probes_mcast,
		.ndts_rcv_probes_ucast = st->rcv_probes_ucast,
		.ndts_periodic_gc_runs = st->periodic_gc_runs,
		.ndts_forced_gc_runs = st->forced_gc_runs,
	};
	// The chain stops at the first attribute that does not fit. The result is kept so that the
	// lock can be dropped in one place before the message is cancelled.
	bool bad = nla_put_u64(skb, NDTA_GC_INTERVAL, jiffies_to_msecs(tbl->gc_interval)) ||
		   nla_put_u32(skb, NDTA_THRESH1, tbl->gc_thresh1) || nla_put_u32(skb, NDTA_THRESH2, tbl->gc_thresh2) ||
		   nla_put_u32(skb, NDTA_THRESH3, tbl->gc_thresh3) || nla_put(skb, NDTA_CONFIG, sizeof(ndc), &ndc) ||
		   nla_put(skb, NDTA_STATS, sizeof(ndst), &ndst) || neightbl_fill_parms(skb, &tbl->parms) < 0;
	read_unlock_bh(&tbl->lock);
	if (bad) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	return nlmsg_end(skb, nlh);
}

int neightbl_fill_param_info(struct skbuff *skb, struct neigh_table *tbl, struct neigh_parms *p, u32 pid, u32 seq,
			     int type, int flags)
{
	struct netlink_msg_header *nlh = neightbl_head(skb, tbl, pid, seq, type, flags);
	if (!nlh)
		return -EMSGSIZE;
	read_lock_bh(&tbl->lock);
	int err = neightbl_fill_parms(skb, p);
	read_unlock_bh(&tbl->lock);
	if (err < 0) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	return nlmsg_end(skb, nlh);
}

// Wraps the array in a struct because a constexpr function cannot return a bare array. Entries are
// set by attribute number, and those not named stay zero.
template <int N> struct policy_table {
	struct nla_policy p[N + 1];
};

constexpr policy_table<NDTA_MAX> make_neightbl_policy()
{
	policy_table<NDTA_MAX> t = {};
	t.p[NDTA_NAME] = {NLA_STRING, 0};
	t.p[NDTA_THRESH1] = {NLA_U32, 0};
	t.p[NDTA_THRESH2] = {NLA_U32, 0};
	t.p[NDTA_THRESH3] = {NLA_U32, 0};
	t.p[NDTA_GC_INTERVAL] = {NLA_U64, 0};
	t.p[NDTA_PARMS] = {NLA_NESTED, 0};
	return t;
}
constexpr policy_table<NDTA_MAX> nl_neightbl_policy = make_neightbl_policy();

// Lists the attributes that may be set, plus the index that selects the record. Counts are 32-bit
// and times 64-bit, matching what count_attr and msecs_attr read.
constexpr policy_table<NDTPA_MAX> make_ntbl_parm_policy()
{
	policy_table<NDTPA_MAX> t = {};
	t.p[NDTPA_IFINDEX] = {NLA_U32, 0};
	t.p[NDTPA_QUEUE_LEN] = {NLA_U32, 0};
	t.p[NDTPA_PROXY_QLEN] = {NLA_U32, 0};
	t.p[NDTPA_APP_PROBES] = {NLA_U32, 0};
	t.p[NDTPA_UCAST_PROBES] = {NLA_U32, 0};
	t.p[NDTPA_MCAST_PROBES] = {NLA_U32, 0};
	t.p[NDTPA_BASE_REACHABLE_TIME] = {NLA_U64, 0};
	t.p[NDTPA_GC_STALETIME] = {NLA_U64, 0};
	t.p[NDTPA_DELAY_PROBE_TIME] = {NLA_U64, 0};
	t.p[NDTPA_RETRANS_TIME] = {NLA_U64, 0};
	t.p[NDTPA_ANYCAST_DELAY] = {NLA_U64, 0};
	t.p[NDTPA_PROXY_DELAY] = {NLA_U64, 0};
	t.p[NDTPA_LOCKTIME] = {NLA_U64, 0};
	return t;
}
constexpr policy_table<NDTPA_MAX> nl_ntbl_parm_policy = make_ntbl_parm_policy();

void neightbl_set_parm(struct neigh_parms *p, int i, const struct nla *a)
{
	switch (i) {
	case NDTPA_QUEUE_LEN: p->queue_len = count_attr(a); break;
	case NDTPA_PROXY_QLEN: p->proxy_qlen = count_attr(a); break;
	case NDTPA_APP_PROBES: p->app_probes = count_attr(a); break;
	case NDTPA_UCAST_PROBES: p->ucast_probes = count_attr(a); break;
	case NDTPA_MCAST_PROBES: p->mcast_probes = count_attr(a); break;
	// Only the base changes here. The drawn reachable_time that the timers compare against follows
	// at the next re-draw in neigh_periodic_work.
	case NDTPA_BASE_REACHABLE_TIME: p->base_reachable_time = msecs_attr(a); break;
	case NDTPA_GC_STALETIME: p->gc_staletime = msecs_attr(a); break;
	case NDTPA_DELAY_PROBE_TIME: p->delay_probe_time = msecs_attr(a); break;
	case NDTPA_RETRANS_TIME: p->retrans_time = msecs_attr(a); break;
	case NDTPA_ANYCAST_DELAY: p->anycast_delay = msecs_attr(a); break;
	case NDTPA_PROXY_DELAY: p->proxy_delay = msecs_attr(a); break;
	case NDTPA_LOCKTIME: p->locktime = msecs_attr(a); break;
	default: break; // the dump-only ones and the index
	}
}

int neightbl_set(struct skbuff *skb, struct netlink_msg_header *nlh, void *)
{
	// Changes one table, found by name and, if given, family. The parameter record is looked up
	// before any value is written, so an unknown interface index leaves the thresholds as they
	// were too.
	struct net_namespace *net = sock_net(skb->sk);
	struct nla *tb[NDTA_MAX + 1];
	int err = nlmsg_parse(nlh, sizeof(struct ndtmsg), tb, NDTA_MAX, nl_neightbl_policy.p);
	if (err < 0)
		return err;
	if (!tb[NDTA_NAME])
		return -EINVAL;
	auto *ndtm = (struct ndtmsg *)nlmsg_data(nlh);

	// The nest is checked before anything changes.
	struct nla *tbp[NDTPA_MAX + 1];
	if (tb[NDTA_PARMS]) {
		err = nla_parse_nested(tbp, NDTPA_MAX, tb[NDTA_PARMS], nl_ntbl_parm_policy.p);
		if (err < 0)
			return err;
	}

	read_lock(&neigh_tbl_lock);
	struct neigh_table *tbl;
	for (tbl = neigh_tables; tbl; tbl = tbl->next) {
		// Family 0 in the request matches any table, and the name decides alone.
		if (ndtm->ndtm_family && tbl->family != ndtm->ndtm_family)
			continue;
		if (nla_strcmp(tb[NDTA_NAME], tbl->id) == 0)
			break;
	}
	if (!tbl) {
		read_unlock(&neigh_tbl_lock);
		return -ENOENT;
	}

	write_lock_bh(&tbl->lock);
	err = 0;
	if (tb[NDTA_PARMS]) {
		// Without an index the default record is meant. tbp is filled only when the nest is
		// present, so it may be read only under this same test.
		int ifindex = tbp[NDTPA_IFINDEX] ? (int)nla_get_u32(tbp[NDTPA_IFINDEX]) : 0;
		struct neigh_parms *p = lookup_neigh_parms(tbl, net, ifindex);
		if (!p) {
			err = -ENOENT;
			goto out_tbl_lock;
		}
		for (int i = 1; i <= NDTPA_MAX; i++)
			if (tbp[i])
				neightbl_set_parm(p, i, tbp[i]);
	}
	if (tb[NDTA_THRESH1])
		tbl->gc_thresh1 = count_attr(tb[NDTA_THRESH1]);
	if (tb[NDTA_THRESH2])
		tbl->gc_thresh2 = count_attr(tb[NDTA_THRESH2]);
	if (tb[NDTA_THRESH3])
		tbl->gc_thresh3 = count_attr(tb[NDTA_THRESH3]);
	if (tb[NDTA_GC_INTERVAL])
		tbl->gc_interval = msecs_attr(tb[NDTA_GC_INTERVAL]);
out_tbl_lock:
	write_unlock_bh(&tbl->lock);
	read_unlock(&neigh_tbl_lock);
	return err;
}

int neightbl_dump_info(struct skbuff *skb, struct netlink_dump_state *cb)
{
	struct net_namespace *net = sock_net(skb->sk);
	int family = ((struct rtgenmsg *)nlmsg_data(cb->nlh))->rtgen_family;
	u32 pid = NETLINK_CB(cb->skb)->portid, seq = cb->nlh->nlmsg_seq;
	// args: the table, its parameter records already sent, and whether
	// its own message went out (so a resumed round does not repeat it).
	int tbl_skip = cb->args[0], neigh_skip = cb->args[1];
	bool head_sent = cb->args[2];
	int tidx = 0, nidx = 0;

	read_lock(&neigh_tbl_lock);
	for (struct neigh_table *tbl = neigh_tables; tbl; tbl = tbl->next, tidx++) {
		if (tidx < tbl_skip || (family && tbl->family != family))
			continue;
		// The saved positions belong to the table where the last round stopped; later tables start
		// from their beginning.
		if (tidx > tbl_skip) {
			neigh_skip = 0;
			head_sent = false;
		}
		if (!head_sent) {
			if (neightbl_fill_info(skb, tbl, pid, seq, RTM_NEWNEIGHTBL, NLM_F_MULTI) <= 0)
				break;
			head_sent = true;
		}
		nidx = 0;
		for (struct neigh_parms *p = tbl->parms.next; p; p = p->next) {
			if (!net_eq(p->net, net))
				continue;
			// nidx counts only records of this namespace, both when skipping and when sending, so
			// the position means the same in each round.
			if (nidx >= neigh_skip &&
			    neightbl_fill_param_info(skb, tbl, p, pid, seq, RTM_NEWNEIGHTBL, NLM_F_MULTI) <= 0)
				goto out;
			nidx++;
		}
		neigh_skip = 0;
		head_sent = false;
	}
out:
	read_unlock(&neigh_tbl_lock);
	cb->args[0] = tidx;
	cb->args[1] = nidx;
	cb->args[2] = head_sent;
	return skb->len;
}

// ---- Entry messages ----

int neigh_dump_table(struct neigh_table *tbl, struct skbuff *skb, struct netlink_dump_state *cb)
{
	// Sends the entries of one table from a saved bucket and index. After stopping at bucket 5,
	// index 2, the next round skips two entries of bucket 5 and takes bucket 6 from its start.
	// Positions rather than pointers are kept, so no entry stays referenced between rounds. It
	// returns -1 when the message is full.
	struct net_namespace *net = sock_net(skb->sk);
	unsigned int h, s_h = cb->args[1];
	int idx = 0, s_idx = cb->args[2];
	int rc = 0;

	read_lock_bh(&tbl->lock);
	for (h = 0; h <= tbl->hash_mask; h++) {
		if (h < s_h)
			continue;
		if (h > s_h)
			s_idx = 0;
		idx = 0;
		for (struct neighbour *n = tbl->hash_buckets[h]; n; n = n->next) {
			if (!net_eq(dev_net(n->dev), net))
				continue;
			if (idx >= s_idx && neigh_fill_info(skb, n, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq,
							    RTM_NEWNEIGH, NLM_F_MULTI) <= 0) {
				rc = -1;
				goto out;
			}
			idx++;
		}
	}
	rc = skb->len;
out:
	read_unlock_bh(&tbl->lock);
	cb->args[1] = h;
	cb->args[2] = idx;
	return rc;
}

int neigh_dump_info(struct skbuff *skb, struct netlink_dump_state *cb)
{
	int family = ((struct rtgenmsg *)nlmsg_data(cb->nlh))->rtgen_family;
	int t = 0, s_t = cb->args[0];

	read_lock(&neigh_tbl_lock);
	for (struct neigh_table *tbl = neigh_tables; tbl; tbl = tbl->next, t++) {
		if (t < s_t || (family && tbl->family != family))
			continue;
		// A table other than the one the dump stopped in must not inherit its bucket and index.
		// args[0], the table number, is kept.
		if (t > s_t)
			memset(&cb->args[1], 0, sizeof(cb->args) - sizeof(cb->args[0]));
		if (neigh_dump_table(tbl, skb, cb) < 0)
			break;
	}
	read_unlock(&neigh_tbl_lock);
	cb->args[0] = t;
	return skb->len;
}

// What an entry request names: its table, key, link address and device
// (referenced), or an error.
struct neigh_request {
	struct neigh_table *tbl;
	const void *dst;
	const u8 *lladdr;
	struct net_device *dev;
};

int neigh_parse_request(struct skbuff *skb, struct netlink_msg_header *nlh, struct neigh_request *r)
{
	// On success the caller owns a reference on r->dev, if there is one, and must drop it; on
	// failure it is already dropped. dst and lladdr point into the message and are valid only as
	// long as skb is.
	struct net_namespace *net = sock_net(skb->sk);
	struct nla *tb[NDA_MAX + 1];
	*r = {};
	int err = nlmsg_parse(nlh, sizeof(struct ndmsg), tb, NDA_MAX, nullptr);
	if (err < 0)
		return err;
	if (!tb[NDA_DST])
		return -EINVAL;
	auto *ndm = (struct ndmsg *)nlmsg_data(nlh);
	if (ndm->ndm_ifindex) {
		r->dev = dev_get_by_index(net, ndm->ndm_ifindex);
		if (!r->dev)
			return -ENODEV;
		// Checked against the device because neigh_update later copies addr_len bytes from the
		// attribute, however short it is.
		if (tb[NDA_LLADDR] && nla_len(tb[NDA_LLADDR]) < r->dev->addr_len)
			goto invalid;
	}
	read_lock(&neigh_tbl_lock);
	for (r->tbl = neigh_tables; r->tbl; r->tbl = r->tbl->next)
		if (r->tbl->family == ndm->ndm_family)
			break;
	read_unlock(&neigh_tbl_lock);
	if (!r->tbl) {
		err = -EAFNOSUPPORT;
		goto out_dev;
	}
	// The same for the key: lookups compare key_len bytes, and key_len is known only once the
	// table is found.
	if (nla_len(tb[NDA_DST]) < r->tbl->key_len)
		goto invalid;
	r->dst = nla_data(tb[NDA_DST]);
	r->lladdr = tb[NDA_LLADDR] ? (const u8 *)nla_data(tb[NDA_LLADDR]) : nullptr;
	return 0;
invalid:
	err = -EINVAL;
out_dev:
	if (r->dev)
		dev_put(r->dev);
	r->dev = nullptr;
	return err;
}

int neigh_add(struct skbuff *skb, struct netlink_msg_header *nlh, void *)
{
	struct neigh_request r;
	int err = neigh_parse_request(skb, nlh, &r);
	if (err)
		return err;
	auto *ndm = (struct ndmsg *)nlmsg_data(nlh);
	// The administrative flag lets a request change permanent and no-ARP entries, which
	// neigh_update otherwise refuses.
	u32 flags = NEIGH_UPD_ADMIN | NEIGH_UPD_OVERRIDE;
	struct neighbour *n;

	// Proxy entries take this way out before the device is required, because they may stand for
	// all devices.
	if (ndm->ndm_flags & NTF_PROXY) {
		err = -ENOBUFS;
		struct proxy_neighbour *pn = pneigh_lookup(r.tbl, sock_net(skb->sk), r.dst, r.dev, 1);
		if (pn) {
			pn->flags = ndm->ndm_flags;
			err = 0;
		}
		goto out_dev;
	}
	err = -EINVAL;
	if (!r.dev)
		goto out_dev;

	n = neigh_lookup(r.tbl, r.dst, r.dev);
	if (!n) {
		err = -ENOENT;
		if (!(nlh->nlmsg_flags & NLM_F_CREATE))
			goto out_dev;
		n = neigh_create(r.tbl, r.dst, r.dev);
		if (IS_ERR(n)) {
			err = PTR_ERR(n);
			goto out_dev;
		}
	} else {
		if (nlh->nlmsg_flags & NLM_F_EXCL) {
			neigh_release(n);
			err = -EEXIST;
			goto out_dev;
		}
		// Without the replace flag, an existing entry in a valid state keeps its address if the
		// request brings another one.
		if (!(nlh->nlmsg_flags & NLM_F_REPLACE))
			flags &= ~NEIGH_UPD_OVERRIDE;
	}
	if (ndm->ndm_flags & NTF_USE) {
		// Asks for resolution as if a packet were waiting, instead of setting an address and
		// state.
		neigh_event_send(n, nullptr);
		err = 0;
	} else {
		err = neigh_update(n, r.lladdr, ndm->ndm_state, flags);
	}
	neigh_release(n);
out_dev:
	if (r.dev)
		dev_put(r.dev);
	return err;
}

int neigh_delete(struct skbuff *skb, struct netlink_msg_header *nlh, void *)
{
	struct neigh_request r;
	int err = neigh_parse_request(skb, nlh, &r);
	if (err)
		return err;
	auto *ndm = (struct ndmsg *)nlmsg_data(nlh);
	if (ndm->ndm_flags & NTF_PROXY) {
		err = pneigh_remove(r.tbl, sock_net(skb->sk), r.dst, r.dev);
	} else if (!r.dev) {
		err = -EINVAL;
	} else if (struct neighbour *n = neigh_lookup(r.tbl, r.dst, r.dev)) {
		// The entry is not unlinked here. It becomes failed, its waiting packets are reported or
		// dropped, and a later collection frees it once only the hash holds it.
		err = neigh_update(n, nullptr, NUD_FAILED, NEIGH_UPD_OVERRIDE | NEIGH_UPD_ADMIN);
		neigh_release(n);
	} else {
		err = -ENOENT;
	}
	if (r.dev)
		dev_put(r.dev);
	return err;
}

// ---- The /proc walk ----

struct neigh_seq_state *seq_state(struct seq_file *seq) { return (struct neigh_seq_state *)seq->private_data; }

// Whether the walk shows n (and the sub-iterator, if any, has a line for it).
bool neigh_seq_shows(struct seq_file *seq, struct neigh_seq_state *state, struct neighbour *n)
{
	if (!net_eq(dev_net(n->dev), seq_file_net(seq)))
		return false;
	if (state->neigh_sub_iter) {
		// The sub-iterator moves the position it is given, so the test uses a throwaway one and
		// leaves the real walk where it is.
		loff_t fakep = 0;
		if (!state->neigh_sub_iter(state, n, &fakep))
			return false;
	}
	return !(state->flags & NEIGH_SEQ_SKIP_NOARP) || n->nud_state != NUD_NOARP;
}

struct neighbour *neigh_get_first(struct seq_file *seq)
{
	struct neigh_seq_state *state = seq_state(seq);
	struct neigh_table *tbl = state->tbl;
	struct neighbour *n = nullptr;
	unsigned int bucket;

	// neigh_seq_next reads this flag to know which kind of record its pointer refers to, so each
	// walk sets it for itself.
	state->flags &= ~NEIGH_SEQ_IS_PNEIGH;
	for (bucket = 0; bucket <= tbl->hash_mask; bucket++) {
		for (n = tbl->hash_buckets[bucket]; n; n = n->next)
			if (neigh_seq_shows(seq, state, n))
				break;
		if (n)
			break;
	}
	state->bucket = bucket;
	return n;
}

struct neighbour *neigh_get_next(struct seq_file *seq, struct neighbour *n, loff_t *pos)
{
	struct neigh_seq_state *state = seq_state(seq);
	struct neigh_table *tbl = state->tbl;

	// One entry may have several lines; the walk moves on only when the sub-iterator has no more
	// for it.
	if (state->neigh_sub_iter && state->neigh_sub_iter(state, n, pos))
		return n;
	n = n->next;
	for (;;) {
		for (; n; n = n->next) {
			if (!net_eq(dev_net(n->dev), seq_file_net(seq)))
				continue;
			if (state->neigh_sub_iter) {
				if (state->neigh_sub_iter(state, n, pos))
					return n;
				continue;
			}
			if (!(state->flags & NEIGH_SEQ_SKIP_NOARP) || n->nud_state != NUD_NOARP)
				break;
		}
		if (n)
			break;
		if (++state->bucket > tbl->hash_mask)
			break;
		n = tbl->hash_buckets[state->bucket];
	}
	// Counts a step only when a record was found, so what is left in *pos after the end is the
	// distance into the next walk.
	if (n && pos)
		--*pos;
	return n;
}

struct proxy_neighbour *pneigh_get_first(struct seq_file *seq)
{
	struct neigh_seq_state *state = seq_state(seq);
	struct net_namespace *net = seq_file_net(seq);
	struct proxy_neighbour *pn = nullptr;
	unsigned int bucket;

	state->flags |= NEIGH_SEQ_IS_PNEIGH;
	for (bucket = 0; bucket <= PNEIGH_HASHMASK; bucket++) {
		for (pn = state->tbl->phash_buckets[bucket]; pn && !net_eq(pn->net, net); pn = pn->next)
			;
		if (pn)
			break;
	}
	state->bucket = bucket;
	return pn;
}

struct proxy_neighbour *pneigh_get_next(struct seq_file *seq, struct proxy_neighbour *pn, loff_t *pos)
{
	struct neigh_seq_state *state = seq_state(seq);
	struct net_namespace *net = seq_file_net(seq);

	do {
		pn = pn->next;
	} while (pn && !net_eq(pn->net, net));
	while (!pn) {
		if (++state->bucket > PNEIGH_HASHMASK)
			break;
		for (pn = state->tbl->phash_buckets[state->bucket]; pn && !net_eq(pn->net, net); pn = pn->next)
			;
	}
	if (pn && pos)
		--*pos;
	return pn;
}

// The record at 1-based position *pos of one of the two walks, or null.
template <typename T, T *(*first)(struct seq_file *), T *(*next)(struct seq_file *, T *, loff_t *)>
T *seq_get_idx(struct seq_file *seq, loff_t *pos)
{
	// With three entries and position 5, the neighbour walk ends with 2 left over, and
	// neigh_get_idx_any hands that to the proxy walk, which returns its second entry. A remainder
	// above 0 means the record lies beyond this walk.
	T *v = first(seq);
	if (v) {
		--*pos;
		while (*pos) {
			v = next(seq, v, pos);
			if (!v)
				break;
		}
	}
	return *pos ? nullptr : v;
}

void *neigh_get_idx_any(struct seq_file *seq, loff_t *pos)
{
	struct neigh_seq_state *state = seq_state(seq);
	loff_t idxpos = *pos;
	void *rc = seq_get_idx<struct neighbour, neigh_get_first, neigh_get_next>(seq, &idxpos);
	if (!rc && !(state->flags & NEIGH_SEQ_NEIGH_ONLY))
		rc = seq_get_idx<struct proxy_neighbour, pneigh_get_first, pneigh_get_next>(seq, &idxpos);
	return rc;
}

// ---- Parameter directories ----

constexpr int NEIGH_VARS = NEIGH_SYSCTL_VARS;
// Positions 0 to 13 are per record. The table-wide settings start at 14, where a device's
// directory gets its terminator.
constexpr int NEIGH_DEV_VARS = 14; // a device's directory ends after base_reachable_time_ms

// Template positions of the entries a caller's handler may take over.
constexpr int NEIGH_VAR_RETRANS_TIME = 3;
// This and its three neighbours index the template by position, not by the number field, so moving
// a line there means changing them too.
constexpr int NEIGH_VAR_BASE_REACHABLE_TIME = 4;
constexpr int NEIGH_VAR_RETRANS_TIME_MS = 12;
constexpr int NEIGH_VAR_BASE_REACHABLE_TIME_MS = 13;

#define NEIGH_VAR(num, nm, fn, st)                                                                             \
	{.number = num, .name = nm, .data = nullptr, .maxlen = sizeof(int), .mode = 0644, .child = nullptr,  \
	 .parent = nullptr, .handler = fn, .strategy = st, .extra1 = nullptr, .extra2 = nullptr}

// The order must match the data array in neigh_sysctl_register, which pairs values with entries by
// position. The two _ms entries show the same values as retrans_time and base_reachable_time in
// another unit.
const struct sysctl_table neigh_vars_template[NEIGH_VARS] = {
	NEIGH_VAR(1, "mcast_solicit", proc_dointvec, nullptr),
	NEIGH_VAR(2, "ucast_solicit", proc_dointvec, nullptr),
	NEIGH_VAR(3, "app_solicit", proc_dointvec, nullptr),
	NEIGH_VAR(4, "retrans_time", proc_dointvec_userhz_jiffies, nullptr),
	NEIGH_VAR(5, "base_reachable_time", proc_dointvec_jiffies, sysctl_jiffies),
	NEIGH_VAR(6, "delay_first_probe_time", proc_dointvec_jiffies, sysctl_jiffies),
	NEIGH_VAR(7, "gc_stale_time", proc_dointvec_jiffies, sysctl_jiffies),
	NEIGH_VAR(8, "unres_qlen", proc_dointvec, nullptr),
	NEIGH_VAR(9, "proxy_qlen", proc_dointvec, nullptr),
	NEIGH_VAR(10, "anycast_delay", proc_dointvec_userhz_jiffies, nullptr),
	NEIGH_VAR(11, "proxy_delay", proc_dointvec_userhz_jiffies, nullptr),
	NEIGH_VAR(12, "locktime", proc_dointvec_userhz_jiffies, nullptr),
	NEIGH_VAR(17, "retrans_time_ms", proc_dointvec_ms_jiffies, sysctl_ms_jiffies),
	NEIGH_VAR(18, "base_reachable_time_ms", proc_dointvec_ms_jiffies, sysctl_ms_jiffies),
	NEIGH_VAR(13, "gc_interval", proc_dointvec_jiffies, sysctl_jiffies),
	NEIGH_VAR(14, "gc_thresh1", proc_dointvec, nullptr),
	NEIGH_VAR(15, "gc_thresh2", proc_dointvec, nullptr),
	NEIGH_VAR(16, "gc_thresh3", proc_dointvec, nullptr),
};

} // namespace

extern "C" {

// Spreads the time evenly from half the base to just under one and a half times it: a base of 3000
// gives 1500 to 4499. A base of 0 gives 0 and avoids a division by zero.
unsigned long neigh_rand_reach_time(unsigned long base) { return base ? (random32() % base) + (base >> 1) : 0; }
EXPORT_SYMBOL(neigh_rand_reach_time);

// Returns the entry for key and device with a reference taken under the table lock, or null.
// Without that reference a collection could free the entry as soon as the lock is dropped.
struct neighbour *neigh_lookup(struct neigh_table *tbl, const void *pkey, struct net_device *dev)
{
	struct neighbour *n;
	int key_len = tbl->key_len;

	NEIGH_CACHE_STAT_INC(tbl, lookups);
	read_lock_bh(&tbl->lock);
	for (n = tbl->hash_buckets[neigh_hash_of(tbl, pkey, dev)]; n; n = n->next) {
		if (n->dev == dev && !memcmp(n->primary_key, pkey, key_len)) {
			neigh_hold(n);
			NEIGH_CACHE_STAT_INC(tbl, hits);
			break;
		}
	}
	read_unlock_bh(&tbl->lock);
	return n;
}
EXPORT_SYMBOL(neigh_lookup);

// The table's hash sees a null device here: only tables whose hash does
// not depend on the device find anything.
struct neighbour *neigh_lookup_nodev(struct neigh_table *tbl, struct net_namespace *net, const void *pkey)
{
	struct neighbour *n;
	int key_len = tbl->key_len;

	NEIGH_CACHE_STAT_INC(tbl, lookups);
	read_lock_bh(&tbl->lock);
	for (n = tbl->hash_buckets[neigh_hash_of(tbl, pkey, nullptr)]; n; n = n->next) {
		if (!memcmp(n->primary_key, pkey, key_len) && net_eq(dev_net(n->dev), net)) {
			neigh_hold(n);
			NEIGH_CACHE_STAT_INC(tbl, hits);
			break;
		}
	}
	read_unlock_bh(&tbl->lock);
	return n;
}
EXPORT_SYMBOL(neigh_lookup_nodev);

}

namespace {

// Makes an entry that is not yet in the hash, with one reference for the caller. It is marked dead
// until neigh_create links it, so that releasing it after a failure passes the check in
// neigh_destroy.
struct neighbour *neigh_alloc(struct neigh_table *tbl)
{
	unsigned long now = jiffies;
	// Counted first, so that concurrent creations see each other.
	int entries = atomic_inc_return(&tbl->entries) - 1;
	// entries is the number before this one: with gc_thresh3 at 1024, the 1025th creation sees
	// 1024 and has to collect. It is refused only if that frees nothing; between gc_thresh2 and
	// gc_thresh3 it goes on in any case.
	if (entries >= tbl->gc_thresh3 ||
	    (entries >= tbl->gc_thresh2 && time_after(now, tbl->last_flush + NEIGH_FORCED_GC_GAP))) {
		if (!neigh_forced_gc(tbl) && entries >= tbl->gc_thresh3)
			goto out_entries;
	}
	{
		auto *n = (struct neighbour *)kmem_cache_zalloc(tbl->kmem_cachep, GFP_ATOMIC);
		if (!n)
			goto out_entries;
		skb_queue_head_init(&n->arp_queue);
		rwlock_init(&n->lock);
		n->updated = n->used = now;
		n->nud_state = NUD_NONE;
		n->output = neigh_blackhole;
		n->parms = neigh_parms_clone(&tbl->parms);
		setup_timer(&n->timer, neigh_timer_handler, (unsigned long)n);
		NEIGH_CACHE_STAT_INC(tbl, allocs);
		n->tbl = tbl;
		atomic_set(&n->refcnt, 1);
		n->dead = 1;
		return n;
	}
out_entries:
	// Takes back the count made on entry. For an entry that was handed out, neigh_destroy does
	// this, so entries unlinked but still held keep counting.
	atomic_dec(&tbl->entries);
	return nullptr;
}

} // namespace

extern "C" {

// Returns an entry with a reference for the caller, or an error pointer, not null. The entry is
// set up without the table lock, so another creation may link the same key first; that one is then
// returned and this one released.
struct neighbour *neigh_create(struct neigh_table *tbl, const void *pkey, struct net_device *dev)
{
	int key_len = tbl->key_len;
	struct neighbour *n = neigh_alloc(tbl), *rc;
	if (!n)
		return (struct neighbour *)ERR_PTR(-ENOBUFS);

	memcpy(n->primary_key, pkey, key_len);
	n->dev = dev;
	// Taken before the constructor runs, because each failure path ends in neigh_destroy, which
	// drops the device.
	dev_hold(dev);

	int error;
	if (tbl->constructor && (error = tbl->constructor(n)) < 0) {
		rc = (struct neighbour *)ERR_PTR(error);
		goto out_neigh_release;
	}
	if (n->parms->neigh_setup && (error = n->parms->neigh_setup(n)) < 0) {
		rc = (struct neighbour *)ERR_PTR(error);
		goto out_neigh_release;
	}
	// Never taken for confirmed until the protocol says so.
	n->confirmed = jiffies - (n->parms->base_reachable_time << 1);

	write_lock_bh(&tbl->lock);
	// The count includes this entry. Starting from two buckets, the third entry makes 3 > 2 and
	// the table grows to four; the fifth makes it eight.
	if (atomic_read(&tbl->entries) > (int)(tbl->hash_mask + 1))
		neigh_hash_grow(tbl, (tbl->hash_mask + 1) << 1);
	// neigh_parms_release sets dead under this same lock, so no entry can be linked with a record
	// that has just been withdrawn.
	if (n->parms->dead) {
		rc = (struct neighbour *)ERR_PTR(-EINVAL);
		goto out_tbl_unlock;
	}
	{
		// After the possible grow, which changes the key and the mask.
		u32 h = neigh_hash_of(tbl, pkey, dev);
		for (struct neighbour *n1 = tbl->hash_buckets[h]; n1; n1 = n1->next) {
			if (dev == n1->dev && !memcmp(n1->primary_key, pkey, key_len)) {
				neigh_hold(n1);
				rc = n1;
				goto out_tbl_unlock;
			}
		}
		n->next = tbl->hash_buckets[h];
		tbl->hash_buckets[h] = n;
		n->dead = 0;
		// The second reference: one belongs to the hash, the other to the caller.
		neigh_hold(n);
	}
	write_unlock_bh(&tbl->lock);
	return n;
out_tbl_unlock:
	write_unlock_bh(&tbl->lock);
out_neigh_release:
	neigh_release(n);
	return rc;
}
EXPORT_SYMBOL(neigh_create);

// Runs when the last reference goes. An entry still marked alive is reported and left in memory,
// because the hash may still point to it.
void neigh_destroy(struct neighbour *neigh)
{
	NEIGH_CACHE_STAT_INC(neigh->tbl, destroys);
	if (!neigh->dead) {
		printk("<4>Destroying alive neighbour %p\n", neigh);
		dump_stack();
		return;
	}
	// A pending timer holds a reference, so none can be pending here.
	if (del_timer(&neigh->timer))
		printk("<4>Impossible event.\n");

	struct link_header_cache *hh;
	while ((hh = neigh->hh) != nullptr) {
		neigh->hh = hh->hh_next;
		hh->hh_next = nullptr;
		local_bh_disable();
		write_seqlock(&hh->hh_lock);
		// Destinations may go on holding a cached header after its entry is gone; from here on
		// their packets are dropped instead of being sent through a freed entry.
		hh->hh_output = neigh_blackhole;
		write_sequnlock(&hh->hh_lock);
		local_bh_enable();
		if (atomic_dec_and_test(&hh->hh_refcnt))
			kfree(hh);
	}
	neigh_queue_drop(&neigh->arp_queue);
	dev_put(neigh->dev);
	neigh_parms_put(neigh->parms);
	// Read before the entry is freed; the counter and the slab cache are both reached through the
	// table.
	struct neigh_table *tbl = neigh->tbl;
	atomic_dec(&tbl->entries);
	kmem_cache_free(tbl->kmem_cachep, neigh);
}
EXPORT_SYMBOL(neigh_destroy);

// Decides whether a packet may leave now. 0 means the address is usable and the caller still owns
// skb; 1 means the packet was queued or freed and must not be touched. A null skb only starts
// resolution.
int __neigh_event_send(struct neighbour *neigh, struct skbuff *skb)
{
	int rc = 0;
	write_lock_bh(&neigh->lock);
	if (neigh->nud_state & (NUD_CONNECTED | NUD_DELAY | NUD_PROBE))
		goto out_unlock_bh;

	if (!(neigh->nud_state & (NUD_STALE | NUD_INCOMPLETE))) {
		if (neigh->parms->mcast_probes + neigh->parms->app_probes) {
			// Unicast probes need a known address, so a first resolution counts them as spent; see
			// neigh_max_probes.
			atomic_set(&neigh->probes, neigh->parms->ucast_probes);
			neigh->nud_state = NUD_INCOMPLETE;
			neigh->updated = jiffies;
			neigh_add_timer(neigh, jiffies + 1);
		} else {
			// With no multicast or application probes there is no way to ask, so the entry fails
			// at once.
			neigh->nud_state = NUD_FAILED;
			neigh->updated = jiffies;
			write_unlock_bh(&neigh->lock);
			kfree_skb(skb);
			return 1;
		}
	} else if (neigh->nud_state & NUD_STALE) {
		// The old address is still used, so the result stays 0 and the packet goes out while the
		// delay runs. If no confirmation comes by then, the timer starts probing.
		neigh->nud_state = NUD_DELAY;
		neigh->updated = jiffies;
		neigh_add_timer(neigh, jiffies + neigh->parms->delay_probe_time);
	}

	if (neigh->nud_state == NUD_INCOMPLETE) {
		if (skb) {
			// A full queue loses its oldest packet.
			if (skb_queue_len(&neigh->arp_queue) >= (u32)neigh->parms->queue_len) {
				if (struct skbuff *buff = __skb_dequeue(&neigh->arp_queue)) {
					kfree_skb(buff);
					NEIGH_CACHE_STAT_INC(neigh->tbl, unres_discards);
				}
			}
			__skb_queue_tail(&neigh->arp_queue, skb);
		}
		rc = 1;
	}
out_unlock_bh:
	write_unlock_bh(&neigh->lock);
	return rc;
}
EXPORT_SYMBOL(__neigh_event_send);

// The lock is dropped around each queued packet's send and taken again.
int neigh_update(struct neighbour *neigh, const u8 *lladdr, u8 new_state, u32 flags) NO_THREAD_SAFETY_ANALYSIS
{
	// Applies a new state and address from a protocol or an administrator. lladdr is pointed at
	// neigh->ha whenever the address is unchanged, so the later comparisons of the two pointers
	// mean "the address differs". Listeners are told after the lock is dropped, since the message
	// takes it again.
	int err;
	int notify = 0;
	bool update_isrouter = false;
	struct net_device *dev;
	u8 old;

	write_lock_bh(&neigh->lock);
	dev = neigh->dev;
	old = neigh->nud_state;
	err = -EPERM;
	if (!(flags & NEIGH_UPD_ADMIN) && (old & (NUD_NOARP | NUD_PERMANENT)))
		goto out;

	// An invalid new state brings no address: stop the timer, leave the fast path, and if a
	// resolution was running, report its waiting packets as failed.
	if (!(new_state & NUD_VALID)) {
		neigh_del_timer(neigh);
		if (old & NUD_CONNECTED)
			neigh_suspect(neigh);
		neigh->nud_state = new_state;
		err = 0;
		notify = old & NUD_VALID;
		if ((old & (NUD_INCOMPLETE | NUD_PROBE)) && (new_state & NUD_FAILED)) {
			neigh_invalidate(neigh);
			notify = 1;
		}
		goto out;
	}

	// Compare the new address with the cached one.
	if (!dev->addr_len) {
		lladdr = neigh->ha;
	} else if (lladdr) {
		if ((old & NUD_VALID) && !memcmp(lladdr, neigh->ha, dev->addr_len))
			lladdr = neigh->ha;
	} else {
		// No address was given, so the cached one is confirmed, which needs an entry that has one.
		err = -EINVAL;
		if (!(old & NUD_VALID))
			goto out;
		lladdr = neigh->ha;
	}

	if (new_state & NUD_CONNECTED)
		neigh->confirmed = jiffies;
	neigh->updated = jiffies;

	err = 0;
	update_isrouter = flags & NEIGH_UPD_SET_ROUTER;
	if (old & NUD_VALID) {
		if (lladdr != neigh->ha && !(flags & NEIGH_UPD_OVERRIDE)) {
			update_isrouter = false;
			// A weak override does not believe the new address but doubts the old one: a connected
			// entry keeps its address and becomes stale, so that it gets verified.
			if ((flags & NEIGH_UPD_WEAK_OVERRIDE) && (old & NUD_CONNECTED)) {
				lladdr = neigh->ha;
				new_state = NUD_STALE;
			} else {
				goto out;
			}
		} else if (lladdr == neigh->ha && new_state == NUD_STALE &&
			   ((flags & NEIGH_UPD_WEAK_OVERRIDE) || (old & NUD_CONNECTED))) {
			// Hearing the same address again without a confirmation does not downgrade a connected
			// entry to stale.
			new_state = old;
		}
	}

	if (new_state != old) {
		neigh_del_timer(neigh);
		// A reachable entry is checked after its reachable time; any other timed state starts its
		// work at the next tick.
		if (new_state & NUD_IN_TIMER)
			neigh_add_timer(neigh, jiffies + ((new_state & NUD_REACHABLE) ? neigh->parms->reachable_time : 0));
		neigh->nud_state = new_state;
	}

	if (lladdr != neigh->ha) {
		memcpy(&neigh->ha, lladdr, dev->addr_len);
		neigh_update_hhs(neigh);
		// A changed address that nobody confirmed must not look confirmed, so the time is put two
		// base periods back.
		if (!(new_state & NUD_CONNECTED))
			neigh->confirmed = jiffies - (neigh->parms->base_reachable_time << 1);
		notify = 1;
	}
	if (new_state == old)
		goto out;
	if (new_state & NUD_CONNECTED)
		neigh_connect(neigh);
	else
		neigh_suspect(neigh);
	if (!(old & NUD_VALID)) {
		// Resolved: what waited goes out in order.
		struct skbuff *skb;
		while ((neigh->nud_state & NUD_VALID) && (skb = __skb_dequeue(&neigh->arp_queue)) != nullptr) {
			// The packet's destination may by now point to another entry, whose output function is
			// then the right one.
			struct neighbour *n1 = neigh;
			write_unlock_bh(&neigh->lock);
			if (skb->dst && skb->dst->neighbour)
				n1 = skb->dst->neighbour;
			n1->output(skb);
			write_lock_bh(&neigh->lock);
		}
		neigh_queue_drop(&neigh->arp_queue);
	}
out:
	if (update_isrouter)
		neigh->flags = (flags & NEIGH_UPD_IS_ROUTER) ? (neigh->flags | NTF_ROUTER) : (neigh->flags & ~NTF_ROUTER);
	write_unlock_bh(&neigh->lock);
	if (notify)
		neigh_update_notify(neigh);
	return err;
}
EXPORT_SYMBOL(neigh_update);

struct neighbour *neigh_event_ns(struct neigh_table *tbl, u8 *lladdr, void *saddr, struct net_device *dev)
{
	// A solicitation from an unknown neighbour makes an entry only if it brings an address or the
	// device uses none. The entry becomes stale, not reachable: the sender was heard, but nothing
	// shows that it hears us. The caller must release the result if it is not null.
	struct neighbour *n = neigh_lookup_create(tbl, saddr, dev, lladdr || !dev->addr_len);
	if (n)
		neigh_update(n, lladdr, NUD_STALE, NEIGH_UPD_OVERRIDE);
	return n;
}
EXPORT_SYMBOL(neigh_event_ns);

// Without a cached destination: the device's rebuild decides.
int neigh_compat_output(struct skbuff *skb)
{
	// header_ops can be used after a negative result, because link_header_create returns 0 when
	// there is none.
	struct net_device *dev = skb->dev;
	__skb_pull(skb, skb_network_offset(skb));
	if (link_header_create(skb, dev, be16_to_cpu(skb->protocol), nullptr, nullptr, skb->len) < 0 &&
	    dev->header_ops->rebuild && dev->header_ops->rebuild(skb))
		return 0;
	return dev_queue_xmit(skb);
}
EXPORT_SYMBOL(neigh_compat_output);

// The write lock (header cache) and the read lock (header) on separate branches.
int neigh_resolve_output(struct skbuff *skb) NO_THREAD_SAFETY_ANALYSIS
{
	struct dst *dst = skb->dst;
	struct neighbour *neigh;
	int rc = 0;

	if (!dst || !(neigh = dst->neighbour)) {
		printk("neigh_resolve_output: dst=%p neigh=%p\n", dst, dst ? dst->neighbour : nullptr);
		goto out_kfree_skb;
	}
	// The network header is moved to the front again, because a packet that waited in the queue
	// may come through here a second time.
	__skb_pull(skb, skb_network_offset(skb));
	if (!neigh_event_send(neigh, skb)) {
		int err;
		struct net_device *dev = neigh->dev;
		if (dev->header_ops && dev->header_ops->cache && !dst->hh) {
			write_lock_bh(&neigh->lock);
			// Tested again under the write lock, since another sender may have set it after the
			// first, unlocked test.
			if (!dst->hh)
				neigh_hh_init(neigh, dst, dst->ops ? dst->ops->protocol : skb->protocol);
			err = link_header_create(skb, dev, be16_to_cpu(skb->protocol), neigh->ha, nullptr, skb->len);
			write_unlock_bh(&neigh->lock);
		} else {
			read_lock_bh(&neigh->lock);
			err = link_header_create(skb, dev, be16_to_cpu(skb->protocol), neigh->ha, nullptr, skb->len);
			read_unlock_bh(&neigh->lock);
		}
		if (err < 0)
			goto out_kfree_skb;
		rc = neigh->ops->queue_xmit(skb);
	}
	return rc;
out_kfree_skb:
	kfree_skb(skb);
	return -EINVAL;
}
EXPORT_SYMBOL(neigh_resolve_output);

// The output function of connected entries. It does not look at the state; neigh_suspect replaces
// it when the address falls into doubt. The read lock keeps the address from changing while it is
// copied.
int neigh_connected_output(struct skbuff *skb)
{
	struct dst *dst = skb->dst;
	struct neighbour *neigh = dst->neighbour;
	struct net_device *dev = neigh->dev;

	__skb_pull(skb, skb_network_offset(skb));
	read_lock_bh(&neigh->lock);
	int err = link_header_create(skb, dev, be16_to_cpu(skb->protocol), neigh->ha, nullptr, skb->len);
	read_unlock_bh(&neigh->lock);
	if (err < 0) {
		kfree_skb(skb);
		return -EINVAL;
	}
	return neigh->ops->queue_xmit(skb);
}
EXPORT_SYMBOL(neigh_connected_output);

void neigh_changeaddr(struct neigh_table *tbl, struct net_device *dev)
{
	write_lock_bh(&tbl->lock);
	neigh_flush_dev(tbl, dev);
	write_unlock_bh(&tbl->lock);
}
EXPORT_SYMBOL(neigh_changeaddr);

int neigh_ifdown(struct neigh_table *tbl, struct net_device *dev)
{
	write_lock_bh(&tbl->lock);
	neigh_flush_dev(tbl, dev);
	// Only when the device goes down: neigh_changeaddr flushes the learned entries but leaves the
	// proxy entries in place.
	pneigh_ifdown(tbl, dev);
	write_unlock_bh(&tbl->lock);

	// After the table lock is dropped, because this waits for a running handler, which may need
	// that lock.
	del_timer_sync(&tbl->proxy_timer);
	pneigh_queue_purge(&tbl->proxy_queue);
	return 0;
}
EXPORT_SYMBOL(neigh_ifdown);

struct proxy_neighbour *__pneigh_lookup(struct neigh_table *tbl, struct net_namespace *net, const void *pkey,
					struct net_device *dev)
{
	return pneigh_find(tbl->phash_buckets[pneigh_hash(pkey, tbl->key_len)], net, pkey, tbl->key_len, dev);
}
EXPORT_SYMBOL(__pneigh_lookup);

struct proxy_neighbour *pneigh_lookup(struct neigh_table *tbl, struct net_namespace *net, const void *pkey,
				      struct net_device *dev, int creat)
{
	int key_len = tbl->key_len;
	u32 h = pneigh_hash(pkey, key_len);

	read_lock_bh(&tbl->lock);
	struct proxy_neighbour *n = pneigh_find(tbl->phash_buckets[h], net, pkey, key_len, dev);
	read_unlock_bh(&tbl->lock);
	if (n || !creat)
		return n;

	// Creation happens outside the table lock so that it can sleep. The routing lock keeps two
	// callers from both missing the key and adding it twice, so it must be held from before the
	// search.
	rtnl_assert_held("net/core/neighbour", 528);
	n = (struct proxy_neighbour *)kzalloc(sizeof(*n) + key_len, GFP_KERNEL);
	if (!n)
		return nullptr;
	n->net = net;
	memcpy(n->key, pkey, key_len);
	n->dev = dev;
	if (dev)
		dev_hold(dev);
	if (tbl->pconstructor && tbl->pconstructor(n)) {
		if (dev)
			dev_put(dev);
		kfree(n);
		return nullptr;
	}
	write_lock_bh(&tbl->lock);
	n->next = tbl->phash_buckets[h];
	tbl->phash_buckets[h] = n;
	write_unlock_bh(&tbl->lock);
	return n;
}
EXPORT_SYMBOL(pneigh_lookup);

void pneigh_enqueue(struct neigh_table *tbl, struct neigh_parms *p, struct skbuff *skb)
{
	unsigned long now = jiffies;
	// A random delay keeps several proxies from answering at the same moment; a delay of 0 is
	// handled apart because the remainder would divide by zero.
	unsigned long sched_next = now + (p->proxy_delay > 0 ? random32() % p->proxy_delay : 0);

	if (tbl->proxy_queue.qlen > (u32)p->proxy_qlen) {
		kfree_skb(skb);
		return;
	}
	NEIGH_CB(skb)->sched_next = sched_next;
	NEIGH_CB(skb)->flags |= LOCALLY_ENQUEUED;

	spin_lock_bh(&tbl->proxy_queue.lock);
	// One timer serves the queue and must fire for the earliest packet: pending for tick 100, a
	// new packet at 130 leaves it at 100, one at 80 moves it to 80.
	if (del_timer(&tbl->proxy_timer) && time_before(tbl->proxy_timer.expiry, sched_next))
		sched_next = tbl->proxy_timer.expiry;
	if (skb->dst) {
		// The route is not needed for the answer, and keeping it would hold a reference for as
		// long as the packet waits.
		dst_release(skb->dst);
		skb->dst = nullptr;
	}
	dev_hold(skb->dev);
	__skb_queue_tail(&tbl->proxy_queue, skb);
	mod_timer(&tbl->proxy_timer, sched_next);
	spin_unlock_bh(&tbl->proxy_queue.lock);
}
EXPORT_SYMBOL(pneigh_enqueue);

struct neigh_parms *neigh_parms_alloc(struct net_device *dev, struct neigh_table *tbl)
{
	// A device's record starts as a copy of the table's defaults, so later changes to the defaults
	// do not reach it. Its first reference belongs to the table's list and is dropped through
	// neigh_parms_release.
	auto *p = (struct neigh_parms *)kmalloc(sizeof(struct neigh_parms), GFP_KERNEL);
	if (!p)
		return nullptr;
	*p = tbl->parms;
	// The copy brought along the default record's count, links and ownership, so these are set
	// anew before anyone can see the record.
	p->tbl = tbl;
	atomic_set(&p->refcnt, 1);
	p->reachable_time = neigh_rand_reach_time(p->base_reachable_time);
	p->dead = 0;
	p->next = nullptr;
	p->dev = nullptr;
	p->net = &init_net;
	if (dev) {
		// The driver may adjust the values or refuse while the record is still private; dev is
		// referenced only after that, so a refusal needs just the kfree.
		if (dev->netdev_ops && dev->netdev_ops->ndo_neigh_setup && dev->netdev_ops->ndo_neigh_setup(dev, p)) {
			kfree(p);
			return nullptr;
		}
		dev_hold(dev);
		p->dev = dev;
		p->net = dev_net(dev);
	}
	p->sysctl_table = nullptr;
	write_lock_bh(&tbl->lock);
	p->next = tbl->parms.next;
	tbl->parms.next = p;
	write_unlock_bh(&tbl->lock);
	return p;
}
EXPORT_SYMBOL(neigh_parms_alloc);

void neigh_parms_release(struct neigh_table *tbl, struct neigh_parms *parms)
{
	// The default record is part of the table itself and must not be freed.
	if (!parms || parms == &tbl->parms)
		return;
	write_lock_bh(&tbl->lock);
	for (struct neigh_parms **p = &tbl->parms.next; *p; p = &(*p)->next) {
		if (*p == parms) {
			*p = parms->next;
			// Makes a neigh_create already under way with this record fail instead of linking its
			// entry.
			parms->dead = 1;
			write_unlock_bh(&tbl->lock);
			if (parms->dev)
				dev_put(parms->dev);
			call_rcu(&parms->rcu_head, neigh_rcu_free_parms);
			return;
		}
	}
	write_unlock_bh(&tbl->lock);
	printk("neigh_parms_release: not found\n");
}
EXPORT_SYMBOL(neigh_parms_release);

// Sets up a table without entering it in the list that netlink searches. Failures end in a panic,
// since a protocol cannot run without its table.
void neigh_table_init_no_netlink(struct neigh_table *tbl)
{
	unsigned long now = jiffies;

	tbl->parms.net = &init_net;
	tbl->parms.tbl = tbl;
	atomic_set(&tbl->parms.refcnt, 1);
	tbl->parms.reachable_time = neigh_rand_reach_time(tbl->parms.base_reachable_time);

	// Cache and counters may remain from an earlier neigh_table_clear that found entries still
	// held; they are then used again.
	if (!tbl->kmem_cachep)
		tbl->kmem_cachep = kmem_cache_create(tbl->id, tbl->entry_size, 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	if (!tbl->stats)
		tbl->stats = (struct neigh_table_counters *)kzalloc(sizeof(*tbl->stats), GFP_KERNEL);
	if (!tbl->stats)
		panic("cannot create neighbour cache statistics");
	if (!proc_create_data(tbl->id, 0, init_net.proc_net_stat, &neigh_stat_seq_fops, tbl))
		panic("cannot create neighbour proc dir entry");

	// Two buckets to begin with; neigh_create doubles them as entries arrive.
	tbl->hash_mask = 1;
	tbl->hash_buckets = neigh_hash_alloc(tbl->hash_mask + 1);
	tbl->phash_buckets =
		(struct proxy_neighbour **)kzalloc((PNEIGH_HASHMASK + 1) * sizeof(struct proxy_neighbour *), GFP_KERNEL);
	if (!tbl->hash_buckets || !tbl->phash_buckets)
		panic("cannot allocate neighbour cache hashes");
	get_random_bytes(&tbl->hash_rnd, sizeof(tbl->hash_rnd));

	rwlock_init(&tbl->lock);
	INIT_DELAYED_WORK(&tbl->gc_work, neigh_periodic_work);
	// An idle system may run the collection late.
	init_timer_deferrable(&tbl->gc_work.timer);
	schedule_delayed_work(&tbl->gc_work, tbl->parms.reachable_time);
	setup_timer(&tbl->proxy_timer, neigh_proxy_process, (unsigned long)tbl);
	skb_queue_head_init(&tbl->proxy_queue);

	tbl->last_flush = now;
	// Lies in the future on purpose or not, the effect is that the first re-draw waits for twenty
	// reachable times plus the usual interval.
	tbl->last_rand = now + tbl->parms.reachable_time * 20;
}
EXPORT_SYMBOL(neigh_table_init_no_netlink);

void neigh_table_init(struct neigh_table *tbl)
{
	neigh_table_init_no_netlink(tbl);
	struct neigh_table *tmp;
	write_lock(&neigh_tbl_lock);
	for (tmp = neigh_tables; tmp; tmp = tmp->next)
		if (tmp->family == tbl->family)
			break;
	tbl->next = neigh_tables;
	neigh_tables = tbl;
	write_unlock(&neigh_tbl_lock);
	// A second table for the family is reported but still registered; the warning comes after the
	// lock is dropped.
	if (unlikely(tmp)) {
		printk("<3>NEIGH: Registering multiple tables for family %d\n", tbl->family);
		dump_stack();
	}
}
EXPORT_SYMBOL(neigh_table_init);

int neigh_table_clear(struct neigh_table *tbl)
{
	// Work and timer are stopped first, as both use the table and its buckets, which are freed
	// below.
	cancel_delayed_work_sync(&tbl->gc_work);
	del_timer_sync(&tbl->proxy_timer);
	pneigh_queue_purge(&tbl->proxy_queue);
	neigh_ifdown(tbl, nullptr);
	// The count falls only when an entry is destroyed, so anything left means that someone still
	// holds an entry already out of the hash.
	bool leaked = atomic_read(&tbl->entries);
	if (leaked)
		printk("<2>neighbour leakage\n");

	write_lock(&neigh_tbl_lock);
	for (struct neigh_table **tp = &neigh_tables; *tp; tp = &(*tp)->next) {
		if (*tp == tbl) {
			*tp = tbl->next;
			break;
		}
	}
	write_unlock(&neigh_tbl_lock);

	neigh_hash_free(tbl->hash_buckets, tbl->hash_mask + 1);
	tbl->hash_buckets = nullptr;
	kfree(tbl->phash_buckets);
	tbl->phash_buckets = nullptr;
	remove_proc_entry(tbl->id, init_net.proc_net_stat);
	// Entries still held are counted and freed into the table when they
	// go: the counters and the cache stay (and serve the table again if it
	// is set up anew).
	if (!leaked) {
		kfree(tbl->stats);
		tbl->stats = nullptr;
		kmem_cache_destroy(tbl->kmem_cachep);
		tbl->kmem_cachep = nullptr;
	}
	return 0;
}
EXPORT_SYMBOL(neigh_table_clear);

void neigh_for_each(struct neigh_table *tbl, void (*cb)(struct neighbour *, void *), void *cookie)
{
	// cb runs under the table's read lock with bottom halves off: it must not sleep, or call
	// anything that takes this lock for writing.
	read_lock_bh(&tbl->lock);
	for (unsigned int chain = 0; chain <= tbl->hash_mask; chain++)
		for (struct neighbour *n = tbl->hash_buckets[chain]; n; n = n->next)
			cb(n, cookie);
	read_unlock_bh(&tbl->lock);
}
EXPORT_SYMBOL(neigh_for_each);

void __neigh_for_each_release(struct neigh_table *tbl, int (*cb)(struct neighbour *))
{
	// The caller must hold tbl->lock for writing, since chains are changed here. cb runs under the
	// entry's lock and answers nonzero to have it removed; cleanup waits until that lock is free,
	// because the removal message takes it.
	for (unsigned int chain = 0; chain <= tbl->hash_mask; chain++) {
		struct neighbour *n, **np = &tbl->hash_buckets[chain];
		while ((n = *np) != nullptr) {
			write_lock(&n->lock);
			int release = cb(n);
			if (release) {
				*np = n->next;
				n->dead = 1;
			} else {
				np = &n->next;
			}
			write_unlock(&n->lock);
			if (release)
				neigh_cleanup_and_release(n);
		}
	}
}
EXPORT_SYMBOL(__neigh_for_each_release);

void *neigh_seq_start(struct seq_file *seq, loff_t *pos, struct neigh_table *tbl, unsigned int neigh_seq_flags)
	NO_THREAD_SAFETY_ANALYSIS // the table's read lock is held from start to stop, across calls
{
	struct neigh_seq_state *state = seq_state(seq);
	state->tbl = tbl;
	state->bucket = 0;
	state->flags = neigh_seq_flags & ~NEIGH_SEQ_IS_PNEIGH;
	// Held until neigh_seq_stop, so the pointers passed between the calls stay valid without
	// references. The user's show function must therefore not sleep.
	read_lock_bh(&tbl->lock);
	return *pos ? neigh_get_idx_any(seq, pos) : SEQ_START_TOKEN;
}
EXPORT_SYMBOL(neigh_seq_start);

void *neigh_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	struct neigh_seq_state *state = seq_state(seq);
	void *rc = nullptr;

	if (v == SEQ_START_TOKEN) {
		rc = neigh_get_first(seq);
		// No entries: the proxy entries follow the title directly.
		if (!rc && !(state->flags & NEIGH_SEQ_NEIGH_ONLY))
			rc = pneigh_get_first(seq);
	} else if (!(state->flags & NEIGH_SEQ_IS_PNEIGH)) {
		// No position is passed, because a single step needs no counting; *pos is advanced once
		// below for all cases.
		rc = neigh_get_next(seq, (struct neighbour *)v, nullptr);
		if (!rc && !(state->flags & NEIGH_SEQ_NEIGH_ONLY))
			rc = pneigh_get_first(seq);
	} else {
		rc = pneigh_get_next(seq, (struct proxy_neighbour *)v, nullptr);
	}
	++*pos;
	return rc;
}
EXPORT_SYMBOL(neigh_seq_next);

// Releases the read lock neigh_seq_start took.
void neigh_seq_stop(struct seq_file *seq, void *v) NO_THREAD_SAFETY_ANALYSIS
{
	read_unlock_bh(&seq_state(seq)->tbl->lock);
}
EXPORT_SYMBOL(neigh_seq_stop);

// Creates net/<p_name>/neigh/<device or default>. The entries point straight into p and, for the
// table-wide ones, into its table, so the directory must be unregistered before p is freed.
int neigh_sysctl_register(struct net_device *dev, struct neigh_parms *p, int p_id, int pdev_id, const char *p_name,
			  sysctl_handler_t *handler, sysctl_strategy_t *strategy)
{
	// Every entry is written whole below, the terminator and the name
	// too: no zeroing first.
	auto *t = (struct neigh_sysctl_table *)kmalloc(sizeof(struct neigh_sysctl_table), GFP_KERNEL);
	if (!t)
		return -ENOBUFS;
	// One pointer per template entry, in the template's order. The two values with a second entry
	// in milliseconds appear twice.
	int *data[NEIGH_VARS] = {
		&p->mcast_probes, &p->ucast_probes, &p->app_probes, &p->retrans_time, &p->base_reachable_time,
		&p->delay_probe_time, &p->gc_staletime, &p->queue_len, &p->proxy_qlen, &p->anycast_delay,
		&p->proxy_delay, &p->locktime, &p->retrans_time, &p->base_reachable_time,
		&p->tbl->gc_interval, &p->tbl->gc_thresh1, &p->tbl->gc_thresh2, &p->tbl->gc_thresh3,
	};
	for (int i = 0; i < NEIGH_VARS; i++)
		sysctl_entry_instance(&t->vars[i], &neigh_vars_template[i], data[i], nullptr, nullptr);
	memset(&t->vars[NEIGH_VARS], 0, sizeof(t->vars[NEIGH_VARS]));

	const char *dev_name_source;
	int dev_number;
	if (dev) {
		dev_name_source = dev->name;
		dev_number = dev->ifindex;
		// The table-wide settings appear only under "default".
		memset(&t->vars[NEIGH_DEV_VARS], 0, sizeof(t->vars[NEIGH_DEV_VARS]));
	} else {
		dev_name_source = "default";
		dev_number = 0;
	}

	if (handler || strategy) {
		const int taken[] = {NEIGH_VAR_RETRANS_TIME, NEIGH_VAR_BASE_REACHABLE_TIME, NEIGH_VAR_RETRANS_TIME_MS,
				     NEIGH_VAR_BASE_REACHABLE_TIME_MS};
		for (int i : taken) {
			// Both are replaced even when only one was given, so the other becomes null for these
			// four entries. extra1 tells the handler which device is meant.
			t->vars[i].handler = handler;
			t->vars[i].strategy = strategy;
			t->vars[i].extra1 = dev;
		}
	}

	strlcpy(t->dev_name, dev_name_source, sizeof(t->dev_name));
	{
		const struct sysctl_path_entry path[] = {
			{"net", 3}, {p_name, p_id}, {"neigh", pdev_id}, {t->dev_name, dev_number}, {},
		};
		t->sysctl_header = register_net_sysctl_table(p->net, path, t->vars);
	}
	if (!t->sysctl_header) {
		kfree(t);
		return -ENOBUFS;
	}
	p->sysctl_table = t;
	return 0;
}
EXPORT_SYMBOL(neigh_sysctl_register);

void neigh_sysctl_unregister(struct neigh_parms *p)
{
	struct neigh_sysctl_table *t = p->sysctl_table;
	if (!t)
		return;
	// Cleared first, so a second call finds nothing to do. The record is freed only after
	// unregistering, because the registered entries and the directory name lie inside it.
	p->sysctl_table = nullptr;
	unregister_net_sysctl_table(t->sysctl_header);
	kfree(t);
}
EXPORT_SYMBOL(neigh_sysctl_unregister);

int neigh_init(void)
{
	rtnl_register(PF_UNSPEC, RTM_NEWNEIGH, neigh_add, nullptr);
	rtnl_register(PF_UNSPEC, RTM_DELNEIGH, neigh_delete, nullptr);
	rtnl_register(PF_UNSPEC, RTM_GETNEIGH, nullptr, neigh_dump_info);
	rtnl_register(PF_UNSPEC, RTM_GETNEIGHTBL, nullptr, neightbl_dump_info);
	rtnl_register(PF_UNSPEC, RTM_SETNEIGHTBL, neightbl_set, nullptr);
	return 0;
}

}

subsys_initcall(neigh_init);
