// The security policy database: per-namespace hash tables of policies by
// selector and by index, priority-ordered insertion, lookups, resumable
// walks, lifetimes, deferred freeing, socket policies, the per-family
// policy records and the namespace's IPsec set-up.
#include <net/xfrm.h>
#include <net/netns_ipsec.h>
#include <net/net_namespace.h>
#include <net/flow.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/gfp.h>
#include <orvane/mm.h>
#include <orvane/bug.h>
#include <orvane/time.h>
#include <orvane/jiffies.h>
#include <orvane/byteorder.h>
#include <orvane/sysctl.h>
#include <orvane/rtnetlink.h>
#include <orvane/netdevice.h>
#include <orvane/notifier.h>
#include <orvane/abi/in.h>
#include <orvane/abi/socket.h>

// Stores IPsec policies per network namespace and answers which policy applies to a flow. Each
// policy sits on a selector chain, an index chain and one list of all policies, which
// xfrm_spd_lock guards together with the counts. Selectors with two full-length prefixes are
// hashed by address and the rest share one chain per direction; the flow lookup compares the best
// match of both. Removal has two stages: unlinking under the lock, then retiring after it is
// dropped, which marks the policy dead and leaves the freeing to a work item. Lock order is
// xfrm_spd_lock first, then a policy's own lock.
DEFINE_RWLOCK(xfrm_spd_lock);
// Upper bound on buckets in one table. Growth doubles the size, so a table of 524288 buckets may
// still grow to 1048576 and then stays there, with longer chains.
u32 xfrm_policy_table_max = 1048576;

// Tables up to a page from the general allocator, larger ones as zeroed
// pages; no memory node to spread them over.
static unsigned int pages_order(size_t size)
{
	// The smallest power-of-two run of pages that holds size bytes. With 4096-byte pages, 20000
	// bytes gives order 3, because order 2 holds 16384 and order 3 holds 32768.
	unsigned int order = 0;
	while ((PAGE_SIZE << order) < size)
		order++;
	return order;
}

// The memory comes back zeroed, which is what makes every bucket an empty chain without an
// initialising loop. GFP_KERNEL may sleep, so call this before taking a spinlock. Returns null on
// failure.
extern "C" struct hlist_head *xfrm_table_alloc(size_t size)
{
	if (size <= PAGE_SIZE)
		return (struct hlist_head *)kzalloc(size, GFP_KERNEL);
	return (struct hlist_head *)__get_free_pages(GFP_KERNEL | __GFP_NOWARN | __GFP_ZERO, pages_order(size));
}

// The size must be the one given to xfrm_table_alloc, since it decides between kfree and
// free_pages and sets the page order. Callers derive it from the mask, as (hmask + 1) *
// sizeof(struct hlist_head).
extern "C" void xfrm_table_free(struct hlist_head *table, size_t size)
{
	if (size <= PAGE_SIZE)
		kfree(table);
	else
		free_pages((unsigned long)table, pages_order(size));
}

