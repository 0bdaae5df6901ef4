// Netlink sockets: family 16, the per-protocol port hashes and group
// bitmaps, delivery from the kernel (unicast, broadcast, errors,
// notifications), kernel sockets with the request walker, acknowledgements
// and dumps, and /proc/net/netlink.
#include "af_netlink.h"
#include <orvane/net.h>
#include <orvane/socket.h>
#include <orvane/filter.h>
#include <orvane/skbuff.h>
#include <orvane/slab.h>
#include <orvane/mm.h>
#include <orvane/gfp.h>
#include <orvane/jhash.h>
#include <orvane/jiffies.h>
#include <orvane/random.h>
#include <orvane/bitops.h>
#include <orvane/sched.h>
#include <orvane/timer.h>
#include <orvane/hardirq.h>
#include <orvane/spinlock.h>
#include <orvane/notifier.h>
#include <orvane/module.h>
#include <orvane/kmod.h>
#include <orvane/capability.h>
#include <orvane/cred.h>
#include <orvane/pid.h>
#include <orvane/uaccess.h>
#include <orvane/string.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/aio.h>
#include <orvane/init.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file_net.h>
#include <orvane/rtnetlink.h>
#include <net/net_namespace.h>
#include <asm/current.h>

extern "C" {

// Each protocol has an entry here with a hash of its sockets by port and a list of those with
// group subscriptions. A user message goes from netlink_sendmsg to netlink_unicast, which runs a
// kernel socket's input handler directly or queues the buffer on a user socket, waiting while that
// one is full. Broadcasts walk the member list instead. Dumps are produced in rounds, the first
// from netlink_dump_start and later ones as netlink_recvmsg drains the queue. Sockets are looked
// up under the table lock and kept by a reference; netlink_unicast and the broadcast functions
// consume the caller's buffer reference whatever the result.
struct nl_table_entry *nl_table;
EXPORT_SYMBOL_GPL(nl_table);
// A copy of each protocol's first listener word, where bit 0 stands for group 1. It is stored
// atomically when that word is recomputed and zeroed when the protocol's last kernel socket goes.
u32 netlink_low_listeners[MAX_LINKS];

// Guards the port hashes, member lists, socket group bitmaps and the table
// entries. Walkers that may sleep raise nl_table_users instead, and
// writers wait for it to drop to 0.
static DEFINE_RWLOCK(nl_table_lock);
// It is raised under the read lock, so a writer that reads 0 while holding the write lock knows
// that no walker can start before it unlocks.
static atomic_t nl_table_users = ATOMIC_INIT(0);
static DECLARE_WAIT_QUEUE_HEAD(nl_table_wait);

// Called with a netlink_release_note when a socket that has a port but no group subscriptions is
// released.
static ATOMIC_NOTIFIER_HEAD(netlink_chain);

// The next automatic port id when the thread-group id is taken (table
// write lock).
u32 nl_autobind_rover = (u32)-4097;

static constexpr u32 NL_REHASH_INTERVAL = 600000; // 10 minutes of ticks
static constexpr int NETLINK_UNCONNECTED = 0;
static constexpr int NETLINK_CONNECTED = 1;

// The spare room after a listener bitmap's words: the record of its
// deferred release.
struct listeners_release {
	struct rcu_callback rcu;
	// Start of the block to free. The record lies inside that block, at an offset that depends on
	// the group count, so the callback needs the address stored.
	u32 *words;
};

// The release record sits after the words, aligned for its pointers.
static size_t listeners_release_offset(unsigned int groups)
{
	// Rounds the word bytes up to the record's alignment: with alignment 8, 12 bytes of words put
	// the record at (12 + 7) & ~7 = 16.
	size_t a = alignof(struct listeners_release);
	return (nl_group_bytes(groups) + a - 1) & ~(a - 1);
}

// Reserving the record together with the words means that replacing a bitmap later needs no
// further allocation for its release.
static size_t listeners_alloc_size(unsigned int groups)
{
	return listeners_release_offset(groups) + sizeof(struct listeners_release);
}

static void listeners_free_rcu(struct rcu_callback *head)
{
	kfree(container_of(head, struct listeners_release, rcu)->words);
}

static bool netlink_is_kernel(struct sock *sk) { return nlk_sk(sk)->flags & NETLINK_KERNEL_SOCKET; }

static u32 netlink_group_mask(u32 group)
{
	// Only groups 1..32 can be named in an address.
	return group && group <= 32 ? 1u << (group - 1) : 0;
}

// ---- the table lock ----

// The write side is held across the calls of a writer path: the analysis
// cannot pair these.
void nl_table_write_begin(void) NO_THREAD_SAFETY_ANALYSIS
{
	// The lock alone does not keep out the walkers counted in nl_table_users, since they hold no
	// lock while they walk. The writer therefore unlocks, sleeps and locks again until it sees 0
	// with the lock held. Callers must be able to sleep.
	write_lock_irq(&nl_table_lock);
	if (atomic_read(&nl_table_users)) {
		DECLARE_WAITQUEUE(wait, current);
		add_wait_queue_exclusive(&nl_table_wait, &wait);
		for (;;) {
			// The state is set before the count is read. A wake-up that falls between the read and
			// schedule() then makes the task runnable again instead of being lost.
			set_current_state(TASK_UNINTERRUPTIBLE);
			if (atomic_read(&nl_table_users) == 0)
				break;
			write_unlock_irq(&nl_table_lock);
			schedule();
			write_lock_irq(&nl_table_lock);
		}
		set_current_state(TASK_RUNNING);
		remove_wait_queue(&nl_table_wait, &wait);
	}
}
EXPORT_SYMBOL_GPL(nl_table_write_begin);

// Releases what nl_table_write_begin took in another call.
void nl_table_write_end(void) NO_THREAD_SAFETY_ANALYSIS
{
	write_unlock_irq(&nl_table_lock);
	// Waiting writers are exclusive entries, so a wake-up lets one of them go on; its own call
	// here passes the turn to the next.
	wake_up(&nl_table_wait);
}
EXPORT_SYMBOL_GPL(nl_table_write_end);

static void netlink_lock_table(void)
{
	// Taking the read lock around the increment keeps it out of a writer's section. After that the
	// count alone holds writers off, and the walker may sleep.
	read_lock(&nl_table_lock);
	atomic_inc(&nl_table_users);
	read_unlock(&nl_table_lock);
}

static void netlink_unlock_table(void)
{
	if (atomic_dec_and_test(&nl_table_users))
		wake_up(&nl_table_wait);
}

// ---- sender records and buffer ownership ----

void netlink_buffer_release(struct skbuff *skb)
{
	// The destructor of netlink buffers: it drops the sender's pid and credential references and
	// takes truesize off the receiver's count. Each pointer is cleared once released, so a second
	// run finds nothing to drop.
	struct netlink_msg_meta *meta = NETLINK_CB(skb);
	if (meta->pid) {
		put_pid(meta->pid);
		meta->pid = nullptr;
	}
	if (meta->cred) {
		put_cred(meta->cred);
		meta->cred = nullptr;
	}
	if (struct sock *sk = skb->sk) {
		atomic_sub(skb->truesize, &sk->rmem_alloc);
		skb->sk = nullptr;
	}
}
EXPORT_SYMBOL(netlink_buffer_release);

// Stamps a kernel-built buffer with the kernel's own sender record.
static void netlink_stamp_kernel(struct skbuff *skb)
{
	struct netlink_msg_meta *meta = NETLINK_CB(skb);
	// Real references are taken, so netlink_buffer_release can drop them in the same way as those
	// of a user sender.
	meta->pid = get_pid(&boot_pid);
	meta->cred = get_cred(&boot_cred);
	meta->loginuid = 0xffffffff;
	meta->sessionid = 0xffffffff;
	meta->sid = 0;
	skb->destructor = netlink_buffer_release;
}

static struct skbuff *netlink_alloc_kernel(unsigned int size, gfp_t flags)
{
	struct skbuff *skb = alloc_skb(size, flags);
	if (skb)
		netlink_stamp_kernel(skb);
	return skb;
}

// A clone with its own sender references and the netlink destructor.
static struct skbuff *netlink_skb_clone(struct skbuff *skb, gfp_t flags)
{
	struct skbuff *n = skb_clone(skb, flags);
	if (!n)
		return nullptr;
	struct netlink_msg_meta *meta = NETLINK_CB(n);
	// The clone's record repeats the pointers without counting them. Both buffers will release
	// what they point to, so the clone needs references of its own.
	if (meta->pid || meta->cred) {
		get_pid(meta->pid);
		if (meta->cred)
			get_cred(meta->cred);
		n->destructor = netlink_buffer_release;
	}
	return n;
}

// Releases a previous receiver's charge on a netlink buffer.
static void netlink_skb_uncharge(struct skbuff *skb)
{
	// skb_orphan would run the destructor and with it give up the sender's pid and credentials,
	// which the next receiver still needs. For a netlink buffer only the charge is undone.
	if (skb->destructor == netlink_buffer_release) {
		if (struct sock *sk = skb->sk) {
			atomic_sub(skb->truesize, &sk->rmem_alloc);
			skb->sk = nullptr;
		}
	} else {
		skb_orphan(skb);
	}
}

// Charges skb to the receiver; the netlink destructor stays, the plain
// receive release goes only on a buffer without one. Netlink's protocol
// record keeps no memory pool, so the receive count is the whole charge.
static void netlink_skb_set_owner_r(struct skbuff *skb, struct sock *sk)
{
	netlink_skb_uncharge(skb);
	if (!skb->destructor) {
		skb_set_owner_r(skb, sk);
		return;
	}
	skb->sk = sk;
	atomic_add(skb->truesize, &sk->rmem_alloc);
}

// ---- port hashes ----

static struct hlist_head *nl_portid_hashfn(struct nl_port_hash *hash, u32 portid)
{
	// The mask is the table size less one, and the size is a power of two. The result holds only
	// until the next rehash, which changes table, mask and seed, so callers hold the table lock
	// and recompute it after a rehash.
	return &hash->table[jhash_1word(portid, hash->rnd) & hash->mask];
}

// Smallest order whose block holds size: with 4096-byte pages, 16384 bytes give order 2.
static unsigned int size_order(size_t size)
{
	unsigned int order = 0;
	while (((size_t)PAGE_SIZE << order) < size)
		order++;
	return order;
}

// GFP_ATOMIC because the rehash runs under the table write lock with interrupts off. Zeroed memory
// makes each head an empty list.
static struct hlist_head *nl_portid_hash_zalloc(size_t size)
{
	if (size <= PAGE_SIZE)
		return (struct hlist_head *)kzalloc(size, GFP_ATOMIC);
	return (struct hlist_head *)__get_free_pages(GFP_ATOMIC | __GFP_ZERO, size_order(size));
}

// The size chooses the allocator, so it must be the one the table was allocated with; the rehash
// keeps osize for this.
static void nl_portid_hash_free(struct hlist_head *table, size_t size)
{
	if (size <= PAGE_SIZE)
		kfree(table);
	else
		free_pages((unsigned long)table, size_order(size));
}

// Rebuilds the hash, at twice the size when grow; 1 when it did.
static int nl_portid_hash_rehash(struct nl_port_hash *hash, int grow)
{
	u32 omask = hash->mask, mask = hash->mask;
	size_t osize = (size_t)(omask + 1) * sizeof(struct hlist_head), size = osize;
	u32 shift = hash->shift;

	if (grow) {
		if (++shift > hash->max_shift)
			return 0;
		// Mask and shift move together: 4 heads with mask 3 and shift 2 become 8 heads with mask 7
		// and shift 3.
		mask = mask * 2 + 1;
		size *= 2;
	}
	// Nothing in the hash has changed yet, so when memory is short the old table stays in use and
	// the caller merely keeps its longer chain.
	struct hlist_head *table = nl_portid_hash_zalloc(size);
	if (!table)
		return 0;

	struct hlist_head *otable = hash->table;
	hash->table = table;
	hash->mask = mask;
	hash->shift = shift;
	// The seed changes even when the size does not, which is what parts ports that collided
	// before. It must be set before the loop below, which hashes with it.
	get_random_bytes(&hash->rnd, sizeof(hash->rnd));

	for (u32 i = 0; i <= omask; i++) {
		struct sock *sk;
		struct hlist_node *tmp;
		// Adding a node to its new chain overwrites its links, so the next one is fetched
		// beforehand. Nodes are not unlinked first, because the old heads are discarded.
		hlist_for_each_entry_safe(sk, tmp, &otable[i], node)
			hlist_add_head(&sk->node, nl_portid_hashfn(hash, nlk_sk(sk)->portid));
	}
	nl_portid_hash_free(otable, osize);
	hash->rehash_time = jiffies + NL_REHASH_INTERVAL;
	return 1;
}

// Spreads a chain that has grown long; 1 when the table changed.
static int nl_portid_hash_dilute(struct nl_port_hash *hash, u32 len)
{
	// Average chain length: 9 entries at shift 2 give 9 >> 2 = 2, which asks for a larger table.
	u32 avg = hash->entries >> hash->shift;
	if (avg > 1 && nl_portid_hash_rehash(hash, 1))
		return 1;
	// When the average is low but this chain is longer, a new seed at the same size may help. The
	// time limit keeps this from recurring at each insertion.
	if (len > avg && time_after(jiffies, hash->rehash_time))
		return nl_portid_hash_rehash(hash, 0);
	return 0;
}

// The socket comes back with a reference that the caller drops with sock_put, or as null. The
// reference is taken under the read lock; netlink_remove needs the write lock to unhash, so the
// socket cannot leave the chain in between.
struct sock *netlink_lookup(struct net_namespace *net, int protocol, u32 portid)
{
	struct nl_port_hash *hash = &nl_table[protocol].hash;
	struct sock *found = nullptr;

	read_lock(&nl_table_lock);
	struct sock *sk;
	hlist_for_each_entry(sk, nl_portid_hashfn(hash, portid), node) {
		if (net_eq(sock_net(sk), net) && nlk_sk(sk)->portid == portid) {
			sock_hold(sk);
			found = sk;
			break;
		}
	}
	read_unlock(&nl_table_lock);
	return found;
}

// Returns -EADDRINUSE when the namespace already uses the port and -EBUSY when the socket is
// already bound. Search and insertion share one write section, so two sockets cannot both take the
// same port.
int netlink_insert(struct sock *sk, struct net_namespace *net, u32 portid)
{
	struct nl_port_hash *hash = &nl_table[sk->protocol].hash;
	int err = -EADDRINUSE;
	u32 len = 0;

	nl_table_write_begin();
	struct hlist_head *head = nl_portid_hashfn(hash, portid);
	struct sock *osk;
	hlist_for_each_entry(osk, head, node) {
		if (nlk_sk(osk)->portid == portid) {
			if (net_eq(sock_net(osk), net))
				goto out;
			// The same port in another namespace: no seed or size
			// parts them, so it is no reason to rehash (each
			// namespace's kernel sockets have port 0).
			continue;
		}
		len++;
	}
	// A socket has one port for its life (the kernel's port 0 included).
	err = -EBUSY;
	if (nlk_sk(sk)->portid || !hlist_unhashed(&sk->node))
		goto out;

	// A rehash replaces the table, so the head found earlier would point into freed memory and has
	// to be found again.
	if (len && nl_portid_hash_dilute(hash, len))
		head = nl_portid_hashfn(hash, portid);
	hash->entries++;
	nlk_sk(sk)->portid = portid;
	hlist_add_head(&sk->node, head);
	err = 0;
out:
	nl_table_write_end();
	return err;
}

// Taking the write side also waits for broadcast walkers. Afterwards neither a port lookup nor a
// new walk can find the socket. A socket that was not hashed leaves the entry count alone.
static void netlink_remove(struct sock *sk)
{
	nl_table_write_begin();
	if (!hlist_unhashed(&sk->node)) {
		hlist_del_init(&sk->node);
		nl_table[sk->protocol].hash.entries--;
	}
	if (nlk_sk(sk)->subscriptions)
		hlist_del_init(&sk->bind_node);
	nl_table_write_end();
}

// Tries the thread-group id first and the rover's values after that. The lock is dropped between
// the check and netlink_insert, so another socket may take the port meanwhile; the retry then
// finds it in use and moves on to the rover.
int netlink_autobind(struct socket *sock)
{
	struct sock *sk = sock->sk;
	struct net_namespace *net = sock_net(sk);
	struct nl_port_hash *hash = &nl_table[sk->protocol].hash;
	u32 portid = (u32)task_tgid_nr_ns(current, task_active_pid_ns(current));
	int err;

retry:
	cond_resched();
	nl_table_write_begin();
	{
		struct sock *osk;
		hlist_for_each_entry(osk, nl_portid_hashfn(hash, portid), node) {
			if (net_eq(sock_net(osk), net) && nlk_sk(osk)->portid == portid) {
				portid = nl_autobind_rover--;
				// The rover counts down from -4097 to -4098 and so on. Below the lowest s32 it
				// wraps to a positive number, which is above -4097 and so restarts the range.
				if ((s32)nl_autobind_rover > -4097)
					nl_autobind_rover = (u32)-4097;
				nl_table_write_end();
				goto retry;
			}
		}
	}
	nl_table_write_end();

	err = netlink_insert(sk, net, portid);
	if (err == -EADDRINUSE)
		goto retry;
	// Another thread bound the socket meanwhile.
	if (err == -EBUSY)
		err = 0;
	return err;
}

// ---- groups ----

static bool netlink_capable(const struct socket *sock, unsigned int flag)
{
	// Either the protocol opened this action to ordinary users through netlink_set_nonroot, or the
	// task needs CAP_NET_ADMIN.
	return (nl_table[sock->sk->protocol].nonroot & flag) || capable(CAP_NET_ADMIN);
}

// The protocol's listener bitmap from its members' (table write lock).
static void netlink_update_listeners(struct sock *sk)
{
	struct nl_table_entry *tbl = &nl_table[sk->protocol];
	// The protocol may be gone while user sockets of it remain.
	if (!tbl->listeners)
		return;
	// Each word is rebuilt as the OR of the members' words, because a member leaving a group does
	// not show whether another is still in it. Members with a shorter bitmap add nothing to the
	// higher words.
	for (unsigned int i = 0; i < nl_group_bytes(tbl->groups) / sizeof(u32); i++) {
		u32 mask = 0;
		struct sock *m;
		hlist_for_each_entry(m, &tbl->mc_list, bind_node) {
			if (i < nl_group_bytes(nlk_sk(m)->ngroups) / sizeof(u32))
				mask |= nlk_sk(m)->groups[i];
		}
		tbl->listeners[i] = mask;
		if (i == 0)
			__atomic_store_n(&netlink_low_listeners[sk->protocol], mask, __ATOMIC_RELAXED);
	}
}

// Keeps the socket on the member list exactly while its count is above 0. The list change must
// follow the old and new count, or a node would be added twice or removed while not listed. The
// caller holds the table write lock.
static void netlink_update_subscriptions(struct sock *sk, u32 subscriptions)
{
	struct netlink_endpoint *nlk = nlk_sk(sk);
	if (nlk->subscriptions && !subscriptions)
		hlist_del_init(&sk->bind_node);
	else if (!nlk->subscriptions && subscriptions)
		hlist_add_head(&sk->bind_node, &nl_table[sk->protocol].mc_list);
	nlk->subscriptions = subscriptions;
}

// Grows the socket's bitmap to the protocol's group count and does not shrink it. Success also
// means that groups is not null, since a registered protocol has at least 32 groups; netlink_bind
// relies on that.
static int netlink_realloc_groups(struct sock *sk)
{
	struct netlink_endpoint *nlk = nlk_sk(sk);
	int err = 0;

	nl_table_write_begin();
	if (!nl_table[sk->protocol].registered) {
		err = -ENOENT;
	} else {
		unsigned int groups = nl_table[sk->protocol].groups;
		if (nlk->ngroups < groups) {
			size_t old = nl_group_bytes(nlk->ngroups), want = nl_group_bytes(groups);
			auto *g = (u32 *)krealloc(nlk->groups, want, GFP_ATOMIC);
			if (!g) {
				err = -ENOMEM;
			} else {
				// krealloc leaves the added bytes undefined. Stray bits there would act as
				// memberships that subscriptions does not count.
				memset((char *)g + old, 0, want - old);
				nlk->groups = g;
				nlk->ngroups = groups;
			}
		}
	}
	nl_table_write_end();
	return err;
}

// Sets or clears one group's bit (table write lock).
static void netlink_update_socket_mc(struct netlink_endpoint *nlk, unsigned int group, int is_new)
{
	// Groups count from 1: group 33 is word (33 - 1) / 32 = 1, bit 0. The caller must have checked
	// that group lies in 1..ngroups.
	u32 *word = &nlk->groups[(group - 1) / 32];
	u32 bit = 1u << ((group - 1) % 32);
	int old = (*word & bit) != 0;
	if (is_new)
		*word |= bit;
	else
		*word &= ~bit;
	// Joining a group twice adds 1 - 1 = 0 and leaving one that was not joined adds 0 - 0, so the
	// count stays equal to the number of bits set.
	netlink_update_subscriptions(&nlk->sk, nlk->subscriptions + is_new - old);
	netlink_update_listeners(&nlk->sk);
}

// Runs under the table write lock, hence the atomic allocation. A new bitmap is made only when the
// byte count grows; a lower count keeps the block and just reduces the limit.
int __netlink_set_group_count(struct sock *sk, unsigned int groups)
{
	struct nl_table_entry *tbl = &nl_table[sk->protocol];
	if (groups < 32)
		groups = 32;
	if (nl_group_bytes(tbl->groups) < nl_group_bytes(groups)) {
		auto *n = (u32 *)kzalloc(listeners_alloc_size(groups), GFP_ATOMIC);
		if (!n)
			return -ENOMEM;
		u32 *old = tbl->listeners;
		if (old)
			memcpy(n, old, nl_group_bytes(tbl->groups));
		// Published after the copy, so that a reader who picks up the new pointer finds the old
		// listeners in it.
		rcu_assign_pointer(tbl->listeners, n);
		if (old) {
			// Readers may still see the old words: their spare room
			// carries the release after a grace period.
			auto *rel = (struct listeners_release *)((char *)old + listeners_release_offset(tbl->groups));
			rel->words = old;
			call_rcu(&rel->rcu, listeners_free_rcu);
		}
	}
	tbl->groups = groups;
	return 0;
}
EXPORT_SYMBOL_GPL(__netlink_set_group_count);

int netlink_set_group_count(struct sock *sk, unsigned int groups)
{
	nl_table_write_begin();
	int err = __netlink_set_group_count(sk, groups);
	nl_table_write_end();
	return err;
}
EXPORT_SYMBOL_GPL(netlink_set_group_count);

// For callers that already hold the table write lock. Dropping a member's last group takes it off
// this very list, so the next node is fetched first. Group 0 wraps to the largest unsigned value
// and matches no member.
void __netlink_group_drop_all(struct sock *ksk, unsigned int group)
{
	struct sock *sk;
	struct hlist_node *tmp;
	hlist_for_each_entry_safe(sk, tmp, &nl_table[ksk->protocol].mc_list, bind_node) {
		if (group - 1 < nlk_sk(sk)->ngroups)
			netlink_update_socket_mc(nlk_sk(sk), group, 0);
	}
}
EXPORT_SYMBOL_GPL(__netlink_group_drop_all);

void netlink_group_drop_all(struct sock *sk, unsigned int group)
{
	nl_table_write_begin();
	__netlink_group_drop_all(sk, group);
	nl_table_write_end();
}
EXPORT_SYMBOL_GPL(netlink_group_drop_all);

void netlink_set_nonroot(int protocol, unsigned int flags)
{
	if ((unsigned int)protocol < MAX_LINKS)
		nl_table[protocol].nonroot = flags;
}
EXPORT_SYMBOL(netlink_set_nonroot);

// Reads the bitmap under RCU without the table lock, so the answer may be out of date by the time
// it is used. Group 0 wraps in the subtraction and gives 0.
int netlink_has_listeners(struct sock *sk, unsigned int group)
{
	BUG_ON(!netlink_is_kernel(sk));
	int res = 0;
	rcu_read_lock();
	u32 *listeners = rcu_dereference(nl_table[sk->protocol].listeners);
	if (listeners && group - 1 < nl_table[sk->protocol].groups)
		res = (listeners[(group - 1) / 32] >> ((group - 1) % 32)) & 1;
	rcu_read_unlock();
	return res;
}
EXPORT_SYMBOL_GPL(netlink_has_listeners);

u32 netlink_portid(struct sock *sk) { return nlk_sk(sk)->portid; }
EXPORT_SYMBOL(netlink_portid);

// ---- socket life ----

static void netlink_dump_state_destroy(struct netlink_dump_state *cb)
{
	if (!cb)
		return;
	kfree_skb(cb->skb);
	kfree(cb);
}

// Runs when the last reference to the socket goes. A dump still open ends here, with its done
// handler called before the state and the request buffer are released.
static void netlink_sock_destruct(struct sock *sk)
{
	struct netlink_endpoint *nlk = nlk_sk(sk);
	if (nlk->cb) {
		if (nlk->cb->done)
			nlk->cb->done(nlk->cb);
		netlink_dump_state_destroy(nlk->cb);
		nlk->cb = nullptr;
	}
	skb_queue_purge(&sk->receive_queue);
	if (!sock_flag(sk, SOCK_DEAD)) {
		printk("<3>Freeing alive netlink socket %p\n", sk);
		return;
	}
	WARN_ON(atomic_read(&sk->rmem_alloc));
	WARN_ON(nlk->groups);
}

static int __netlink_create(struct net_namespace *net, struct socket *sock, struct mutex *cb_mutex, int protocol)
{
	sock->ops = &netlink_ops;
	struct sock *sk = sk_alloc(net, PF_NETLINK, GFP_KERNEL, &netlink_proto);
	if (!sk)
		return -ENOMEM;
	sock_init_data(sock, sk);

	struct netlink_endpoint *nlk = nlk_sk(sk);
	INIT_HLIST_NODE(&sk->node);
	INIT_HLIST_NODE(&sk->bind_node);
	// A mutex from the kernel socket is shared by the protocol's sockets, so their dumps exclude
	// one another. Without one, each socket serializes only its own dumps.
	if (cb_mutex) {
		nlk->cb_mutex = cb_mutex;
	} else {
		nlk->cb_mutex = &nlk->cb_def_mutex;
		__mutex_init(nlk->cb_mutex, "nlk->cb_mutex", nullptr);
	}
	init_waitqueue_head(&nlk->wait);
	sk->destruct = netlink_sock_destruct;
	sk->protocol = protocol;
	return 0;
}

// On success the socket holds a reference on the protocol's module, which netlink_release gives
// back. The counted flag marks it for the matching decrease of the in-use number.
int netlink_create(struct net_namespace *net, struct socket *sock, int protocol)
{
	struct module *module = nullptr;
	struct mutex *cb_mutex;
	int err = 0;

	sock->state = SS_UNCONNECTED;
	if (sock->type != SOCK_RAW && sock->type != SOCK_DGRAM)
		return -ESOCKTNOSUPPORT;
	if (protocol < 0 || protocol >= MAX_LINKS)
		return -EPROTONOSUPPORT;

	netlink_lock_table();
	if (!nl_table[protocol].registered) {
		// The table is let go around the load: a module that registers its protocol calls
		// nl_table_write_begin, which would wait forever for this walker.
		netlink_unlock_table();
		request_module("net-pf-%d-proto-%d", PF_NETLINK, protocol);
		netlink_lock_table();
	}
	// Checked again because the load may have brought nothing. The module reference is taken while
	// the walker count keeps a writer from clearing the entry.
	if (nl_table[protocol].registered && try_module_get(nl_table[protocol].module))
		module = nl_table[protocol].module;
	else
		err = -EPROTONOSUPPORT;
	cb_mutex = nl_table[protocol].cb_mutex;
	netlink_unlock_table();
	if (err < 0)
		return err;

	err = __netlink_create(net, sock, cb_mutex, protocol);
	if (err < 0) {
		module_put(module);
		return err;
	}
	local_bh_disable();
	sock_prot_inuse_add(net, &netlink_proto, 1);
	local_bh_enable();
	nlk_sk(sock->sk)->module = module;
	nlk_sk(sock->sk)->counted = true;
	return 0;
}

static int netlink_release(struct socket *sock)
{
	struct sock *sk = sock->sk;
	if (!sk)
		return 0;
	struct netlink_endpoint *nlk = nlk_sk(sk);

	// Unhashing comes first, so that no new sender finds the socket while it is being taken apart.
	// Senders that already hold a reference are dealt with by the wake-up below.
	netlink_remove(sk);
	sock_orphan(sk);
	sock->sk = nullptr;
	// Senders asleep in netlink_attachskb wake, drop their reference and look the port up again,
	// which now fails with -ECONNREFUSED unless another socket has taken it.
	wake_up_interruptible_all(&nlk->wait);
	skb_queue_purge(&sk->write_queue);

	if (nlk->portid && !nlk->subscriptions) {
		struct netlink_release_note n = {
			.net = sock_net(sk),
			.portid = nlk->portid,
			.protocol = (int)sk->protocol,
		};
		atomic_notifier_call_chain(&netlink_chain, NETLINK_URELEASE, &n);
	}
	module_put(nlk->module);
	nlk->module = nullptr;

	nl_table_write_begin();
	if (netlink_is_kernel(sk)) {
		struct nl_table_entry *tbl = &nl_table[sk->protocol];
		BUG_ON(tbl->registered == 0);
		// Kernel sockets of several namespaces share the entry. The last one to go clears it,
		// after which netlink_create refuses the protocol until it is registered again.
		if (--tbl->registered == 0) {
			kfree(tbl->listeners);
			tbl->listeners = nullptr;
			__atomic_store_n(&netlink_low_listeners[sk->protocol], 0u, __ATOMIC_RELAXED);
			tbl->module = nullptr;
			tbl->cb_mutex = nullptr;
			tbl->groups = 0;
		}
	} else if (nlk->subscriptions) {
		// netlink_remove already took the socket off the member list, so the rebuilt words no
		// longer include its groups.
		netlink_update_listeners(sk);
	}
	nl_table_write_end();

	// The write sections above waited for running walkers, and the socket is off the member list,
	// so no broadcast still reads this bitmap.
	kfree(nlk->groups);
	nlk->groups = nullptr;
	nlk->ngroups = 0;

	// Only user sockets were counted in use when they were made.
	if (nlk->counted) {
		local_bh_disable();
		sock_prot_inuse_add(sock_net(sk), &netlink_proto, -1);
		local_bh_enable();
	}
	sock_put(sk);
	return 0;
}

// ---- bind, connect, getname ----

static int netlink_bind(struct socket *sock, struct sockaddr *addr, int addr_len)
{
	struct sock *sk = sock->sk;
	struct netlink_endpoint *nlk = nlk_sk(sk);
	auto *nladdr = (struct netlink_address *)addr;
	int err;

	// The group mask ends the record: a shorter address has none to read.
	if (addr_len < (int)sizeof(*nladdr) || nladdr->nl_family != AF_NETLINK)
		return -EINVAL;

	// The right to join groups is checked, and the bitmap made, before the port is taken, so a
	// refused request leaves the socket unbound.
	if (nladdr->nl_groups) {
		if (!netlink_capable(sock, NL_NONROOT_RECV))
			return -EPERM;
		err = netlink_realloc_groups(sk);
		if (err)
			return err;
	}

	// Binding again may change the groups but has to repeat the port: a socket on port 500 that
	// passes 0 or 501 gets -EINVAL. On an unbound socket, 0 asks for an automatic port.
	if (nlk->portid) {
		if (nladdr->nl_pid != nlk->portid)
			return -EINVAL;
	} else {
		err = nladdr->nl_pid ? netlink_insert(sk, sock_net(sk), nladdr->nl_pid) : netlink_autobind(sock);
		if (err)
			return err;
	}

	// Beyond this test groups is not null: either a mask was given and the bitmap was made above,
	// or its first word already has bits.
	if (!nladdr->nl_groups && (!nlk->groups || !nlk->groups[0]))
		return 0;

	nl_table_write_begin();
	// The mask replaces groups 1 to 32 and leaves higher ones alone. Going from 0x3 to 0x4 with 2
	// subscriptions gives 2 + 1 - 2 = 1.
	netlink_update_subscriptions(sk, nlk->subscriptions + hweight32(nladdr->nl_groups) - hweight32(nlk->groups[0]));
	nlk->groups[0] = nladdr->nl_groups;
	netlink_update_listeners(sk);
	nl_table_write_end();
	return 0;
}

static int netlink_connect(struct socket *sock, struct sockaddr *addr, int alen, int flags)
{
	struct sock *sk = sock->sk;
	struct netlink_endpoint *nlk = nlk_sk(sk);
	auto *nladdr = (struct netlink_address *)addr;
	int err = 0;
	(void)flags;

	if (alen < (int)sizeof(addr->sa_family))
		return -EINVAL;
	// AF_UNSPEC undoes a connect, so it needs no more of the address than the family.
	if (addr->sa_family == AF_UNSPEC) {
		sk->state = NETLINK_UNCONNECTED;
		nlk->dst_portid = 0;
		nlk->dst_group = 0;
		return 0;
	}
	if (addr->sa_family != AF_NETLINK || alen < (int)sizeof(*nladdr))
		return -EINVAL;
	if (nladdr->nl_groups && !netlink_capable(sock, NL_NONROOT_SEND))
		return -EPERM;

	if (!nlk->portid)
		err = netlink_autobind(sock);
	if (err == 0) {
		sk->state = NETLINK_CONNECTED;
		nlk->dst_portid = nladdr->nl_pid;
		// One group is kept, the lowest bit in the mask: 0x6 gives group 2. A mask of 0 gives 0,
		// meaning no group.
		nlk->dst_group = __builtin_ffs(nladdr->nl_groups);
	}
	return err;
}

static int netlink_getname(struct socket *sock, struct sockaddr *addr, int *addr_len, int peer)
{
	struct netlink_endpoint *nlk = nlk_sk(sock->sk);
	auto *nladdr = (struct netlink_address *)addr;

	nladdr->nl_family = AF_NETLINK;
	nladdr->nl_pad = 0;
	*addr_len = sizeof(*nladdr);
	if (peer) {
		nladdr->nl_pid = nlk->dst_portid;
		nladdr->nl_groups = netlink_group_mask(nlk->dst_group);
	} else {
		nladdr->nl_pid = nlk->portid;
		nladdr->nl_groups = nlk->groups ? nlk->groups[0] : 0;
	}
	return 0;
}

// ---- unicast ----

static void netlink_overrun(struct sock *sk)
{
	// Only the first overrun sets the error; later ones find the congested bit set until
	// netlink_recvmsg empties the queue. The drop counter rises each time, even for sockets that
	// asked for no ENOBUFS.
	struct netlink_endpoint *nlk = nlk_sk(sk);
	if (!(nlk->flags & NETLINK_RECV_NO_ENOBUFS)) {
		if (!test_and_set_bit(NETLINK_CONGESTED, &nlk->state)) {
			sk->err = ENOBUFS;
			sk->error_report(sk);
		}
	}
	atomic_inc(&sk->drops);
}

// Success returns a reference that the caller must drop. Failure is an error pointer and not null,
// so callers test it with IS_ERR.
static struct sock *netlink_getsockbyportid(struct sock *ssk, u32 portid)
{
	struct sock *sk = netlink_lookup(sock_net(ssk), ssk->protocol, portid);
	if (!sk)
		return (struct sock *)ERR_PTR(-ECONNREFUSED);
	// A connected receiver hears only its peer.
	if (sk->state == NETLINK_CONNECTED && nlk_sk(sk)->dst_portid != nlk_sk(ssk)->portid) {
		sock_put(sk);
		return (struct sock *)ERR_PTR(-ECONNREFUSED);
	}
	return sk;
}

// Returns the socket with a reference of its own, so it can outlive the caller's hold on the file.
struct sock *netlink_sock_from_file(struct file *filp)
{
	int err;
	struct socket *sock = sock_from_file(filp, &err);
	if (!sock)
		return (struct sock *)ERR_PTR(-ENOTSOCK);
	struct sock *sk = sock->sk;
	if (!sk || sk->family != AF_NETLINK)
		return (struct sock *)ERR_PTR(-EINVAL);
	sock_hold(sk);
	return sk;
}
EXPORT_SYMBOL(netlink_sock_from_file);

// The test is made before the charge, so the last buffer accepted may take the count above rcvbuf.
static bool netlink_full(struct sock *sk)
{
	return atomic_read(&sk->rmem_alloc) > sk->rcvbuf || test_bit(NETLINK_CONGESTED, &nlk_sk(sk)->state);
}

// 0: charged, go on with netlink_sendskb; 1: waited, look the receiver up
// again; negative: the buffer and the receiver reference are gone.
int netlink_attachskb(struct sock *sk, struct skbuff *skb, long *timeo, struct sock *ssk)
{
	struct netlink_endpoint *nlk = nlk_sk(sk);

	if (netlink_full(sk)) {
		// There is no time to wait. An overrun is recorded on the receiver only for a kernel
		// sender or none; a user sender learns of the loss from -EAGAIN.
		if (!*timeo) {
			if (!ssk || netlink_is_kernel(ssk))
				netlink_overrun(sk);
			sock_put(sk);
			kfree_skb(skb);
			return -EAGAIN;
		}

		DECLARE_WAITQUEUE(wait, current);
		set_current_state(TASK_INTERRUPTIBLE);
		add_wait_queue(&nlk->wait, &wait);
		// Tested again after joining the wait queue, because the reader may have made room, or the
		// socket may have closed, before the task could be woken.
		if (netlink_full(sk) && !sock_flag(sk, SOCK_DEAD))
			*timeo = schedule_timeout(*timeo);
		set_current_state(TASK_RUNNING);
		remove_wait_queue(&nlk->wait, &wait);
		sock_put(sk);

		if (signal_pending(current)) {
			kfree_skb(skb);
			return sock_intr_errno(*timeo);
		}
		// The receiver's reference is already gone, since it may have closed during the sleep. The
		// buffer remains the caller's for another try.
		return 1;
	}
	netlink_skb_set_owner_r(skb, sk);
	return 0;
}

int netlink_sendskb(struct sock *sk, struct skbuff *skb)
{
	// The length is read first: once queued, the buffer may be received and freed at any moment.
	// The reference dropped below is the one from the lookup.
	int len = skb->len;
	skb_queue_tail(&sk->receive_queue, skb);
	sk->data_ready(sk, len);
	sock_put(sk);
	return len;
}

// The alternative to netlink_sendskb after netlink_attachskb returned 0. The buffer is freed
// first, because its destructor still lowers the socket's receive count.
void netlink_detachskb(struct sock *sk, struct skbuff *skb)
{
	kfree_skb(skb);
	sock_put(sk);
}

// Gives back tail room that would otherwise tie up receive memory.
static struct skbuff *netlink_trim(struct skbuff *skb, gfp_t allocation)
{
	// Trims when unused tail room is at least half of truesize: 3000 free bytes in a truesize of
	// 4096 go, 1000 stay.
	int delta = skb->end - skb->tail;
	if (delta * 2 < (int)skb->truesize)
		return skb;
	// A buffer with other holders must not be resized under them, so a clone is resized instead
	// and the caller's reference moves to it. If cloning fails, the untrimmed buffer is still good
	// to send.
	if (skb_shared(skb)) {
		struct skbuff *nskb = netlink_skb_clone(skb, allocation);
		if (!nskb)
			return skb;
		consume_skb(skb);
		skb = nskb;
	}
	// truesize has to follow the new size, because it is the amount later charged to the receiver.
	// A failed resize leaves both as they were.
	if (!pskb_expand_head(skb, 0, -delta, allocation))
		skb->truesize -= delta;
	return skb;
}

static int netlink_unicast_kernel(struct sock *sk, struct sock *ssk, struct skbuff *skb)
{
	struct netlink_endpoint *nlk = nlk_sk(sk);
	int ret = -ECONNREFUSED;
	if (nlk->netlink_rcv) {
		// The length is saved before the handler runs, since netlink_rcv_skb pulls messages off
		// the front. The handler runs in the sender's context and the buffer is freed here
		// afterwards.
		ret = skb->len;
		netlink_skb_set_owner_r(skb, sk);
		nlk->netlink_rcv(skb);
	}
	(void)ssk;
	kfree_skb(skb);
	sock_put(sk);
	return ret;
}

int netlink_unicast(struct sock *ssk, struct skbuff *skb, u32 portid, int nonblock)
{
	skb = netlink_trim(skb, in_softirq() ? GFP_ATOMIC : GFP_KERNEL);
	long timeo = sock_sndtimeo(ssk, nonblock);

	for (;;) {
		struct sock *sk = netlink_getsockbyportid(ssk, portid);
		if (IS_ERR(sk)) {
			kfree_skb(skb);
			return PTR_ERR(sk);
		}
		// Kernel sockets take the message at once, so neither the filter nor the room test applies
		// to them.
		if (netlink_is_kernel(sk))
			return netlink_unicast_kernel(sk, ssk, skb);

		// A message dropped by the receiver's filter counts as sent: the sender gets its length
		// back and not an error.
		if (sk_filter(sk, skb)) {
			int len = skb->len;
			kfree_skb(skb);
			sock_put(sk);
			return len;
		}
		// A result of 1 means the sender slept, so the loop looks the port up afresh with the time
		// that is left. On a negative result the buffer and the reference are already released.
		int err = netlink_attachskb(sk, skb, &timeo, ssk);
		if (err == 1)
			continue;
		if (err)
			return err;
		return netlink_sendskb(sk, skb);
	}
}
EXPORT_SYMBOL(netlink_unicast);

// ---- broadcast ----

struct netlink_broadcast_data {
	struct sock *exclude_sk;
	struct net_namespace *net;
	u32 portid;
	u32 group;
	// Set once no buffer could be made for a member. Later members of the group then get only an
	// overrun.
	int failure;
	// Set when a member that missed the message has asked, through NETLINK_BROADCAST_ERROR, that
	// the sender be told.
	int delivery_failure;
	int congested;
	int delivered;
	gfp_t allocation;
	// skb is the sender's buffer; skb2 is the one prepared for the next member, carried over when
	// a member had no room for it.
	struct skbuff *skb, *skb2;
	int (*tx_filter)(struct sock *dsk, struct skbuff *skb, void *data);
	void *tx_data;
};

// 0 queued, -1 the receiver was full, 1 the receiver is now above its
// buffer.
static int netlink_broadcast_deliver(struct sock *sk, struct skbuff *skb)
{
	if (atomic_read(&sk->rmem_alloc) <= sk->rcvbuf && !test_bit(NETLINK_CONGESTED, &nlk_sk(sk)->state)) {
		netlink_skb_set_owner_r(skb, sk);
		// Read before queueing, as the reader may free the buffer straight away.
		int len = skb->len;
		skb_queue_tail(&sk->receive_queue, skb);
		sk->data_ready(sk, len);
		return atomic_read(&sk->rmem_alloc) > sk->rcvbuf;
	}
	return -1;
}

static void do_one_broadcast(struct sock *sk, struct netlink_broadcast_data *p)
{
	struct netlink_endpoint *nlk = nlk_sk(sk);

	if (p->exclude_sk == sk)
		return;
	// Skips the given port and sockets outside the group. Group 0 becomes the largest unsigned
	// value here, so it reaches nobody.
	if (nlk->portid == p->portid || p->group - 1 >= nlk->ngroups ||
	    !((nlk->groups[(p->group - 1) / 32] >> ((p->group - 1) % 32)) & 1))
		return;
	if (!net_eq(sock_net(sk), p->net))
		return;

	if (p->failure) {
		netlink_overrun(sk);
		return;
	}

	sock_hold(sk);
	if (!p->skb2) {
		// With one holder the buffer itself can go to a receiver at the price of a second
		// reference. While it sits queued the count is 2, so later members get clones.
		if (atomic_read(&p->skb->users) == 1) {
			p->skb2 = skb_get(p->skb);
			netlink_skb_uncharge(p->skb2);
		} else {
			p->skb2 = netlink_skb_clone(p->skb, p->allocation);
		}
	}
	if (!p->skb2) {
		netlink_overrun(sk);
		// Every later member misses it as well.
		p->failure = 1;
		if (nlk->flags & NETLINK_BROADCAST_SEND_ERROR)
			p->delivery_failure = 1;
	} else if (p->tx_filter && p->tx_filter(sk, p->skb2, p->tx_data)) {
		// A buffer the filter has turned down is not offered to the next member; a new one is made
		// for it.
		kfree_skb(p->skb2);
		p->skb2 = nullptr;
	} else if (sk_filter(sk, p->skb2)) {
		kfree_skb(p->skb2);
		p->skb2 = nullptr;
	} else {
		int val = netlink_broadcast_deliver(sk, p->skb2);
		// skb2 stays set on this path. It was not charged to the full receiver, so the next member
		// can take it without another clone.
		if (val < 0) {
			netlink_overrun(sk);
			if (nlk->flags & NETLINK_BROADCAST_SEND_ERROR)
				p->delivery_failure = 1;
		} else {
			p->congested |= val;
			p->delivered = 1;
			p->skb2 = nullptr;
		}
	}
	sock_put(sk);
}

int netlink_broadcast_filtered(struct sock *ssk, struct skbuff *skb, u32 portid, u32 group, gfp_t allocation,
			       int (*filter)(struct sock *dsk, struct skbuff *skb, void *data), void *filter_data)
{
	struct netlink_broadcast_data info = {};

	skb = netlink_trim(skb, allocation);
	info.exclude_sk = ssk;
	info.net = sock_net(ssk);
	info.portid = portid;
	info.group = group;
	info.allocation = allocation;
	info.skb = skb;
	info.tx_filter = filter;
	info.tx_data = filter_data;

	// The walk may sleep in its allocations: table writers wait for it.
	netlink_lock_table();
	struct sock *sk;
	struct hlist_node *tmp;
	hlist_for_each_entry_safe(sk, tmp, &nl_table[ssk->protocol].mc_list, bind_node)
		do_one_broadcast(sk, &info);
	consume_skb(skb);
	netlink_unlock_table();

	// Left over when the last member tried had no room.
	if (info.skb2)
		kfree_skb(info.skb2);
	// A loss that a member wanted reported outranks deliveries to others. -ESRCH means that no
	// member received the message.
	if (info.delivery_failure)
		return -ENOBUFS;
	if (info.delivered) {
		if (info.congested && (allocation & __GFP_WAIT) && current->prio > 99)
			yield();
		return 0;
	}
	return -ESRCH;
}
EXPORT_SYMBOL(netlink_broadcast_filtered);

int netlink_broadcast(struct sock *ssk, struct skbuff *skb, u32 portid, u32 group, gfp_t allocation)
{
	return netlink_broadcast_filtered(ssk, skb, portid, group, allocation, nullptr, nullptr);
}
EXPORT_SYMBOL(netlink_broadcast);

// The caller passes a negative code, and the socket stores it as a positive error: -ENOBUFS
// becomes ENOBUFS. The walk runs under the read lock, so error_report must not sleep.
void netlink_set_err(struct sock *ssk, u32 portid, u32 group, int code)
{
	read_lock(&nl_table_lock);
	struct sock *sk;
	hlist_for_each_entry(sk, &nl_table[ssk->protocol].mc_list, bind_node) {
		struct netlink_endpoint *nlk = nlk_sk(sk);
		if (sk == ssk || !net_eq(sock_net(sk), sock_net(ssk)) || nlk->portid == portid)
			continue;
		if (group - 1 >= nlk->ngroups || !((nlk->groups[(group - 1) / 32] >> ((group - 1) % 32)) & 1))
			continue;
		sk->err = -code;
		sk->error_report(sk);
	}
	read_unlock(&nl_table_lock);
}
EXPORT_SYMBOL(netlink_set_err);

// ---- options ----

static int netlink_setsockopt(struct socket *sock, int level, int optname, const_io_buf optval,
			      unsigned int optlen)
{
	struct sock *sk = sock->sk;
	struct netlink_endpoint *nlk = nlk_sk(sk);
	unsigned int val = 0;
	int err;

	if (level != SOL_NETLINK)
		return -ENOPROTOOPT;
	// An option shorter than an int is not read at all and acts as the value 0.
	if (optlen >= sizeof(int) && copy_from_iobuf(&val, optval, sizeof(val)))
		return -EFAULT;

	switch (optname) {
	case NETLINK_PKTINFO:
		if (val)
			nlk->flags |= NETLINK_RECV_PKTINFO;
		else
			nlk->flags &= ~NETLINK_RECV_PKTINFO;
		return 0;
	case NETLINK_ADD_MEMBERSHIP:
	case NETLINK_DROP_MEMBERSHIP:
		if (!netlink_capable(sock, NL_NONROOT_RECV))
			return -EPERM;
		err = netlink_realloc_groups(sk);
		if (err)
			return err;
		// Zero is refused before it can wrap in the subtraction. With ngroups 32, groups 1 to 32
		// pass.
		if (!val || val - 1 >= nlk->ngroups)
			return -EINVAL;
		nl_table_write_begin();
		netlink_update_socket_mc(nlk, val, optname == NETLINK_ADD_MEMBERSHIP);
		nl_table_write_end();
		return 0;
	case NETLINK_BROADCAST_ERROR:
		if (val)
			nlk->flags |= NETLINK_BROADCAST_SEND_ERROR;
		else
			nlk->flags &= ~NETLINK_BROADCAST_SEND_ERROR;
		return 0;
	case NETLINK_NO_ENOBUFS:
		if (val) {
			nlk->flags |= NETLINK_RECV_NO_ENOBUFS;
			// Once overruns are no longer reported, an old congestion mark would only hold senders
			// back, so it is cleared and they are woken.
			clear_bit(NETLINK_CONGESTED, &nlk->state);
			wake_up_interruptible(&nlk->wait);
		} else {
			nlk->flags &= ~NETLINK_RECV_NO_ENOBUFS;
		}
		return 0;
	default:
		return -ENOPROTOOPT;
	}
}

static int netlink_getsockopt(struct socket *sock, int level, int optname, io_buf optval, io_buf optlen)
{
	struct netlink_endpoint *nlk = nlk_sk(sock->sk);
	int len, val;
	u32 flag;

	if (level != SOL_NETLINK)
		return -ENOPROTOOPT;
	if (copy_from_iobuf(&len, optlen, sizeof(len)))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;

	switch (optname) {
	case NETLINK_PKTINFO:
		flag = NETLINK_RECV_PKTINFO;
		break;
	case NETLINK_BROADCAST_ERROR:
		flag = NETLINK_BROADCAST_SEND_ERROR;
		break;
	case NETLINK_NO_ENOBUFS:
		flag = NETLINK_RECV_NO_ENOBUFS;
		break;
	default:
		return -ENOPROTOOPT;
	}
	// The caller needs room for a whole int; a larger length is cut to that size and written back.
	if (len < (int)sizeof(int))
		return -EINVAL;
	len = sizeof(int);
	val = (nlk->flags & flag) ? 1 : 0;
	if (copy_to_iobuf(optlen, &len, sizeof(len)) || copy_to_iobuf(optval, &val, len))
		return -EFAULT;
	return 0;
}

// ---- send and receive ----

static void netlink_cmsg_recv_pktinfo(struct msghdr *msg, struct skbuff *skb)
{
	struct netlink_pktinfo info;
	info.group = NETLINK_CB(skb)->dst_group;
	put_cmsg(msg, SOL_NETLINK, NETLINK_PKTINFO, sizeof(info), &info);
}

static int netlink_sendmsg(struct kiocb *kiocb, struct socket *sock, struct msghdr *msg, size_t len)
{
	struct sock *sk = sock->sk;
	struct netlink_endpoint *nlk = nlk_sk(sk);
	u32 dst_portid, dst_group;
	struct scm_cookie scm;
	int err;

	if (msg->msg_flags & MSG_OOB)
		return -EOPNOTSUPP;

	err = scm_send(sock, msg, &scm);
	if (err < 0)
		return err;

	// An address in the message overrides the one set by netlink_connect. Its groups therefore
	// need the same permission check that connect makes.
	if (msg->msg_namelen) {
		auto *addr = (struct netlink_address *)msg->msg_name;
		err = -EINVAL;
		if (msg->msg_namelen < (int)sizeof(*addr) || addr->nl_family != AF_NETLINK)
			goto out;
		dst_portid = addr->nl_pid;
		dst_group = __builtin_ffs(addr->nl_groups);
		err = -EPERM;
		if (dst_group && !netlink_capable(sock, NL_NONROOT_SEND))
			goto out;
	} else {
		dst_portid = nlk->dst_portid;
		dst_group = nlk->dst_group;
	}

	// The sender needs a port before the buffer is stamped, or the receiver would have no address
	// to answer.
	if (!nlk->portid) {
		err = netlink_autobind(sock);
		if (err)
			goto out;
	}

	err = -EMSGSIZE;
	// The second test covers the unsigned subtraction: a sndbuf of 20 would wrap to a huge limit
	// instead of refusing the message.
	if (len > (size_t)sk->sndbuf - 32 || (int)sk->sndbuf < 32)
		goto out;
	{
		err = -ENOBUFS;
		struct skbuff *skb = alloc_skb(len, GFP_KERNEL);
		if (!skb)
			goto out;

		struct netlink_msg_meta *meta = NETLINK_CB(skb);
		meta->portid = nlk->portid;
		meta->dst_group = dst_group;
		meta->loginuid = 0xffffffff;
		meta->sessionid = 0xffffffff;
		meta->sid = 0;
		// The buffer takes references of its own, because scm_destroy gives up those of scm on the
		// way out while the buffer may stay queued.
		meta->pid = get_pid(scm.pid);
		meta->cred = scm.cred ? get_cred(scm.cred) : nullptr;
		// Set before the copy, so that freeing the buffer on a fault also drops these references.
		skb->destructor = netlink_buffer_release;

		if (memcpy_fromiovec(skb_put(skb, len), msg, (int)len)) {
			kfree_skb(skb);
			err = -EFAULT;
			goto out;
		}
		const struct cred *cur = current->cred;
		meta->eff_cap = ((u64)cur->cap_effective.cap[1] << 32) | cur->cap_effective.cap[0];

		if (dst_group) {
			// The broadcast consumes one reference and the unicast below the other. dst_portid is
			// left out of the broadcast because it gets the unicast, and only the unicast's result
			// reaches the caller.
			atomic_inc(&skb->users);
			netlink_broadcast(sk, skb, dst_portid, dst_group, GFP_KERNEL);
		}
		err = netlink_unicast(sk, skb, dst_portid, msg->msg_flags & MSG_DONTWAIT);
	}
out:
	scm_destroy(&scm);
	return err;
}

static int netlink_recvmsg(struct kiocb *kiocb, struct socket *sock, struct msghdr *msg, size_t len, int flags)
{
	struct sock *sk = sock->sk;
	struct netlink_endpoint *nlk = nlk_sk(sk);
	struct scm_cookie scm;
	int noblock = flags & MSG_DONTWAIT;
	int copied, err = 0;

	if (flags & MSG_OOB)
		return -EOPNOTSUPP;

	copied = 0;
	struct skbuff *skb = skb_recv_datagram(sk, flags, noblock, &err);
	if (!skb)
		goto out;

	msg->msg_namelen = 0;
	copied = skb->len;
	// The rest of a message that does not fit is lost with the buffer; MSG_TRUNC in msg_flags
	// tells the reader so.
	if (len < (size_t)copied) {
		msg->msg_flags |= MSG_TRUNC;
		copied = len;
	}
	skb_reset_transport_header(skb);
	err = skb_copy_datagram_iovec(skb, 0, msg, copied);

	if (msg->msg_name) {
		auto *addr = (struct netlink_address *)msg->msg_name;
		addr->nl_family = AF_NETLINK;
		addr->nl_pad = 0;
		addr->nl_pid = NETLINK_CB(skb)->portid;
		addr->nl_groups = netlink_group_mask(NETLINK_CB(skb)->dst_group);
		msg->msg_namelen = sizeof(*addr);
	}
	if (nlk->flags & NETLINK_RECV_PKTINFO)
		netlink_cmsg_recv_pktinfo(msg, skb);

	if (!NETLINK_CB(skb)->pid && !NETLINK_CB(skb)->cred) {
		NETLINK_CB(skb)->pid = get_pid(&boot_pid);
		NETLINK_CB(skb)->cred = get_cred(&boot_cred);
	}
	memset(&scm, 0, sizeof(scm));
	// The buffer is freed before scm_recv runs, so scm holds its own references.
	scm.pid = get_pid(NETLINK_CB(skb)->pid);
	scm.cred = NETLINK_CB(skb)->cred ? get_cred(NETLINK_CB(skb)->cred) : nullptr;
	if (scm.cred) {
		struct ucred uc;
		cred_to_ucred(scm.pid, scm.cred, &uc);
		scm.creds.pid = uc.pid;
		scm.creds.uid = uc.uid;
		scm.creds.gid = uc.gid;
	}

	// With MSG_TRUNC in the request the full length is returned: a 100-byte message read into 40
	// bytes gives 100 and not 40.
	if (flags & MSG_TRUNC)
		copied = skb->len;
	skb_free_datagram(sk, skb);

	// The next dump round starts once the queue has drained to half of rcvbuf. cb is only a hint
	// here, read without the mutex; netlink_dump looks again under it.
	if (nlk->cb && atomic_read(&sk->rmem_alloc) <= sk->rcvbuf / 2)
		netlink_dump(sk);

	scm_recv(sock, msg, &scm, flags);
out:
	// Congestion ends when the queue is empty, not as soon as there is some room. Until then
	// waiting senders are not woken.
	if (skb_queue_empty(&sk->receive_queue))
		clear_bit(NETLINK_CONGESTED, &nlk->state);
	if (!test_bit(NETLINK_CONGESTED, &nlk->state) && waitqueue_active(&nlk->wait))
		wake_up_interruptible(&nlk->wait);
	return err ? err : copied;
}

void netlink_data_ready_trap(struct sock *sk, int len)
{
	(void)sk;
	(void)len;
	// Kernel sockets get their input through netlink_rcv, so a call here means that a buffer was
	// queued on one.
	BUG();
}
EXPORT_SYMBOL(netlink_data_ready_trap);

// ---- kernel sockets ----

struct sock *netlink_kernel_create(struct net_namespace *net, int unit, unsigned int groups,
				   void (*input)(struct skbuff *skb), struct mutex *cb_mutex,
				   struct module *module)
{
	struct socket *sock;
	struct sock *sk;
	u32 *listeners;

	BUG_ON(!nl_table);
	if (unit < 0 || unit >= MAX_LINKS)
		return nullptr;
	if (sock_create_lite(PF_NETLINK, SOCK_DGRAM, unit, &sock))
		return nullptr;

	// Made in the initial namespace, then moved without a reference so
	// that the kernel socket does not keep its namespace alive.
	if (__netlink_create(&init_net, sock, cb_mutex, unit) < 0)
		goto out_sock_release_nosk;
	sk = sock->sk;
	put_net(&init_net);
	sk->net = net;

	if (groups < 32)
		groups = 32;
	listeners = (u32 *)kzalloc(listeners_alloc_size(groups), GFP_KERNEL);
	if (!listeners)
		goto out_sock_release;

	sk->data_ready = netlink_data_ready_trap;
	if (input)
		nlk_sk(sk)->netlink_rcv = input;

	// Port 0 is the kernel's address. A second kernel socket for the same protocol and namespace
	// is refused with -EADDRINUSE, and the caller gets null.
	if (netlink_insert(sk, net, 0))
		goto out_sock_release;

	// Set after the last step that can fail. netlink_release takes one registration off for a
	// flagged socket, and on the failure path none has been counted.
	nlk_sk(sk)->flags |= NETLINK_KERNEL_SOCKET;

	nl_table_write_begin();
	// The first kernel socket of a protocol fills the entry. Later ones are only counted, and
	// their group count, mutex and module do not replace those in the entry.
	if (!nl_table[unit].registered) {
		nl_table[unit].groups = groups;
		nl_table[unit].listeners = listeners;
		nl_table[unit].cb_mutex = cb_mutex;
		nl_table[unit].module = module;
		nl_table[unit].registered = 1;
	} else {
		kfree(listeners);
		nl_table[unit].registered++;
	}
	nl_table_write_end();
	return sk;

out_sock_release:
	kfree(listeners);
	netlink_kernel_release(sk);
	return nullptr;

out_sock_release_nosk:
	sock_release(sock);
	return nullptr;
}
EXPORT_SYMBOL(netlink_kernel_create);

void netlink_kernel_release(struct sock *sk)
{
	sk_release_kernel(sk);
}
EXPORT_SYMBOL(netlink_kernel_release);

// ---- messages from the kernel ----

struct skbuff *nlmsg_new(size_t payload, gfp_t flags)
{
	return netlink_alloc_kernel(nlmsg_total_size(payload), flags);
}
EXPORT_SYMBOL(nlmsg_new);

int nlmsg_notify(struct sock *sk, struct skbuff *skb, u32 portid, unsigned int group, int report, gfp_t flags)
{
	int err = 0;

	if (group) {
		int exclude_portid = 0;
		if (report) {
			// Broadcast and unicast each consume a reference. The requester's port is left out of
			// the broadcast so that it gets the message once.
			atomic_inc(&skb->users);
			exclude_portid = portid;
		}
		NETLINK_CB(skb)->dst_group = group;
		err = netlink_broadcast(sk, skb, exclude_portid, group, flags);
		if (err > 0)
			err = 0;
	}
	if (!group && !report) {
		// Nobody to send it to: the buffer is still the caller's gift.
		kfree_skb(skb);
		return 0;
	}
	if (report) {
		int err2 = netlink_unicast(sk, skb, portid, MSG_DONTWAIT);
		if (err2 > 0)
			err2 = 0;
		// The unicast result counts when the broadcast went well or merely found no listener; any
		// other broadcast error is kept.
		if (!err || err == -ESRCH)
			err = err2;
	}
	return err;
}
EXPORT_SYMBOL(nlmsg_notify);

int netlink_register_notifier(struct notifier *nb)
{
	return atomic_notifier_chain_register(&netlink_chain, nb);
}
EXPORT_SYMBOL(netlink_register_notifier);

int netlink_unregister_notifier(struct notifier *nb)
{
	return atomic_notifier_chain_unregister(&netlink_chain, nb);
}
EXPORT_SYMBOL(netlink_unregister_notifier);

// ---- dumps ----

// A round's buffer goes to the reader unless its filter drops it.
static void netlink_dump_queue(struct sock *sk, struct skbuff *skb)
{
	if (sk_filter(sk, skb)) {
		kfree_skb(skb);
		return;
	}
	int len = skb->len;
	// No charge is made here, since netlink_dump charged the buffer to this socket when it was
	// allocated.
	skb_queue_tail(&sk->receive_queue, skb);
	sk->data_ready(sk, len);
}

// Runs one round. When the receive count has reached rcvbuf or memory is short it returns -ENOBUFS
// and leaves the dump state alone, so a later netlink_recvmsg can carry on.
int netlink_dump(struct sock *sk)
{
	struct netlink_endpoint *nlk = nlk_sk(sk);
	struct skbuff *skb = nullptr;
	int len, err = -ENOBUFS;

	if (atomic_read(&sk->rmem_alloc) < sk->rcvbuf) {
		skb = netlink_alloc_kernel(NLMSG_GOODSIZE, GFP_KERNEL);
		if (skb)
			netlink_skb_set_owner_r(skb, sk);
	}
	if (!skb)
		return err;

	mutex_lock(nlk->cb_mutex);
	struct netlink_dump_state *cb = nlk->cb;
	if (!cb) {
		err = -EINVAL;
		goto errout_skb;
	}

	len = cb->dump(skb, cb);
	// A positive result means there may be more to come. Zero or a negative value ends the dump,
	// and the value travels in the NLMSG_DONE message as its status.
	if (len > 0) {
		mutex_unlock(nlk->cb_mutex);
		netlink_dump_queue(sk, skb);
		return 0;
	}

	{
		struct netlink_msg_header *nlh =
			nlmsg_put(skb, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq, NLMSG_DONE, sizeof(len), NLM_F_MULTI);
		if (!nlh)
			goto errout_skb;
		memcpy(nlmsg_data(nlh), &len, sizeof(len));
	}

	netlink_dump_queue(sk, skb);
	if (cb->done)
		cb->done(cb);
	// Cleared under the mutex, so that a new dump can start as soon as it is released. The state
	// is private by then and can be destroyed outside the lock.
	nlk->cb = nullptr;
	mutex_unlock(nlk->cb_mutex);
	netlink_dump_state_destroy(cb);
	return 0;

errout_skb:
	mutex_unlock(nlk->cb_mutex);
	kfree_skb(skb);
	return err;
}

int netlink_dump_start(struct sock *ssk, struct skbuff *skb, const struct netlink_msg_header *nlh,
		       int (*dump)(struct skbuff *skb, struct netlink_dump_state *),
		       int (*done)(struct netlink_dump_state *))
{
	auto *cb = (struct netlink_dump_state *)kzalloc(sizeof(struct netlink_dump_state), GFP_KERNEL);
	if (!cb)
		return -ENOBUFS;
	cb->dump = dump;
	cb->done = done;
	// nlh points into the request buffer, so the reference taken next has to last as long as the
	// state; netlink_dump_state_destroy drops it.
	cb->nlh = (struct netlink_msg_header *)nlh;
	atomic_inc(&skb->users);
	cb->skb = skb;

	struct sock *sk = netlink_lookup(sock_net(ssk), ssk->protocol, NETLINK_CB(skb)->portid);
	if (!sk) {
		netlink_dump_state_destroy(cb);
		return -ECONNREFUSED;
	}
	struct netlink_endpoint *nlk = nlk_sk(sk);

	mutex_lock(nlk->cb_mutex);
	// A socket runs one dump at a time; a second request gets -EBUSY until the first has ended.
	if (nlk->cb) {
		mutex_unlock(nlk->cb_mutex);
		netlink_dump_state_destroy(cb);
		sock_put(sk);
		return -EBUSY;
	}
	nlk->cb = cb;
	mutex_unlock(nlk->cb_mutex);

	// The result is not needed: if no buffer could be had, the state stays installed and the
	// reader's next receive continues the dump.
	netlink_dump(sk);
	sock_put(sk);
	// No acknowledgement: the dump's end message answers the request.
	return -EINTR;
}
EXPORT_SYMBOL(netlink_dump_start);

void netlink_ack(struct skbuff *in_skb, struct netlink_msg_header *nlh, int err)
{
	// An error returns the whole request, success only its header. A failed 36-byte request with a
	// 16-byte header adds 20 bytes to the payload, which the copy below then fills.
	size_t payload = sizeof(struct netlink_error_payload);
	if (err)
		payload += nlh->nlmsg_len - sizeof(*nlh);

	struct skbuff *skb = nlmsg_new(payload, GFP_KERNEL);
	if (!skb) {
		// With no memory for a reply, the requester gets ENOBUFS as a socket error instead.
		// in_skb->sk is the kernel socket, set when the request was charged to it.
		struct sock *sk = netlink_lookup(sock_net(in_skb->sk), in_skb->sk->protocol, NETLINK_CB(in_skb)->portid);
		if (sk) {
			sk->err = ENOBUFS;
			sk->error_report(sk);
			sock_put(sk);
		}
		return;
	}

	struct netlink_msg_header *rep =
		nlmsg_put(skb, NETLINK_CB(in_skb)->portid, nlh->nlmsg_seq, NLMSG_ERROR, payload, 0);
	auto *errmsg = (struct netlink_error_payload *)nlmsg_data(rep);
	errmsg->error = err;
	memcpy(&errmsg->msg, nlh, err ? nlh->nlmsg_len : sizeof(*nlh));
	// Sent without waiting, so a requester that does not read its replies cannot hold up the
	// kernel here.
	netlink_unicast(in_skb->sk, skb, NETLINK_CB(in_skb)->portid, MSG_DONTWAIT);
}
EXPORT_SYMBOL(netlink_ack);

int netlink_rcv_skb(struct skbuff *skb, int (*cb)(struct skbuff *, struct netlink_msg_header *))
{
	while (skb->len >= (u32)NLMSG_HDRLEN) {
		auto *nlh = (struct netlink_msg_header *)skb->data;
		// A length below the header size or beyond the buffer ends the walk, because the start of
		// the next message cannot be known. No acknowledgement is sent for it.
		if (nlh->nlmsg_len < (u32)NLMSG_HDRLEN || skb->len < nlh->nlmsg_len)
			return 0;

		int err = 0;
		// Only requests reach the handler; control messages are
		// acknowledged if asked.
		if ((nlh->nlmsg_flags & NLM_F_REQUEST) && nlh->nlmsg_type >= NLMSG_MIN_TYPE) {
			err = cb(skb, nlh);
			// -EINTR is what netlink_dump_start returns: the request was accepted and is answered
			// by the dump, so it gets no acknowledgement even if it asked for one.
			if (err == -EINTR)
				goto skip;
		}
		if ((nlh->nlmsg_flags & NLM_F_ACK) || err)
			netlink_ack(skb, nlh, err);
	skip:
		// Messages start at 4-byte steps: a length of 17 pulls 20 bytes. The last one may come
		// without padding, hence the cap at what is left.
		u32 msglen = NLMSG_ALIGN(nlh->nlmsg_len);
		if (msglen > skb->len)
			msglen = skb->len;
		skb_pull(skb, msglen);
	}
	return 0;
}
EXPORT_SYMBOL(netlink_rcv_skb);

// ---- the family ----

struct proto netlink_proto = {
	.obj_size = sizeof(struct netlink_endpoint),
	.owner = THIS_MODULE,
	.name = "NETLINK",
};

const struct socket_ops netlink_ops = {
	.family = PF_NETLINK,
	.owner = THIS_MODULE,
	.release = netlink_release,
	.bind = netlink_bind,
	.connect = netlink_connect,
	.socketpair = sock_no_socketpair,
	.accept = sock_no_accept,
	.getname = netlink_getname,
	.poll = datagram_poll,
	.ioctl = sock_no_ioctl,
	.listen = sock_no_listen,
	.shutdown = sock_no_shutdown,
	.setsockopt = netlink_setsockopt,
	.getsockopt = netlink_getsockopt,
	.sendmsg = netlink_sendmsg,
	.recvmsg = netlink_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = sock_no_sendpage,
};

static const struct net_family_entry netlink_family_ops = {
	.family = PF_NETLINK,
	.create = netlink_create,
	.owner = THIS_MODULE,
};

// ---- /proc/net/netlink ----

struct nl_seq_iter {
	struct seq_net_private p;
	int link;
	// With link, the chain of the last socket returned, so netlink_seq_next can resume there
	// without counting from the start.
	u32 hash_idx;
};

// Counts the namespace's sockets from the first hash until it reaches pos, and records where that
// was. The caller holds the read lock.
static struct sock *netlink_seq_socket_idx(struct seq_file *seq, loff_t pos)
{
	struct nl_seq_iter *iter = (struct nl_seq_iter *)seq->private_data;
	loff_t off = 0;

	for (int i = 0; i < MAX_LINKS; i++) {
		struct nl_port_hash *hash = &nl_table[i].hash;
		for (u32 j = 0; j <= hash->mask; j++) {
			struct sock *s;
			hlist_for_each_entry(s, &hash->table[j], node) {
				if (!net_eq(sock_net(s), seq_file_net(seq)))
					continue;
				if (off == pos) {
					iter->link = i;
					iter->hash_idx = j;
					return s;
				}
				++off;
			}
		}
	}
	return nullptr;
}

// The read side is held from start to stop.
static void *netlink_seq_start(struct seq_file *seq, loff_t *pos) NO_THREAD_SAFETY_ANALYSIS
{
	read_lock(&nl_table_lock);
	// Position 0 is the heading line, so position n is socket n - 1.
	return *pos ? (void *)netlink_seq_socket_idx(seq, *pos - 1) : SEQ_START_TOKEN;
}

static void *netlink_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	struct nl_seq_iter *iter = (struct nl_seq_iter *)seq->private_data;
	++*pos;
	if (v == SEQ_START_TOKEN)
		return netlink_seq_socket_idx(seq, 0);

	struct sock *s = (struct sock *)v;
	struct net_namespace *net = seq_file_net(seq);
	// Finishes the current chain first. The recorded chain is still the right one, as the socket
	// returned is on it.
	for (struct hlist_node *n = s->node.next; n; n = n->next) {
		s = hlist_entry(n, struct sock, node);
		if (net_eq(sock_net(s), net))
			return s;
	}
	int i = iter->link;
	u32 j = iter->hash_idx + 1;
	do {
		struct nl_port_hash *hash = &nl_table[i].hash;
		for (; j <= hash->mask; j++) {
			hlist_for_each_entry(s, &hash->table[j], node) {
				if (net_eq(sock_net(s), net)) {
					iter->link = i;
					iter->hash_idx = j;
					return s;
				}
			}
		}
		// Only the first hash is entered part way; the following ones start at chain 0.
		j = 0;
	} while (++i < MAX_LINKS);
	return nullptr;
}

