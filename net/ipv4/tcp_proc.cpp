// net/ipv4/tcp_proc.cpp: /proc/net/tcp, every IPv4 TCP socket, pending
// request and TIME-WAIT record of a namespace, one fixed-width line each.
// The walk holds one bucket lock from one step to the next.
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/fs.h>
#include <orvane/jiffies.h>
#include <orvane/kernel.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/seq_file_net.h>
#include <orvane/spinlock.h>
#include <orvane/abi/socket.h>
#include <net/inet_hashtables.h>
#include <net/net_namespace.h>
#include <net/sock.h>
#include <net/tcp.h>

namespace {

// Says which table the walk is in and which type the current entry pointer has. The show step
// casts by it and the stop step picks the locks to release by it, so it has to change together
// with the entry that is returned.
enum class tcp_seq_kind { listening, open_req, established, time_wait };

// Position of one open reader, kept in the seq_file's private data between steps. bucket indexes
// the listening table first and the established table afterwards; syn_wait_sk, uid and sbucket
// count only in state open_req.
struct tcp_iter_state {
	struct seq_net_private p;
	u16 family;
	tcp_seq_kind state;
	struct sock *syn_wait_sk; // the listener whose requests are listed
	int uid;                  // its owner
	// Also names the lock that is held: the unlock calls look it up again by this index, so it
	// must not move before the unlock.
	u32 bucket;
	u32 sbucket; // request chain
	int num;     // line number printed next
};

// Width of a line without its newline. The header and the rows are padded to it, so a line whose
// text fits takes 150 bytes.
constexpr int TCP_PROC_LINE = 149;

struct tcp_iter_state *tcp_iter(struct seq_file *seq) { return (struct tcp_iter_state *)seq->private_data; }

bool tcp_seq_match(struct tcp_iter_state *st, struct net_namespace *net, const struct sock *sk)
{
	return sk->family == st->family && net_eq(sock_net(sk), net);
}

struct sock *nulls_sock(struct hlist_nulls_node *n)
{
	// A nulls list ends in a marked value, not in a null pointer, so the end must be tested before
	// the node is turned into its socket.
	return is_a_nulls(n) ? nullptr : hlist_nulls_entry(n, struct sock, nulls_node);
}

struct tw_sock *nulls_tw(struct hlist_nulls_node *n)
{
	return is_a_nulls(n) ? nullptr : hlist_nulls_entry(n, struct tw_sock, node);
}

// The first request of the iterator's family from the listener's chain
// st->sbucket on, or null when its chains are exhausted.
struct request_sock *tcp_seq_next_req(struct tcp_iter_state *st, struct request_sock *req)
{
	// The caller holds the listener's syn_wait_lock, which keeps the table and its chains in
	// place. req may be null on entry, as when chain 0 is empty; the search then moves straight on
	// to the next chain.
	struct listen_sock *lopt = inet_csk(st->syn_wait_sk)->accept_queue.listen_opt;
	for (;;) {
		for (; req; req = req->dl_next)
			if (req->rsk_ops->family == st->family)
				return req;
		if (++st->sbucket >= lopt->nr_table_entries)
			return nullptr;
		req = lopt->syn_table[st->sbucket];
	}
}

// Starts listing sk's requests when it has any: the first one (request
// table lock held), or null (lock not held).
// Takes the request-table lock that the stop or a later step releases.
struct request_sock *tcp_seq_start_req(struct tcp_iter_state *st, struct sock *sk) NO_THREAD_SAFETY_ANALYSIS
{
	struct request_sock_queue *queue = &inet_csk(sk)->accept_queue;
	read_lock_bh(&queue->syn_wait_lock);
	// Tested under the lock: the table pointer can be null, and a zero qlen saves looking through
	// the chains.
	if (queue->listen_opt && queue->listen_opt->qlen) {
		// The owner is taken from the listener once and reused for the row of each of its
		// requests.
		st->uid = sock_i_uid(sk);
		st->syn_wait_sk = sk;
		st->sbucket = 0;
		struct request_sock *req = tcp_seq_next_req(st, queue->listen_opt->syn_table[0]);
		if (req) {
			// The state changes only when a request was found. If none has the right family it
			// stays at listening and the lock is dropped below, so the stop step won't release it
			// a second time.
			st->state = tcp_seq_kind::open_req;
			return req;
		}
	}
	read_unlock_bh(&queue->syn_wait_lock);
	return nullptr;
}

// The next listener of the walk from sk on (its bucket locked), switching
// buckets as they run out; null at the end of the listening table.
// Holds one listening-bucket lock from one step to the next.
struct sock *tcp_seq_listener_from(struct seq_file *seq, struct sock *sk) NO_THREAD_SAFETY_ANALYSIS
{
	struct tcp_iter_state *st = tcp_iter(seq);
	struct net_namespace *net = seq_file_net(seq);
	for (;;) {
		for (; sk; sk = nulls_sock(sk->nulls_node.next))
			if (tcp_seq_match(st, net, sk))
				return sk;
		// The old bucket's lock goes before the next one is taken, so two listening buckets are
		// never locked together here. At the end of the table nothing is left locked.
		spin_unlock_bh(&tcp_hashinfo.listening_hash[st->bucket].lock);
		if (++st->bucket >= INET_LHTABLE_SIZE)
			return nullptr;
		struct listen_bucket *ilb = &tcp_hashinfo.listening_hash[st->bucket];
		spin_lock_bh(&ilb->lock);
		sk = nulls_sock(ilb->head.first);
	}
}

// The entry after cur (null: the first) of the listening walk.
// The request-table lock goes when its chains are done.
void *listening_get_next(struct seq_file *seq, void *cur) NO_THREAD_SAFETY_ANALYSIS
{
	struct tcp_iter_state *st = tcp_iter(seq);
	// First call: the caller has set bucket to 0, and the lock taken here is handed on to the
	// walk.
	if (!cur) {
		struct listen_bucket *ilb = &tcp_hashinfo.listening_hash[st->bucket];
		spin_lock_bh(&ilb->lock);
		return tcp_seq_listener_from(seq, nulls_sock(ilb->head.first));
	}
	// Counts the entry being left even if none follows in this table. With three listening
	// entries, numbered 0 to 2, the step past the last leaves num at 3, which is the number of the
	// first established row.
	++st->num;
	struct sock *sk;
	if (st->state == tcp_seq_kind::open_req) {
		struct request_sock *req = tcp_seq_next_req(st, static_cast<struct request_sock *>(cur)->dl_next);
		if (req)
			return req;
		// Only the request lock goes. The bucket lock has been held since before the listener was
		// returned, so the listener is still on its chain and its next pointer can be followed.
		read_unlock_bh(&inet_csk(st->syn_wait_sk)->accept_queue.syn_wait_lock);
		st->state = tcp_seq_kind::listening;
		sk = st->syn_wait_sk;
	} else {
		sk = static_cast<struct sock *>(cur);
		// A listener is followed by its requests.
		if (struct request_sock *req = tcp_seq_start_req(st, sk))
			return req;
	}
	return tcp_seq_listener_from(seq, nulls_sock(sk->nulls_node.next));
}

// Walks to entry *pos and counts *pos down once per step, so after a null result it holds what is
// left for the established table. With three listening entries and *pos at 5, three steps bring it
// down to 2, and entry 2 of the established walk is wanted.
void *listening_get_idx(struct seq_file *seq, loff_t *pos)
{
	struct tcp_iter_state *st = tcp_iter(seq);
	st->bucket = 0;
	void *rc = listening_get_next(seq, nullptr);
	while (rc && *pos) {
		rc = listening_get_next(seq, rc);
		--*pos;
	}
	return rc;
}

// The first entry of the established walk from bucket start on, its chain
// lock held.
// Holds one chain lock from one step to the next.
void *established_from(struct seq_file *seq, u32 start) NO_THREAD_SAFETY_ANALYSIS
{
	struct tcp_iter_state *st = tcp_iter(seq);
	struct net_namespace *net = seq_file_net(seq);
	// The bound is inclusive because ehash_mask is the index of the last bucket, not the number of
	// buckets.
	for (st->bucket = start; st->bucket <= tcp_hashinfo.ehash_mask; ++st->bucket) {
		struct established_bucket *b = &tcp_hashinfo.ehash[st->bucket];
		// Empty buckets are passed over without their lock.
		if (hlist_nulls_empty(&b->chain) && hlist_nulls_empty(&b->twchain))
			continue;
		spin_lock_bh(inet_ehash_lockp(&tcp_hashinfo, st->bucket));
		// Set before each chain is scanned, so an entry is returned with the state that tells its
		// type.
		st->state = tcp_seq_kind::established;
		for (struct sock *sk = nulls_sock(b->chain.first); sk; sk = nulls_sock(sk->nulls_node.next))
			if (tcp_seq_match(st, net, sk))
				return sk;
		st->state = tcp_seq_kind::time_wait;
		for (struct tw_sock *tw = nulls_tw(b->twchain.first); tw; tw = nulls_tw(tw->node.next))
			if (tw->family == st->family && net_eq(tw->net, net))
				return tw;
		spin_unlock_bh(inet_ehash_lockp(&tcp_hashinfo, st->bucket));
	}
	st->state = tcp_seq_kind::established;
	return nullptr;
}

// Continues the established walk after cur.
void *established_get_next(struct seq_file *seq, void *cur) NO_THREAD_SAFETY_ANALYSIS
{
	struct tcp_iter_state *st = tcp_iter(seq);
	struct net_namespace *net = seq_file_net(seq);
	struct established_bucket *b = &tcp_hashinfo.ehash[st->bucket];
	++st->num;
	struct tw_sock *tw;
	if (st->state == tcp_seq_kind::established) {
		struct sock *sk = static_cast<struct sock *>(cur);
		for (sk = nulls_sock(sk->nulls_node.next); sk; sk = nulls_sock(sk->nulls_node.next))
			if (tcp_seq_match(st, net, sk))
				return sk;
		// The TIME-WAIT chain of the same bucket follows under the same lock, which is therefore
		// kept.
		st->state = tcp_seq_kind::time_wait;
		tw = nulls_tw(b->twchain.first);
	} else {
		tw = nulls_tw(static_cast<struct tw_sock *>(cur)->node.next);
	}
	for (; tw; tw = nulls_tw(tw->node.next))
		if (tw->family == st->family && net_eq(tw->net, net))
			return tw;
	// established_from() takes the lock of the bucket it stops at, so this one must be released
	// first.
	spin_unlock_bh(inet_ehash_lockp(&tcp_hashinfo, st->bucket));
	return established_from(seq, st->bucket + 1);
}

// A position is found by counting from the first bucket, not from a saved place. Entries that come
// or go between two reads can therefore shift the rows, and one may be missed or shown twice.
void *established_get_idx(struct seq_file *seq, loff_t pos)
{
	void *rc = established_from(seq, 0);
	while (rc && pos) {
		rc = established_get_next(seq, rc);
		--pos;
	}
	return rc;
}

// Position 0 is the first entry here, the header being already counted off. A null from the
// listening walk means that no lock is held, so the established walk can begin.
void *tcp_get_idx(struct seq_file *seq, loff_t pos)
{
	struct tcp_iter_state *st = tcp_iter(seq);
	st->state = tcp_seq_kind::listening;
	void *rc = listening_get_idx(seq, &pos);
	if (!rc)
		rc = established_get_idx(seq, pos);
	return rc;
}

void *tcp_proc_start(struct seq_file *seq, loff_t *pos)
{
	struct tcp_iter_state *st = tcp_iter(seq);
	st->state = tcp_seq_kind::listening;
	// Reset because the lookup steps over the earlier entries and counts them again. The header
	// has position 0, so entry n sits at n + 1: a read resuming at 5 looks up entry 4.
	st->num = 0;
	return *pos ? tcp_get_idx(seq, *pos - 1) : SEQ_START_TOKEN;
}

void *tcp_proc_next(struct seq_file *seq, void *v, loff_t *pos)
{
	struct tcp_iter_state *st = tcp_iter(seq);
	void *rc;
	if (v == SEQ_START_TOKEN) {
		rc = tcp_get_idx(seq, 0);
	} else if (st->state == tcp_seq_kind::listening || st->state == tcp_seq_kind::open_req) {
		// A null result has already released the listening locks and raised num, so the
		// established walk starts without further bookkeeping.
		rc = listening_get_next(seq, v);
		if (!rc)
			rc = established_from(seq, 0);
	} else {
		rc = established_get_next(seq, v);
	}
	++*pos;
	return rc;
}

// Releases what the last step left held.
void tcp_proc_stop(struct seq_file *seq, void *v) NO_THREAD_SAFETY_ANALYSIS
{
	struct tcp_iter_state *st = tcp_iter(seq);
	// Neither case holds a lock: the header is returned before any bucket is locked, and a walk
	// that ran out has released its last one.
	if (!v || v == SEQ_START_TOKEN)
		return;
	switch (st->state) {
	case tcp_seq_kind::open_req:
		// A request is listed under two locks. They are released in the reverse of the order they
		// were taken, the listener's bucket lock by falling through.
		read_unlock_bh(&inet_csk(st->syn_wait_sk)->accept_queue.syn_wait_lock);
		[[fallthrough]];
	case tcp_seq_kind::listening:
		spin_unlock_bh(&tcp_hashinfo.listening_hash[st->bucket].lock);
		break;
	case tcp_seq_kind::established:
	case tcp_seq_kind::time_wait:
		spin_unlock_bh(inet_ehash_lockp(&tcp_hashinfo, st->bucket));
		break;
	}
}

long ticks_left(unsigned long due)
{
	// The signed difference stays right when jiffies wraps: a due time 5 ticks after the wrap seen
	// 5 ticks before it gives 10. A due time in the past comes out negative and is reported as 0.
	long left = (long)(due - jiffies);
	return left < 0 ? 0 : left;
}

void tcp_show_sock(struct seq_file *seq, struct sock *sk, int i)
{
	const struct tcp_control_block *tp = tcp_sk(sk);
	const struct inet_conn_sock *icsk = inet_csk(sk);
	const struct ipv4_sock *inet = inet_sk(sk);
	int timer_active;
	unsigned long timer_expires;
	// The row shows one timer, so the first match wins: 1 for retransmission, 4 for the window
	// probe, 2 for sk->timer and 0 for none. In the last case the due time is the current tick,
	// which makes the time left about 0.
	if (icsk->pending_timer == ICSK_TIME_RETRANS) {
		timer_active = 1;
		timer_expires = icsk->xmit_timeout;
	} else if (icsk->pending_timer == ICSK_TIME_PROBE0) {
		timer_active = 4;
		timer_expires = icsk->xmit_timeout;
	} else if (timer_pending(&sk->timer)) {
		timer_active = 2;
		timer_expires = sk->timer.expiry;
	} else {
		timer_active = 0;
		timer_expires = jiffies;
	}
	// A listener shows its accept backlog, other sockets the bytes received but not yet read. The
	// socket itself is not locked here, so the two counters may not match and a negative
	// difference is shown as 0.
	int rx_queue = sk->state == TCP_LISTEN ? sk->ack_backlog : (int)(tp->rcv_nxt - tp->read_seq);
	if (rx_queue < 0)
		rx_queue = 0;
	// inet->num is printed as it is because it is in host order, unlike dport. ack_quick and
	// ack_pingpong share a column: 3 quick ACKs left with ping-pong set gives 7. The last column
	// is -1 during the initial slow start.
	seq_printf(seq, "%4d: %08X:%04X %08X:%04X %02X %08X:%08X %02X:%08lX %08X %5d %8d %lu %d %p %lu %lu %u %u %d",
		   i, be32_to_cpu(inet->rcv_saddr), (unsigned int)inet->num, be32_to_cpu(inet->daddr),
		   (unsigned int)be16_to_cpu(inet->dport), (unsigned int)sk->state, tp->write_seq - tp->snd_una,
		   (unsigned int)rx_queue, (unsigned int)timer_active,
		   jiffies_to_clock_t((long)(timer_expires - jiffies)), (unsigned int)icsk->retransmits, sock_i_uid(sk),
		   (int)icsk->probes_out, sock_i_ino(sk), atomic_read(&sk->refcnt), (void *)sk,
		   jiffies_to_clock_t(icsk->rto), jiffies_to_clock_t(icsk->ack.ack_timeout),
		   ((unsigned int)icsk->ack.ack_quick << 1) | icsk->ack.ack_pingpong, tp->snd_cwnd,
		   tcp_in_initial_slowstart(tp) ? -1 : (int)tp->snd_ssthresh);
}

void tcp_show_req(struct seq_file *seq, struct sock *sk, struct request_sock *req, int i, int uid)
{
	// A request has no socket yet, so the local port and the reference count come from the
	// listener, and the queue and inode columns are 0. Timer code 1 goes with the time left until
	// the request expires.
	const struct inet_request_sock *ireq = inet_rsk(req);
	seq_printf(seq, "%4d: %08X:%04X %08X:%04X %02X %08X:%08X %02X:%08lX %08X %5d %8d %u %d %p", i,
		   be32_to_cpu(ireq->loc_addr), (unsigned int)be16_to_cpu(inet_sk(sk)->sport),
		   be32_to_cpu(ireq->rmt_addr), (unsigned int)be16_to_cpu(ireq->rmt_port), (unsigned int)TCP_SYN_RECV, 0u,
		   0u, 1u, jiffies_to_clock_t(ticks_left(req->expires)), (unsigned int)req->retrans, uid, 0, 0u,
		   atomic_read(&sk->refcnt), (void *)req);
}

void tcp_show_tw(struct seq_file *seq, struct tw_sock *tw, int i)
{
	// The queue, owner and inode columns are fixed at 0 for these records. Timer code 3 goes with
	// the time left until ttd.
	seq_printf(seq, "%4d: %08X:%04X %08X:%04X %02X %08X:%08X %02X:%08lX %08X %5d %8d %d %d %p", i,
		   be32_to_cpu(tw->rcv_saddr), (unsigned int)be16_to_cpu(tw->sport), be32_to_cpu(tw->daddr),
		   (unsigned int)be16_to_cpu(tw->dport), (unsigned int)tw->substate, 0u, 0u, 3u,
		   jiffies_to_clock_t(ticks_left(tw->ttd)), 0u, 0, 0, 0, atomic_read(&tw->refcnt), (void *)tw);
}

int tcp_proc_show(struct seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_printf(seq, "%-*s\n", TCP_PROC_LINE,
			   "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
			   "inode");
		return 0;
	}
	struct tcp_iter_state *st = tcp_iter(seq);
	// Remembered to measure the row afterwards: 120 characters of text get 29 spaces and the
	// newline.
	size_t start = seq->count;
	switch (st->state) {
	case tcp_seq_kind::listening:
	case tcp_seq_kind::established:
		tcp_show_sock(seq, static_cast<struct sock *>(v), st->num);
		break;
	case tcp_seq_kind::open_req:
		tcp_show_req(seq, st->syn_wait_sk, static_cast<struct request_sock *>(v), st->num, st->uid);
		break;
	case tcp_seq_kind::time_wait:
		tcp_show_tw(seq, static_cast<struct tw_sock *>(v), st->num);
		break;
	}
	int len = (int)(seq->count - start);
	seq_printf(seq, "%*s\n", TCP_PROC_LINE - len, "");
	return 0;
}