namespace {

// Families 0 to 36 may register a policy record.
constexpr unsigned int SPD_FAMILIES = 37;
// Socket policies live in the slots after the three directions.
constexpr int SOCK_SLOT_BASE = XFRM_DIR_MAX;
// Must be a power of two, because the hash functions reduce with a mask of buckets minus one.
constexpr unsigned int INITIAL_BUCKETS = 8;
// A soft expiry is repeated this often until the hard one.
constexpr int SOFT_REPEAT_SECONDS = 30;
// Marks that no limit is set. It is the largest s32, so any real remaining time compares smaller
// and replaces it.
constexpr s32 NO_EXPIRY = 0x7fffffff;
constexpr unsigned long MAX_TIMER_TICKS = 2147483646;
constexpr int USER_POLICY_MAX = 4096;

// Guards spd_families. xfrm_policy_afinfo_get keeps it read-locked while a record is in use, so
// unregistering waits until the users are done.
DEFINE_RWLOCK(xfrm_spd_family_lock);
struct xfrm_policy_family_ops *spd_families[SPD_FAMILIES];

// Shared by all namespaces and directions and changed under xfrm_spd_lock. It moves in steps of 8,
// which leaves the low three bits free for the slot number.
u32 index_generator;

// Protects reaper_list alone. The reaper takes the whole list at once and works on it without this
// lock.
DEFINE_SPINLOCK(reaper_lock);
struct hlist_head reaper_list;
void xfrm_policy_reaper(struct work *work);
struct work reaper_work = {.data = 0, .entry = LIST_HEAD_INIT(reaper_work.entry), .func = xfrm_policy_reaper};

// Lets one growth run at a time, across namespaces, so a table's mask can be read before the spin
// lock is taken.
DEFINE_MUTEX(grow_mutex);

struct kmem_cache *xfrm_dst_cache;

struct notifier xfrm_dev_notifier = {.notifier_call = xfrm_netdev_event, .next = nullptr, .priority = 0};

// ---- hashing ---------------------------------------------------------------

u32 word(const union xfrm_address *a, int i) { return be32_to_cpu(a->a6[i]); }

// The bucket of an exact selector's (or a flow's) addresses.
unsigned int addr_hash(const union xfrm_address *d, const union xfrm_address *s, unsigned short family,
		       unsigned int hmask)
{
	// IPv4 adds the two addresses and IPv6 mixes the low 64 bits of each; another family goes to
	// bucket 0.
	u32 h = 0;
	if (family == AF_INET)
		h = word(d, 0) + word(s, 0);
	else if (family == AF_INET6)
		h = word(d, 2) ^ word(d, 3) ^ word(s, 2) ^ word(s, 3);
	else
		return 0;
	return (h ^ (h >> 16)) & hmask;
}

// The low three bits of an index are its slot, so small indexes of one slot share a bucket while
// the table has eight: 9 and 17 both give 1. Larger indexes spread through the shift: 0x209 ^ 0x2
// is 0x20b, bucket 3.
unsigned int idx_hash(u32 index, unsigned int hmask) { return (index ^ (index >> 8)) & hmask; }

// Insertion, lookup by selector and flow lookup must agree on this choice. Two full prefixes, such
// as /32 to /32, go to the address hash, and anything shorter on either side goes to the
// direction's inexact chain. Ports and protocol play no part, so a hashed policy can still leave
// them open. The caller holds xfrm_spd_lock, because growth replaces table and mask.
struct hlist_head *chain_for_selector(struct net_namespace *net, const struct xfrm_traffic_selector *sel,
				      unsigned short family, int dir)
{
	struct xfrm_policy_hash *t = &net->xfrm.policy_bydst[dir];
	if (family == AF_INET && (sel->prefixlen_d != 32 || sel->prefixlen_s != 32))
		return &net->xfrm.policy_inexact[dir];
	if (family == AF_INET6 && (sel->prefixlen_d != 128 || sel->prefixlen_s != 128))
		return &net->xfrm.policy_inexact[dir];
	return t->table + addr_hash(&sel->daddr, &sel->saddr, family, t->hmask);
}

void flow_addrs(const struct flow_key *fl, unsigned short family, union xfrm_address *d, union xfrm_address *s)
{
	// Clearing first leaves the words an IPv4 address does not fill at zero. Any family other than
	// AF_INET is read as IPv6, so callers check the family beforehand.
	memset(d, 0, sizeof(*d));
	memset(s, 0, sizeof(*s));
	if (family == AF_INET) {
		d->a4 = fl->nl.ip4.daddr;
		s->a4 = fl->nl.ip4.saddr;
	} else {
		memcpy(d->bytes, fl->nl.ip6.daddr, 16);
		memcpy(s->bytes, fl->nl.ip6.saddr, 16);
	}
}

// ---- tables ----------------------------------------------------------------

bool table_needs_growth(unsigned int count, unsigned int hmask)
{
	// Grows once there are at least as many policies as buckets: with hmask 7 the eighth policy
	// triggers it. The second test stops at xfrm_policy_table_max.
	return count > hmask && hmask + 1 < xfrm_policy_table_max;
}

void schedule_growth_if_needed(struct net_namespace *net, int dir)
{
	// The growth allocates with GFP_KERNEL and may sleep, so it is left to a work item and can be
	// requested under the spin lock.
	if (table_needs_growth(net->xfrm.policy_count[dir], net->xfrm.policy_bydst[dir].hmask))
		schedule_work(&net->xfrm.policy_hash_work);
}

void hlist_add_behind_node(struct hlist_node *n, struct hlist_node *prev)
{
	// The new node takes over prev's successor before prev points to it. Each pprev holds the
	// address of the pointer leading to its node, so the successor's must move to the new node as
	// well; at the chain's end there is none.
	n->next = prev->next;
	prev->next = n;
	n->pprev = &prev->next;
	if (n->next)
		n->next->pprev = &n->next;
}

// Moves one old chain into the new table in rounds, so that policies
// sharing a new chain keep their order (and thus priority order).
template <typename Hash> void move_chain(struct hlist_head *old, struct hlist_head *ntable, Hash hash)
{
	// Each round moves the nodes that share the new bucket of the first one left. With new buckets
	// 1, 9, 1 for A, B, C, the first round moves A and then C behind it, and the second moves B.
	// Adding each node at the head instead would reverse the order that lookups rely on.
	while (!hlist_empty(old)) {
		struct hlist_node *prev = nullptr;
		unsigned int h0 = 0;
		struct hlist_node *n = old->first;
		while (n) {
			// Read before the node is moved, since relinking overwrites its next pointer.
			struct hlist_node *next = n->next;
			unsigned int h = hash(n);
			if (!prev || h == h0) {
				__hlist_del(n);
				if (!prev) {
					hlist_add_head(n, &ntable[h]);
					h0 = h;
				} else {
					hlist_add_behind_node(n, prev);
				}
				prev = n;
			}
			n = next;
		}
	}
}

void grow_selector_table(struct net_namespace *net, int dir)
{
	struct xfrm_policy_hash *t = &net->xfrm.policy_bydst[dir];
	unsigned int nbuckets = 2 * (t->hmask + 1);
	// Allocated before the lock because it may sleep. On failure the old table stays in use, and a
	// later insertion can ask for growth again.
	struct hlist_head *ntable = xfrm_table_alloc(nbuckets * sizeof(struct hlist_head));
	if (!ntable)
		return;
	write_lock_bh(&xfrm_spd_lock);
	struct hlist_head *old = t->table;
	unsigned int omask = t->hmask;
	// Doubling adds one mask bit, so old bucket 3 of 8 splits into new buckets 3 and 11. No two
	// old chains feed the same new one, and the order within each is kept.
	for (int i = (int)omask; i >= 0; i--)
		move_chain(&old[i], ntable, [&](struct hlist_node *n) {
			struct xfrm_policy *pol = hlist_entry(n, struct xfrm_policy, bydst);
			return addr_hash(&pol->selector.daddr, &pol->selector.saddr, pol->family, nbuckets - 1);
		});
	// Table and mask change together under the write lock; a reader pairing the new mask with the
	// old table would index past its end.
	t->table = ntable;
	t->hmask = nbuckets - 1;
	write_unlock_bh(&xfrm_spd_lock);
	// Freed after unlocking: readers reach the table under the lock, so none can still hold the
	// old pointer.
	xfrm_table_free(old, (omask + 1) * sizeof(struct hlist_head));
}

void grow_index_table(struct net_namespace *net)
{
	unsigned int nbuckets = 2 * (net->xfrm.policy_idx_hmask + 1);
	struct hlist_head *ntable = xfrm_table_alloc(nbuckets * sizeof(struct hlist_head));
	if (!ntable)
		return;
	write_lock_bh(&xfrm_spd_lock);
	struct hlist_head *old = net->xfrm.policy_byidx;
	unsigned int omask = net->xfrm.policy_idx_hmask;
	for (int i = (int)omask; i >= 0; i--)
		move_chain(&old[i], ntable, [&](struct hlist_node *n) {
			return idx_hash(hlist_entry(n, struct xfrm_policy, byidx)->index, nbuckets - 1);
		});
	net->xfrm.policy_byidx = ntable;
	net->xfrm.policy_idx_hmask = nbuckets - 1;
	write_unlock_bh(&xfrm_spd_lock);
	xfrm_table_free(old, (omask + 1) * sizeof(struct hlist_head));
}

void xfrm_policy_hash_grow(struct work *work)
{
	struct net_namespace *net = container_of(work, struct net_namespace, xfrm.policy_hash_work);
	mutex_lock(&grow_mutex);
	unsigned int total = 0;
	for (int dir = 0; dir < XFRM_POLICY_SLOTS; dir++) {
		// The index table holds the policies of all slots, socket ones included, so its size
		// follows the sum while each selector table follows its own count.
		total += net->xfrm.policy_count[dir];
		if (table_needs_growth(net->xfrm.policy_count[dir], net->xfrm.policy_bydst[dir].hmask))
			grow_selector_table(net, dir);
	}
	if (table_needs_growth(total, net->xfrm.policy_idx_hmask))
		grow_index_table(net);
	mutex_unlock(&grow_mutex);
}

// ---- linking ---------------------------------------------------------------

bool index_in_use(struct net_namespace *net, u32 index) REQUIRES(xfrm_spd_lock)
{
	struct xfrm_policy *p;
	hlist_for_each_entry (p, &net->xfrm.policy_byidx[idx_hash(index, net->xfrm.policy_idx_hmask)], byidx)
		if (p->index == index)
			return true;
	return false;
}

u32 generate_index(struct net_namespace *net, int dir) REQUIRES(xfrm_spd_lock)
{
	for (;;) {
		// For slot 1 a generator value of 16 gives index 17, and index & 7 gives the slot back.
		// The lifetime timer, the walk and xfrm_policy_byid depend on that encoding.
		u32 idx = index_generator | (u32)dir;
		index_generator += 8;
		// Zero is not issued as an index. It would arise for slot 0 when the generator is 0, at
		// the start or after wrapping, and becomes 8.
		if (idx == 0)
			idx = 8;
		// Needed because the generator wraps and a replacement policy keeps its predecessor's
		// index, so a value may still be taken.
		if (!index_in_use(net, idx))
			return idx;
	}
}

void link_index(struct xfrm_policy *pol) REQUIRES(xfrm_spd_lock)
{
	struct net_namespace *net = pol->net;
	hlist_add_head(&pol->byidx, &net->xfrm.policy_byidx[idx_hash(pol->index, net->xfrm.policy_idx_hmask)]);
}

bool policy_dead(struct xfrm_policy *pol)
{
	read_lock(&pol->lock);
	bool dead = pol->walk.dead;
	read_unlock(&pol->lock);
	return dead;
}

// A retired policy's selector link chains it on the reaper list, so it is
// told apart by its dead flag, not by the link.
struct xfrm_policy *xfrm_policy_unlink_locked(struct xfrm_policy *pol, int dir) REQUIRES(xfrm_spd_lock)
{
	// Returns null when someone else already removed the policy. A caller retires it only on a
	// non-null result, so expiry and an explicit delete can race and still retire it once.
	if (hlist_unhashed(&pol->bydst) || policy_dead(pol))
		return nullptr;
	hlist_del_init(&pol->bydst);
	hlist_del_init(&pol->byidx);
	list_del_init(&pol->walk.all);
	pol->net->xfrm.policy_count[dir]--;
	// The tables' reference is not dropped here. It passes to the caller, and through
	// xfrm_policy_retire to the reaper, which puts it.
	return pol;
}

// Used for socket policies, and adds at the head of the chain without regard to priority, unlike
// xfrm_policy_insert. The index must be set beforehand, because link_index hashes it. The tables
// take their own reference, so the caller still has to drop its own.
void xfrm_policy_link_locked(struct xfrm_policy *pol, int dir) REQUIRES(xfrm_spd_lock)
{
	struct net_namespace *net = pol->net;
	list_add(&pol->walk.all, &net->xfrm.policy_all);
	hlist_add_head(&pol->bydst, chain_for_selector(net, &pol->selector, pol->family, dir));
	link_index(pol);
	net->xfrm.policy_count[dir]++;
	xfrm_pol_hold(pol);
	schedule_growth_if_needed(net, dir);
}

void xfrm_policy_retire(struct xfrm_policy *pol)
{
	// Setting the flag under the write lock orders it against the lifetime timer, which tests it
	// under the read lock before rearming.
	write_lock_bh(&pol->lock);
	u8 was_dead = pol->walk.dead;
	pol->walk.dead = 1;
	write_unlock_bh(&pol->lock);
	if (WARN_ON(was_dead))
		return;
	spin_lock_bh(&reaper_lock);
	// Unlinking has freed bydst for reuse as the list link, so a policy must be unlinked from its
	// chain before it gets here.
	hlist_add_head(&pol->bydst, &reaper_list);
	spin_unlock_bh(&reaper_lock);
	schedule_work(&reaper_work);
}

// Appends a detached bundle list to *tail's list.
void append_bundles(struct dst **head, struct dst *list)
{
	while (*head)
		head = &(*head)->next;
	*head = list;
}

// Takes the list away under the policy's lock so that the caller can free it with no lock held.
// Null means there were no bundles.
struct dst *detach_bundles(struct xfrm_policy *pol)
{
	write_lock_bh(&pol->lock);
	struct dst *list = pol->bundles;
	pol->bundles = nullptr;
	write_unlock_bh(&pol->lock);
	return list;
}

void xfrm_policy_reaper(struct work *)
{
	spin_lock_bh(&reaper_lock);
	// The whole list is taken over in two steps, so policies retired meanwhile start a new one and
	// the work scheduled for them picks it up.
	struct hlist_node *n = reaper_list.first;
	INIT_HLIST_HEAD(&reaper_list);
	spin_unlock_bh(&reaper_lock);
	while (n) {
		struct hlist_node *next = n->next;
		struct xfrm_policy *pol = hlist_entry(n, struct xfrm_policy, bydst);
		INIT_HLIST_NODE(&pol->bydst);
		// xfrm_policy_destroy stops the kernel if bundles are left or the timer is pending, so
		// both are dealt with before the last reference goes.
		if (struct dst *list = detach_bundles(pol))
			xfrm_bundles_free(list);
		// A pending timer owns a reference. If it was stopped here its handler will not run to
		// drop it, so it is dropped now; the list's own reference keeps this from being the last.
		if (del_timer(&pol->timer))
			atomic_dec(&pol->refcnt);
		// A cached lookup answer may still hold it.
		if (atomic_read(&pol->refcnt) > 1)
			flow_cache_flush_all();
		xfrm_pol_put(pol);
		n = next;
	}
}

// A reference on a policy found by index or selector, unlinked when
// deleting; retire_if_deleted finishes the deletion after unlocking.
struct xfrm_policy *hold_found(struct xfrm_policy *pol, int dir, int delete_it) REQUIRES(xfrm_spd_lock)
{
	// This reference belongs to the caller of the lookup and is separate from the tables' one. It
	// keeps the policy valid after a deletion too, until the caller puts it.
	xfrm_pol_hold(pol);
	if (delete_it)
		xfrm_policy_unlink_locked(pol, dir);
	return pol;
}

struct xfrm_policy *retire_if_deleted(struct xfrm_policy *pol, int delete_it)
{
	if (pol && delete_it) {
		// Moves the generation on so that cached flow lookups naming this policy count as stale.
		atomic_inc(&flow_cache_genid);
		xfrm_policy_retire(pol);
	}
	return pol;
}

bool selector_equal(const struct xfrm_traffic_selector *a, const struct xfrm_traffic_selector *b)
{
	return !memcmp(a, b, sizeof(*a));
}

// ---- matching --------------------------------------------------------------

bool prefix_matches(const union xfrm_address *a, const union xfrm_address *b, unsigned int prefix)
{
	// Whole 32-bit words are compared first, then the leading bits of the next. A prefix of 40
	// means one word and 8 bits, with mask 0xff000000; 0 matches everything. Above 128 nothing
	// matches, which also keeps the index within the four words.
	unsigned int words = prefix / 32, bits = prefix % 32;
	if (words > 4 || (words == 4 && bits))
		return false;
	for (unsigned int i = 0; i < words; i++)
		if (a->a6[i] != b->a6[i])
			return false;
	if (bits) {
		u32 mask = ~0u << (32 - bits);
		if ((word(a, (int)words) ^ word(b, (int)words)) & mask)
			return false;
	}
	return true;
}

__be16 flow_dport(const struct flow_key *fl)
{
	switch (fl->proto) {
	case IPPROTO_TCP:
	case IPPROTO_UDP:
	case IPPROTO_UDPLITE:
	case IPPROTO_SCTP:
		return fl->uli.ports.dport;
	case IPPROTO_ICMP:
	case IPPROTO_ICMPV6:
		// ICMP has no ports, so selectors match the code as destination port and the type as
		// source port. An echo request, type 8 code 0, looks like source port 8 and destination
		// port 0.
		return cpu_to_be16(fl->uli.icmp.code);
	default:
		return 0;
	}
}

__be16 flow_sport(const struct flow_key *fl)
{
	switch (fl->proto) {
	case IPPROTO_TCP:
	case IPPROTO_UDP:
	case IPPROTO_UDPLITE:
	case IPPROTO_SCTP:
		return fl->uli.ports.sport;
	case IPPROTO_ICMP:
	case IPPROTO_ICMPV6:
	case IPPROTO_MH:
		// The mobility header's type sits where ICMP keeps its type.
		return cpu_to_be16(fl->uli.icmp.type);
	default:
		return 0;
	}
}

bool policy_matches(const struct xfrm_policy *pol, const struct flow_key *fl, u16 family)
{
	return pol->family == family && pol->type == XFRM_POLICY_TYPE_MAIN &&
	       xfrm_selector_matches(&pol->selector, fl, family);
}

// ---- lifetime --------------------------------------------------------------

s32 seconds_left(u64 limit, u64 base, u32 now) { return (s32)((u32)limit + (u32)base - now); }

unsigned long seconds_to_ticks(s32 secs)
{
	// Caps long waits so the product fits the 32 bits arm_timer keeps. With HZ at 1000, 60 seconds
	// gives 60000 ticks, and 2147483 seconds or more gives the maximum. The input must be
	// positive, as the timer handler's values are.
	if (secs >= (s32)(MAX_TIMER_TICKS / HZ))
		return MAX_TIMER_TICKS;
	return (unsigned long)secs * HZ;
}

void arm_timer(struct xfrm_policy *pol, unsigned long ticks)
{
	// mod_timer returns 0 when the timer was idle, and then the new arming needs a reference of
	// its own. A pending timer already has one, so moving it takes none.
	if (!mod_timer(&pol->timer, jiffies + (u32)ticks))
		xfrm_pol_hold(pol);
}

void xfrm_policy_lifetime_timer(unsigned long data)
{
	auto *pol = (struct xfrm_policy *)data;
	read_lock(&pol->lock);
	// A dead policy must not be rearmed. The handler drops the reference its arming took, here and
	// on each other way out.
	if (pol->walk.dead) {
		read_unlock(&pol->lock);
		xfrm_pol_put(pol);
		return;
	}
	u32 now = get_seconds();
	int dir = (int)(pol->index & 7);
	s32 next = NO_EXPIRY;
	bool soft = false, hard = false;
	// A policy not yet used has use_time 0, so its use limits count from when it was added.
	u64 use_base = pol->curlft.use_time ? pol->curlft.use_time : pol->curlft.add_time;
	const struct xfrm_lifetime_limits &l = pol->lft;
	auto hard_step = [&](u64 limit, u64 base) {
		if (!limit || hard)
			return;
		// The remaining time is a signed difference of 32-bit seconds: limit 60 and base 1000 give
		// 10 at second 1050 and -10 at 1070. Zero or less means expired.
		s32 t = seconds_left(limit, base, now);
		if (t <= 0)
			hard = true;
		else if (t < next)
			next = t;
	};
	auto soft_step = [&](u64 limit, u64 base) {
		if (!limit)
			return;
		s32 t = seconds_left(limit, base, now);
		if (t <= 0) {
			soft = true;
			// With a soft limit passed and 12 seconds left to the hard one, the hard limit's 12
			// wins and the timer does not wait the full 30.
			t = SOFT_REPEAT_SECONDS;
		}
		if (t < next)
			next = t;
	};
	hard_step(l.hard_add_expires_seconds, pol->curlft.add_time);
	hard_step(l.hard_use_expires_seconds, use_base);
	if (hard) {
		// Must be released before deleting: xfrm_policy_delete takes xfrm_spd_lock, which comes
		// first in the lock order, and retiring takes this lock for writing.
		read_unlock(&pol->lock);
		// Key managers hear of the hard expiry only if this call did the removal, so a policy
		// deleted by someone else at the same moment is not reported here as expired.
		if (!xfrm_policy_delete(pol, dir))
			km_policy_expired(pol, dir, 1, 0);
		xfrm_pol_put(pol);
		return;
	}
	soft_step(l.soft_add_expires_seconds, pol->curlft.add_time);
	soft_step(l.soft_use_expires_seconds, use_base);
	if (soft)
		km_policy_expired(pol, dir, 0, 0);
	// Without any limits the timer is not armed again, and the policy stays until it is removed.
	if (next != NO_EXPIRY)
		arm_timer(pol, seconds_to_ticks(next));
	read_unlock(&pol->lock);
	xfrm_pol_put(pol);
}

} // namespace

