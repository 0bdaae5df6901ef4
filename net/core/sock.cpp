// The generic socket core: the protocol registry and /proc/net/protocols,
// socket allocation, cloning and freeing, the socket lock and its backlog,
// buffer ownership, protocol memory accounting, send-buffer allocation,
// receive queueing, the default wake-ups, timers, time stamps, the
// per-namespace in-use counters and the socket_ops stubs.
#include <net/sock.h>
#include <net/xfrm.h>
#include <net/net_namespace.h>
#include <net/dst.h>
#include <orvane/net.h>
#include <orvane/socket.h>
#include <orvane/filter.h>
#include <orvane/netdevice.h>
#include <orvane/skbuff.h>
#include <orvane/slab.h>
#include <orvane/gfp.h>
#include <orvane/mm.h>
#include <orvane/highmem.h>
#include <orvane/module.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <orvane/cred.h>
#include <orvane/pid.h>
#include <orvane/fs.h>
#include <orvane/fcntl.h>
#include <orvane/uaccess.h>
#include <orvane/timekeeping.h>
#include <orvane/bitops.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/seq_file_net.h>
#include <orvane/init.h>
#include <orvane/export.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/abi/poll.h>
#include <orvane/abi/signal.h>
#include <orvane/abi/errqueue.h>

// The buffer limits of every socket (net.core); the socket layer's
// start-up scales the first four to the machine's memory.
extern "C" {
// sock_init_data copies the two defaults into rcvbuf and sndbuf, so a later change affects sockets
// set up after it, not existing ones. sysctl_optmem_max is read anew on each sock_kmalloc call, so
// a change there takes effect at once.
int sysctl_wmem_max = 110592;
int sysctl_rmem_max = 110592;
int sysctl_wmem_default = 110592;
int sysctl_rmem_default = 110592;
int sysctl_optmem_max = 10240;
EXPORT_SYMBOL(sysctl_optmem_max);
}