int tcp_proc_open(struct inode *inode, struct file *file)
{
	auto *afinfo = (struct tcp_seq_afinfo *)PROC_I(inode)->entry->data;
	int err = seq_open_net(inode, file, &afinfo->seq_ops, sizeof(struct tcp_iter_state));
	if (err < 0)
		return err;
	// The iterator exists only after seq_open_net() has succeeded. The family must be set before
	// the first read, since the walk matches entries against it.
	tcp_iter((struct seq_file *)file->private_data)->family = afinfo->family;
	return 0;
}

// One object serves every namespace. Its two tables start empty and are filled by
// tcp_proc_register(), which writes the same values each time.
struct tcp_seq_afinfo tcp4_seq_afinfo = {
	.name = "tcp",
	.family = AF_INET,
	.seq_fops = {},
	.seq_ops = {},
};

int tcp_proc_net_init(struct net_namespace *net) { return tcp_proc_register(net, &tcp4_seq_afinfo); }
void tcp_proc_net_exit(struct net_namespace *net) { tcp_proc_unregister(net, &tcp4_seq_afinfo); }

constinit pernet_methods tcp4_net_ops = {
	.list = {},
	.init = tcp_proc_net_init,
	.exit = tcp_proc_net_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

} // namespace

extern "C" {

int tcp_proc_register(struct net_namespace *net, struct tcp_seq_afinfo *afinfo)
{
	afinfo->seq_fops.owner = nullptr;
	afinfo->seq_fops.open = tcp_proc_open;
	afinfo->seq_fops.read = seq_read;
	afinfo->seq_fops.llseek = seq_lseek;
	afinfo->seq_fops.release = seq_release_net;
	afinfo->seq_ops.start = tcp_proc_start;
	afinfo->seq_ops.next = tcp_proc_next;
	afinfo->seq_ops.stop = tcp_proc_stop;
	afinfo->seq_ops.show = tcp_proc_show;
	// Comes last because the file can be opened as soon as the entry exists, and opening needs the
	// filled tables. afinfo is kept as the entry's data, so it must outlive the entry.
	if (!proc_create_data(afinfo->name, 0444, net->proc_net, &afinfo->seq_fops, afinfo))
		return -ENOMEM;
	return 0;
}
EXPORT_SYMBOL(tcp_proc_register);

void tcp_proc_unregister(struct net_namespace *net, struct tcp_seq_afinfo *afinfo)
{
	proc_net_remove(net, afinfo->name);
}
EXPORT_SYMBOL(tcp_proc_unregister);

// The init hook runs for the namespaces that exist now and for each one created later.
int tcp_proc_init(void) { return register_pernet_subsys(&tcp4_net_ops); }

void tcp_proc_exit(void) { unregister_pernet_subsys(&tcp4_net_ops); }

} // extern "C"