extern "C" {

// The caller owns the single starting reference. Zeroed memory leaves the policy alive, with no
// bundles, and the timer is prepared but not armed. To discard a policy that was not linked, set
// walk.dead before the last put, since xfrm_policy_destroy insists on it.
struct xfrm_policy *xfrm_policy_alloc(struct net_namespace *net, gfp_t gfp)
{
	auto *pol = (struct xfrm_policy *)kzalloc(sizeof(struct xfrm_policy), gfp);
	if (!pol)
		return nullptr;
	pol->net = net;
	INIT_LIST_HEAD(&pol->walk.all);
	INIT_HLIST_NODE(&pol->bydst);
	INIT_HLIST_NODE(&pol->byidx);
	rwlock_init(&pol->lock);
	atomic_set(&pol->refcnt, 1);
	setup_timer(&pol->timer, xfrm_policy_lifetime_timer, (unsigned long)pol);
	return pol;
}

void xfrm_policy_destroy(struct xfrm_policy *policy)
{
	BUG_ON(!policy->walk.dead);
	BUG_ON(policy->bundles);
	if (del_timer(&policy->timer))
		BUG();
	kfree(policy);
}

// Adds a policy, or replaces the one with the same type and selector. With excl set an existing
// one gives -EEXIST and nothing changes. The caller keeps its own reference, as the tables and the
// timer take theirs.
int xfrm_policy_insert(int dir, struct xfrm_policy *policy, int excl)
{
	struct net_namespace *net = policy->net;
	write_lock_bh(&xfrm_spd_lock);
	struct hlist_head *chain = chain_for_selector(net, &policy->selector, policy->family, dir);
	struct xfrm_policy *delpol = nullptr, *pol;
	struct hlist_node *newpos = nullptr;
	hlist_for_each_entry (pol, chain, bydst) {
		if (pol->type == policy->type && selector_equal(&pol->selector, &policy->selector) &&
		    !WARN_ON(delpol)) {
			if (excl) {
				write_unlock_bh(&xfrm_spd_lock);
				return -EEXIST;
			}
			delpol = pol;
			// If the new number is higher than the old policy's, its place lies further on and the
			// search continues. Otherwise the place is already known, and the test at the end of
			// the loop stops.
			if (policy->priority > pol->priority)
				continue;
		} else if (policy->priority >= pol->priority) {
			// Lower numbers come first and equals keep their age: into 10, 20, 20, 30 a new 20
			// goes behind the second 20, a 15 behind the 10.
			newpos = &pol->bydst;
			continue;
		}
		// Passing the insertion point does not end the loop by itself, because a policy with the
		// same selector may still follow at a higher number.
		if (delpol)
			break;
	}
	if (newpos)
		hlist_add_behind_node(&policy->bydst, newpos);
	else
		hlist_add_head(&policy->bydst, chain);
	xfrm_pol_hold(policy);
	net->xfrm.policy_count[dir]++;
	atomic_inc(&flow_cache_genid);
	if (delpol) {
		xfrm_policy_unlink_locked(delpol, dir);
		// The replacement keeps the index, so users who know the policy by index still reach it.
		// The old one is unlinked first and the new one linked after, so the index is not held
		// twice.
		policy->index = delpol->index;
	} else {
		policy->index = generate_index(net, dir);
	}
	link_index(policy);
	policy->curlft.add_time = get_seconds();
	policy->curlft.use_time = 0;
	// The first check comes after one second, and the handler then works out the real waiting time
	// from the limits.
	arm_timer(policy, HZ);
	list_add(&policy->walk.all, &net->xfrm.policy_all);
	write_unlock_bh(&xfrm_spd_lock);

	if (delpol)
		xfrm_policy_retire(delpol);
	else
		schedule_growth_if_needed(net, dir);

	// Policies the new one now shadows must rebuild their bundles.
	struct dst *gc_list = nullptr;
	// Bundles are collected under the lock and freed after it. The walk covers what follows in the
	// same chain, that is, policies tried after the new one.
	read_lock_bh(&xfrm_spd_lock);
	for (struct hlist_node *n = policy->bydst.next; n; n = n->next)
		append_bundles(&gc_list, detach_bundles(hlist_entry(n, struct xfrm_policy, bydst)));
	read_unlock_bh(&xfrm_spd_lock);
	if (gc_list)
		xfrm_bundles_free(gc_list);
	return 0;
}

// Works for socket slots too, where dir is the slot number. Returns -ENOENT if the policy was
// already unlinked. The caller needs its own reference to touch the policy afterwards, since the
// tables' one goes to the reaper.
int xfrm_policy_delete(struct xfrm_policy *policy, int dir)
{
	write_lock_bh(&xfrm_spd_lock);
	struct xfrm_policy *pol = xfrm_policy_unlink_locked(policy, dir);
	write_unlock_bh(&xfrm_spd_lock);
	if (!pol)
		return -ENOENT;
	// Socket policies are read straight from sk->policy, so removing one leaves the flow cache
	// generation alone.
	if (dir < XFRM_DIR_MAX)
		atomic_inc(&flow_cache_genid);
	xfrm_policy_retire(pol);
	return 0;
}

struct xfrm_policy *xfrm_policy_byid(struct net_namespace *net, u8 type, int dir, u32 id, int delete_it, int *err)
{
	*err = -ENOENT;
	// The low three bits of an index name its slot, so id 17 with dir 0 is refused with -ENOENT
	// before any search. A well-formed id that is not found returns null with *err at 0, so
	// callers must test the pointer.
	if ((id & 7) != (u32)dir)
		return nullptr;
	*err = 0;
	struct xfrm_policy *ret = nullptr, *pol;
	write_lock_bh(&xfrm_spd_lock);
	hlist_for_each_entry (pol, &net->xfrm.policy_byidx[idx_hash(id, net->xfrm.policy_idx_hmask)], byidx) {
		if (pol->type == type && pol->index == id) {
			ret = hold_found(pol, dir, delete_it);
			break;
		}
	}
	write_unlock_bh(&xfrm_spd_lock);
	return retire_if_deleted(ret, delete_it);
}

struct xfrm_policy *xfrm_policy_bysel_ctx(struct net_namespace *net, u8 type, int dir,
					  const struct xfrm_traffic_selector *sel, void *, int delete_it, int *err)
{
	*err = 0;
	struct xfrm_policy *ret = nullptr, *pol;
	write_lock_bh(&xfrm_spd_lock);
	// The stored policy must match the selector byte for byte; this does not look for a policy
	// that covers it. As with xfrm_policy_byid, finding nothing gives null with *err at 0.
	hlist_for_each_entry (pol, chain_for_selector(net, sel, sel->family, dir), bydst) {
		if (pol->type == type && selector_equal(sel, &pol->selector)) {
			ret = hold_found(pol, dir, delete_it);
			break;
		}
	}
	write_unlock_bh(&xfrm_spd_lock);
	return retire_if_deleted(ret, delete_it);
}

}

