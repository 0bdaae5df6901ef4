// TIME-WAIT records: allocation, the hash dance that puts one where its
// socket was, reference counting, and the death row that kills them when
// their time is up: a calendar of 128-jiffy rows for short waits and eight
// slow slots for long ones, each served by a timer, with a worker for slots
// too full for one tick. The stream transport decides when a record is made,
// how long it lives and what a segment that hits it gets.
#include <net/inet_timewait_sock.h>
#include <net/inet_hashtables.h>
#include <net/snmp.h>
#include <orvane/bug.h>
#include <orvane/gfp.h>
#include <orvane/hardirq.h>
#include <orvane/module.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>

extern "C" {

namespace {

inline struct bind_hash_bucket *tw_bind_head(struct inet_hashinfo *h, struct net_namespace *net, u16 port)
{
	return inet_bhash_bucket(h, net, port);
}

// Off its calendar row or slow slot (death lock held): whether it was on one.
inline bool twsk_del_dead_node(struct tw_sock *tw)
{
	if (hlist_unhashed(&tw->death_node))
		return false;
	hlist_del_init(&tw->death_node);
	return true;
}

// Out of its chain and off its port, dropping the references of both links.
void twsk_kill(struct tw_sock *tw, struct inet_hashinfo *h)
{
	int refs;
	{
		spin_guard g(inet_ehash_lockp(h, tw->hash));
		refs = inet_twsk_unhash(tw);
	}
	{
		spin_guard g(&tw_bind_head(h, tw->net, tw->num)->lock);
		refs += inet_twsk_bind_unhash(tw, h);
	}
	while (refs--)
		inet_twsk_put(tw);
}

// One pass over slow slot `slot` (death lock held; dropped around each
// kill, so the head is read again every time): true when the quota ran out
// with records possibly left.
bool twdr_kill_slot(struct tw_death_row *twdr, int slot) REQUIRES(twdr->death_lock)
{
	int killed = 0;
	bool more = false;
	while (struct hlist_node *first = twdr->cells[slot].first) {
		struct tw_sock *tw = hlist_entry(first, struct tw_sock, death_node);
		struct net_namespace *net = tw->net;
		twsk_del_dead_node(tw);
		spin_unlock(&twdr->death_lock);
		twsk_kill(tw, twdr->hashinfo);
		NET_INC_STATS_BH(net, NET_MIB_TW);
		inet_twsk_put(tw);
		killed++;
		spin_lock(&twdr->death_lock);
		if (killed > TW_KILL_QUOTA) {
			more = true;
			break;
		}
	}
	twdr->tw_count -= killed;
	return more;
}

} // namespace

struct tw_sock *inet_twsk_alloc(const struct sock *sk, int substate)
{
	struct proto *prot = sk->prot_creator;
	if (!prot || !prot->twsk_prot || !prot->twsk_prot->twsk_slab)
		return nullptr;
	auto *tw = static_cast<struct tw_sock *>(kmem_cache_alloc(prot->twsk_prot->twsk_slab, GFP_ATOMIC));
	if (!tw)
		return nullptr;
	// The socket holds the module already; only one being unloaded refuses.
	if (!try_module_get(prot->owner)) {
		kmem_cache_free(prot->twsk_prot->twsk_slab, tw);
		return nullptr;
	}
	const struct ipv4_sock *inet = inet_sk(sk);
	tw->node.next = nullptr;
	tw->node.pprev = nullptr;
	atomic_set(&tw->refcnt, 0);
	tw->hash = sk->hash;
	tw->family = sk->family;
	tw->state = TCP_TIME_WAIT;
	tw->reuse = sk->reuse;
	tw->bound_dev_if = sk->bound_dev_if;
	INIT_HLIST_NODE(&tw->bind_node);
	tw->prot = prot;
	tw->net = sk->net;
	tw->substate = (u8)substate;
	tw->sport = inet->sport;
	tw->daddr = inet->daddr;
	tw->rcv_saddr = inet->rcv_saddr;
	tw->dport = inet->dport;
	tw->num = inet->num;
	tw->ipv6only = 0;
	tw->transparent = inet->transparent;
	tw->ipv6_offset = 0;
	tw->ttd = 0;
	tw->tb = nullptr;
	INIT_HLIST_NODE(&tw->death_node);
	return tw;
}

void __inet_twsk_hashdance(struct tw_sock *tw, struct sock *sk, struct inet_hashinfo *hashinfo)
{
	const struct ipv4_sock *inet = inet_sk(sk);
	int refs = 2; // the chain link and the caller
	{
		spin_guard g(&tw_bind_head(hashinfo, sk->net, inet->num)->lock);
		tw->tb = inet_csk(sk)->bind_hash;
		// Without a bucket there is no bind link, and no reference for one.
		if (!WARN_ON(!tw->tb)) {
			hlist_add_head(&tw->bind_node, &tw->tb->owners);
			refs++;
		}
	}
	// In before the socket goes out: lock-free lookups search the full
	// sockets first and must find one of the two.
	spin_guard g(inet_ehash_lockp(hashinfo, sk->hash));
	hlist_nulls_add_head_rcu(&tw->node, &inet_ehash_bucket(hashinfo, sk->hash)->twchain,
				 inet_ehash_nulls(hashinfo, sk->hash));
	if (!sk_unhashed(sk)) {
		hlist_nulls_del_init_rcu(&sk->nulls_node);
		sock_prot_inuse_add(sk->net, sk->prot, -1);
	}
	atomic_add(refs, &tw->refcnt);
}

void inet_twsk_put(struct tw_sock *tw)
{
	if (!atomic_dec_and_test(&tw->refcnt))
		return;
	struct proto *prot = tw->prot;
	BUG_ON(!prot || !prot->twsk_prot);
	struct timewait_sock_ops *ops = prot->twsk_prot;
	struct module *owner = prot->owner;
	if (ops->twsk_destructor)
		ops->twsk_destructor(tw);
	kmem_cache_free(ops->twsk_slab, tw);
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

void inet_twsk_schedule(struct tw_sock *tw, struct tw_death_row *twdr, int timeo, int timewait_len)
{
	int slot = (timeo + TW_CALENDAR_STEP - 1) >> TW_CALENDAR_SHIFT;
	struct hlist_head *list;
	u32 now = jiffies;

	spin_guard g(&twdr->death_lock);
	if (twsk_del_dead_node(tw))
		twdr->tw_count--;
	else
		atomic_inc(&tw->refcnt); // the death row's

	if (slot >= TW_CALENDAR_ROWS) {
		if (timeo >= timewait_len) {
			slot = TW_SLOW_SLOTS - 1;
		} else {
			slot = (int)(((u32)timeo + twdr->period - 1) / twdr->period);
			if (slot >= TW_SLOW_SLOTS)
				slot = TW_SLOW_SLOTS - 1;
		}
		tw->ttd = now + timeo;
		list = &twdr->cells[(twdr->slot + slot) & (TW_SLOW_SLOTS - 1)];
	} else {
		u32 when = now + ((u32)slot << TW_CALENDAR_SHIFT);
		tw->ttd = when;
		if (twdr->twcal_hand < 0) {
			twdr->twcal_hand = 0;
			twdr->twcal_jiffie = now;
			mod_timer(&twdr->twcal_timer, when);
		} else {
			if (time_after(twdr->twcal_timer.expiry, when))
				mod_timer(&twdr->twcal_timer, when);
			slot = (twdr->twcal_hand + slot) & (TW_CALENDAR_ROWS - 1);
		}
		list = &twdr->twcal_row[slot];
	}
	hlist_add_head(&tw->death_node, list);
	if (twdr->tw_count++ == 0)
		mod_timer(&twdr->tw_timer, now + twdr->period);
}

void inet_twsk_deschedule(struct tw_sock *tw, struct tw_death_row *twdr)
{
	{
		spin_guard g(&twdr->death_lock);
		if (twsk_del_dead_node(tw)) {
			inet_twsk_put(tw);
			if (--twdr->tw_count == 0)
				(void)del_timer(&twdr->tw_timer);
		}
	}
	twsk_kill(tw, twdr->hashinfo);
}

void inet_twdr_twcal_tick(unsigned long data)
{
	auto *twdr = reinterpret_cast<struct tw_death_row *>(data);
	u32 now = jiffies;
	int killed = 0;

	spin_lock(&twdr->death_lock);
	if (twdr->twcal_hand >= 0) {
		int slot = twdr->twcal_hand;
		u32 j = twdr->twcal_jiffie;
		bool advanced = false;
		int n;
		for (n = 0; n < TW_CALENDAR_ROWS; n++) {
			if (!time_after(j, now)) {
				struct tw_sock *tw;
				struct hlist_node *next;
				hlist_for_each_entry_safe(tw, next, &twdr->twcal_row[slot], death_node) {
					struct net_namespace *net = tw->net;
					twsk_del_dead_node(tw);
					twsk_kill(tw, twdr->hashinfo);
					NET_INC_STATS_BH(net, NET_MIB_TWKILLED);
					inet_twsk_put(tw);
					killed++;
				}
			} else {
				if (!advanced) {
					advanced = true;
					twdr->twcal_jiffie = j;
					twdr->twcal_hand = slot;
				}
				if (!hlist_empty(&twdr->twcal_row[slot])) {
					mod_timer(&twdr->twcal_timer, j);
					break;
				}
			}
			j += TW_CALENDAR_STEP;
			slot = (slot + 1) & (TW_CALENDAR_ROWS - 1);
		}
		if (n == TW_CALENDAR_ROWS)
			twdr->twcal_hand = -1;
	}
	twdr->tw_count -= killed;
	if (twdr->tw_count == 0)
		(void)del_timer(&twdr->tw_timer);
	spin_unlock(&twdr->death_lock);
}

void inet_twdr_hangman(unsigned long data)
{
	auto *twdr = reinterpret_cast<struct tw_death_row *>(data);
	spin_guard g(&twdr->death_lock);
	if (twdr->tw_count == 0)
		return;
	if (twdr_kill_slot(twdr, twdr->slot)) {
		// The worker finishes the slot; it stays current meanwhile.
		twdr->thread_slots |= 1u << twdr->slot;
		schedule_work(&twdr->twkill_work);
	} else {
		twdr->slot = (twdr->slot + 1) & (TW_SLOW_SLOTS - 1);
		if (twdr->tw_count == 0)
			return;
	}
	mod_timer(&twdr->tw_timer, jiffies + twdr->period);
}

void inet_twdr_twkill_work(struct work *work)
{
	struct tw_death_row *twdr = container_of(work, struct tw_death_row, twkill_work);
	while (READ_ONCE(twdr->thread_slots)) {
		spin_lock_bh(&twdr->death_lock);
		for (int i = 0; i < TW_SLOW_SLOTS; i++) {
			if (!(twdr->thread_slots & (1u << i)))
				continue;
			while (twdr_kill_slot(twdr, i)) {
				if (need_resched()) {
					spin_unlock_bh(&twdr->death_lock);
					schedule();
					spin_lock_bh(&twdr->death_lock);
				}
			}
			twdr->thread_slots &= ~(1u << i);
		}
		spin_unlock_bh(&twdr->death_lock);
	}
}

void inet_twsk_purge(struct inet_hashinfo *hashinfo, struct tw_death_row *twdr, int family)
{
	auto dying = [family](const struct tw_sock *tw) {
		return tw->family == family && atomic_read(&tw->net->count) == 0;
	};
	for (u32 slot = 0; slot <= hashinfo->ehash_mask; slot++) {
		struct established_bucket *head = &hashinfo->ehash[slot];
		struct hlist_nulls_node *pos;
		struct tw_sock *tw;
	restart_rcu:
		rcu_read_lock();
	restart:
		hlist_nulls_for_each_entry_rcu(tw, pos, &head->twchain, node) {
			if (!dying(tw))
				continue;
			if (!atomic_inc_not_zero(&tw->refcnt))
				continue; // being freed
			if (!dying(tw)) {
				inet_twsk_put(tw);
				goto restart;
			}
			rcu_read_unlock();
			local_bh_disable();
			inet_twsk_deschedule(tw, twdr);
			local_bh_enable();
			inet_twsk_put(tw);
			goto restart_rcu;
		}
		// Ended in another bucket's marker: moved meanwhile, walk again.
		if (!hlist_nulls_ended_in(pos, slot))
			goto restart;
		rcu_read_unlock();
	}
}

} // extern "C"
