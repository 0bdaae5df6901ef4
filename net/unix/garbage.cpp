// Unix sockets in flight (their files held by queued packets) and the
// collector that frees cycles of them no process can reach any more.
//
// A candidate is an in-flight socket whose every file reference comes from
// a queue. Taking off the references candidates hold on each other leaves
// a count above 0 only on those something outside holds; whatever they can
// reach is restored, and the rest is garbage: its packets are freed.
#include <net/af_unix.h>
#include <net/sock.h>
#include <orvane/net.h>
#include <orvane/socket.h>
#include <orvane/skbuff.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/file.h>
#include <orvane/sched.h>
#include <orvane/wait.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/abi/stat.h>

extern "C" {
unsigned int unix_tot_inflight;
}

namespace {

DEFINE_SPINLOCK(unix_gc_lock);
LIST_HEAD(gc_inflight_list);
LIST_HEAD(gc_candidates);
bool gc_in_progress;
DECLARE_WAIT_QUEUE_HEAD(unix_gc_wait);

using inflight_fn = void (*)(struct unix_sock *u);

// Applies func to every candidate socket passed in x's queued packets;
// with a hit list, the packets that carry one move there.
void scan_inflight(struct sock *x, inflight_fn func, struct skbuff_head *hitlist) REQUIRES(unix_gc_lock)
{
	spin_guard g(&x->receive_queue.lock);
	struct skbuff *skb = x->receive_queue.next;
	while (skb != (struct skbuff *)&x->receive_queue) {
		struct skbuff *next = skb->next;
		struct scm_fp_list *fpl = UNIXCB(skb)->fp;
		if (fpl) {
			bool hit = false;
			for (int i = 0; i < fpl->count; i++) {
				struct sock *sk = unix_get_socket(fpl->fp[i]);
				// Sockets that were not candidates when the run began
				// are left alone.
				if (sk && unix_sk(sk)->gc_candidate) {
					hit = true;
					func(unix_sk(sk));
				}
			}
			if (hit && hitlist) {
				__skb_unlink(skb, &x->receive_queue);
				__skb_queue_tail(hitlist, skb);
			}
		}
		skb = next;
	}
}

void scan_children(struct sock *x, inflight_fn func, struct skbuff_head *hitlist) REQUIRES(unix_gc_lock)
{
	if (x->state != TCP_LISTEN) {
		scan_inflight(x, func, hitlist);
		return;
	}
	// A listener's children are its unaccepted connections, which are
	// never in flight themselves: scan their queues.
	LIST_HEAD(embryos);
	{
		spin_guard g(&x->receive_queue.lock);
		for (struct skbuff *skb = x->receive_queue.next; skb != (struct skbuff *)&x->receive_queue;
		     skb = skb->next) {
			struct unix_sock *u = unix_sk(skb->sk);
			BUG_ON(!list_empty(&u->link));
			list_add_tail(&u->link, &embryos);
		}
	}
	while (!list_empty(&embryos)) {
		struct unix_sock *u = list_first_entry(&embryos, struct unix_sock, link);
		scan_inflight(&u->sk, func, hitlist);
		list_del_init(&u->link);
	}
}

void dec_inflight(struct unix_sock *u) { atomic_dec(&u->inflight); }
void inc_inflight(struct unix_sock *u) { atomic_inc(&u->inflight); }

void inc_inflight_move_tail(struct unix_sock *u) REQUIRES(unix_gc_lock)
{
	atomic_inc(&u->inflight);
	// Reachable after all: visit it again so what it reaches is restored.
	if (u->gc_maybe_cycle)
		list_move_tail(&u->link, &gc_candidates);
}

} // namespace