namespace {
// The first policy of the type in a chain.
struct xfrm_policy *first_of_type(struct hlist_head *chain, u8 type) REQUIRES(xfrm_spd_lock)
{
	struct xfrm_policy *pol;
	hlist_for_each_entry (pol, chain, bydst)
		if (pol->type == type)
			return pol;
	return nullptr;
}

void flush_chain(struct hlist_head *chain, u8 type, int dir) REQUIRES(xfrm_spd_lock)
{
	// Retiring happens with the lock dropped, so the chain may change meanwhile and the search
	// restarts from its head each time. It ends because every round removes one policy of the
	// type.
	while (struct xfrm_policy *pol = first_of_type(chain, type)) {
		xfrm_policy_unlink_locked(pol, dir);
		write_unlock_bh(&xfrm_spd_lock);
		xfrm_policy_retire(pol);
		write_lock_bh(&xfrm_spd_lock);
	}
}
} // namespace

extern "C" {

// Covers the three directions and not the socket slots, whose policies belong to their sockets.
int xfrm_policy_flush(struct net_namespace *net, u8 type, void *)
{
	write_lock_bh(&xfrm_spd_lock);
	for (int dir = 0; dir < XFRM_DIR_MAX; dir++) {
		flush_chain(&net->xfrm.policy_inexact[dir], type, dir);
		// The table may grow while the lock is dropped: reread it.
		for (int i = (int)net->xfrm.policy_bydst[dir].hmask; i >= 0; i--)
			flush_chain(&net->xfrm.policy_bydst[dir].table[i], type, dir);
	}
	write_unlock_bh(&xfrm_spd_lock);
	atomic_inc(&flow_cache_genid);
	return 0;
}

void xfrm_policy_walk_init(struct xfrm_policy_walker *walk, u8 type)
{
	INIT_LIST_HEAD(&walk->walk.all);
	// A paused walker sits in the same list as the policies. The dead mark makes other walks skip
	// it, as its entry is not inside an xfrm_policy.
	walk->walk.dead = 1;
	walk->type = type;
	walk->seq = 0;
}

int xfrm_policy_walk(struct net_namespace *net, struct xfrm_policy_walker *walk,
		     int (*func)(struct xfrm_policy *, int dir, int count, void *data), void *data)
{
	if (walk->type > XFRM_POLICY_TYPE_SUB && walk->type != XFRM_POLICY_TYPE_ANY)
		return -EINVAL;
	// Unlinked with a count means an earlier call reached the end, so calling again reports
	// completion instead of starting over.
	if (list_empty(&walk->walk.all) && walk->seq != 0)
		return 0;
	int error = 0;
	// Held for writing because pausing and finishing move the walker within the list. func runs
	// under it, so it must not sleep or call anything that takes this lock.
	write_lock_bh(&xfrm_spd_lock);
	struct list_head *head = &net->xfrm.policy_all;
	// A fresh walk starts at the head, a paused one behind its own entry. New policies are added
	// at the head, so a paused walk does not visit those added since.
	struct list_head *pos = list_empty(&walk->walk.all) ? head->next : walk->walk.all.next;
	for (; pos != head; pos = pos->next) {
		struct xfrm_policy_walk_entry *e = list_entry(pos, struct xfrm_policy_walk_entry, all);
		if (e->dead)
			continue;
		struct xfrm_policy *pol = container_of(e, struct xfrm_policy, walk);
		if (walk->type != XFRM_POLICY_TYPE_ANY && walk->type != pol->type)
			continue;
		error = func(pol, (int)(pol->index & 7), (int)walk->seq, data);
		if (error) {
			// Resume with this policy next time.
			list_move_tail(&walk->walk.all, pos);
			goto out;
		}
		// Counts policies handled without error. One that func refused keeps its number: if the
		// fourth fails it had count 3 and gets 3 again on resuming.
		walk->seq++;
	}
	// Nothing of the requested type was found, which is reported as -ENOENT rather than as an
	// empty success.
	if (walk->seq == 0) {
		error = -ENOENT;
		goto out;
	}
	list_del_init(&walk->walk.all);
out:
	write_unlock_bh(&xfrm_spd_lock);
	return error;
}

// Must be called for a walk abandoned half-way, before the walker's memory goes away, because its
// entry is still linked in the namespace's list.
void xfrm_policy_walk_done(struct xfrm_policy_walker *walk)
{
	if (list_empty(&walk->walk.all))
		return;
	write_lock_bh(&xfrm_spd_lock);
	list_del_init(&walk->walk.all);
	write_unlock_bh(&xfrm_spd_lock);
}

void xfrm_spd_getinfo(struct net_namespace *net, struct xfrm_spd_info *si)
{
	read_lock_bh(&xfrm_spd_lock);
	// Slots 0 to 2 are the directions in, out and forward; 3 to 5 are the socket policies of the
	// same directions.
	si->incnt = net->xfrm.policy_count[0];
	si->outcnt = net->xfrm.policy_count[1];
	si->fwdcnt = net->xfrm.policy_count[2];
	si->inscnt = net->xfrm.policy_count[3];
	si->outscnt = net->xfrm.policy_count[4];
	si->fwdscnt = net->xfrm.policy_count[5];
	// Reports the mask, not the number of buckets: a fresh index table gives 7.
	si->spdhcnt = net->xfrm.policy_idx_hmask;
	si->spdhmcnt = xfrm_policy_table_max;
	read_unlock_bh(&xfrm_spd_lock);
}

bool xfrm_selector_matches(const struct xfrm_traffic_selector *sel, const struct flow_key *fl, unsigned short family)
{
	if (family != AF_INET && family != AF_INET6)
		return false;
	union xfrm_address d, s;
	flow_addrs(fl, family, &d, &s);
	// A port fits when it agrees in the bits set in the mask, so a zero mask accepts any port.
	// Zero for protocol or interface in the selector accepts any as well.
	return prefix_matches(&d, &sel->daddr, sel->prefixlen_d) && prefix_matches(&s, &sel->saddr, sel->prefixlen_s) &&
	       !((flow_dport(fl) ^ sel->dport) & sel->dport_mask) && !((flow_sport(fl) ^ sel->sport) & sel->sport_mask) &&
	       (sel->proto == fl->proto || !sel->proto) && (sel->ifindex == fl->oif || !sel->ifindex);
}

// Finding nothing is not an error: the result is 0 with *objp null and *obj_refp untouched. A
// found policy carries a reference that the caller must drop.
int xfrm_policy_flow_resolve(struct net_namespace *net, const struct flow_key *fl, u16 family, u8 dir,
			     void **objp, atomic_t **obj_refp)
{
	*objp = nullptr;
	if (family != AF_INET && family != AF_INET6)
		return 0;
	union xfrm_address d, s;
	flow_addrs(fl, family, &d, &s);
	struct xfrm_policy *ret = nullptr, *pol;
	u32 bound = 0xffffffff;
	read_lock_bh(&xfrm_spd_lock);
	struct xfrm_policy_hash *t = &net->xfrm.policy_bydst[dir];
	hlist_for_each_entry (pol, &t->table[addr_hash(&d, &s, family, t->hmask)], bydst) {
		if (policy_matches(pol, fl, family)) {
			// The chain is in priority order, so its first match is its best and sets the bound
			// for the other chain.
			ret = pol;
			bound = pol->priority;
			break;
		}
	}
	hlist_for_each_entry (pol, &net->xfrm.policy_inexact[dir], bydst) {
		// An inexact policy wins only with a strictly lower number: against an exact match of
		// priority 100, 99 replaces it and 100 does not.
		if (policy_matches(pol, fl, family) && pol->priority < bound) {
			ret = pol;
			break;
		}
	}
	if (ret)
		xfrm_pol_hold(ret);
	read_unlock_bh(&xfrm_spd_lock);
	if (ret) {
		*objp = ret;
		*obj_refp = &ret->refcnt;
	}
	return 0;
}

struct xfrm_policy *xfrm_socket_policy_lookup(struct sock *sk, int dir, const struct flow_key *fl)
{
	read_lock_bh(&xfrm_spd_lock);
	struct xfrm_policy *pol = sk->policy[dir];
	// The reference is taken before unlocking, because xfrm_socket_policy_set may swap the slot
	// and retire the policy right after.
	if (pol && xfrm_selector_matches(&pol->selector, fl, sk->family))
		xfrm_pol_hold(pol);
	else
		pol = nullptr;
	read_unlock_bh(&xfrm_spd_lock);
	return pol;
}

int xfrm_socket_policy_set(struct sock *sk, int dir, struct xfrm_policy *pol)
{
	write_lock_bh(&xfrm_spd_lock);
	struct xfrm_policy *old = sk->policy[dir];
	// The slot changes under the same lock the lookup reads it with, so a lookup sees either the
	// old or the new policy. A null pol clears the slot.
	sk->policy[dir] = pol;
	if (pol) {
		pol->curlft.add_time = get_seconds();
		pol->index = generate_index(pol->net, SOCK_SLOT_BASE + dir);
		xfrm_policy_link_locked(pol, SOCK_SLOT_BASE + dir);
	}
	if (old)
		old = xfrm_policy_unlink_locked(old, SOCK_SLOT_BASE + dir);
	write_unlock_bh(&xfrm_spd_lock);
	if (old)
		xfrm_policy_retire(old);
	return 0;
}

}