namespace {

// ---- protocol registry ----

DEFINE_RWLOCK(proto_list_lock);
// Guarded by proto_list_lock together with the index bitmap: proto_register and proto_unregister
// change both under the write lock, and the /proc listing walks the list under the read lock.
LIST_HEAD(proto_list);
// Bit 63 is never taken: it is the "no counter" index.
unsigned long proto_inuse_idx[PROTO_INUSE_NR / BITS_PER_LONG];

// Picks the lowest free counter slot, so an index given back by proto_unregister is reused. With
// bits 0 to 62 taken, the search yields 63: the protocol keeps that index without a bit being set,
// and later protocols get 63 as well. The index still lies inside the per-namespace array, so the
// in-use functions need no range test. The caller holds the write lock.
void assign_proto_idx(struct proto *prot)
{
	prot->inuse_idx = (int)find_first_zero_bit(proto_inuse_idx, PROTO_INUSE_NR);
	if (prot->inuse_idx == PROTO_INUSE_NR - 1) {
		printk("<3>PROTO_INUSE_NR exhausted\n");
		return;
	}
	__set_bit(prot->inuse_idx, proto_inuse_idx);
}

void release_proto_idx(struct proto *prot)
{
	// Index 63 was handed out without setting a bit and may be shared, so there is nothing to give
	// back for it.
	if (prot->inuse_idx != PROTO_INUSE_NR - 1)
		__clear_bit(prot->inuse_idx, proto_inuse_idx);
}

// Returns a kmalloc'ed string that the caller owns, or null when memory is short. The length
// counts both parts and the terminator: "tw_sock_" with "TCP" needs 8 + 3 + 1 = 12 bytes.
char *cache_name(const char *prefix, const char *name)
{
	size_t len = strlen(prefix) + strlen(name) + 1;
	char *s = (char *)kmalloc(len, GFP_KERNEL);
	if (s) {
		strcpy(s, prefix);
		strcat(s, name);
	}
	return s;
}

// ---- allocation ----

// The record of a new socket; zeroing spares the chain successor word,
// which lock-free lookups may still follow.
struct sock *sk_prot_alloc(struct proto *prot, gfp_t priority)
{
	// The zero flag is withheld from the allocator, which would clear the whole object, including
	// node.next. The memset below starts just past that word, which relies on node.next being at
	// the very start of the record.
	gfp_t gfp = priority & ~__GFP_ZERO;
	struct sock *sk =
		(struct sock *)(prot->slab ? kmem_cache_alloc(prot->slab, gfp) : kmalloc(prot->obj_size, gfp));
	if (!sk)
		return nullptr;
	if (priority & __GFP_ZERO)
		memset((char *)sk + sizeof(sk->node.next), 0, prot->obj_size - sizeof(sk->node.next));
	// Each socket pins the module that owns its protocol. If the module is already going away, the
	// record is returned by the same route it came from, and the caller sees the same null as for
	// lack of memory.
	if (!try_module_get(prot->owner)) {
		if (prot->slab)
			kmem_cache_free(prot->slab, sk);
		else
			kfree(sk);
		return nullptr;
	}
	return sk;
}

void sk_prot_free(struct proto *prot, struct sock *sk)
{
	// The module reference goes last: prot and its slab may belong to the owning module, so
	// neither may be touched once the count is dropped.
	struct module *owner = prot->owner;
	if (prot->slab)
		kmem_cache_free(prot->slab, sk);
	else
		kfree(sk);
	module_put(owner);
}

void sock_lock_init(struct sock *sk)
{
	spin_lock_init(&sk->lock.slock);
	sk->lock.owned = 0;
	init_waitqueue_head(&sk->lock.wq);
}

// Final teardown, reached when wmem_alloc drops to zero, through either sk_free or sock_wfree. No
// packet charged to the send side remains by then. The protocol's destructor runs first, while the
// filter, credentials and namespace are still in place, and the record itself goes last.
void __sk_free(struct sock *sk)
{
	if (sk->destruct)
		sk->destruct(sk);
	if (struct socket_filter_prog *filter = sk->filter) {
		sk_filter_uncharge(sk, filter);
		sk->filter = nullptr;
	}
	// Both flags are cleared through the helper rather than directly, because a set flag may stand
	// for a hold on the global time-stamping switch, which is released when the last of the two
	// goes.
	sock_disable_timestamp(sk, SOCK_TIMESTAMP);
	sock_disable_timestamp(sk, SOCK_TIMESTAMPING_RX_SOFTWARE);
	if (atomic_read(&sk->omem_alloc))
		printk("<7>%s: optmem leakage (%d bytes) detected.\n", "__sk_free", atomic_read(&sk->omem_alloc));
	if (sk->peer_cred)
		put_cred(sk->peer_cred);
	put_pid(sk->peer_pid);
	put_net(sock_net(sk));
	// The record returns to the protocol stored at creation, not to sk->prot, so replacing
	// sk->prot during the socket's life does not send the memory to a different slab.
	sk_prot_free(sk->prot_creator, sk);
}

// A packet charged to the socket by set_owner, when the buffer has room.
struct skbuff *sock_charged_alloc(struct sock *sk, unsigned long size, bool room, gfp_t priority,
				  void (*set_owner)(struct skbuff *, struct sock *))
{
	// The caller has already compared the charge with its limit, or forced the result. A null
	// return therefore means either a full buffer or a failed allocation, and callers cannot tell
	// which.
	if (!room)
		return nullptr;
	struct skbuff *skb = alloc_skb((unsigned)size, priority);
	if (skb)
		set_owner(skb, sk);
	return skb;
}

// Orphaned sockets and clones have a null sleep pointer, so the pointer is tested before the
// queue. The wake-up functions call this under callback_lock, which keeps sock_orphan from
// clearing the pointer between the test and the wake.
bool sk_has_sleeper(struct sock *sk) { return sk->sleep && waitqueue_active(sk->sleep); }

// Rounds up to whole quanta. If the quantum is 4096, 4096 bytes give 1 and 4097 bytes give 2.
int sk_mem_pages(int amt) { return (amt + SK_MEM_QUANTUM - 1) / SK_MEM_QUANTUM; }

// Shrinks the send buffer to half of what is queued, but does not enlarge it beyond the minimum.
// With sndbuf 110592 and 60000 bytes queued, it becomes 30000; with 300000 queued, half is 150000
// and sndbuf stays. A size locked through SOCK_SNDBUF_LOCK is left alone.
void sk_stream_moderate_sndbuf(struct sock *sk)
{
	if (sk->userlocks & SOCK_SNDBUF_LOCK)
		return;
	int half = sk->wmem_queued >> 1;
	if (sk->sndbuf > half)
		sk->sndbuf = half;
	if (sk->sndbuf < SOCK_MIN_SNDBUF)
		sk->sndbuf = SOCK_MIN_SNDBUF;
}

// Runs every backlog packet with the spinlock dropped, oldest first.
void __release_sock(struct sock *sk) NO_THREAD_SAFETY_ANALYSIS // drops and retakes the caller's spinlock
{
	struct skbuff *skb = sk->backlog.head;
	do {
		// The whole chain is detached before the lock is dropped, so sk_add_backlog can start a
		// fresh one meanwhile. The outer loop picks that up, and it ends only when the list is
		// found empty with the lock held again. The caller must have checked that the backlog is
		// not empty, since the inner loop uses skb before testing it.
		sk->backlog.head = sk->backlog.tail = nullptr;
		// The plain unlock leaves bottom halves disabled, as the caller had them. backlog_rcv thus
		// runs in the same setting as on direct delivery, and __cond_resched_softirq offers a
		// break between packets.
		spin_unlock(&sk->lock.slock);
		do {
			struct skbuff *next = skb->next;
			// The link is cut before delivery because backlog_rcv takes over the packet and may
			// queue or free it; the successor was saved for that reason.
			skb->next = nullptr;
			sk->backlog_rcv(sk, skb);
			__cond_resched_softirq();
			skb = next;
		} while (skb);
		spin_lock(&sk->lock.slock);
	} while ((skb = sk->backlog.head) != nullptr);
}

// Sleeps until no one owns the socket; the spinlock is dropped meanwhile.
void __lock_sock(struct sock *sk) NO_THREAD_SAFETY_ANALYSIS // drops and retakes the caller's spinlock
{
	DEFINE_WAIT(wait);
	for (;;) {
		// Queued before the spinlock is dropped, so a release_sock that comes right after the
		// unlock finds this waiter. The exclusive mode means that one wake-up rouses one such
		// waiter instead of the whole queue. Ownership is tested again after each sleep, because
		// another task may have taken the socket first.
		prepare_to_wait_exclusive(&sk->lock.wq, &wait, TASK_UNINTERRUPTIBLE);
		spin_unlock_bh(&sk->lock.slock);
		schedule();
		spin_lock_bh(&sk->lock.slock);
		if (!sock_owned_by_user(sk))
			break;
	}
	finish_wait(&sk->lock.wq, &wait);
}

// Sleeps until the send charge falls below sndbuf, and returns the time left. It also stops on a
// signal, an expired timeout, a send shutdown or a pending error, without saying which;
// sock_alloc_send_pskb finds out by running its own checks again.
long sock_wait_for_wmem(struct sock *sk, long timeo)
{
	DEFINE_WAIT(wait);
	sk_socket_clear_bit(sk, SOCK_ASYNC_NOSPACE);
	for (;;) {
		if (!timeo)
			break;
		if (signal_pending(current))
			break;
		sk_socket_set_bit(sk, SOCK_NOSPACE);
		// The task is put on the queue before the conditions are tested. In the other order, a
		// packet freed between the test and the sleep would send its wake-up to nobody.
		prepare_to_wait(sk->sleep, &wait, TASK_INTERRUPTIBLE);
		if (atomic_read(&sk->wmem_alloc) < sk->sndbuf)
			break;
		if (sk->shutdown & SEND_SHUTDOWN)
			break;
		if (sk->err)
			break;
		timeo = schedule_timeout(timeo);
	}
	finish_wait(sk->sleep, &wait);
	return timeo;
}

// Counterpart of the charge in sock_queue_err_skb. It leaves forward_alloc alone, unlike
// sock_rfree, because error packets are not taken from the protocol's memory account.
void sock_rmem_free(struct skbuff *skb) { atomic_sub((int)skb->truesize, &skb->sk->rmem_alloc); }

// The two flags share one hold on the global time-stamping switch. The enable and disable
// functions compare this result with the flag change to find the first flag set and the last one
// cleared.
bool timestamp_needed(const struct sock *sk)
{
	return sock_flag(sk, SOCK_TIMESTAMP) || sock_flag(sk, SOCK_TIMESTAMPING_RX_SOFTWARE);
}

bool timestamp_flag(enum sock_flags flag) { return flag == SOCK_TIMESTAMP || flag == SOCK_TIMESTAMPING_RX_SOFTWARE; }

// ---- per-namespace in-use counters ----

int sock_inuse_init_net(struct net_namespace *net)
{
	net->prot_inuse = (int *)kzalloc(PROTO_INUSE_NR * sizeof(int), GFP_KERNEL);
	return net->prot_inuse ? 0 : -ENOMEM;
}

void sock_inuse_exit_net(struct net_namespace *net)
{
	kfree(net->prot_inuse);
	net->prot_inuse = nullptr;
}

constinit struct pernet_methods sock_inuse_ops = {
	.list = {},
	.init = sock_inuse_init_net,
	.exit = sock_inuse_exit_net,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

// ---- /proc/net/protocols ----

void *proto_seq_start(struct seq_file *seq, loff_t *pos) ACQUIRE_SHARED(proto_list_lock)
{
	// Held from start to stop, so no protocol can be unlinked while the sequence code has a
	// pointer to its node. Stop releases it even when the walk has reached its end.
	read_lock(&proto_list_lock);
	// Position 0 yields the list head itself, which proto_seq_show recognises as the header line.
	// Protocols begin at position 1.
	return seq_list_start_head(&proto_list, *pos);
}

void *proto_seq_next(struct seq_file *seq, void *v, loff_t *pos) { return seq_list_next(v, &proto_list, pos); }

void proto_seq_stop(struct seq_file *seq, void *v) RELEASE_SHARED(proto_list_lock) { read_unlock(&proto_list_lock); }

char proto_method_implemented(const void *method) { return method ? 'y' : 'n'; }

// Prints -1 as memory and "NI" as pressure for a protocol without those counters. The y/n columns
// follow the order of the two-letter codes in the header line of proto_seq_show, so a new column
// must be added in both places and in the format string.
void proto_seq_printf(struct seq_file *seq, struct proto *p)
{
	seq_printf(seq,
		   "%-9s %4u %6d  %6d   %-3s %6u   %-3s  %-10s %2c %2c %2c %2c %2c %2c %2c %2c %2c %2c %2c %2c "
		   "%2c %2c %2c %2c %2c %2c %2c\n",
		   p->name, p->obj_size, sock_prot_inuse_get(seq_file_net(seq), p),
		   p->memory_allocated ? atomic_read(p->memory_allocated) : -1,
		   p->memory_pressure ? (*p->memory_pressure ? "yes" : "no") : "NI", (unsigned)p->max_header,
		   p->slab ? "yes" : "no", p->owner ? p->owner->name : "kernel",
		   proto_method_implemented((const void *)p->close), proto_method_implemented((const void *)p->connect),
		   proto_method_implemented((const void *)p->disconnect),
		   proto_method_implemented((const void *)p->accept), proto_method_implemented((const void *)p->ioctl),
		   proto_method_implemented((const void *)p->init), proto_method_implemented((const void *)p->destroy),
		   proto_method_implemented((const void *)p->shutdown),
		   proto_method_implemented((const void *)p->setsockopt),
		   proto_method_implemented((const void *)p->getsockopt),
		   proto_method_implemented((const void *)p->sendmsg), proto_method_implemented((const void *)p->recvmsg),
		   proto_method_implemented((const void *)p->sendpage), proto_method_implemented((const void *)p->bind),
		   proto_method_implemented((const void *)p->backlog_rcv),
		   proto_method_implemented((const void *)p->hash), proto_method_implemented((const void *)p->unhash),
		   proto_method_implemented((const void *)p->get_port),
		   proto_method_implemented((const void *)p->enter_memory_pressure));
}

int proto_seq_show(struct seq_file *seq, void *v)
{
	if (v == &proto_list)
		seq_printf(seq, "%-9s %-4s %-8s %-6s %-5s %-7s %-4s %-10s %s", "protocol", "size", "sockets", "memory",
			   "press", "maxhdr", "slab", "module",
			   "cl co di ac io in de sh ss gs se re sp bi br ha uh gp em\n");
	else
		proto_seq_printf(seq, list_entry((struct list_head *)v, struct proto, node));
	return 0;
}

const struct seq_iter_ops proto_seq_ops = {
	.start = proto_seq_start,
	.stop = proto_seq_stop,
	.next = proto_seq_next,
	.show = proto_seq_show,
};

int proto_seq_open(struct inode *inode, struct file *file)
{
	return seq_open_net(inode, file, &proto_seq_ops, sizeof(struct seq_net_private));
}

constinit const struct file_operations proto_seq_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = proto_seq_open,
	.release = seq_release_net,
};

int proto_init_net(struct net_namespace *net)
{
	return proc_net_fops_create(net, "protocols", 0444, &proto_seq_fops) ? 0 : -ENOMEM;
}

void proto_exit_net(struct net_namespace *net) { proc_net_remove(net, "protocols"); }

constinit struct pernet_methods proto_net_ops = {
	.list = {},
	.init = proto_init_net,
	.exit = proto_exit_net,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

} // namespace

extern "C" {

// ---- protocol registry ----

int proto_register(struct proto *prot, int alloc_slab)
{
	char *request_name = nullptr;
	char *tw_name = nullptr;
	if (alloc_slab) {
		prot->slab = kmem_cache_create(prot->name, prot->obj_size, 0, SLAB_HWCACHE_ALIGN | prot->slab_flags,
					       nullptr);
		if (!prot->slab) {
			printk("<2>%s: Can't create sock SLAB cache!\n", prot->name);
			return -ENOBUFS;
		}
		if (struct request_sock_ops *rsk = prot->rsk_prot) {
			request_name = cache_name("request_sock_", prot->name);
			if (request_name)
				rsk->slab = kmem_cache_create(request_name, rsk->obj_size, 0, SLAB_HWCACHE_ALIGN,
							      nullptr);
			if (!request_name || !rsk->slab) {
				printk("<2>%s: Can't create request sock SLAB cache!\n", prot->name);
				goto out_free_request_name;
			}
			// The name must outlive the cache, so it is stored beside it and freed by
			// proto_unregister after the cache is destroyed.
			rsk->slab_name = request_name;
		}
		if (struct timewait_sock_ops *tw = prot->twsk_prot) {
			tw_name = cache_name("tw_sock_", prot->name);
			if (!tw_name)
				goto out_free_request_slab;
			tw->twsk_slab = kmem_cache_create(tw_name, tw->twsk_obj_size, 0,
							  SLAB_HWCACHE_ALIGN | prot->slab_flags, nullptr);
			if (!tw->twsk_slab)
				goto out_free_tw_name;
			tw->twsk_slab_name = tw_name;
		}
	}
	write_lock(&proto_list_lock);
	list_add(&prot->node, &proto_list);
	assign_proto_idx(prot);
	write_unlock(&proto_list_lock);
	return 0;

// The labels undo the steps in reverse order and fall through. If the time-wait cache fails, its
// name, then the request cache and its name, then the main cache go. For a protocol without
// rsk_prot, request_name is still null and kfree ignores it.
out_free_tw_name:
	kfree(tw_name);
out_free_request_slab:
	if (prot->rsk_prot) {
		kmem_cache_destroy(prot->rsk_prot->slab);
		prot->rsk_prot->slab = nullptr;
		prot->rsk_prot->slab_name = nullptr;
	}
out_free_request_name:
	kfree(request_name);
	kmem_cache_destroy(prot->slab);
	prot->slab = nullptr;
	return -ENOBUFS;
}
EXPORT_SYMBOL(proto_register);

void proto_unregister(struct proto *prot)
{
	// Unlinked before its caches are destroyed, so the /proc listing can no longer reach the
	// protocol. The slab pointers are cleared afterwards, which lets the same proto be registered
	// again.
	write_lock(&proto_list_lock);
	release_proto_idx(prot);
	list_del(&prot->node);
	write_unlock(&proto_list_lock);

	if (prot->slab) {
		kmem_cache_destroy(prot->slab);
		prot->slab = nullptr;
	}
	if (prot->rsk_prot && prot->rsk_prot->slab) {
		kmem_cache_destroy(prot->rsk_prot->slab);
		kfree(prot->rsk_prot->slab_name);
		prot->rsk_prot->slab = nullptr;
		prot->rsk_prot->slab_name = nullptr;
	}
	if (prot->twsk_prot && prot->twsk_prot->twsk_slab) {
		kmem_cache_destroy(prot->twsk_prot->twsk_slab);
		kfree(prot->twsk_prot->twsk_slab_name);
		prot->twsk_prot->twsk_slab = nullptr;
		prot->twsk_prot->twsk_slab_name = nullptr;
	}
}
EXPORT_SYMBOL(proto_unregister);

// ---- socket life ----

struct sock *sk_alloc(struct net_namespace *net, int family, gfp_t priority, struct proto *prot)
{
	// The zero flag is forced on because only a few fields are set here. The remaining fields rely
	// on being zero until sock_init_data fills in its share, among them the reference count.
	struct sock *sk = sk_prot_alloc(prot, priority | __GFP_ZERO);
	if (!sk)
		return nullptr;
	sk->family = (u16)family;
	sk->prot = sk->prot_creator = prot;
	sock_lock_init(sk);
	sk->net = get_net(net);
	// This 1 stands for the socket itself next to the bytes of its packets. sk_free removes it, so
	// the record lives until the last charged packet is freed too: with 700 bytes in flight, the
	// count goes from 701 to 700, and the sock_wfree that brings it to 0 frees the socket.
	atomic_set(&sk->wmem_alloc, 1);
	return sk;
}
EXPORT_SYMBOL(sk_alloc);

void sock_init_data(struct socket *sock, struct sock *sk)
{
	skb_queue_head_init(&sk->receive_queue);
	skb_queue_head_init(&sk->write_queue);
	skb_queue_head_init(&sk->error_queue);
	sk->send_head = nullptr;
	init_timer(&sk->timer);
	sk->allocation = GFP_KERNEL;
	sk->rcvbuf = sysctl_rmem_default;
	sk->sndbuf = sysctl_wmem_default;
	sk->state = TCP_CLOSE;
	sk->socket = sock;
	sock_set_flag(sk, SOCK_ZAPPED);
	// A null sock is allowed: the socket then has no wait queue, and the default wake-ups skip the
	// sleepers.
	if (sock) {
		sk->type = (unsigned)sock->type;
		sk->sleep = &sock->wait;
		sock->sk = sk;
	} else {
		sk->sleep = nullptr;
	}
	rwlock_init(&sk->dst_lock);
	rwlock_init(&sk->callback_lock);
	sk->state_change = sock_def_wakeup;
	sk->data_ready = sock_def_readable;
	sk->write_space = sock_def_write_space;
	sk->error_report = sock_def_error_report;
	sk->destruct = sock_def_destruct;
	sk->sndmsg_page = nullptr;
	sk->sndmsg_off = 0;
	sk->peer_pid = nullptr;
	sk->peer_cred = nullptr;
	sk->write_pending = 0;
	// At least one byte must be waiting before a receive is satisfied.
	sk->rcvlowat = 1;
	sk->rcvtimeo = MAX_SCHEDULE_TIMEOUT_SOCK;
	sk->sndtimeo = MAX_SCHEDULE_TIMEOUT_SOCK;
	// A second count of -1 marks that no packet has been stamped yet; sock_get_timestamp turns it
	// into -ENOENT.
	sk->stamp.sec = -1;
	sk->stamp.nsec = 0;
	atomic_set(&sk->refcnt, 1);
	atomic_set(&sk->drops, 0);
}
EXPORT_SYMBOL(sock_init_data);

// The clone comes back with its spinlock held; the caller releases it.
struct sock *sk_clone(const struct sock *sk, const gfp_t priority) NO_THREAD_SAFETY_ANALYSIS // returns locked
{
	struct sock *newsk = sk_prot_alloc(sk->prot, priority);
	if (!newsk)
		return nullptr;
	// The copy begins right behind refcnt, so the hash linkage and reference count of the original
	// are not carried over. The rest is copied bit by bit, pointers included, which is why the
	// code below must reset each item the clone may not share and take a reference on those it
	// does.
	size_t from = offsetof(struct sock, refcnt) + sizeof(newsk->refcnt);
	memcpy((char *)newsk + from, (const char *)sk + from, sk->prot->obj_size - from);
	get_net(sock_net(newsk));
	newsk->node.pprev = nullptr;

	// The copied lock may be held or owned in the original, so it is rebuilt before use. The clone
	// is then locked at once, so packets that reach it before the caller is done cannot be
	// processed.
	sock_lock_init(newsk);
	bh_lock_sock(newsk);
	newsk->backlog.head = newsk->backlog.tail = nullptr;
	newsk->backlog.len = 0;
	atomic_set(&newsk->rmem_alloc, 0);
	atomic_set(&newsk->wmem_alloc, 1);
	atomic_set(&newsk->omem_alloc, 0);
	skb_queue_head_init(&newsk->receive_queue);
	skb_queue_head_init(&newsk->write_queue);
	rwlock_init(&newsk->dst_lock);
	rwlock_init(&newsk->callback_lock);
	newsk->dst_cache = nullptr;
	newsk->wmem_queued = 0;
	newsk->forward_alloc = 0;
	newsk->send_head = nullptr;
	// Buffer size choices carry over to the clone, while the lock on the bound port stays with the
	// original.
	newsk->userlocks = sk->userlocks & ~SOCK_BINDPORT_LOCK;
	sock_reset_flag(newsk, SOCK_DONE);
	skb_queue_head_init(&newsk->error_queue);
	// The copied timer is not on the listener's timer list.
	newsk->timer.links.next = nullptr;
	// The copied peer records are the clone's own references now.
	if (newsk->peer_pid)
		get_pid(newsk->peer_pid);
	// The clone drops these references itself in __sk_free; without its own, the first of the two
	// sockets to go would release what the other still uses.
	if (newsk->peer_cred)
		get_cred(newsk->peer_cred);

	if (struct socket_filter_prog *filter = newsk->filter)
		sk_filter_charge(newsk, filter);
	// The copied policy pointers are the listener's: give the clone its
	// own copies, and on failure drop what was copied with the clone.
	if (xfrm_sk_policy_clone(newsk)) {
		xfrm_socket_policy_set(newsk, XFRM_DIR_IN, nullptr);
		xfrm_socket_policy_set(newsk, XFRM_DIR_OUT, nullptr);
		// The inherited destructor is removed because it could release protocol data whose
		// pointers were merely copied and still belong to the original. The lock is dropped first,
		// since sk_free ends in freeing the record that holds it.
		newsk->destruct = nullptr;
		bh_unlock_sock(newsk);
		sk_free(newsk);
		return nullptr;
	}

	newsk->err = 0;
	newsk->priority = 0;
	// Two references mean that two sock_put calls are needed before the clone can go away; a
	// caller that keeps just one must drop the other.
	atomic_set(&newsk->refcnt, 2);
	newsk->socket = nullptr;
	newsk->sleep = nullptr;
	if (newsk->prot->sockets_allocated)
		atomic_inc(newsk->prot->sockets_allocated);
	// The flags came with the copy, but the global switch counts sockets, so the clone needs its
	// own hold to balance the release in __sk_free.
	if (timestamp_needed(newsk))
		net_enable_timestamp();
	return newsk;
}
EXPORT_SYMBOL(sk_clone);

// Gives up the socket's own unit in wmem_alloc. This is the second stage after refcnt: sock_put
// gets here when the last reference goes, and packets still in flight can delay the real free
// until sock_wfree.
void sk_free(struct sock *sk)
{
	if (atomic_dec_and_test(&sk->wmem_alloc))
		__sk_free(sk);
}
EXPORT_SYMBOL(sk_free);

void sock_hold(struct sock *sk) { atomic_inc(&sk->refcnt); }
EXPORT_SYMBOL(sock_hold);

void sock_put(struct sock *sk)
{
	if (atomic_dec_and_test(&sk->refcnt))
		sk_free(sk);
}
EXPORT_SYMBOL(sock_put);

// For callers that know another reference remains, as sk_stop_timer does: reaching zero here would
// not free the socket.
void __sock_put(struct sock *sk) { atomic_dec(&sk->refcnt); }
EXPORT_SYMBOL(__sock_put);

void sock_orphan(struct sock *sk)
{
	// The wake-up functions read sleep and socket under the read side of this lock. Once the write
	// lock is released, none of them can still be using the wait queue of the departing struct
	// socket.
	write_lock_bh(&sk->callback_lock);
	sock_set_flag(sk, SOCK_DEAD);
	sk->socket = nullptr;
	sk->sleep = nullptr;
	write_unlock_bh(&sk->callback_lock);
}
EXPORT_SYMBOL(sock_orphan);

void sock_graft(struct sock *sk, struct socket *parent)
{
	write_lock_bh(&sk->callback_lock);
	sk->sleep = &parent->wait;
	parent->sk = sk;
	sk->socket = parent;
	write_unlock_bh(&sk->callback_lock);
}
EXPORT_SYMBOL(sock_graft);

// Unhashes before orphaning, so lookups stop finding the socket before it loses its struct socket.
// The final sock_put drops the creator's reference; others, such as that of a running timer, may
// keep the record alive longer.
void sk_common_release(struct sock *sk)
{
	if (sk->prot->destroy)
		sk->prot->destroy(sk);
	if (sk->prot->unhash)
		sk->prot->unhash(sk);
	sock_orphan(sk);
	xfrm_socket_policy_set(sk, XFRM_DIR_IN, nullptr);
	xfrm_socket_policy_set(sk, XFRM_DIR_OUT, nullptr);
	sock_put(sk);
}
EXPORT_SYMBOL(sk_common_release);

void sk_release_kernel(struct sock *sk)
{
	if (!sk || !sk->socket)
		return;
	// The extra reference keeps sk alive through sock_release, which tears down the struct socket,
	// so that the namespace pointer can still be replaced before the last put.
	sock_hold(sk);
	sock_release(sk->socket);
	// A kernel socket held no counted reference on its own namespace;
	// the free drops this one.
	sk->net = get_net(&init_net);
	sock_put(sk);
}
EXPORT_SYMBOL(sk_release_kernel);

void sk_dst_reset(struct sock *sk)
{
	write_lock_bh(&sk->dst_lock);
	struct dst *old = sk->dst_cache;
	sk->dst_cache = nullptr;
	dst_release(old);
	write_unlock_bh(&sk->dst_lock);
}
EXPORT_SYMBOL(sk_dst_reset);

void sk_setup_caps(struct sock *sk, struct dst *dst)
{
	// The caller's reference on dst passes to the socket, and the one on the old route is dropped.
	// The function does not take dst_lock, so the caller must keep other users of the cache out.
	struct dst *old = sk->dst_cache;
	sk->dst_cache = dst;
	dst_release(old);
	u32 caps = dst->dev->features;
	if (caps & NETIF_F_GSO)
		caps |= NETIF_F_TSO | NETIF_F_TSO_ECN | NETIF_F_TSO6;
	u32 gso = (u32)sk->gso_type << NETIF_F_GSO_SHIFT;
	// Requires all the bits of the socket's segmentation type, not just one of them. A gso_type of
	// 0 needs no bits and passes.
	if ((caps & gso) == gso) {
		// Room for an outer header: segmentation is not the device's.
		if (dst->header_len) {
			caps &= ~NETIF_F_GSO_MASK;
		} else {
			caps |= NETIF_F_SG | NETIF_F_HW_CSUM;
			sk->gso_max_size = dst->dev->gso_max_size;
			sk->gso_max_segs = dst->dev->gso_max_segs;
		}
	}
	sk->route_caps = (int)caps;
}
EXPORT_SYMBOL(sk_setup_caps);

// A cached route its family no longer vouches for goes.
static bool sk_route_stale(struct dst *dst, u32 cookie)
{
	return dst->obsolete && !dst->ops->check(dst, cookie);
}

// The returned route carries no reference of its own and no lock is taken, so it is valid only
// while the caller keeps others from changing the cache. sk_dst_check is the variant for callers
// without that protection.
struct dst *__sk_dst_check(struct sock *sk, u32 cookie)
{
	struct dst *dst = sk->dst_cache;
	if (dst && sk_route_stale(dst, cookie)) {
		sk->dst_cache = nullptr;
		dst_release(dst);
		return nullptr;
	}
	return dst;
}
EXPORT_SYMBOL(__sk_dst_check);

struct dst *sk_dst_check(struct sock *sk, u32 cookie)
{
	read_lock(&sk->dst_lock);
	struct dst *dst = sk->dst_cache;
	if (dst)
		dst_hold(dst);
	read_unlock(&sk->dst_lock);
	if (dst && sk_route_stale(dst, cookie)) {
		sk_dst_reset(sk);
		// Drops the reference taken above; sk_dst_reset has already dropped the one that belonged
		// to the cache.
		dst_release(dst);
		return nullptr;
	}
	return dst;
}
EXPORT_SYMBOL(sk_dst_check);

// An orphan has no BSD socket whose flags could change.
void sk_socket_set_bit(struct sock *sk, int nr)
{
	if (sk->socket)
		set_bit(nr, &sk->socket->flags);
}
EXPORT_SYMBOL(sk_socket_set_bit);

void sk_socket_clear_bit(struct sock *sk, int nr)
{
	if (sk->socket)
		clear_bit(nr, &sk->socket->flags);
}
EXPORT_SYMBOL(sk_socket_clear_bit);

// ---- timers, signals and owner ----

void sk_reset_timer(struct sock *sk, struct timer *timer, unsigned long expires)
{
	// A pending timer owns one reference on the socket. mod_timer returns 0 when the timer was
	// idle, so the reference is taken at that moment and not again when a pending timer is merely
	// moved.
	if (!mod_timer(timer, (u32)expires))
		sock_hold(sk);
}
EXPORT_SYMBOL(sk_reset_timer);

void sk_stop_timer(struct sock *sk, struct timer *timer)
{
	// The reference is dropped only if this call really removed the timer. If it had already
	// fired, its handler has the reference and must drop it.
	if (timer_pending(timer) && del_timer(timer))
		__sock_put(sk);
}
EXPORT_SYMBOL(sk_stop_timer);

void sk_send_sigurg(struct sock *sk)
{
	if (sk->socket && sk->socket->file)
		if (fown_send_sigurg(&sk->socket->file->f_owner))
			sk_wake_async(sk, SOCK_WAKE_URG, POLL_PRI);
}
EXPORT_SYMBOL(sk_send_sigurg);

int sock_i_uid(struct sock *sk)
{
	// Keeps the struct socket attached while its inode is read. An orphan reports 0, here and in
	// sock_i_ino.
	read_lock_bh(&sk->callback_lock);
	int uid = sk->socket ? (int)SOCK_INODE(sk->socket)->i_uid : 0;
	read_unlock_bh(&sk->callback_lock);
	return uid;
}
EXPORT_SYMBOL(sock_i_uid);

unsigned long sock_i_ino(struct sock *sk)
{
	read_lock_bh(&sk->callback_lock);
	unsigned long ino = sk->socket ? SOCK_INODE(sk->socket)->i_ino : 0;
	read_unlock_bh(&sk->callback_lock);
	return ino;
}
EXPORT_SYMBOL(sock_i_ino);

// ---- the socket lock ----

void lock_sock_nested(struct sock *sk, int subclass)
{
	(void)subclass;
	spin_lock_bh(&sk->lock.slock);
	// Ownership, not the spinlock, is what a task holds after this returns, so it may sleep while
	// softirq code queues packets on the backlog. The spinlock merely guards the owned field and
	// the backlog.
	if (sock_owned_by_user(sk))
		__lock_sock(sk);
	sk->lock.owned = 1;
	spin_unlock_bh(&sk->lock.slock);
}
EXPORT_SYMBOL(lock_sock_nested);

void release_sock(struct sock *sk)
{
	spin_lock_bh(&sk->lock.slock);
	// The backlog is run while owned is still 1, so packets arriving meanwhile go on being queued
	// behind the earlier ones and order is kept. Clearing owned first would let a new packet
	// overtake them.
	if (sk->backlog.tail)
		__release_sock(sk);
	// Reset after the whole run, not per packet. Until then the bytes already processed still
	// count in sk_receive_skb, which bounds how much a fast sender can add while the backlog is
	// being drained.
	sk->backlog.len = 0;
	sk->lock.owned = 0;
	if (waitqueue_active(&sk->lock.wq))
		wake_up(&sk->lock.wq);
	spin_unlock_bh(&sk->lock.slock);
}
EXPORT_SYMBOL(release_sock);

// Does not disable bottom halves itself, so it is for code that already runs with them off.
// Holding it does not make the caller the owner: sock_owned_by_user must still be checked before
// touching protocol state.
void bh_lock_sock(struct sock *sk) NO_THREAD_SAFETY_ANALYSIS // the capability is the header's name for it
{
	spin_lock(&sk->lock.slock);
}
EXPORT_SYMBOL(bh_lock_sock);

void bh_unlock_sock(struct sock *sk) NO_THREAD_SAFETY_ANALYSIS // the capability is the header's name for it
{
	spin_unlock(&sk->lock.slock);
}
EXPORT_SYMBOL(bh_unlock_sock);

// The caller holds the spinlock and has found the socket owned by a task. The size is added to
// backlog.len, but the packet is not charged to rmem_alloc here.
void sk_add_backlog(struct sock *sk, struct skbuff *skb)
{
	if (!sk->backlog.tail)
		sk->backlog.head = skb;
	else
		sk->backlog.tail->next = skb;
	sk->backlog.tail = skb;
	skb->next = nullptr;
	sk->backlog.len += (int)skb->truesize;
}
EXPORT_SYMBOL(sk_add_backlog);

// Consumes both the packet and one reference on the socket, whatever the outcome. The result of
// backlog_rcv is returned on direct delivery, and 0 when the packet is queued or dropped.
int sk_receive_skb(struct sock *sk, struct skbuff *skb, const int nested)
{
	(void)nested;
	int rc = 0;
	if (sk_filter(sk, skb))
		goto discard_and_relse;
	skb->dev = nullptr;
	// A cheap test before taking the lock. With rcvbuf 110592, 60000 bytes charged and 50000 in
	// the backlog, a packet of 592 bytes just fits and one of 593 is dropped. It is repeated below
	// before queueing, as other processors may have added packets in between.
	if ((unsigned)atomic_read(&sk->rmem_alloc) + (unsigned)sk->backlog.len + skb->truesize > (unsigned)sk->rcvbuf) {
		atomic_inc(&sk->drops);
		goto discard_and_relse;
	}
	bh_lock_sock(sk);
	if (!sock_owned_by_user(sk)) {
		rc = sk->backlog_rcv(sk, skb);
	} else if ((unsigned)atomic_read(&sk->rmem_alloc) + (unsigned)sk->backlog.len + skb->truesize >
		   (unsigned)sk->rcvbuf) {
		bh_unlock_sock(sk);
		atomic_inc(&sk->drops);
		goto discard_and_relse;
	} else {
		sk_add_backlog(sk, skb);
	}
	bh_unlock_sock(sk);
out:
	sock_put(sk);
	return rc;
discard_and_relse:
	kfree_skb(skb);
	goto out;
}
EXPORT_SYMBOL(sk_receive_skb);

int sk_wait_data(struct sock *sk, long *timeo)
{
	DEFINE_WAIT(wait);
	// Joins the queue before sk_wait_event tests the receive queue, so a packet arriving in
	// between still wakes the task.
	prepare_to_wait(sk->sleep, &wait, TASK_INTERRUPTIBLE);
	sk_socket_set_bit(sk, SOCK_ASYNC_WAITDATA);
	int rc = sk_wait_event(sk, timeo, !skb_queue_empty(&sk->receive_queue));
	sk_socket_clear_bit(sk, SOCK_ASYNC_WAITDATA);
	finish_wait(sk->sleep, &wait);
	return rc;
}
EXPORT_SYMBOL(sk_wait_data);

// ---- buffers and memory ----

void skb_set_owner_w(struct skbuff *skb, struct sock *sk)
{
	// Lets the previous owner's destructor run first, so its charge is returned before sk and
	// destructor are overwritten. The same order matters in skb_set_owner_r.
	skb_orphan(skb);
	skb->sk = sk;
	skb->destructor = sock_wfree;
	atomic_add((int)skb->truesize, &sk->wmem_alloc);
}
EXPORT_SYMBOL(skb_set_owner_w);

void skb_set_owner_r(struct skbuff *skb, struct sock *sk)
{
	skb_orphan(skb);
	skb->sk = sk;
	skb->destructor = sock_rfree;
	atomic_add((int)skb->truesize, &sk->rmem_alloc);
	// The bytes are paid out of forward_alloc, so room must have been reserved first, as
	// sock_queue_rcv_skb does through sk_rmem_schedule. sock_rfree pays them back to the same
	// reserve, not to the protocol's total.
	if (sk_has_account(sk))
		sk->forward_alloc -= (int)skb->truesize;
}
EXPORT_SYMBOL(skb_set_owner_r);

void sock_wfree(struct skbuff *skb)
{
	struct sock *sk = skb->sk;
	int res;
	if (!sock_flag(sk, SOCK_USE_WRITE_QUEUE)) {
		// The socket's own 1 stays until write_space has run.
		atomic_sub((int)skb->truesize - 1, &sk->wmem_alloc);
		sk->write_space(sk);
		res = atomic_sub_return(1, &sk->wmem_alloc);
	} else {
		res = atomic_sub_return((int)skb->truesize, &sk->wmem_alloc);
	}
	if (res == 0)
		__sk_free(sk);
}
EXPORT_SYMBOL(sock_wfree);

void sock_rfree(struct skbuff *skb)
{
	struct sock *sk = skb->sk;
	atomic_sub((int)skb->truesize, &sk->rmem_alloc);
	if (sk_has_account(sk))
		sk->forward_alloc += (int)skb->truesize;
}
EXPORT_SYMBOL(sock_rfree);

struct skbuff *sock_wmalloc(struct sock *sk, unsigned long size, int force, gfp_t priority)
{
	return sock_charged_alloc(sk, size, force || atomic_read(&sk->wmem_alloc) < sk->sndbuf, priority,
				  skb_set_owner_w);
}
EXPORT_SYMBOL(sock_wmalloc);

struct skbuff *sock_rmalloc(struct sock *sk, unsigned long size, int force, gfp_t priority)
{
	return sock_charged_alloc(sk, size, force || atomic_read(&sk->rmem_alloc) < sk->rcvbuf, priority,
				  skb_set_owner_r);
}
EXPORT_SYMBOL(sock_rmalloc);

void *sock_kmalloc(struct sock *sk, int size, gfp_t priority)
{
	// The unsigned comparison also rejects negative sizes. The limit itself is not reached: with
	// 10000 of 10240 bytes in use, 239 more are granted and 240 are refused.
	if ((unsigned)size <= (unsigned)sysctl_optmem_max &&
	    atomic_read(&sk->omem_alloc) + size < sysctl_optmem_max) {
		// Charged first, so that racing callers cannot both pass the test.
		atomic_add(size, &sk->omem_alloc);
		void *mem = kmalloc((size_t)size, priority);
		if (mem)
			return mem;
		atomic_sub(size, &sk->omem_alloc);
	}
	return nullptr;
}
EXPORT_SYMBOL(sock_kmalloc);

// The caller must pass the size it gave to sock_kmalloc, since it is not stored anywhere; a
// different value leaves a wrong charge that __sk_free reports as leakage.
void sock_kfree_s(struct sock *sk, void *mem, int size)
{
	kfree(mem);
	atomic_sub(size, &sk->omem_alloc);
}
EXPORT_SYMBOL(sock_kfree_s);

// Blocks until the send charge is below sndbuf, then builds a packet with header_len linear bytes
// and data_len bytes in pages. With 4096-byte pages, a data_len of 5000 takes two pages holding
// 4096 and 904 bytes. On failure it returns null and puts the reason in errcode, which is left
// unset on success.
struct skbuff *sock_alloc_send_pskb(struct sock *sk, unsigned long header_len, unsigned long data_len,
				    int noblock, int *errcode)
{
	struct skbuff *skb;
	int err;
	unsigned long npages = (data_len + PAGE_SIZE - 1) >> PAGE_SHIFT;
	if (npages > MAX_SKB_FRAGS) {
		*errcode = -EMSGSIZE;
		return nullptr;
	}
	gfp_t gfp_mask = sk->allocation;
	if (gfp_mask & __GFP_WAIT)
		gfp_mask |= __GFP_REPEAT;
	long timeo = sock_sndtimeo(sk, noblock);
	for (;;) {
		// Errors and shutdown are checked again on every round, because either may be what ended
		// the wait. sock_error also clears the error it reports.
		err = sock_error(sk);
		if (err != 0)
			goto failure;
		err = -EPIPE;
		if (sk->shutdown & SEND_SHUTDOWN)
			goto failure;
		// Tests the present charge, not the charge plus the new packet, so a single large packet
		// can go beyond sndbuf, and one larger than the whole buffer can still be sent.
		if (atomic_read(&sk->wmem_alloc) < sk->sndbuf) {
			skb = alloc_skb((unsigned)header_len, gfp_mask);
			err = -ENOBUFS;
			if (!skb)
				goto failure;
			if (data_len) {
				skb->truesize += (u32)data_len;
				skb_shinfo(skb)->nr_frags = (u16)npages;
				for (unsigned long i = 0; i < npages; i++) {
					struct page *page = alloc_page(sk->allocation);
					if (!page) {
						// Cut back to the pages really attached, so that kfree_skb does not
						// release slots that were not filled. err still holds -ENOBUFS from above.
						skb_shinfo(skb)->nr_frags = (u16)i;
						kfree_skb(skb);
						goto failure;
					}
					struct skb_frag *frag = &skb_shinfo(skb)->frags[i];
					frag->page = page;
					frag->page_offset = 0;
					frag->size = (u32)(data_len >= PAGE_SIZE ? PAGE_SIZE : data_len);
					data_len -= frag->size;
				}
			}
			break;
		}
		sk_socket_set_bit(sk, SOCK_ASYNC_NOSPACE);
		sk_socket_set_bit(sk, SOCK_NOSPACE);
		err = -EAGAIN;
		if (!timeo)
			goto failure;
		if (signal_pending(current)) {
			err = sock_intr_errno(timeo);
			goto failure;
		}
		timeo = sock_wait_for_wmem(sk, timeo);
	}
	skb_set_owner_w(skb, sk);
	return skb;
failure:
	*errcode = err;
	return nullptr;
}
EXPORT_SYMBOL(sock_alloc_send_pskb);

struct skbuff *sock_alloc_send_skb(struct sock *sk, unsigned long size, int noblock, int *errcode)
{
	return sock_alloc_send_pskb(sk, size, 0, noblock, errcode);
}
EXPORT_SYMBOL(sock_alloc_send_skb);

// Reserves whole quanta for the socket out of the protocol's total, returning 1 if granted. The
// amount is added first and taken back on refusal, so parallel callers see each other's claims.
// The three sysctl_mem values rise from a level of free use, through the onset of pressure, to a
// hard ceiling.
int __sk_mem_schedule(struct sock *sk, int size, int kind)
{
	struct proto *prot = sk->prot;
	int amt = sk_mem_pages(size);
	sk->forward_alloc += amt * SK_MEM_QUANTUM;
	int allocated = atomic_add_return(amt, prot->memory_allocated);

	if (allocated <= prot->sysctl_mem[0]) {
		if (prot->memory_pressure && *prot->memory_pressure)
			*prot->memory_pressure = 0;
		return 1;
	}
	if (allocated > prot->sysctl_mem[1] && prot->enter_memory_pressure)
		prot->enter_memory_pressure(sk);
	if (allocated > prot->sysctl_mem[2])
		goto suppress_allocation;

	// Below its guaranteed minimum a socket is served even between the soft and hard limits, so a
	// few large sockets cannot starve small ones. Stream senders are measured by wmem_queued,
	// other senders by wmem_alloc.
	if (kind == SK_MEM_RECV) {
		if (atomic_read(&sk->rmem_alloc) < prot->sysctl_rmem[0])
			return 1;
	} else if (sk->type == SOCK_STREAM) {
		if (sk->wmem_queued < prot->sysctl_wmem[0])
			return 1;
	} else if (atomic_read(&sk->wmem_alloc) < prot->sysctl_wmem[0]) {
		return 1;
	}

	if (prot->memory_pressure) {
		if (!*prot->memory_pressure)
			return 1;
		int sockets = prot->sockets_allocated ? atomic_read(prot->sockets_allocated) : 0;
		// Under pressure, asks whether the limit would hold if all sockets were as large as this
		// one. With a limit of 1000 pages and 50 sockets, one using 5 pages gives 250 and is
		// served; one using 20 gives 1000 and is not.
		if (prot->sysctl_mem[2] >
		    sockets * sk_mem_pages(sk->wmem_queued + atomic_read(&sk->rmem_alloc) + sk->forward_alloc))
			return 1;
	}

suppress_allocation:
	if (kind == SK_MEM_SEND && sk->type == SOCK_STREAM) {
		sk_stream_moderate_sndbuf(sk);
		// Let a queue already past the smaller buffer go on: the
		// writer waits for it to drain rather than failing.
		if (sk->wmem_queued + size >= sk->sndbuf)
			return 1;
	}
	sk->forward_alloc -= amt * SK_MEM_QUANTUM;
	atomic_sub(amt, prot->memory_allocated);
	return 0;
}
EXPORT_SYMBOL(__sk_mem_schedule);

void __sk_mem_reclaim(struct sock *sk)
{
	struct proto *prot = sk->prot;
	// Gives back whole quanta and keeps the remainder. With a 4096-byte quantum, a reserve of 9000
	// returns 2 and leaves 808. The mask works because the quantum is a power of two.
	atomic_sub(sk->forward_alloc / SK_MEM_QUANTUM, prot->memory_allocated);
	sk->forward_alloc &= SK_MEM_QUANTUM - 1;
	if (prot->memory_pressure && *prot->memory_pressure && atomic_read(prot->memory_allocated) < prot->sysctl_mem[0])
		*prot->memory_pressure = 0;
}
EXPORT_SYMBOL(__sk_mem_reclaim);

bool sk_has_account(const struct sock *sk) { return sk->prot->memory_allocated != nullptr; }
EXPORT_SYMBOL(sk_has_account);

bool sk_rmem_schedule(struct sock *sk, int size)
{
	// Protocols without accounting always pass, and a request covered by the reserve avoids the
	// shared counter. Nothing is deducted here; the charge comes later, in skb_set_owner_r for
	// received packets.
	return !sk_has_account(sk) || size <= sk->forward_alloc || __sk_mem_schedule(sk, size, SK_MEM_RECV);
}
EXPORT_SYMBOL(sk_rmem_schedule);

bool sk_wmem_schedule(struct sock *sk, int size)
{
	return !sk_has_account(sk) || size <= sk->forward_alloc || __sk_mem_schedule(sk, size, SK_MEM_SEND);
}
EXPORT_SYMBOL(sk_wmem_schedule);

void sk_mem_charge(struct sock *sk, int size)
{
	if (sk_has_account(sk))
		sk->forward_alloc -= size;
}
EXPORT_SYMBOL(sk_mem_charge);

void sk_mem_reclaim(struct sock *sk)
{
	if (sk_has_account(sk) && sk->forward_alloc >= SK_MEM_QUANTUM)
		__sk_mem_reclaim(sk);
}
EXPORT_SYMBOL(sk_mem_reclaim);

// On success the socket owns the packet; on an error it still belongs to the caller, who must free
// it. Memory is scheduled after the filter, so packets the filter refuses do not draw on the
// protocol's total. Unlike in sk_receive_skb, a packet that fills rcvbuf exactly is refused.
int sock_queue_rcv_skb(struct sock *sk, struct skbuff *skb)
{
	if ((unsigned)atomic_read(&sk->rmem_alloc) + skb->truesize >= (unsigned)sk->rcvbuf)
		return -ENOMEM;
	int err = sk_filter(sk, skb);
	if (err)
		return err;
	if (!sk_rmem_schedule(sk, (int)skb->truesize))
		return -ENOBUFS;
	skb->dev = nullptr;
	skb_set_owner_r(skb, sk);
	skb->dropcount = (u32)atomic_read(&sk->drops);
	// The length is read before the reader can take the packet.
	unsigned int len = skb->len;
	skb_queue_tail(&sk->receive_queue, skb);
	if (!sock_flag(sk, SOCK_DEAD))
		sk->data_ready(sk, (int)len);
	return 0;
}
EXPORT_SYMBOL(sock_queue_rcv_skb);

// Bypasses the filter and the protocol's memory account, but is held to rcvbuf together with
// ordinary packets. On -ENOMEM the packet stays with the caller, as skb_tstamp_tx relies on.
int sock_queue_err_skb(struct sock *sk, struct skbuff *skb)
{
	if ((unsigned)atomic_read(&sk->rmem_alloc) + skb->truesize >= (unsigned)sk->rcvbuf)
		return -ENOMEM;
	skb_orphan(skb);
	skb->sk = sk;
	skb->destructor = sock_rmem_free;
	atomic_add((int)skb->truesize, &sk->rmem_alloc);
	unsigned int len = skb->len;
	skb_queue_tail(&sk->error_queue, skb);
	if (!sock_flag(sk, SOCK_DEAD))
		sk->data_ready(sk, (int)len);
	return 0;
}
EXPORT_SYMBOL(sock_queue_err_skb);

// Reports a send time by putting a clone of the packet on the sender's error queue. Device time
// stamps are used when given, otherwise the current clock. The allocation is atomic because
// callers may be unable to sleep, and if it fails the report is simply lost.
void skb_tstamp_tx(struct skbuff *orig_skb, struct skb_shared_hwtstamps *hwtstamps)
{
	struct sock *sk = orig_skb->sk;
	if (!sk)
		return;
	struct skbuff *skb = skb_clone(orig_skb, GFP_ATOMIC);
	if (!skb)
		return;
	if (hwtstamps)
		skb_shinfo(skb)->hwtstamps = *hwtstamps;
	else
		skb->tstamp = ktime_get_real();
	struct sock_exterr_skb *serr = SKB_EXT_ERR(skb);
	memset(serr, 0, sizeof(*serr));
	serr->ee.ee_errno = ENOMSG;
	serr->ee.ee_origin = SO_EE_ORIGIN_TIMESTAMPING;
	if (sock_queue_err_skb(sk, skb))
		kfree_skb(skb);
}
EXPORT_SYMBOL_GPL(skb_tstamp_tx);

void sock_prot_inuse_add(struct net_namespace *net, struct proto *prot, int val)
{
	__atomic_fetch_add(&net->prot_inuse[prot->inuse_idx], val, __ATOMIC_RELAXED);
}
EXPORT_SYMBOL_GPL(sock_prot_inuse_add);

int sock_prot_inuse_get(struct net_namespace *net, struct proto *prot)
{
	int res = __atomic_load_n(&net->prot_inuse[prot->inuse_idx], __ATOMIC_RELAXED);
	// A negative sum is shown as 0, so the listing does not print a count below zero.
	return res >= 0 ? res : 0;
}
EXPORT_SYMBOL_GPL(sock_prot_inuse_get);

int sock_error(struct sock *sk)
{
	// The plain read avoids the costly exchange in the usual case of no error. The exchange hands
	// a pending error to a single caller: a stored EPIPE comes back as -EPIPE once, and the next
	// call returns 0.
	if (!__atomic_load_n(&sk->err, __ATOMIC_RELAXED))
		return 0;
	return -__atomic_exchange_n(&sk->err, 0, __ATOMIC_SEQ_CST);
}
EXPORT_SYMBOL(sock_error);

// A wait without limit can be restarted after the signal; one with a timeout cannot, since a
// restart would begin the full time again.
int sock_intr_errno(long timeo) { return timeo == MAX_SCHEDULE_TIMEOUT_SOCK ? -ERESTARTSYS : -EINTR; }
EXPORT_SYMBOL(sock_intr_errno);

// ---- default wake-ups ----

void sock_def_wakeup(struct sock *sk)
{
	read_lock(&sk->callback_lock);
	if (sk_has_sleeper(sk))
		wake_up_interruptible_all(sk->sleep);
	read_unlock(&sk->callback_lock);
}
EXPORT_SYMBOL(sock_def_wakeup);

void sock_def_error_report(struct sock *sk)
{
	read_lock(&sk->callback_lock);
	// The wake key carries the poll events, so waiters interested in other events can stay asleep.
	// The asynchronous notice is sent inside the lock too, as it uses sk->socket.
	if (sk_has_sleeper(sk))
		__wake_up(sk->sleep, TASK_INTERRUPTIBLE, 1, (void *)(unsigned long)POLLERR);
	sk_wake_async(sk, SOCK_WAKE_IO, POLL_ERR);
	read_unlock(&sk->callback_lock);
}
EXPORT_SYMBOL(sock_def_error_report);

void sock_def_readable(struct sock *sk, int len)
{
	(void)len;
	read_lock(&sk->callback_lock);
	if (sk_has_sleeper(sk))
		__wake_up_sync_key(sk->sleep, TASK_INTERRUPTIBLE, 1,
				   (void *)(unsigned long)(POLLIN | POLLRDNORM | POLLRDBAND));
	sk_wake_async(sk, SOCK_WAKE_WAITD, POLL_IN);
	read_unlock(&sk->callback_lock);
}
EXPORT_SYMBOL(sock_def_readable);

void sock_def_write_space(struct sock *sk)
{
	read_lock(&sk->callback_lock);
	// Writers are woken only once half the buffer is free again.
	if ((atomic_read(&sk->wmem_alloc) << 1) <= sk->sndbuf) {
		if (sk_has_sleeper(sk))
			__wake_up_sync_key(sk->sleep, TASK_INTERRUPTIBLE, 1,
					   (void *)(unsigned long)(POLLOUT | POLLWRNORM | POLLWRBAND));
		if (sock_writeable(sk))
			sk_wake_async(sk, SOCK_WAKE_SPACE, POLL_OUT);
	}
	read_unlock(&sk->callback_lock);
}
EXPORT_SYMBOL(sock_def_write_space);

void sock_def_destruct(struct sock *sk)
{
	kfree(sk->protinfo);
	sk->protinfo = nullptr;
}
EXPORT_SYMBOL(sock_def_destruct);

void sk_wake_async(struct sock *sk, int how, int band)
{
	if (sk->socket && sock_flag(sk, SOCK_FASYNC))
		sock_wake_async(sk->socket, how, band);
}
EXPORT_SYMBOL(sk_wake_async);

// ---- time stamps ----

void sock_enable_timestamp(struct sock *sk, int flag)
{
	enum sock_flags f = (enum sock_flags)flag;
	if (sock_flag(sk, f))
		return;
	// Sampled before the flag is set. If the other time-stamp flag was already on, the socket has
	// its hold on the global switch and must not take a second; flags outside the pair do not
	// touch the switch.
	bool before = timestamp_needed(sk);
	sock_set_flag(sk, f);
	if (!before && timestamp_flag(f))
		net_enable_timestamp();
}
EXPORT_SYMBOL(sock_enable_timestamp);

void sock_disable_timestamp(struct sock *sk, int flag)
{
	enum sock_flags f = (enum sock_flags)flag;
	if (!sock_flag(sk, f))
		return;
	sock_reset_flag(sk, f);
	if (timestamp_flag(f) && !timestamp_needed(sk))
		net_disable_timestamp();
}
EXPORT_SYMBOL(sock_disable_timestamp);

int sock_get_timestamp(struct sock *sk, io_buf stamp)
{
	// The first request turns time stamping on, so it usually finds no stamp and returns -ENOENT;
	// packets received afterwards supply one.
	if (!sock_flag(sk, SOCK_TIMESTAMP))
		sock_enable_timestamp(sk, SOCK_TIMESTAMP);
	if (sk->stamp.sec == -1)
		return -ENOENT;
	// Zero seconds means that a packet came without a stamp, so the current time is stored and
	// later calls return the same value. Nanoseconds are cut to microseconds: 1234567 becomes
	// 1234. sock_get_timestampns keeps them whole.
	if (sk->stamp.sec == 0)
		sk->stamp = ktime_get_real();
	struct timeval tv = {sk->stamp.sec, sk->stamp.nsec / 1000};
	return copy_to_iobuf(stamp, &tv, sizeof(tv)) ? -EFAULT : 0;
}
EXPORT_SYMBOL(sock_get_timestamp);

int sock_get_timestampns(struct sock *sk, io_buf stamp)
{
	if (!sock_flag(sk, SOCK_TIMESTAMP))
		sock_enable_timestamp(sk, SOCK_TIMESTAMP);
	if (sk->stamp.sec == -1)
		return -ENOENT;
	if (sk->stamp.sec == 0)
		sk->stamp = ktime_get_real();
	struct timespec ts = {sk->stamp.sec, sk->stamp.nsec};
	return copy_to_iobuf(stamp, &ts, sizeof(ts)) ? -EFAULT : 0;
}
EXPORT_SYMBOL(sock_get_timestampns);

// ---- socket_ops stubs ----

int sock_no_bind(struct socket *, struct sockaddr *, int) { return -EOPNOTSUPP; }
EXPORT_SYMBOL(sock_no_bind);
int sock_no_connect(struct socket *, struct sockaddr *, int, int) { return -EOPNOTSUPP; }
EXPORT_SYMBOL(sock_no_connect);
int sock_no_socketpair(struct socket *, struct socket *) { return -EOPNOTSUPP; }
EXPORT_SYMBOL(sock_no_socketpair);
int sock_no_accept(struct socket *, struct socket *, int) { return -EOPNOTSUPP; }
EXPORT_SYMBOL(sock_no_accept);
int sock_no_getname(struct socket *, struct sockaddr *, int *, int) { return -EOPNOTSUPP; }
EXPORT_SYMBOL(sock_no_getname);
// Returns an event mask, not an error code, so 0 here means that nothing is ready.
unsigned int sock_no_poll(struct file *, struct socket *, struct poll_hook *) { return 0; }
EXPORT_SYMBOL(sock_no_poll);
int sock_no_ioctl(struct socket *, unsigned int, io_buf) { return -EOPNOTSUPP; }
EXPORT_SYMBOL(sock_no_ioctl);
int sock_no_listen(struct socket *, int) { return -EOPNOTSUPP; }
EXPORT_SYMBOL(sock_no_listen);
int sock_no_shutdown(struct socket *, int) { return -EOPNOTSUPP; }
EXPORT_SYMBOL(sock_no_shutdown);
int sock_no_setsockopt(struct socket *, int, int, const_io_buf, unsigned int) { return -EOPNOTSUPP; }
EXPORT_SYMBOL(sock_no_setsockopt);
int sock_no_getsockopt(struct socket *, int, int, io_buf, io_buf) { return -EOPNOTSUPP; }
EXPORT_SYMBOL(sock_no_getsockopt);
int sock_no_sendmsg(struct kiocb *, struct socket *, struct msghdr *, size_t) { return -EOPNOTSUPP; }
EXPORT_SYMBOL(sock_no_sendmsg);
int sock_no_recvmsg(struct kiocb *, struct socket *, struct msghdr *, size_t, int) { return -EOPNOTSUPP; }
EXPORT_SYMBOL(sock_no_recvmsg);
int sock_no_mmap(struct file *, struct socket *, struct vm_area_struct *) { return -ENODEV; }
EXPORT_SYMBOL(sock_no_mmap);

// Fallback for protocols without a page-sending path: maps the page and sends it as an ordinary
// kernel buffer. The mapping must last until kernel_sendmsg returns, because the vector points
// into it.
ssize_t sock_no_sendpage(struct socket *sock, struct page *page, int offset, size_t size, int flags)
{
	struct msghdr msg = {};
	msg.msg_flags = (unsigned)flags;
	char *kaddr = (char *)kmap(page);
	struct kvec iov = {kaddr + offset, size};
	ssize_t res = kernel_sendmsg(sock, &msg, &iov, 1, size);
	kunmap(page);
	return res;
}
EXPORT_SYMBOL(sock_no_sendpage);

// Passes the call on without testing the pointer, so a protocol whose socket_ops use this must
// supply setsockopt. The same holds for the getsockopt and recvmsg forwarders below.
int sock_common_setsockopt(struct socket *sock, int level, int optname, const_io_buf optval, unsigned int optlen)
{
	struct sock *sk = sock->sk;
	return sk->prot->setsockopt(sk, level, optname, optval, optlen);
}
EXPORT_SYMBOL(sock_common_setsockopt);

int sock_common_getsockopt(struct socket *sock, int level, int optname, io_buf optval, io_buf optlen)
{
	struct sock *sk = sock->sk;
	return sk->prot->getsockopt(sk, level, optname, optval, optlen);
}
EXPORT_SYMBOL(sock_common_getsockopt);

int sock_common_recvmsg(struct kiocb *iocb, struct socket *sock, struct msghdr *msg, size_t size, int flags)
{
	struct sock *sk = sock->sk;
	int addr_len = 0;
	// The non-blocking flag is split from the others, since the protocol takes it as a separate
	// argument. addr_len starts at 0, so a protocol that sets no address yields an empty name; on
	// an error msg_namelen is left as it was.
	int err = sk->prot->recvmsg(iocb, sk, msg, size, flags & MSG_DONTWAIT, flags & ~MSG_DONTWAIT, &addr_len);
	if (err >= 0)
		msg->msg_namelen = addr_len;
	return err;
}
EXPORT_SYMBOL(sock_common_recvmsg);

// ---- start-up ----

int proto_proc_init(void) { return register_pernet_subsys(&proto_net_ops); }

int sock_core_init(void)
{
	// Without the counter array, sock_prot_inuse_add would write through a null pointer, so
	// failure stops the boot.
	if (register_pernet_subsys(&sock_inuse_ops))
		panic("Cannot initialize net inuse counters");
	return 0;
}

} // extern "C"

// Core initcalls run before subsystem ones, so each namespace has its counter array before
// /proc/net/protocols, which reads it, can be opened.
core_initcall(sock_core_init);
subsys_initcall(proto_proc_init);