// Releases what netlink_seq_start took.
static void netlink_seq_stop(struct seq_file *seq, void *v) NO_THREAD_SAFETY_ANALYSIS
{
	(void)seq;
	(void)v;
	read_unlock(&nl_table_lock);
}

static int netlink_seq_show(struct seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_puts(seq, "sk       Eth Pid    Groups   Rmem     Wmem     Dump     Locks     Drops\n");
		return 0;
	}
	struct sock *s = (struct sock *)v;
	struct netlink_endpoint *nlk = nlk_sk(s);
	// The Groups column shows the first word only, so memberships above group 32 do not appear.
	seq_printf(seq, "%p %-3d %-6d %08x %-8d %-8d %p %-8d %-8d\n", s, s->protocol, (int)nlk->portid,
		   nlk->groups ? nlk->groups[0] : 0, atomic_read(&s->rmem_alloc), atomic_read(&s->wmem_alloc) - 1,
		   nlk->cb, atomic_read(&s->refcnt), atomic_read(&s->drops));
	return 0;
}

static const struct seq_iter_ops netlink_seq_ops = {
	.start = netlink_seq_start,
	.stop = netlink_seq_stop,
	.next = netlink_seq_next,
	.show = netlink_seq_show,
};

static int netlink_seq_open(struct inode *inode, struct file *file)
{
	return seq_open_net(inode, file, &netlink_seq_ops, sizeof(struct nl_seq_iter));
}