namespace {
struct xfrm_policy *clone_socket_policy(const struct xfrm_policy *old, int dir)
{
	// GFP_ATOMIC, so the allocation does not sleep.
	struct xfrm_policy *pol = xfrm_policy_alloc(old->net, GFP_ATOMIC);
	if (!pol)
		return nullptr;
	pol->selector = old->selector;
	pol->lft = old->lft;
	pol->curlft = old->curlft;
	pol->action = old->action;
	pol->flags = old->flags;
	pol->xfrm_nr = old->xfrm_nr;
	pol->index = old->index;
	pol->type = old->type;
	pol->family = old->family;
	memcpy(pol->xfrm_vec, old->xfrm_vec, sizeof(pol->xfrm_vec));
	write_lock_bh(&xfrm_spd_lock);
	xfrm_policy_link_locked(pol, SOCK_SLOT_BASE + dir);
	write_unlock_bh(&xfrm_spd_lock);
	// Linking took a reference for the tables, so dropping the one from the allocation leaves that
	// single reference to keep the copy alive.
	xfrm_pol_put(pol);
	return pol;
}
int afinfo_check(const struct xfrm_policy_family_ops *afinfo)
{
	if (!afinfo)
		return -EINVAL;
	return afinfo->family >= SPD_FAMILIES ? -EAFNOSUPPORT : 0;
}
} // namespace

