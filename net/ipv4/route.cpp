// The IPv4 route cache: one global table of chains keyed by destination,
// source, interface and the namespace's generation id, the input and
// output lookups in front of route resolution, insertion with chain-length
// eviction, garbage collection, the periodic expiry work, invalidation by
// generation id, the net.ipv4.route tunables and the hooks through which a
// module mirrors the cache. Misses are resolved in route_resolve.cpp.
#include "route_internal.h"
#include <orvane/byteorder.h>
#include <net/route.h>
#include <net/dst.h>
#include <net/arp.h>
#include <net/ip.h>
#include <net/icmp.h>
#include <net/inetpeer.h>
#include <net/ip_fib.h>
#include <net/xfrm.h>
#include <net/net_namespace.h>
#include <orvane/abi/icmp.h>
#include <orvane/abi/rtnetlink.h>
#include <orvane/inetdevice.h>
#include <orvane/igmp.h>
#include <orvane/netdevice.h>
#include <orvane/skbuff.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/spinlock.h>
#include <orvane/bottom_half.h>
#include <orvane/hardirq.h>
#include <orvane/jiffies.h>
#include <orvane/jhash.h>
#include <orvane/random.h>
#include <orvane/timer.h>
#include <orvane/workqueue.h>
#include <orvane/sysctl.h>
#include <orvane/rtnetlink.h>
#include <orvane/bootmem.h>
#include <orvane/mm.h>
#include <orvane/init.h>
#include <orvane/kstrtox.h>
#include <orvane/bitops.h>
#include <orvane/net.h>
#include <orvane/printk.h>
#include <orvane/div64.h>
#include <orvane/compiler.h>
#include <orvane/uaccess.h>
#include <orvane/sched.h>
#include <orvane/export.h>

// Answers IPv4 route lookups from hash chains that readers walk under RCU and writers change under
// a spinlock picked by chain number. Misses fall through to the slow resolvers; route_cache_insert
// links a newly built entry or hands out an equal one already there. Entries carry the generation
// id they were made under, so changing the namespace's id makes them stale in one step, and
// insertion, collection, the periodic work and flushes unlink them later. Unlinked entries are
// reported to the delete hook and freed after a grace period. route_cache_setup must run first, as
// it creates the table and locks.
#define RT_GC_TIMEOUT (300 * HZ)
// Chain lengths are counted in eighths so the deviation keeps a fraction.
#define RT_CHAIN_FRACT_BITS 3
#define RT_CHAIN_ONE (1UL << RT_CHAIN_FRACT_BITS)
#define RT_CHAIN_LENGTH_MAX_INIT 20

extern "C" {

struct route_hash_bucket *route_hash_table;
unsigned int route_hash_mask;
unsigned int route_hash_log;
spinlock_t *route_hash_locks;
struct route_cache_stats rt_cache_stat;
struct delayed_work rt_expire_work;

// Zero until route_cache_setup allows sixteen entries per chain. route_cache_gc compares the entry
// count with it to decide whether a run may be skipped and whether the cache has overflowed.
int ip_rt_max_size;
int ip_rt_gc_timeout = RT_GC_TIMEOUT;
int ip_rt_gc_interval = 60 * HZ;
int ip_rt_gc_min_interval = HZ / 2;
int ip_rt_redirect_number = 9;
int ip_rt_redirect_load = HZ / 50;
// With HZ at 1000 this is 20 << 10 = 20480 ticks, about 20.5 seconds. It is computed once and does
// not follow later changes of the other redirect settings.
int ip_rt_redirect_silence = (HZ / 50) << (9 + 1);
int ip_rt_error_cost = HZ;
int ip_rt_error_burst = 5 * HZ;
// Counts entries per chain and has three uses: times the number of chains it is the size above
// which route_cache_gc frees hard, it is the length beyond which an insertion evicts, and it is
// the floor of rt_chain_length_max.
int ip_rt_gc_elasticity = 8;
int ip_rt_mtu_expires = 10 * 60 * HZ;
int ip_rt_min_pmtu = 512 + 20 + 20;
int ip_rt_min_advmss = 256;
int ip_rt_secret_interval = 10 * 60 * HZ;

} // extern "C"