static const struct file_operations netlink_seq_fops = {
	.owner = THIS_MODULE,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = netlink_seq_open,
	.release = seq_release_net,
};

static int netlink_net_init(struct net_namespace *net)
{
	if (!proc_net_fops_create(net, "netlink", 0, &netlink_seq_fops))
		return -ENOMEM;
	return 0;
}

static void netlink_net_exit(struct net_namespace *net) { proc_net_remove(net, "netlink"); }

struct pernet_methods netlink_net_ops = {
	.init = netlink_net_init,
	.exit = netlink_net_exit,
};

// ---- start-up ----

static u32 nl_max_shift(unsigned long pages)
{
	// Works out the largest shift a port hash may reach. 262144 pages give 262144 / 512 = 512,
	// whose log is 9, so the result is 19 and the table stops at 2^19 heads. Below 2048 pages the
	// limit is 0, the log stays -1 and the result is 9.
	unsigned long limit = pages >= 131072 ? pages / 512 : pages / 2048;
	// floor(log2(limit)), -1 for no page at all.
	int log = -1;
	while (limit) {
		log++;
		limit >>= 1;
	}
	return (u32)(log + 10);
}

int netlink_table_init(void)
{
	int err = proto_register(&netlink_proto, 0);
	if (err != 0)
		return err;

	nl_table = (struct nl_table_entry *)kzalloc(sizeof(*nl_table) * MAX_LINKS, GFP_KERNEL);
	if (!nl_table)
		goto panic;
	memset(netlink_low_listeners, 0, sizeof(netlink_low_listeners));

	{
		u32 max_shift = nl_max_shift(totalram_pages);
		for (int i = 0; i < MAX_LINKS; i++) {
			struct nl_port_hash *hash = &nl_table[i].hash;
			// One head is enough to start with: mask 0 sends any port to it whatever the seed, and
			// the first rehash draws a random one.
			hash->table = nl_portid_hash_zalloc(sizeof(struct hlist_head));
			if (!hash->table) {
				// Entry i itself got no table, so the release starts at the one before it.
				while (i-- > 0)
					nl_portid_hash_free(nl_table[i].hash.table, sizeof(struct hlist_head));
				kfree(nl_table);
				goto panic;
			}
			hash->max_shift = max_shift;
			hash->shift = 0;
			hash->mask = 0;
			hash->rehash_time = jiffies;
		}
	}

	return 0;

panic:
	panic("netlink_init: Cannot allocate nl_table\n");
}

int netlink_proto_init(void)
{
	// The table must exist before the family is registered, because netlink_create reads it for
	// the first socket, and netlink_kernel_create stops the kernel on a null table.
	int err = netlink_table_init();
	if (err)
		return err;
	sock_register(&netlink_family_ops);
	register_pernet_subsys(&netlink_net_ops);
	rtnetlink_init();
	return 0;
}
core_initcall(netlink_proto_init);
}