extern "C" {

struct sock *unix_get_socket(struct file *filp)
{
	struct inode *inode = filp->f_path.dentry->d_inode;
	if (!S_ISSOCK(inode->i_mode))
		return nullptr;
	struct socket *sock = SOCKET_I(inode);
	struct sock *s = sock->sk;
	if (s && sock->ops && sock->ops->family == PF_UNIX)
		return s;
	return nullptr;
}

void unix_inflight(struct file *fp)
{
	struct sock *s = unix_get_socket(fp);
	if (!s)
		return;
	struct unix_sock *u = unix_sk(s);
	spin_guard g(&unix_gc_lock);
	if (atomic_inc_return(&u->inflight) == 1) {
		BUG_ON(!list_empty(&u->link));
		list_add_tail(&u->link, &gc_inflight_list);
	} else {
		BUG_ON(list_empty(&u->link));
	}
	unix_tot_inflight++;
}

void unix_notinflight(struct file *fp)
{
	struct sock *s = unix_get_socket(fp);
	if (!s)
		return;
	struct unix_sock *u = unix_sk(s);
	spin_guard g(&unix_gc_lock);
	BUG_ON(list_empty(&u->link));
	if (atomic_dec_and_test(&u->inflight))
		list_del_init(&u->link);
	unix_tot_inflight--;
}

int unix_attach_fds(struct scm_cookie *scm, struct skbuff *skb)
{
	int max_level = 0;
	int unix_count = 0;
	for (int i = scm->fp->count - 1; i >= 0; i--) {
		struct sock *sk = unix_get_socket(scm->fp->fp[i]);
		if (sk) {
			unix_count++;
			if (unix_sk(sk)->recursion_level > max_level)
				max_level = unix_sk(sk)->recursion_level;
		}
	}
	if (max_level > UNIX_MAX_RECURSION)
		return -ETOOMANYREFS;

	// The packet holds its own references: the sender may close its
	// descriptors at once.
	UNIXCB(skb)->fp = scm_fp_dup(scm->fp);
	if (!UNIXCB(skb)->fp)
		return -ENOMEM;
	if (unix_count) {
		for (int i = scm->fp->count - 1; i >= 0; i--)
			unix_inflight(scm->fp->fp[i]);
	}
	return max_level;
}

void unix_detach_fds(struct scm_cookie *scm, struct skbuff *skb)
{
	scm->fp = UNIXCB(skb)->fp;
	UNIXCB(skb)->fp = nullptr;
	for (int i = scm->fp->count - 1; i >= 0; i--)
		unix_notinflight(scm->fp->fp[i]);
}

void unix_gc(void)
{
	struct unix_sock *u, *next;
	struct skbuff_head hitlist;
	LIST_HEAD(not_cycle_list);
	struct list_head cursor;

	spin_lock(&unix_gc_lock);
	if (gc_in_progress) {
		spin_unlock(&unix_gc_lock);
		return;
	}
	gc_in_progress = true;

	// Candidates: every file reference comes from a queued packet.
	list_for_each_entry_safe(u, next, &gc_inflight_list, link)
	{
		long total_refs = atomic_read(&u->sk.socket->file->f_count);
		long inflight_refs = atomic_read(&u->inflight);
		BUG_ON(inflight_refs < 1);
		BUG_ON(total_refs < inflight_refs);
		if (total_refs == inflight_refs) {
			list_move_tail(&u->link, &gc_candidates);
			u->gc_candidate = 1;
			u->gc_maybe_cycle = 1;
		}
	}

	// Take off the references candidates hold on each other.
	list_for_each_entry(u, &gc_candidates, link)
		scan_children(&u->sk, dec_inflight, nullptr);

	// A candidate still counted is held from outside; so is all it
	// reaches. The cursor stays after the entry being looked at, so that
	// entries moved to the tail are visited too.
	list_add(&cursor, &gc_candidates);
	while (cursor.next != &gc_candidates) {
		u = list_entry(cursor.next, struct unix_sock, link);
		list_move(&cursor, &u->link);
		if (atomic_read(&u->inflight) > 0) {
			list_move_tail(&u->link, &not_cycle_list);
			u->gc_maybe_cycle = 0;
			scan_children(&u->sk, inc_inflight_move_tail, nullptr);
		}
	}
	list_del(&cursor);

	while (!list_empty(&not_cycle_list)) {
		u = list_first_entry(&not_cycle_list, struct unix_sock, link);
		u->gc_candidate = 0;
		list_move_tail(&u->link, &gc_inflight_list);
	}

	// What is left is garbage: restore its counts and take its packets.
	skb_queue_head_init(&hitlist);
	list_for_each_entry(u, &gc_candidates, link)
		scan_children(&u->sk, inc_inflight, &hitlist);

	spin_unlock(&unix_gc_lock);
	// Freeing the packets releases their files and with them the sockets
	// of the cycles, which takes the lock again.
	__skb_queue_purge(&hitlist);

	spin_lock(&unix_gc_lock);
	BUG_ON(!list_empty(&gc_candidates));
	gc_in_progress = false;
	wake_up(&unix_gc_wait);
	spin_unlock(&unix_gc_lock);
}

void wait_for_unix_gc(void)
{
	if (unix_tot_inflight > UNIX_INFLIGHT_TRIGGER_GC && !gc_in_progress)
		unix_gc();
	DEFINE_WAIT(wait);
	for (;;) {
		prepare_to_wait(&unix_gc_wait, &wait, TASK_UNINTERRUPTIBLE);
		if (!gc_in_progress)
			break;
		schedule();
	}
	finish_wait(&unix_gc_wait, &wait);
}
}