namespace {

// The hooks a module installs; the lookup is never null.
struct route_hook_set {
	route_hook_add_t add;
	route_hook_del_t del;
	route_hook_lookup_t lookup;
};
// Starting with the stub lets ip_route_input call the lookup without a test; add and del may be
// null and are tested before they are called.
struct route_hook_set route_hooks = { nullptr, nullptr, route_hook_lookup_stub };

// The chain length beyond which an insertion that finds nothing to evict
// rebuilds the table; the expiry work recomputes it from its samples.
int rt_chain_length_max = RT_CHAIN_LENGTH_MAX_INIT;

// Garbage collection's state: its expiry threshold, the time of the last
// run, where it stopped, and the entry count it settles on.
struct route_gc_state {
	// Idle time in ticks. It is halved when a pass misses its goal and grows back by
	// ip_rt_gc_min_interval after a run that meets it, up to ip_rt_gc_timeout.
	unsigned long expire;
	unsigned long last_gc;
	unsigned int rover;
	int equilibrium;
};
struct route_gc_state rt_gc = { RT_GC_TIMEOUT, 0, 0, 0 };

// Where the expiry work stopped and when it last ran.
unsigned int rt_expire_rover;
// The distance from this time to now decides how many chains the next expiry run visits.
unsigned long rt_expire_last;

// Stays zero unless the rhash_entries= boot option asks for a table size.
unsigned long rhash_entries;

// Many chains share one lock, so code holding one chain's lock must not take another's: the two
// may be the same lock. The mask needs ROUTE_HASH_LOCKS to be a power of two; with 256 locks,
// chains 5 and 261 would share lock 5.
inline spinlock_t *rt_hash_lock_addr(unsigned int hash) { return &route_hash_locks[hash & (ROUTE_HASH_LOCKS - 1)]; }

// The cast relies on dst being the first member of ip_dst, which also turns a null link into a
// null entry. Callers hold the chain lock or are inside an RCU read section, or own a detached
// run.
inline struct ip_dst *rt_next(const struct ip_dst *rt) { return (struct ip_dst *)rcu_dereference(rt->dst.next); }

inline struct dst *rt_as_dst(struct ip_dst *rt) { return rt ? &rt->dst : nullptr; }

// Points the link before an entry (the chain head when prev is null) at next.
inline void rt_set_link(unsigned int hash, struct ip_dst *prev, struct ip_dst *next)
{
	if (prev)
		rcu_assign_pointer(prev->dst.next, rt_as_dst(next));
	else
		rcu_assign_pointer(route_hash_table[hash].chain, next);
}

inline void rt_cache_stat_inc(unsigned int route_cache_stats::*counter) { rt_cache_stat.*counter += 1; }

// Must run while the chain lock or an RCU read section still protects the entry, since the
// reference taken here is what keeps it afterwards. The lastuse stamp feeds rt_may_expire and
// rt_score, so a hit also postpones eviction.
inline void rt_dst_use(struct ip_dst *rt, unsigned long now)
{
	rt->dst.lastuse = now;
	dst_hold(&rt->dst);
	rt->dst.__use++;
}

// The reference already taken passes to the receiver: the caller's pointer when rp is given, else
// the packet. A route the packet held before is not released here.
inline void rt_hand_out(struct ip_dst *rt, struct ip_dst **rp, struct skbuff *skb)
{
	if (rp)
		*rp = rt;
	else
		skb->dst = &rt->dst;
}

// Gives the entry up after a bottom-half grace period: destroyed at once
// when nobody holds it, else by the collector once the last holder lets go.
void rt_rcu_free(struct rcu_callback *head) { dst_free(container_of(head, struct dst, rcu)); }

// The delay lets lookups that reached the entry before it was unlinked finish their walk, because
// its next link stays readable until then.
inline void rt_free(struct ip_dst *rt) { call_rcu_bh(&rt->dst.rcu, rt_rcu_free); }

// The creator's reference goes with the entry.
inline void rt_drop(struct ip_dst *rt)
{
	ip_rt_put(rt);
	rt_free(rt);
}

// The entry is identified to the module by its key and not by its pointer. Interface indexes are
// narrowed to 16 bits here, in the add hook and in the lookup hook, so the three agree.
inline void route_hook_del(const struct ip_dst *rt)
{
	route_hook_del_t del = route_hooks.del;
	if (del)
		del((s16)rt->fl.iif, (s16)rt->fl.oif, rt->fl.nl.ip4.daddr, rt->fl.nl.ip4.saddr, rt->fl.nl.ip4.tos);
}

// Unlinked already: told to the delete hook, then freed.
inline void rt_free_hooked(struct ip_dst *rt)
{
	route_hook_del(rt);
	rt_free(rt);
}

// The next link is what is tested, so the last entry of a chain does not qualify.
inline bool rt_fast_clean(const struct ip_dst *rth)
{
	// Broadcast and multicast input routes are cheap to rebuild: they go
	// first when others share their chain.
	return (rth->rt_flags & (RTCF_BROADCAST | RTCF_MULTICAST)) && rt_is_input_route(rth) && rth->dst.next;
}

// Redirected or notifying routes and those with an expiry time hold something learned that a fresh
// resolution would not bring back at once.
inline bool rt_valuable(const struct ip_dst *rth)
{
	return (rth->rt_flags & (RTCF_REDIRECTED | RTCF_NOTIFY)) || rth->dst.expires;
}

// Decides whether an entry may go for idleness. tmo1 is the limit for ordinary entries, which
// callers shrink along a chain; tmo2 is the limit for valuable ones and stays whole. With tmo1 at
// 75 s and tmo2 at 300 s, an entry idle for 100 s goes if ordinary and stays if valuable.
bool rt_may_expire(const struct ip_dst *rth, unsigned long tmo1, unsigned long tmo2)
{
	// An entry somebody holds stays, however long it has been idle.
	if (atomic_read(&rth->dst.__refcnt))
		return false;
	if (rth->dst.expires && time_after_eq(jiffies, rth->dst.expires))
		return true;
	// Unsigned subtraction keeps the age right when jiffies wraps between the two times.
	unsigned long age = jiffies - rth->dst.lastuse;
	if ((age <= tmo1 && !rt_fast_clean(rth)) || (age <= tmo2 && rt_valuable(rth)))
		return false;
	return true;
}

// Low scores go first: long idle, then the cheap broadcast, multicast and
// local input routes; valuable entries last.
u32 rt_score(const struct ip_dst *rt)
{
	u32 score = jiffies - rt->dst.lastuse;
	// Inverting makes a longer idle time a lower score, and clearing the top two bits frees them
	// for the classes below. Idle for 1000 ticks gives 0x3FFFFC17, just used gives 0x3FFFFFFF.
	score = ~score & ~(3U << 30);
	if (rt_valuable(rt))
		score |= 1U << 31;
	// An ordinary unicast route idle for 1000 ticks thus scores 0x7FFFFC17, above a broadcast
	// input route used this very tick, so class outweighs age.
	if (rt_is_output_route(rt) || !(rt->rt_flags & (RTCF_BROADCAST | RTCF_MULTICAST | RTCF_LOCAL)))
		score |= 1U << 30;
	return score;
}

// Compares the whole key, scope and mark included, because a match makes route_cache_insert throw
// the new entry away in favour of the old one.
inline bool rt_same_key(const struct flow_key *a, const struct flow_key *b)
{
	return a->nl.ip4.daddr == b->nl.ip4.daddr && a->nl.ip4.saddr == b->nl.ip4.saddr && a->mark == b->mark &&
	       a->nl.ip4.tos == b->nl.ip4.tos && a->nl.ip4.scope == b->nl.ip4.scope && a->oif == b->oif &&
	       a->iif == b->iif;
}

// Needed beside the key comparison: interface indexes and addresses can repeat in different
// namespaces, and the table is shared by them all.
inline bool rt_same_netns(const struct ip_dst *a, const struct ip_dst *b)
{
	return net_eq(dev_net(a->dst.dev), dev_net(b->dst.dev));
}

// The chain an entry was hashed to.
inline unsigned int rt_chain_of(const struct ip_dst *rt)
{
	// The index must be the one the lookups hash with: the input interface for ip_route_input, the
	// output interface for __ip_route_output_key. The generation id is the current one, so the
	// result holds for entries that are not yet stale.
	int idx = rt_is_input_route(rt) ? rt->fl.iif : rt->fl.oif;
	return route_hash(rt->fl.nl.ip4.daddr, rt->fl.nl.ip4.saddr, idx, rt_genid(dev_net(rt->dst.dev)));
}

// RT_CHAIN_ONE unless an earlier entry of the chain has the same
// destination, source and input interface (an alias by TOS or mark).
unsigned long rt_has_noalias(const struct ip_dst *head, const struct ip_dst *rth)
{
	// Keeps aliases from looking like collisions: three entries differing only in TOS add 8 + 0 +
	// 0 eighths and count as a chain of one. The walk restarts at the head for each entry, so the
	// cost is quadratic in the chain length.
	for (const struct ip_dst *aux = head; aux != rth; aux = rt_next(aux)) {
		if (aux->fl.nl.ip4.daddr == rth->fl.nl.ip4.daddr && aux->fl.nl.ip4.saddr == rth->fl.nl.ip4.saddr &&
		    aux->fl.iif == rth->fl.iif)
			return 0;
	}
	return RT_CHAIN_ONE;
}

// Unlinks and frees, from rth on (prev links to it, null: the head), the
// expired entries of chain hash and the entry also. Under the chain lock.
void rt_chain_prune(unsigned int hash, struct ip_dst *prev, struct ip_dst *rth, const struct ip_dst *also)
{
	while (rth) {
		// Read before the entry is given up, since it may not be touched after that.
		struct ip_dst *next = rt_next(rth);
		if (rth == also || rt_is_expired(rth)) {
			rt_set_link(hash, prev, next);
			rt_free_hooked(rth);
		} else {
			// Only a kept entry becomes the predecessor; after a removal prev still points at the
			// last one in the chain.
			prev = rth;
		}
		rth = next;
	}
}

// Frees the expired entries of every chain; with all, every entry.
void rt_do_flush(bool process_context, bool all)
{
	// process_context must be false in softirq, where yielding is not allowed. The yield comes
	// before the lock is taken, never under it.
	for (unsigned int i = 0; i <= route_hash_mask; i++) {
		if (process_context)
			cond_resched();
		// A peek without the lock spares locking for empty chains; the chain is read again once
		// the lock is held.
		if (!READ_ONCE(route_hash_table[i].chain))
			continue;
		spinlock_t *lock = rt_hash_lock_addr(i);
		spin_lock_bh(lock);
		// The leading run is detached and freed outside the lock; the
		// rest is unlinked in place.
		struct ip_dst *head = route_hash_table[i].chain, *tail = head;
		// For a chain stale, stale, valid, stale the first two are detached here with one store,
		// and rt_chain_prune then unlinks the fourth. With all set, tail ends up null and the
		// chain empty.
		while (tail && (all || rt_is_expired(tail)))
			tail = rt_next(tail);
		rcu_assign_pointer(route_hash_table[i].chain, tail);
		if (tail)
			rt_chain_prune(i, tail, rt_next(tail), nullptr);
		spin_unlock_bh(lock);
		// The detached run still links to tail, so tail serves as the end mark. It is compared and
		// not followed, because another context may free it once the lock is dropped.
		for (struct ip_dst *rth = head; rth != tail;) {
			struct ip_dst *next = rt_next(rth);
			rt_free_hooked(rth);
			rth = next;
		}
	}
}

// Timer function that changes a namespace's generation id and arms itself again. With an interval
// of zero it lets the timer lapse, and rt_secret_reschedule starts it again when an interval is
// set.
void rt_secret_rebuild(unsigned long data)
{
	auto *net = (struct net_namespace *)data;
	route_cache_invalidate(net);
	int interval = READ_ONCE(ip_rt_secret_interval);
	if (interval)
		mod_timer(&net->ipv4.rt_secret_timer, jiffies + interval);
}

// A chain grew too long with nothing to evict: someone found a way to
// collide. Re-key the namespace at once and restart its periodic re-key.
void rt_emergency_hash_rebuild(struct net_namespace *net)
{
	if (net_ratelimit()) {
		printk("<4>Route hash chain too long!\n");
		printk("<4>Adjust your secret_interval!\n");
	}
	// Called under a chain lock with bottom halves off: on one processor
	// the timer's function cannot be running now, so no wait is needed.
	struct timer *timer = &net->ipv4.rt_secret_timer;
	del_timer(timer);
	route_cache_invalidate(net);
	int interval = ip_rt_secret_interval;
	if (interval) {
		// Counts from the time the timer was due, not from now: due in 200 s with an interval of
		// 600 s, it now fires in 800 s.
		timer->expiry += interval;
		add_timer(timer);
	}
}

// Re-times every namespace's secret timer after the interval changed
// from old.
void rt_secret_reschedule(int old)
{
	int interval = ip_rt_secret_interval;
	int diff = interval - old;
	if (!diff)
		return;
	// Held so that the list of namespaces cannot change during the walk.
	rtnl_lock();
	struct net_namespace *net;
	for_each_net (net) {
		struct timer *timer = &net->ipv4.rt_secret_timer;
		bool pending = del_timer_sync(timer);
		if (!interval)
			continue;
		// A timer that was not pending, as after an interval of zero, starts with a full interval.
		long left = interval;
		if (pending) {
			// Keeps the time already waited. From 600 s to 300 s diff is -300 s: a timer with 400
			// s left gets 100 s, one with 200 s left fires at once. The signed cast makes an
			// overdue timer show as negative.
			left = (s32)(timer->expiry - jiffies);
			if (left <= 0 || (left += diff) <= 0)
				left = 0;
		}
		timer->expiry = jiffies + left;
		add_timer(timer);
	}
	rtnl_unlock();
}

int rt_secret_interval_handler(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp, loff_t *ppos)
{
	// The old value is saved before the generic handler may overwrite it. On a read or a failed
	// write the value is unchanged and rescheduling returns at once.
	int old = ip_rt_secret_interval;
	int ret = proc_dointvec_jiffies(entry, write, buffer, lenp, ppos);
	rt_secret_reschedule(old);
	return ret;
}

int rt_secret_interval_strategy(struct sysctl_table *entry, void __user *oldval, u32 __user *oldlenp,
				void __user *newval, u32 newlen)
{
	int old = ip_rt_secret_interval;
	int ret = sysctl_jiffies(entry, oldval, oldlenp, newval, newlen);
	rt_secret_reschedule(old);
	return ret;
}

// "flush": write-only; the written delay goes to route_cache_flush.
int rt_flush_handler(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp, loff_t *ppos)
{
	if (!write)
		return -EINVAL;
	int delay = 0;
	// The shared table entry has no data pointer, so a private copy is aimed at a local variable
	// and concurrent writers do not share a buffer.
	struct sysctl_table copy = *entry;
	copy.data = &delay;
	copy.maxlen = sizeof(delay);
	int err = proc_dointvec(&copy, write, buffer, lenp, ppos);
	if (err)
		return err;
	route_cache_flush((struct net_namespace *)entry->extra1, delay);
	return 0;
}

int rt_flush_strategy(struct sysctl_table *entry, void __user *oldval, u32 __user *oldlenp, void __user *newval,
		      u32 newlen)
{
	if (newlen != sizeof(int))
		return -EINVAL;
	int delay;
	if (get_user(delay, (int __user *)newval))
		return -EFAULT;
	route_cache_flush((struct net_namespace *)entry->extra1, delay);
	return 1;
}

// The initial namespace uses this table directly and others use a copy, since extra1 holds the one
// namespace that a write flushes.
constinit struct sysctl_table rt_flush_table[] = {
	{ 1, "flush", nullptr, sizeof(int), 0200, nullptr, nullptr, rt_flush_handler, rt_flush_strategy, nullptr,
	  nullptr },
	{},
};

const struct sysctl_path_entry rt_route_path[] = { { "net", 3 }, { "ipv4", 5 }, { "route", 18 }, {} };

int rt_sysctl_net_init(struct net_namespace *net)
{
	struct sysctl_table *tbl = rt_flush_table;
	if (net != &init_net) {
		tbl = (struct sysctl_table *)kmalloc(sizeof(rt_flush_table), GFP_KERNEL);
		if (!tbl)
			return -ENOMEM;
		memcpy(tbl, rt_flush_table, sizeof(rt_flush_table));
	}
	tbl[0].extra1 = net;
	net->ipv4.route_hdr = register_net_sysctl_table(net, rt_route_path, tbl);
	if (!net->ipv4.route_hdr) {
		// Only a copy came from kmalloc; the static table must not be freed.
		if (tbl != rt_flush_table)
			kfree(tbl);
		return -ENOMEM;
	}
	return 0;
}

void rt_sysctl_net_exit(struct net_namespace *net)
{
	// Fetched before unregistering, because the header may not be used afterwards.
	struct sysctl_table *tbl = net->ipv4.route_hdr->caller_table;
	unregister_net_sysctl_table(net->ipv4.route_hdr);
	net->ipv4.route_hdr = nullptr;
	if (tbl != rt_flush_table)
		kfree(tbl);
}

struct pernet_methods rt_sysctl_net_ops = { {}, rt_sysctl_net_init, rt_sysctl_net_exit, nullptr, nullptr, 0 };

int rt_secret_timer_init(struct net_namespace *net)
{
	u32 pages = totalram_pages, now = jiffies;
	// Only the starting value; later changes add a random step in route_cache_invalidate.
	atomic_set(&net->ipv4.rt_genid, (int)((pages ^ (pages >> 8)) ^ (now ^ (now >> 7))));
	// Emergency rebuilds are counted per namespace, so a flooded namespace does not use up the
	// allowance of another.
	net->ipv4.sysctl_rt_cache_rebuild_count = 4;
	net->ipv4.current_rt_cache_rebuild_count = 0;
	struct timer *timer = &net->ipv4.rt_secret_timer;
	init_timer_deferrable(timer);
	timer->function = rt_secret_rebuild;
	timer->data = (unsigned long)net;
	int interval = ip_rt_secret_interval;
	if (interval > 0) {
		// The first run falls between one and two intervals away, from 600 s to just under 1200 s
		// by default, which spreads out the namespaces. The test above also keeps the modulo from
		// dividing by zero.
		timer->expiry = jiffies + random32() % interval + interval;
		add_timer(timer);
	}
	return 0;
}

// Waits for a running timer function, which uses the namespace and arms the timer again.
void rt_secret_timer_exit(struct net_namespace *net) { del_timer_sync(&net->ipv4.rt_secret_timer); }

struct pernet_methods rt_secret_timer_ops = { {}, rt_secret_timer_init, rt_secret_timer_exit, nullptr, nullptr, 0 };

// Lets the holder of a cached route find out that it went stale; null means look it up again. The
// reference is not released here, and the cookie plays no part.
struct dst *ip_route_check(struct dst *dst, u32 cookie)
{
	if (rt_is_expired((struct ip_dst *)dst))
		return nullptr;
	return dst;
}

// Releases the references the entry owns on its peer and its device configuration. Either may be
// null, and each field is cleared before its reference goes.
void ip_route_destroy(struct dst *dst)
{
	auto *rt = (struct ip_dst *)dst;
	struct inet_peer *peer = rt->peer;
	struct in_device *idev = rt->idev;
	if (peer) {
		rt->peer = nullptr;
		inet_peer_release(peer);
	}
	if (idev) {
		rt->idev = nullptr;
		in_dev_put(idev);
	}
}

// Moves a route that is still held from the departing device's configuration to the loopback's, so
// the entry does not pin the old one. Routes tied to another device, or a loopback going down, are
// left alone.
void ip_route_ifdown(struct dst *dst, struct net_device *dev, int how)
{
	auto *rt = (struct ip_dst *)dst;
	struct in_device *idev = rt->idev;
	struct net_device *lo = dev_net(dev)->loopback_dev;
	if (dev == lo || !idev || idev->dev != dev)
		return;
	// The reference taken here becomes the entry's own, and the old one is released only after the
	// switch. If loopback has no configuration the entry keeps what it had.
	struct in_device *lo_idev = in_dev_get(lo);
	if (lo_idev) {
		rt->idev = lo_idev;
		in_dev_put(idev);
	}
}

// Called when a route seems not to work. A null return means the caller's reference has been used
// up and a new lookup is due; otherwise the same pointer comes back with its reference intact.
struct dst *ip_route_negative_advice(struct dst *dst)
{
	auto *rt = (struct ip_dst *)dst;
	if (!rt)
		return nullptr;
	if (dst->obsolete > 0) {
		ip_rt_put(rt);
		return nullptr;
	}
	// Such a route rests on a redirect or a timed value that may be the cause, so it leaves the
	// cache and the next lookup resolves afresh.
	if ((rt->rt_flags & RTCF_REDIRECTED) || rt->dst.expires) {
		route_cache_delete(rt_chain_of(rt), rt);
		return nullptr;
	}
	return dst;
}

void ip_route_link_failure(struct skbuff *skb)
{
	icmp_send(skb, ICMP_DEST_UNREACH, ICMP_HOST_UNREACH, 0);
	struct ip_dst *rt = skb_ip_dst(skb);
	if (rt) {
		unsigned long expires = jiffies;
		// Zero in the expires field means no expiry, so a jiffies value of exactly zero is moved
		// to one.
		if (!expires)
			expires = 1;
		// Expiry is only brought forward. From the next tick the periodic work removes the entry
		// even if it is in use.
		if (!rt->dst.expires || time_before(expires, rt->dst.expires))
			rt->dst.expires = expires;
	}
}

// Always null, so a holder that checks a blackhole route looks for a real one instead of keeping
// it.
struct dst *ip_route_blackhole_check(struct dst *dst, u32 cookie) { return nullptr; }

void ip_route_blackhole_update_pmtu(struct dst *dst, u32 mtu) {}

void route_cache_expire_work(struct work *work)
{
	route_cache_check_expire();
	// Arms itself after the run, so two runs cannot overlap, and a changed ip_rt_gc_interval
	// counts from the next one.
	schedule_delayed_work(&rt_expire_work, ip_rt_gc_interval);
}

int route_hash_entries_option(char *str) { return route_hash_entries_setup(str); }

} // namespace