extern "C" {

int xfrm_sk_policy_clone(struct sock *sk)
{
	struct xfrm_policy *parent_in = sk->policy[XFRM_DIR_IN], *parent_out = sk->policy[XFRM_DIR_OUT];
	// The slots are emptied first so that a failed copy leaves null behind and not the parent's
	// policy, for which the new socket holds no reference.
	sk->policy[XFRM_DIR_IN] = sk->policy[XFRM_DIR_OUT] = nullptr;
	if (parent_in && !(sk->policy[XFRM_DIR_IN] = clone_socket_policy(parent_in, XFRM_DIR_IN)))
		return -ENOMEM;
	if (parent_out && !(sk->policy[XFRM_DIR_OUT] = clone_socket_policy(parent_out, XFRM_DIR_OUT)))
		return -ENOMEM;
	return 0;
}

int xfrm_user_policy(struct sock *sk, int optname, const_io_buf optval, int optlen)
{
	// Lengths from 1 to 4096 are accepted, which bounds the allocation a caller can ask for.
	if (optlen <= 0 || optlen > USER_POLICY_MAX)
		return -EMSGSIZE;
	u8 *data = (u8 *)kmalloc((size_t)optlen, GFP_KERNEL);
	if (!data)
		return -ENOMEM;
	int err = -EFAULT;
	if (!copy_from_iobuf(data, optval, (unsigned long)optlen)) {
		struct xfrm_policy *pol = nullptr;
		struct xfrm_key_manager *km;
		err = -EINVAL;
		read_lock(&xfrm_km_list_lock);
		list_for_each_entry (km, &xfrm_km_list, list) {
			// A manager may serve no socket options at all.
			if (!km->socket_policy_compile)
				continue;
			// On success err carries the direction, 0 for in and 1 for out, and the first manager
			// to accept ends the search. The list lock is held across the call, so the hook must
			// not sleep.
			pol = km->socket_policy_compile(sk, optname, data, optlen, &err);
			if (err >= 0)
				break;
		}
		read_unlock(&xfrm_km_list_lock);
		// A socket has only an in and an out slot.
		if (err > XFRM_DIR_OUT) {
			// Never linked: nothing to retire.
			if (pol) {
				// xfrm_policy_destroy refuses a policy not marked dead, so the mark comes before
				// the put.
				pol->walk.dead = 1;
				xfrm_pol_put(pol);
			}
			err = -EINVAL;
		} else if (err >= 0) {
			// A manager may accept with a null policy, which clears the slot. Otherwise the tables
			// take their own reference and the one from the manager is dropped below.
			xfrm_socket_policy_set(sk, err, pol);
			if (pol)
				xfrm_pol_put(pol);
			err = 0;
		}
	}
	kfree(data);
	return err;
}

// Fills in the hooks the family left null, then publishes its record. A family already taken gives
// -ENOBUFS. Register after the initial namespace is set up, because that creates the
// xfrm_dst_cache handed out here.
int xfrm_policy_register_afinfo(struct xfrm_policy_family_ops *afinfo)
{
	int err = afinfo_check(afinfo);
	if (err)
		return err;
	write_lock_bh(&xfrm_spd_family_lock);
	if (spd_families[afinfo->family]) {
		err = -ENOBUFS;
	} else {
		if (struct dst_methods *ops = afinfo->bundle_methods) {
			if (!ops->kmem_cachep)
				ops->kmem_cachep = xfrm_dst_cache;
			if (!ops->check)
				ops->check = xfrm_dst_validate;
			if (!ops->negative_advice)
				ops->negative_advice = xfrm_dst_negative_advice;
			if (!ops->link_failure)
				ops->link_failure = xfrm_dst_link_failure_noop;
		}
		if (!afinfo->gc)
			afinfo->gc = xfrm_bundles_gc;
		spd_families[afinfo->family] = afinfo;
	}
	write_unlock_bh(&xfrm_spd_family_lock);
	if (err || !afinfo->bundle_methods)
		return err;
	rtnl_lock();
	struct net_namespace *net;
	// Each namespace has its own copy of the bundle methods. This loop reaches the existing ones;
	// copy_family_dst_ops serves those created later.
	for_each_net (net) {
		if (afinfo->family == AF_INET)
			net->xfrm.xfrm4_dst_ops = *afinfo->bundle_methods;
		else if (afinfo->family == AF_INET6)
			net->xfrm.xfrm6_dst_ops = *afinfo->bundle_methods;
		else
			BUG();
	}
	rtnl_unlock();
	return 0;
}

int xfrm_policy_unregister_afinfo(struct xfrm_policy_family_ops *afinfo)
{
	int err = afinfo_check(afinfo);
	if (err)
		return err;
	write_lock_bh(&xfrm_spd_family_lock);
	struct xfrm_policy_family_ops *cur = spd_families[afinfo->family];
	// Only the registered record may be removed. An empty slot is accepted and returns 0 with
	// nothing done.
	if (cur && cur != afinfo) {
		err = -EINVAL;
	} else if (cur) {
		spd_families[afinfo->family] = nullptr;
		if (struct dst_methods *ops = afinfo->bundle_methods) {
			// Cleared whether the family or the registration filled them in, so a family with
			// hooks of its own must set them again before registering anew.
			ops->kmem_cachep = nullptr;
			ops->check = nullptr;
			ops->negative_advice = nullptr;
			ops->link_failure = nullptr;
		}
		afinfo->gc = nullptr;
	}
	write_unlock_bh(&xfrm_spd_family_lock);
	return err;
}

// Returns with the family lock held for reading when a record is found.
struct xfrm_policy_family_ops *xfrm_policy_afinfo_get(unsigned short family) NO_THREAD_SAFETY_ANALYSIS
{
	// A null result leaves no lock held, so xfrm_policy_afinfo_put must follow only a non-null
	// one.
	if (family >= SPD_FAMILIES)
		return nullptr;
	read_lock(&xfrm_spd_family_lock);
	struct xfrm_policy_family_ops *afinfo = spd_families[family];
	if (!afinfo)
		read_unlock(&xfrm_spd_family_lock);
	return afinfo;
}

// Releases the lock xfrm_policy_afinfo_get left held.
void xfrm_policy_afinfo_put(struct xfrm_policy_family_ops *) NO_THREAD_SAFETY_ANALYSIS
{
	read_unlock(&xfrm_spd_family_lock);
}

int __xfrm_decode_session(struct skbuff *skb, struct flow_key *fl, unsigned short family, int reverse)
{
	struct xfrm_policy_family_ops *afinfo = xfrm_policy_afinfo_get(family);
	if (!afinfo)
		return -EAFNOSUPPORT;
	// Runs under the family read lock, which keeps the record registered during the call but means
	// the decoder must not sleep.
	afinfo->flow_decode(skb, fl, reverse);
	xfrm_policy_afinfo_put(afinfo);
	return 0;
}

}