extern "C" {

// The zero threshold and the null cache pointer are filled in by route_cache_setup. The entries
// counter is what route_cache_gc and the size limits work from.
struct dst_methods ipv4_route_methods = {
	AF_INET,
	cpu_to_be16(ETH_P_IP),
	0,
	route_cache_gc,
	ip_route_check,
	ip_route_destroy,
	ip_route_ifdown,
	ip_route_negative_advice,
	ip_route_link_failure,
	ip_route_update_pmtu,
	ip_local_out,
	ATOMIC_INIT(0),
	nullptr,
};

// For routes that discard packets and do not live in the hash table: there is no collector, and a
// path MTU update does nothing. Destruction is shared with ordinary routes because the entry type
// is the same.
struct dst_methods ipv4_dst_blackhole_methods = {
	AF_INET,
	cpu_to_be16(ETH_P_IP),
	0,
	nullptr,
	ip_route_blackhole_check,
	ip_route_destroy,
	nullptr,
	nullptr,
	nullptr,
	ip_route_blackhole_update_pmtu,
	nullptr,
	ATOMIC_INIT(0),
	nullptr,
};

// Including the generation id moves a flow to another chain after each invalidation, so colliding
// addresses found under one id no longer collide by design under the next. The mask needs a table
// size that is a power of two.
unsigned int route_hash(__be32 daddr, __be32 saddr, int idx, int genid)
{
	return jhash_mix3((u32)daddr + JHASH_GOLDEN_RATIO, (u32)saddr + JHASH_GOLDEN_RATIO, (u32)idx + (u32)genid) &
	       route_hash_mask;
}

// Tests for inequality and not for order, so the id may wrap. Time plays no part; dst.expires is
// separate.
bool rt_is_expired(struct ip_dst *rth) { return rth->rt_genid != rt_genid(dev_net(rth->dst.dev)); }

struct ip_dst *route_hook_lookup_stub(s16 iif, s16 oif, __be32 daddr, __be32 saddr, u8 tos) { return nullptr; }
EXPORT_SYMBOL(route_hook_lookup_stub);

// A null lookup is replaced by the stub, which keeps the pointer callable at all times.
void route_hook_register(route_hook_add_t add, route_hook_del_t del, route_hook_lookup_t lookup)
{
	if (!lookup)
		lookup = route_hook_lookup_stub;
	WRITE_ONCE(route_hooks.add, add);
	WRITE_ONCE(route_hooks.del, del);
	WRITE_ONCE(route_hooks.lookup, lookup);
}
EXPORT_SYMBOL(route_hook_register);

void route_hook_unregister(void)
{
	WRITE_ONCE(route_hooks.add, nullptr);
	WRITE_ONCE(route_hooks.del, nullptr);
	WRITE_ONCE(route_hooks.lookup, route_hook_lookup_stub);
}
EXPORT_SYMBOL(route_hook_unregister);

void _route_hook_add(struct ip_dst *rt)
{
	// Read once into a local, so that the pointer tested is the one called even if the module
	// unregisters in between.
	route_hook_add_t add = READ_ONCE(route_hooks.add);
	if (!add)
		return;
	int err = add((s16)rt->fl.iif, (s16)rt->fl.oif, rt->fl.nl.ip4.daddr, rt->fl.nl.ip4.saddr,
		      rt->fl.nl.ip4.tos, rt);
	// A refusal is only logged; the route stays valid and cached without its mirror.
	if (err < 0)
		printk("<7>%s: add fail: %d %d %u %u %u\n", "_route_hook_add", rt->fl.iif, rt->fl.oif,
		       (u32)rt->fl.nl.ip4.daddr, (u32)rt->fl.nl.ip4.saddr, rt->fl.nl.ip4.tos);
}

void route_cache_invalidate(struct net_namespace *net)
{
	unsigned char shuffle;
	get_random_bytes(&shuffle, sizeof(shuffle));
	// The step is 1 to 256. Without the added one, a random byte of zero would leave the id
	// unchanged and the old entries valid. Nothing is freed here; stale entries are skipped by
	// lookups and unlinked later.
	atomic_add(shuffle + 1U, &net->ipv4.rt_genid);
}

void route_cache_flush(struct net_namespace *net, int delay)
{
	route_cache_invalidate(net);
	// A negative delay only invalidates and leaves the freeing to later work. Zero and positive
	// values sweep at once; the length of the delay is not used.
	if (delay >= 0)
		rt_do_flush(!in_softirq(), false);
}

void route_cache_flush_batch(void) { rt_do_flush(!in_softirq(), false); }

// Frees valid entries as well, whatever their namespace; the other flushes free only stale ones.
void route_cache_flush_all(void) { rt_do_flush(!in_softirq(), true); }

void route_cache_multicast_event(struct in_device *idev) { route_cache_flush(dev_net(idev->dev), 0); }

void route_cache_check_expire(void)
{
	unsigned long now = jiffies;
	// Visits the share of the table that matches the elapsed time, so a full sweep takes about
	// ip_rt_gc_timeout. With 1024 chains, 60 s elapsed and a timeout of 300 s: 60 * 1024 / 300 =
	// 204 chains. The product is 64 bits wide so the shift does not overflow.
	u64 mult = (u64)(u32)(now - rt_expire_last) << route_hash_log;
	rt_expire_last = now;
	if (ip_rt_gc_timeout > 1)
		do_div(mult, (u32)ip_rt_gc_timeout);
	// After a long pause the share can exceed the table; no chain is visited twice in a run.
	unsigned long goal = mult > route_hash_mask ? route_hash_mask + 1UL : (unsigned long)mult;
	unsigned int i = rt_expire_rover;
	unsigned long samples = 0, sum = 0, sum2 = 0;

	for (; goal > 0; goal--) {
		// Starts anew for each chain and is halved by each kept entry: with 300 s the second must
		// have been used within 150 s and the third within 75 s, so long chains shrink faster.
		unsigned long tmo = ip_rt_gc_timeout;
		i = (i + 1) & route_hash_mask;
		cond_resched();
		// Counted before the empty test, so empty chains lower the average.
		samples++;
		if (!READ_ONCE(route_hash_table[i].chain))
			continue;
		unsigned long length = 0;
		spinlock_t *lock = rt_hash_lock_addr(i);
		spin_lock_bh(lock);
		for (struct ip_dst *prev = nullptr, *rth = route_hash_table[i].chain; rth;) {
			struct ip_dst *next = rt_next(rth);
			bool keep;
			if (rt_is_expired(rth))
				keep = false;
			else if (rth->dst.expires)
				keep = time_before_eq(jiffies, rth->dst.expires);
			else
				keep = !rt_may_expire(rth, tmo, ip_rt_gc_timeout);
			if (keep) {
				tmo >>= 1;
				length += rt_has_noalias(route_hash_table[i].chain, rth);
				prev = rth;
			} else {
				rt_set_link(i, prev, next);
				rt_free_hooked(rth);
			}
			rth = next;
		}
		spin_unlock_bh(lock);
		sum += length;
		sum2 += length * length;
	}
	if (samples) {
		// Average plus four deviations. Chains of 1, 1, 2 and 0 entries give lengths 8, 8, 16, 0:
		// avg 8, sd int_sqrt(96 - 64) = 5, limit (8 + 20) >> 3 = 3, so the default elasticity of 8
		// stands.
		unsigned long avg = sum / samples;
		unsigned long sd = int_sqrt(sum2 / samples - avg * avg);
		unsigned long limit = (avg + 4 * sd) >> RT_CHAIN_FRACT_BITS;
		rt_chain_length_max = limit > (unsigned long)ip_rt_gc_elasticity ? (int)limit : ip_rt_gc_elasticity;
	}
	rt_expire_rover = i;
}

// Returns 0 when there is room or enough was freed, and 1 when the cache is still at
// ip_rt_max_size or above after trying. It works on the IPv4 counters whatever ops is.
int route_cache_gc(struct dst_methods *ops)
{
	unsigned long now = jiffies;
	int entries = atomic_read(&ipv4_route_methods.entries);
	int buckets = (int)(route_hash_mask + 1);
	int goal;

	rt_cache_stat_inc(&route_cache_stats::gc_total);
	// Runs that come too soon are skipped, but not once the cache is full.
	if (now - rt_gc.last_gc < (unsigned long)ip_rt_gc_min_interval && entries < ip_rt_max_size) {
		rt_cache_stat_inc(&route_cache_stats::gc_ignored);
		return 0;
	}

	// Aim at an equilibrium: when the chains are within their elasticity
	// free only what grew past the last settled size, else half the excess.
	goal = entries - (ip_rt_gc_elasticity << route_hash_log);
	if (goal <= 0) {
		if (rt_gc.equilibrium < (int)ipv4_route_methods.gc_thresh)
			rt_gc.equilibrium = (int)ipv4_route_methods.gc_thresh;
		goal = entries - rt_gc.equilibrium;
		if (goal > 0) {
			// At 5000 entries and an equilibrium of 1024 the excess is 3976; the equilibrium rises
			// by the smaller of 1988 and 1024 to 2048, leaving a goal of 2952. A lasting load is
			// thus accepted step by step.
			rt_gc.equilibrium += (goal >> 1) < buckets ? goal >> 1 : buckets;
			goal = entries - rt_gc.equilibrium;
		}
	} else {
		goal = (goal >> 1) > buckets ? goal >> 1 : buckets;
		rt_gc.equilibrium = entries - goal;
	}
	// A run forced early by a full cache does not move the time, so it does not delay the next
	// regular one.
	if (now - rt_gc.last_gc >= (unsigned long)ip_rt_gc_min_interval)
		rt_gc.last_gc = now;
	if (goal <= 0) {
		// The goal is zero or negative here, which brings the equilibrium down to the present
		// entry count.
		rt_gc.equilibrium += goal;
		goto work_done;
	}

	do {
		unsigned int k = rt_gc.rover;
		// One pass visits each chain at most once and stops after the chain that meets the goal,
		// so a few entries more than asked may go.
		for (unsigned int n = 0; n <= route_hash_mask; n++) {
			unsigned long tmo = rt_gc.expire;
			k = (k + 1) & route_hash_mask;
			spinlock_t *lock = rt_hash_lock_addr(k);
			spin_lock_bh(lock);
			for (struct ip_dst *prev = nullptr, *rth = route_hash_table[k].chain; rth;) {
				struct ip_dst *next = rt_next(rth);
				if (!rt_is_expired(rth) && !rt_may_expire(rth, tmo, rt_gc.expire)) {
					tmo >>= 1;
					prev = rth;
				} else {
					rt_set_link(k, prev, next);
					rt_free_hooked(rth);
					goal--;
				}
				rth = next;
			}
			spin_unlock_bh(lock);
			if (goal <= 0)
				break;
		}
		// The next pass or run continues behind this chain, which spreads eviction over the table.
		rt_gc.rover = k;
		if (goal <= 0)
			goto work_done;

		// Not enough could go: lower the threshold and try again while
		// that is cheap.
		rt_cache_stat_inc(&route_cache_stats::gc_goal_miss);
		// The threshold cannot go lower, so another pass would find little more.
		if (rt_gc.expire == 0)
			break;
		rt_gc.expire >>= 1;
		// Missing the goal is acceptable as long as the cache is below its limit. Further passes
		// are made only outside softirq and within the tick in which the run began.
		if (atomic_read(&ipv4_route_methods.entries) < ip_rt_max_size)
			return 0;
	} while (!in_softirq() && time_before_eq(jiffies, now));

	if (atomic_read(&ipv4_route_methods.entries) < ip_rt_max_size)
		return 0;
	if (net_ratelimit())
		printk("<4>dst cache overflow\n");
	rt_cache_stat_inc(&route_cache_stats::gc_dst_overflow);
	return 1;

work_done:
	// Relaxes the threshold slowly after success; when the cache is below gc_thresh there is no
	// pressure and it returns to the full timeout at once.
	rt_gc.expire += ip_rt_gc_min_interval;
	if (rt_gc.expire > (unsigned long)ip_rt_gc_timeout ||
	    atomic_read(&ipv4_route_methods.entries) < (int)ipv4_route_methods.gc_thresh)
		rt_gc.expire = ip_rt_gc_timeout;
	return 0;
}

// Takes over the caller's reference to rt. On success a referenced route reaches *rp, or the
// packet when rp is null, and it may be an equal older entry instead of rt. On an error rt has
// been given up. The hash must be the one route_hash gives for rt's key.
int route_cache_insert(unsigned int hash, struct ip_dst *rt, struct ip_dst **rp, struct skbuff *skb)
{
	struct net_namespace *net = dev_net(rt->dst.dev);
	bool attempt_gc = !in_softirq();
	// Other input routes, such as local or broadcast delivery, send to no next hop and need no
	// neighbour.
	bool binds = rt->rt_type == ROUTE_UNICAST || rt_is_output_route(rt);

restart:
	if (!rt_caching(net)) {
		// Not cached: the entry still needs its neighbour, and goes
		// when the caller's reference does.
		if (binds) {
			int err = arp_bind_route_neighbour(rt);
			if (err) {
				if (net_ratelimit())
					printk("<4>Neighbour table failure & not caching routes.\n");
				rt_drop(rt);
				return err;
			}
		}
		route_hook_del(rt);
		rt_free(rt);
		goto hand_out;
	}

	{
		unsigned long now = jiffies;
		struct ip_dst *cand = nullptr, *cand_prev = nullptr;
		u32 min_score = ~0U;
		int chain_length = 0;
		spinlock_t *lock = rt_hash_lock_addr(hash);

		spin_lock_bh(lock);
		for (struct ip_dst *prev = nullptr, *rth = route_hash_table[hash].chain; rth;) {
			struct ip_dst *next = rt_next(rth);
			// Stale entries are cleared on the way, so they neither match nor count towards the
			// chain length.
			if (rt_is_expired(rth)) {
				rt_set_link(hash, prev, next);
				rt_free_hooked(rth);
				rth = next;
				continue;
			}
			if (rt_same_key(&rth->fl, &rt->fl) && rt_same_netns(rth, rt)) {
				// Move it to the front: it is the one in use.
				if (prev) {
					rt_set_link(hash, prev, next);
					rcu_assign_pointer(rth->dst.next, rt_as_dst(route_hash_table[hash].chain));
					rcu_assign_pointer(route_hash_table[hash].chain, rth);
				}
				// The reference must be taken before the lock is dropped, or the collector could
				// free the entry in between.
				rt_dst_use(rth, now);
				spin_unlock_bh(lock);
				rt_drop(rt);
				rt_hand_out(rth, rp, skb);
				return 0;
			}
			// Only entries nobody holds can be evicted. On equal scores the later one wins, since
			// new and re-inserted entries go to the front and the tail is older.
			if (!atomic_read(&rth->dst.__refcnt)) {
				u32 score = rt_score(rth);
				if (score <= min_score) {
					cand = rth;
					cand_prev = prev;
					min_score = score;
				}
			}
			chain_length++;
			prev = rth;
			rth = next;
		}

		if (cand) {
			// One eviction per insertion keeps the length steady: with elasticity 8, a chain of 9
			// loses one and gains the new one.
			if (chain_length > ip_rt_gc_elasticity) {
				// The successor is read again, because the entry that followed the candidate may
				// have been stale and unlinked since. The predecessor was kept by the walk and is
				// still linked.
				rt_set_link(hash, cand_prev, rt_next(cand));
				rt_free_hooked(cand);
			}
		} else if (chain_length > rt_chain_length_max) {
			// Reached only when all entries of the chain are held. The count is raised before
			// rt_caching is asked, as it is what can turn caching off.
			int num = ++net->ipv4.current_rt_cache_rebuild_count;
			if (!rt_caching(net))
				printk("<4>%s: %d rebuilds is over limit, route caching disabled\n", rt->dst.dev->name,
				       num);
			rt_emergency_hash_rebuild(net);
		}

		if (binds) {
			// Bound before linking, so no lookup finds an entry without its neighbour.
			int err = arp_bind_route_neighbour(rt);
			if (err) {
				spin_unlock_bh(lock);
				if (err != -ENOBUFS) {
					rt_drop(rt);
					return err;
				}
				// The neighbour table is full: make room by emptying
				// the cache hard, once, where that may take a while.
				if (attempt_gc) {
					// Elasticity 1 sets the goal by entries beyond one per chain, and a minimum
					// interval of 0 keeps the run from being skipped as too soon. Both settings
					// are global and are put back right after.
					int saved_elasticity = ip_rt_gc_elasticity;
					int saved_interval = ip_rt_gc_min_interval;
					attempt_gc = false;
					ip_rt_gc_elasticity = 1;
					ip_rt_gc_min_interval = 0;
					route_cache_gc(&ipv4_route_methods);
					ip_rt_gc_min_interval = saved_interval;
					ip_rt_gc_elasticity = saved_elasticity;
					// The lock was dropped, so an equal entry may have been inserted meanwhile and
					// the chain must be walked again. attempt_gc is false by now, which limits
					// this to one retry.
					goto restart;
				}
				if (net_ratelimit())
					printk("<4>Neighbour table overflow.\n");
				rt_drop(rt);
				return -ENOBUFS;
			}
		}
		// The new entry's link is set before the head is published, so a reader arriving through
		// the head finds the rest of the chain.
		rt->dst.next = rt_as_dst(route_hash_table[hash].chain);
		rcu_assign_pointer(route_hash_table[hash].chain, rt);
		spin_unlock_bh(lock);
	}

hand_out:
	rt_hand_out(rt, rp, skb);
	_route_hook_add(rt);
	return 0;
}

void route_cache_delete(unsigned int hash, struct ip_dst *rt)
{
	// The caller's reference goes first; the pointer is then used to find the entry in the chain,
	// and stale neighbours are removed along with it.
	ip_rt_put(rt);
	spinlock_t *lock = rt_hash_lock_addr(hash);
	spin_lock_bh(lock);
	rt_chain_prune(hash, nullptr, route_hash_table[hash].chain, rt);
	spin_unlock_bh(lock);
}

int ip_route_input(struct skbuff *skb, __be32 daddr, __be32 saddr, u8 tos, struct net_device *dev)
{
	int iif = dev->ifindex;
	struct net_namespace *net = dev_net(dev);

	// Must precede both the comparison and the slow path, so that entries are stored and looked up
	// under the same masked value.
	tos &= IPTOS_RT_MASK;
	if (rt_caching(net)) {
		rcu_read_lock();
		// The module's answer comes before the hash walk; with the stub it is null and the walk
		// follows.
		struct ip_dst *rth = READ_ONCE(route_hooks.lookup)((s16)iif, 0, daddr, saddr, tos);
		if (rth) {
			rt_dst_use(rth, jiffies);
			rt_cache_stat_inc(&route_cache_stats::in_hit);
			rcu_read_unlock();
			skb->dst = &rth->dst;
			return 0;
		}
		unsigned int hash = route_hash(daddr, saddr, iif, rt_genid(net));
		for (rth = rcu_dereference(route_hash_table[hash].chain); rth; rth = rt_next(rth)) {
			if (rth->fl.nl.ip4.daddr == daddr && rth->fl.nl.ip4.saddr == saddr && rth->fl.iif == iif &&
			    rth->fl.oif == 0 && rth->fl.nl.ip4.tos == tos && rth->fl.mark == skb->mark &&
			    net_eq(dev_net(rth->dst.dev), net) && !rt_is_expired(rth)) {
				rt_dst_use(rth, jiffies);
				rt_cache_stat_inc(&route_cache_stats::in_hit);
				skb->dst = &rth->dst;
				_route_hook_add(rth);
				rcu_read_unlock();
				return 0;
			}
			rt_cache_stat_inc(&route_cache_stats::in_hlist_search);
			_route_hook_add(rth);
		}
		rcu_read_unlock();
	}

	// Multicast goes to its own resolution only for groups this device
	// has joined for the source and protocol.
	if (ipv4_is_multicast(daddr)) {
		rcu_read_lock();
		// No reference is taken on the device configuration, so it may be used only until the read
		// section ends; the group result is carried out of it in our.
		struct in_device *in_dev = __in_dev_get_rcu(dev);
		if (in_dev) {
			int our = ip_mc_check_group(in_dev, daddr, saddr, ip_hdr(skb)->protocol);
			if (our) {
				rcu_read_unlock();
				return ip_route_input_mc(skb, daddr, saddr, tos, dev, our);
			}
		}
		rcu_read_unlock();
		return -EINVAL;
	}
	return ip_route_input_slow(skb, daddr, saddr, tos, dev);
}

int __ip_route_output_key(struct net_namespace *net, struct ip_dst **rp, const struct flow_key *flp)
{
	if (rt_caching(net)) {
		__be32 daddr = flp->nl.ip4.daddr, saddr = flp->nl.ip4.saddr;
		unsigned int hash = route_hash(daddr, saddr, flp->oif, rt_genid(net));
		// Entries are freed after a bottom-half grace period.
		local_bh_disable();
		rcu_read_lock();
		for (struct ip_dst *rth = rcu_dereference(route_hash_table[hash].chain); rth; rth = rt_next(rth)) {
			if (rth->fl.nl.ip4.daddr == daddr && rth->fl.nl.ip4.saddr == saddr && rth->fl.iif == 0 &&
			    rth->fl.oif == flp->oif && rth->fl.mark == flp->mark &&
			    !((rth->fl.nl.ip4.tos ^ flp->nl.ip4.tos) & (IPTOS_RT_MASK | RTO_ONLINK)) &&
			    net_eq(dev_net(rth->dst.dev), net) && !rt_is_expired(rth)) {
				rt_dst_use(rth, jiffies);
				rt_cache_stat_inc(&route_cache_stats::out_hit);
				rcu_read_unlock();
				local_bh_enable();
				*rp = rth;
				return 0;
			}
			rt_cache_stat_inc(&route_cache_stats::out_hlist_search);
		}
		rcu_read_unlock();
		local_bh_enable();
	}
	return ip_route_output_slow(net, rp, flp);
}

// Finds a route, then lets IPsec policy replace it with a transformed one. A flow with proto zero
// skips the policy step.
int ip_route_output_flow(struct net_namespace *net, struct ip_dst **rp, struct flow_key *flp, struct sock *sk,
			 int flags)
{
	int err = __ip_route_output_key(net, rp, flp);
	if (err)
		return err;
	if (flp->proto) {
		// Policies are matched on real addresses, so those left open by the caller are filled in
		// from the route found. The caller's key is changed by this.
		if (!flp->nl.ip4.saddr)
			flp->nl.ip4.saddr = (*rp)->rt_src;
		if (!flp->nl.ip4.daddr)
			flp->nl.ip4.daddr = (*rp)->rt_dst;
		struct dst *dst = &(*rp)->dst;
		err = __xfrm_lookup(net, &dst, flp, sk, flags);
		*rp = (struct ip_dst *)dst;
		// No SA yet and larval drop on: this packet goes nowhere, the
		// caller still gets a route.
		if (err == -EREMOTE)
			return ip_route_blackhole(net, rp);
		return err;
	}
	return 0;
}

int ip_route_output_key(struct net_namespace *net, struct ip_dst **rp, struct flow_key *flp)
{
	return ip_route_output_flow(net, rp, flp, nullptr, 0);
}

// Entries with the jiffies handlers are converted from user units, while plain proc_dointvec ones
// are raw ticks: with HZ at 1000 error_cost reads 1000. gc_min_interval and gc_min_interval_ms set
// the same variable. secret_interval has its own handlers because running timers must be re-timed.
struct sysctl_table ipv4_route_table[] = {
	{ 4, "gc_thresh", &ipv4_route_methods.gc_thresh, sizeof(int), 0644, nullptr, nullptr, proc_dointvec, nullptr,
	  nullptr, nullptr },
	{ 5, "max_size", &ip_rt_max_size, sizeof(int), 0644, nullptr, nullptr, proc_dointvec, nullptr, nullptr,
	  nullptr },
	{ 6, "gc_min_interval", &ip_rt_gc_min_interval, sizeof(int), 0644, nullptr, nullptr, proc_dointvec_jiffies,
	  sysctl_jiffies, nullptr, nullptr },
	{ 19, "gc_min_interval_ms", &ip_rt_gc_min_interval, sizeof(int), 0644, nullptr, nullptr,
	  proc_dointvec_ms_jiffies, sysctl_ms_jiffies, nullptr, nullptr },
	{ 7, "gc_timeout", &ip_rt_gc_timeout, sizeof(int), 0644, nullptr, nullptr, proc_dointvec_jiffies,
	  sysctl_jiffies, nullptr, nullptr },
	{ 8, "gc_interval", &ip_rt_gc_interval, sizeof(int), 0644, nullptr, nullptr, proc_dointvec_jiffies,
	  sysctl_jiffies, nullptr, nullptr },
	{ 9, "redirect_load", &ip_rt_redirect_load, sizeof(int), 0644, nullptr, nullptr, proc_dointvec, nullptr,
	  nullptr, nullptr },
	{ 10, "redirect_number", &ip_rt_redirect_number, sizeof(int), 0644, nullptr, nullptr, proc_dointvec,
	  nullptr, nullptr, nullptr },
	{ 11, "redirect_silence", &ip_rt_redirect_silence, sizeof(int), 0644, nullptr, nullptr, proc_dointvec,
	  nullptr, nullptr, nullptr },
	{ 12, "error_cost", &ip_rt_error_cost, sizeof(int), 0644, nullptr, nullptr, proc_dointvec, nullptr, nullptr,
	  nullptr },
	{ 13, "error_burst", &ip_rt_error_burst, sizeof(int), 0644, nullptr, nullptr, proc_dointvec, nullptr,
	  nullptr, nullptr },
	{ 14, "gc_elasticity", &ip_rt_gc_elasticity, sizeof(int), 0644, nullptr, nullptr, proc_dointvec, nullptr,
	  nullptr, nullptr },
	{ 15, "mtu_expires", &ip_rt_mtu_expires, sizeof(int), 0644, nullptr, nullptr, proc_dointvec_jiffies,
	  sysctl_jiffies, nullptr, nullptr },
	{ 16, "min_pmtu", &ip_rt_min_pmtu, sizeof(int), 0644, nullptr, nullptr, proc_dointvec, nullptr, nullptr,
	  nullptr },
	{ 17, "min_adv_mss", &ip_rt_min_advmss, sizeof(int), 0644, nullptr, nullptr, proc_dointvec, nullptr,
	  nullptr, nullptr },
	{ 18, "secret_interval", &ip_rt_secret_interval, sizeof(int), 0644, nullptr, nullptr,
	  rt_secret_interval_handler, rt_secret_interval_strategy, nullptr, nullptr },
	{},
};

int route_hash_entries_setup(char *str)
{
	if (!str || !*str)
		return 0;
	// Base 0 takes decimal, octal or hexadecimal, so 0x4000 asks for 16384 entries.
	rhash_entries = simple_strtoul(str, &str, 0);
	return 1;
}

int route_cache_setup(void)
{
	// SLAB_PANIC: no route cache, no IPv4.
	struct kmem_cache *cache =
		kmem_cache_create("ip_dst_cache", sizeof(struct ip_dst), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	// Both kinds of route are struct ip_dst and share one slab cache.
	ipv4_route_methods.kmem_cachep = cache;
	ipv4_dst_blackhole_methods.kmem_cachep = cache;

	route_hash_table = (struct route_hash_bucket *)boot_hash_table_alloc(
		"IP route cache", sizeof(struct route_hash_bucket), rhash_entries, totalram_pages >= 128 * 1024 ? 15 : 17,
		0, &route_hash_log, &route_hash_mask, rhash_entries ? 0 : 512 * 1024);
	// It comes zeroed: every chain empty.

	route_hash_locks = (spinlock_t *)kmalloc(sizeof(spinlock_t) * ROUTE_HASH_LOCKS, GFP_KERNEL);
	if (!route_hash_locks)
		panic("IP: failed to allocate rt_hash_locks\n");
	for (int i = 0; i < ROUTE_HASH_LOCKS; i++)
		spin_lock_init(&route_hash_locks[i]);

	// With 1024 chains collection pressure starts at 1024 entries and the limit is 16384.
	ipv4_route_methods.gc_thresh = route_hash_mask + 1;
	ip_rt_max_size = (int)(route_hash_mask + 1) * 16;

	devinet_setup();
	fib_setup();

	INIT_DELAYED_WORK(&rt_expire_work, route_cache_expire_work);
	init_timer_deferrable(&rt_expire_work.timer);
	// Set before the work is scheduled, so the first run measures from now and not from zero.
	rt_expire_last = jiffies;
	schedule_delayed_work(&rt_expire_work, random32() % ip_rt_gc_interval + ip_rt_gc_interval);

	if (register_pernet_subsys(&rt_secret_timer_ops))
		printk("<3>Unable to setup rt_secret_timer\n");
	if (ip_route_proc_init())
		printk("<3>Unable to create route proc files\n");
	xfrm_setup();
	// Needs ip_rt_max_size, so it must come after the limits are set.
	xfrm4_setup(ip_rt_max_size);
	ip_route_getroute_setup();
	// Start-up goes on without it: the namespaces then lack "flush".
	(void)register_pernet_subsys(&rt_sysctl_net_ops);
	return 0;
}

} // extern "C"

__setup("rhash_entries=", route_hash_entries_option);