// ---- per-namespace set-up --------------------------------------------------

namespace {

constexpr size_t INITIAL_TABLE_BYTES = INITIAL_BUCKETS * sizeof(struct hlist_head);

#define XFRM_SYSCTL(num, nm)                                                                                     \
	{.number = num, .name = nm, .data = nullptr, .maxlen = sizeof(int), .mode = 0644, .child = nullptr,        \
	 .parent = nullptr, .handler = proc_dointvec, .strategy = nullptr, .extra1 = nullptr, .extra2 = nullptr}
// The data pointers are null because each namespace gets its own copy aimed at its own settings.
// The order must match the indexes used in xfrm_sysctl_register, and the empty entry ends the
// table.
const struct sysctl_table xfrm_sysctl_template[] = {
	XFRM_SYSCTL(20, "xfrm_aevent_etime"),
	XFRM_SYSCTL(21, "xfrm_aevent_rseqth"),
	XFRM_SYSCTL(0, "xfrm_larval_drop"),
	XFRM_SYSCTL(0, "xfrm_acq_expires"),
	{},
};
#undef XFRM_SYSCTL
const struct sysctl_path_entry net_core_path[] = {{"net", 3}, {"core", 1}, {}};

int xfrm_sysctl_register(struct net_namespace *net)
{
	net->xfrm.sysctl_aevent_etime = 10;
	net->xfrm.sysctl_aevent_rseqth = 2;
	net->xfrm.sysctl_larval_drop = 1;
	net->xfrm.sysctl_acq_expires = 30;
	auto *table = (struct sysctl_table *)kmemdup(xfrm_sysctl_template, sizeof(xfrm_sysctl_template), GFP_KERNEL);
	if (!table)
		return -ENOMEM;
	table[0].data = &net->xfrm.sysctl_aevent_etime;
	table[1].data = &net->xfrm.sysctl_aevent_rseqth;
	table[2].data = &net->xfrm.sysctl_larval_drop;
	table[3].data = &net->xfrm.sysctl_acq_expires;
	net->xfrm.sysctl_hdr = register_net_sysctl_table(net, net_core_path, table);
	if (!net->xfrm.sysctl_hdr) {
		kfree(table);
		return -ENOMEM;
	}
	return 0;
}

void xfrm_sysctl_unregister(struct net_namespace *net)
{
	// Read before unregistering, as the header may not be used afterwards. The table itself is
	// freed last, once nothing refers to it.
	struct sysctl_table *table = net->xfrm.sysctl_hdr->caller_table;
	unregister_net_sysctl_table(net->xfrm.sysctl_hdr);
	net->xfrm.sysctl_hdr = nullptr;
	kfree(table);
}

void free_policy_tables(struct net_namespace *net)
{
	for (int dir = 0; dir < XFRM_POLICY_SLOTS; dir++) {
		struct xfrm_policy_hash *t = &net->xfrm.policy_bydst[dir];
		// Copes with a half-finished set-up by skipping tables that were not allocated. The masks
		// must be set even then, since they give the sizes to free. Clearing the pointers makes a
		// second call harmless.
		if (t->table)
			xfrm_table_free(t->table, (t->hmask + 1) * sizeof(struct hlist_head));
		t->table = nullptr;
	}
	if (net->xfrm.policy_byidx)
		xfrm_table_free(net->xfrm.policy_byidx, (net->xfrm.policy_idx_hmask + 1) * sizeof(struct hlist_head));
	net->xfrm.policy_byidx = nullptr;
}

int xfrm_policy_db_setup(struct net_namespace *net)
{
	// The bundle cache is shared by all namespaces, so just the initial one creates it. SLAB_PANIC
	// means a failure does not return, hence no check.
	if (net_eq(net, &init_net))
		xfrm_dst_cache = kmem_cache_create("xfrm_dst_cache", sizeof(struct xfrm_dst), 0,
						   SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	net->xfrm.policy_byidx = xfrm_table_alloc(INITIAL_TABLE_BYTES);
	net->xfrm.policy_idx_hmask = INITIAL_BUCKETS - 1;
	for (int dir = 0; dir < XFRM_POLICY_SLOTS; dir++) {
		net->xfrm.policy_count[dir] = 0;
		INIT_HLIST_HEAD(&net->xfrm.policy_inexact[dir]);
		net->xfrm.policy_bydst[dir].table = xfrm_table_alloc(INITIAL_TABLE_BYTES);
		net->xfrm.policy_bydst[dir].hmask = INITIAL_BUCKETS - 1;
	}
	// All allocations are tried first and judged together, so one path undoes any mix of success
	// and failure.
	bool failed = !net->xfrm.policy_byidx;
	for (int dir = 0; dir < XFRM_POLICY_SLOTS; dir++)
		failed |= !net->xfrm.policy_bydst[dir].table;
	if (failed) {
		free_policy_tables(net);
		return -ENOMEM;
	}
	INIT_LIST_HEAD(&net->xfrm.policy_all);
	INIT_WORK(&net->xfrm.policy_hash_work, xfrm_policy_hash_grow);
	if (net_eq(net, &init_net))
		register_netdevice_notifier(&xfrm_dev_notifier);
	return 0;
}

void xfrm_policy_db_teardown(struct net_namespace *net)
{
	// A pending growth would work on tables freed below, so it is finished first.
	flush_work(&net->xfrm.policy_hash_work);
	xfrm_policy_flush(net, XFRM_POLICY_TYPE_MAIN, nullptr);
	// Flushing hands the policies to the shared reaper, and they point back to this namespace, so
	// the reaper has to run before the namespace goes.
	flush_work(&reaper_work);
	WARN_ON(!list_empty(&net->xfrm.policy_all));
	for (int dir = 0; dir < XFRM_POLICY_SLOTS; dir++) {
		WARN_ON(!hlist_empty(&net->xfrm.policy_inexact[dir]));
		WARN_ON(!hlist_empty(&net->xfrm.policy_bydst[dir].table[0]));
	}
	WARN_ON(!hlist_empty(&net->xfrm.policy_byidx[0]));
	free_policy_tables(net);
}

void copy_family_dst_ops(struct net_namespace *net)
{
	read_lock_bh(&xfrm_spd_family_lock);
	if (struct xfrm_policy_family_ops *a = spd_families[AF_INET]; a && a->bundle_methods)
		net->xfrm.xfrm4_dst_ops = *a->bundle_methods;
	if (struct xfrm_policy_family_ops *a = spd_families[AF_INET6]; a && a->bundle_methods)
		net->xfrm.xfrm6_dst_ops = *a->bundle_methods;
	read_unlock_bh(&xfrm_spd_family_lock);
}

} // namespace

extern "C" {

int xfrm_netns_init(struct net_namespace *net)
{
	int rv = xfrm_state_db_setup(net);
	if (rv < 0)
		return rv;
	rv = xfrm_policy_db_setup(net);
	if (rv < 0) {
		xfrm_state_db_teardown(net);
		return rv;
	}
	// Comes after the database set-up and picks up the families registered so far. Later ones
	// reach this namespace through xfrm_policy_register_afinfo.
	copy_family_dst_ops(net);
	rv = xfrm_sysctl_register(net);
	// Each failure undoes the steps before it in reverse order, so a namespace that fails here is
	// left with nothing to clean up.
	if (rv < 0) {
		xfrm_policy_db_teardown(net);
		xfrm_state_db_teardown(net);
		return rv;
	}
	return 0;
}

void xfrm_netns_exit(struct net_namespace *net)
{
	// The settings go first, so nobody can reach them through sysctl while the databases are taken
	// down; policies go before states, the reverse of the set-up.
	xfrm_sysctl_unregister(net);
	xfrm_policy_db_teardown(net);
	xfrm_state_db_teardown(net);
}

struct pernet_methods xfrm_net_ops = {
	.list = {},
	.init = xfrm_netns_init,
	.exit = xfrm_netns_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};
}
