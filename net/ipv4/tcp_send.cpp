// Application writes on a TCP socket: bytes copied from the caller into
// segments at the tail of the write queue, or the caller's pages attached
// to them, each segment grown up to the size goal and handed to the
// send-queue scheduler; the waits for the connection and for send memory;
// and the protocol-wide accounting every TCP socket shares.
#include <net/tcp.h>
#include <net/checksum.h>
#include <orvane/net.h>
#include <orvane/socket.h>
#include <orvane/netdevice.h>
#include <orvane/gfp.h>
#include <orvane/mm.h>
#include <orvane/pagemap.h>
#include <orvane/page-flags.h>
#include <orvane/hardirq.h>
#include <orvane/bitops.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <asm/page.h>

extern "C" {

atomic_t tcp_orphan_count = ATOMIC_INIT(0);
atomic_t tcp_memory_allocated = ATOMIC_INIT(0);
atomic_t tcp_sockets_allocated = ATOMIC_INIT(0);
int tcp_memory_pressure;
EXPORT_SYMBOL(tcp_orphan_count);
EXPORT_SYMBOL(tcp_memory_allocated);
EXPORT_SYMBOL(tcp_sockets_allocated);
EXPORT_SYMBOL(tcp_memory_pressure);

} // extern "C"

namespace {

// A linear head that, with its header room and shared information, fills
// one page: segments a little larger than a page keep the rest in pages.
constexpr int SEND_PAGE_BREAK = 3488;
constexpr int SEND_PAGE = (int)PAGE_SIZE;
// The smallest segment the size goal is ever cut to, headers included.
constexpr int MIN_SEGMENT_WITH_HEADERS = 68;

// The route can take whole super-segments of the socket's type.
bool tcp_can_offload(const struct sock *sk)
{
	u32 want = (u32)sk->gso_type << NETIF_F_GSO_SHIFT;
	return want && ((u32)sk->route_caps & want) == want;
}

void tcp_mark_push(struct tcp_control_block *tp, struct skbuff *skb)
{
	TCP_SKB_CB(skb)->flags |= TCPCB_FLAG_PSH;
	tp->pushed_seq = tp->write_seq;
}

// Half the peer's largest window queued since the last PSH: push now.
bool tcp_forced_push(const struct tcp_control_block *tp)
{
	return after(tp->write_seq, tp->pushed_seq + (tp->max_window >> 1));
}

// The linear room a new segment of tcp_sendmsg gets; the rest of its data
// goes to page fragments.
int tcp_linear_size(const struct sock *sk)
{
	int mss = (int)tcp_sk(sk)->send_mss;
	if (!(sk->route_caps & NETIF_F_SG))
		return mss;
	if (tcp_can_offload(sk))
		return 0;
	if (mss >= SEND_PAGE_BREAK && mss <= SEND_PAGE_BREAK + (MAX_SKB_FRAGS - 1) * SEND_PAGE)
		return SEND_PAGE_BREAK;
	return mss;
}

// Appends a fresh, empty segment at write_seq and charges it.
void tcp_queue_new_segment(struct sock *sk, struct skbuff *skb)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct tcp_seg_cb *cb = TCP_SKB_CB(skb);
	skb->csum = 0;
	cb->seq = cb->end_seq = tp->write_seq;
	cb->flags = TCPCB_FLAG_ACK;
	cb->sacked = 0;
	// Clones made for transmission take their own header.
	skb->nohdr = 1;
	atomic_add(1 << SKB_DATAREF_SHIFT, &skb_shinfo(skb)->dataref);
	bool had_head = tcp_send_head(sk) != nullptr;
	tcp_add_write_queue_tail(sk, skb);
	if (!had_head && !tp->highest_sack)
		tp->highest_sack = skb;
	sk->wmem_queued += (int)skb->truesize;
	sk_mem_charge(sk, (int)skb->truesize);
	tp->nagle_bits &= ~TCP_NAGLE_PUSH;
}

// An empty segment at the unsent tail (made for a copy that then failed
// or waited in vain) is not left behind.
void tcp_drop_empty_tail(struct sock *sk)
{
	struct skbuff *skb = tcp_write_queue_tail(sk);
	if (!skb || !tcp_send_head(sk) || skb->len || TCP_SKB_CB(skb)->seq != TCP_SKB_CB(skb)->end_seq)
		return;
	struct tcp_control_block *tp = tcp_sk(sk);
	tcp_unlink_write_queue(skb, sk);
	tcp_check_send_head(sk, skb);
	if (tp->highest_sack == skb)
		tp->highest_sack = nullptr;
	tcp_free_queued(sk, skb);
}

// The push at the end of a call and before sleeping.
void tcp_push_tail(struct sock *sk, int flags, unsigned int mss, int nonagle)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	if (!tcp_send_head(sk))
		return;
	struct skbuff *skb = tcp_write_queue_tail(sk);
	if (!(flags & MSG_MORE) || tcp_forced_push(tp))
		tcp_mark_push(tp, skb);
	if (flags & MSG_OOB)
		tp->snd_up = tp->write_seq;
	tcp_push_pending(sk, mss, (flags & MSG_MORE) ? TCP_NAGLE_CORK : nonagle);
}

// A segment reached its goal: a forced push sends everything, else a
// lone unsent segment goes at once.
void tcp_segment_filled(struct sock *sk, struct skbuff *skb, unsigned int mss)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	if (tcp_forced_push(tp)) {
		tcp_mark_push(tp, skb);
		tcp_push_pending(sk, mss, TCP_NAGLE_PUSH);
	} else if (skb == tcp_send_head(sk)) {
		tcp_push_single(sk, mss);
	}
}

// Moves what a segment's new data costs into the socket's accounting.
void tcp_grow_paged(struct sock *sk, struct skbuff *skb, int copy)
{
	skb->len += copy;
	skb->data_len += copy;
	skb->truesize += copy;
	sk->wmem_queued += copy;
	sk_mem_charge(sk, copy);
}

void tcp_seq_grow(struct tcp_control_block *tp, struct skbuff *skb, int copy, bool first)
{
	if (first)
		TCP_SKB_CB(skb)->flags &= ~TCPCB_FLAG_PSH;
	tp->write_seq += copy;
	TCP_SKB_CB(skb)->end_seq += copy;
	skb_shinfo(skb)->gso_segs = 0;
}

// A page allocation failed: the protocol and the send buffer hear of it.
void tcp_note_shortage(struct sock *sk)
{
	if (sk->prot->enter_memory_pressure)
		sk->prot->enter_memory_pressure(sk);
	if (!(sk->userlocks & SOCK_SNDBUF_LOCK)) {
		int half = sk->wmem_queued >> 1;
		if (sk->sndbuf > half)
			sk->sndbuf = half;
		if (sk->sndbuf < SOCK_MIN_SNDBUF)
			sk->sndbuf = SOCK_MIN_SNDBUF;
	}
}

// n bytes of the message from offset off into to; a segment summed in
// software adds their sum to its own at byte position pos.
int tcp_copy_from_msg(struct skbuff *skb, const struct msghdr *msg, int off, u8 *to, int n, int pos)
{
	if (skb->ip_summed != CHECKSUM_NONE)
		return memcpy_fromiovecend(to, msg, off, n) ? -EFAULT : 0;
	__wsum csum = 0;
	if (csum_partial_copy_fromiovecend(to, msg, off, (unsigned)n, &csum))
		return -EFAULT;
	skb->csum = csum_block_add(skb->csum, csum, pos);
	return 0;
}

// Why the copy loop stopped short.
enum class send_stop {
	none,
	sndbuf, // the queue reached the send buffer
	memory, // an allocation or a charge was refused
	fault,  // the caller's buffer could not be read
	full,   // no fragment slot left: PSH this segment and start another
};

// What one call of tcp_sendmsg or the page sender carries along.
struct send_call {
	struct sock *sk;
	int flags;
	long timeo;
	unsigned int mss;
	int size_goal;
	int copied;
};

// Waits out a shortage; 0 to go on, else the error that ends the call.
int tcp_wait_for_space(struct send_call *c, send_stop why)
{
	struct sock *sk = c->sk;
	if (why == send_stop::sndbuf)
		sk_socket_set_bit(sk, SOCK_NOSPACE);
	if (c->copied)
		tcp_push_tail(sk, c->flags & ~MSG_MORE, c->mss, TCP_NAGLE_PUSH);
	int err = sk_stream_wait_memory(sk, &c->timeo);
	if (err)
		return err;
	c->mss = tcp_size_goal(sk, &c->size_goal, c->flags);
	return 0;
}

// Steps 1 to 4 of both senders: the connection, the goal, the EPIPE test.
int tcp_send_begin(struct send_call *c)
{
	struct sock *sk = c->sk;
	c->timeo = sock_sndtimeo(sk, c->flags & MSG_DONTWAIT);
	c->copied = 0;
	if (sk->state != TCP_ESTABLISHED && sk->state != TCP_CLOSE_WAIT) {
		int err = sk_stream_wait_connect(sk, &c->timeo);
		if (err)
			return err;
	}
	sk_socket_clear_bit(sk, SOCK_ASYNC_NOSPACE);
	c->mss = tcp_size_goal(sk, &c->size_goal, c->flags);
	if (sk->err || (sk->shutdown & SEND_SHUTDOWN))
		return -EPIPE;
	return 0;
}

// The end of both senders: what was queued is pushed and counted, an
// error only when nothing was.
int tcp_send_end(struct send_call *c, int err)
{
	struct sock *sk = c->sk;
	tcp_drop_empty_tail(sk);
	if (c->copied) {
		tcp_push_tail(sk, c->flags, c->mss, tcp_sk(sk)->nagle_bits);
		return c->copied;
	}
	return sk_stream_error(sk, c->flags, err);
}

// Copies up to *copy_io bytes into the linear room or the cached page of
// the tail segment skb, leaving the bytes copied in *copy_io.
send_stop tcp_fill_segment(struct send_call *c, struct skbuff *skb, const struct msghdr *msg, int *copy_io)
{
	struct sock *sk = c->sk;
	int copy = *copy_io;

	if (skb_tailroom(skb) > 0) {
		if (copy > skb_tailroom(skb))
			copy = skb_tailroom(skb);
		int pos = (int)skb->len;
		u8 *to = skb->tail;
		if (tcp_copy_from_msg(skb, msg, c->copied, to, copy, pos))
			return send_stop::fault;
		__skb_put(skb, (unsigned)copy);
		*copy_io = copy;
		return send_stop::none;
	}

	struct skb_shared_info *sh = skb_shinfo(skb);
	int i = sh->nr_frags;
	struct page *page = sk->sndmsg_page;
	int off = (int)sk->sndmsg_off;
	bool merge = false;
	if (i && page && sh->frags[i - 1].page == page &&
	    (int)(sh->frags[i - 1].page_offset + sh->frags[i - 1].size) == off && off != SEND_PAGE) {
		merge = true;
	} else if (i == MAX_SKB_FRAGS || (!i && !(sk->route_caps & NETIF_F_SG))) {
		return send_stop::full;
	} else if (page) {
		if (off == SEND_PAGE) {
			put_page(page);
			sk->sndmsg_page = page = nullptr;
			off = 0;
		}
	} else {
		off = 0;
	}
	if (copy > SEND_PAGE - off)
		copy = SEND_PAGE - off;
	if (!sk_wmem_schedule(sk, copy))
		return send_stop::memory;
	if (!page) {
		page = alloc_page(sk->allocation);
		if (!page) {
			tcp_note_shortage(sk);
			return send_stop::memory;
		}
	}
	if (tcp_copy_from_msg(skb, msg, c->copied, (u8 *)page_address(page) + off, copy, (int)skb->len)) {
		// A fresh page is kept as the cache rather than lost.
		if (!sk->sndmsg_page) {
			sk->sndmsg_page = page;
			sk->sndmsg_off = 0;
		}
		return send_stop::fault;
	}
	tcp_grow_paged(sk, skb, copy);
	if (merge) {
		sh->frags[i - 1].size += copy;
	} else {
		sh->frags[i].page = page;
		sh->frags[i].page_offset = (u32)off;
		sh->frags[i].size = (u32)copy;
		sh->nr_frags = (u16)(i + 1);
		if (sk->sndmsg_page) {
			get_page(page);
		} else if (off + copy < SEND_PAGE) {
			get_page(page);
			sk->sndmsg_page = page;
		}
	}
	sk->sndmsg_off = (u32)(off + copy);
	*copy_io = copy;
	return send_stop::none;
}

// A new segment at the tail, or why there is none.
send_stop tcp_new_segment(struct sock *sk, int linear, bool partial_csum, struct skbuff **out)
{
	if (sk->wmem_queued >= sk->sndbuf)
		return send_stop::sndbuf;
	struct skbuff *skb = tcp_alloc_send_segment(sk, linear, sk->allocation);
	if (!skb)
		return send_stop::memory;
	if (partial_csum)
		skb->ip_summed = CHECKSUM_PARTIAL;
	tcp_queue_new_segment(sk, skb);
	*out = skb;
	return send_stop::none;
}

// The page sender with the socket locked.
ssize_t tcp_send_page_run(struct sock *sk, struct page **pages, int poffset, size_t psize, int flags)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct send_call c = {sk, flags, 0, 0, 0, 0};
	int err = tcp_send_begin(&c);
	if (err)
		return tcp_send_end(&c, err);

	while (psize > 0) {
		struct skbuff *skb = tcp_write_queue_tail(sk);
		struct page *page = pages[poffset / SEND_PAGE];
		int offset = poffset % SEND_PAGE;
		int size = (int)(psize < (size_t)(SEND_PAGE - offset) ? psize : (size_t)(SEND_PAGE - offset));
		int copy = 0;
		send_stop stop = send_stop::none;

		if (tcp_send_head(sk))
			copy = c.size_goal - (int)skb->len;
		for (;;) {
			if (copy <= 0) {
				stop = tcp_new_segment(sk, 0, false, &skb);
				if (stop != send_stop::none)
					break;
				copy = c.size_goal;
			}
			if (copy > size)
				copy = size;
			struct skb_shared_info *sh = skb_shinfo(skb);
			int i = sh->nr_frags;
			bool coalesce = i && sh->frags[i - 1].page == page &&
					(int)(sh->frags[i - 1].page_offset + sh->frags[i - 1].size) == offset;
			if (!coalesce && i >= MAX_SKB_FRAGS) {
				tcp_mark_push(tp, skb);
				copy = 0;
				continue;
			}
			if (!sk_wmem_schedule(sk, copy)) {
				stop = send_stop::memory;
				break;
			}
			if (coalesce) {
				sh->frags[i - 1].size += copy;
			} else {
				get_page(page);
				sh->frags[i].page = page;
				sh->frags[i].page_offset = (u32)offset;
				sh->frags[i].size = (u32)copy;
				sh->nr_frags = (u16)(i + 1);
			}
			tcp_grow_paged(sk, skb, copy);
			skb->ip_summed = CHECKSUM_PARTIAL;
			tcp_seq_grow(tp, skb, copy, !c.copied);
			break;
		}
		if (stop != send_stop::none) {
			err = tcp_wait_for_space(&c, stop);
			if (err)
				return tcp_send_end(&c, err);
			continue;
		}

		c.copied += copy;
		poffset += copy;
		psize -= (size_t)copy;
		if (!psize)
			break;
		if ((int)skb->len < c.size_goal || (flags & MSG_OOB))
			continue;
		tcp_segment_filled(sk, skb, c.mss);
	}
	return tcp_send_end(&c, 0);
}

} // namespace

extern "C" {

void tcp_enter_memory_pressure(struct sock *sk)
{
	if (tcp_memory_pressure)
		return;
	if (in_softirq())
		NET_INC_STATS_BH(sock_net(sk), NET_MIB_TCPMEMORYPRESSURES);
	else
		NET_INC_STATS(sock_net(sk), NET_MIB_TCPMEMORYPRESSURES);
	tcp_memory_pressure = 1;
}
EXPORT_SYMBOL(tcp_enter_memory_pressure);

unsigned int tcp_size_goal(struct sock *sk, int *size_goal, int flags)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	unsigned int mss = tcp_current_send_mss(sk);
	int goal = (int)mss;

	if (!(flags & MSG_OOB) && tcp_can_offload(sk)) {
		const struct inet_conn_sock *icsk = inet_csk(sk);
		goal = (int)sk->gso_max_size - 1 - icsk->af_ops->net_header_len - icsk->ext_hdr_len - tp->header_len;
		// Never more than half the peer's window in one unit.
		int cutoff = tp->max_window >= 512 ? (int)(tp->max_window >> 1) : (int)tp->max_window;
		if (cutoff && goal > cutoff) {
			int floor = MIN_SEGMENT_WITH_HEADERS - tp->header_len;
			goal = cutoff > floor ? cutoff : floor;
		}
		int old = tp->size_goal_segs * (int)mss;
		if (old <= goal && goal < old + (int)mss) {
			goal = old;
		} else {
			int segs = goal / (int)mss;
			if (segs > sk->gso_max_segs)
				segs = sk->gso_max_segs;
			tp->size_goal_segs = (u16)segs;
			goal = segs * (int)mss;
		}
	}
	*size_goal = goal > (int)mss ? goal : (int)mss;
	return mss;
}
EXPORT_SYMBOL(tcp_size_goal);

struct skbuff *tcp_alloc_send_segment(struct sock *sk, int size, gfp_t gfp)
{
	size = (size + 3) & ~3;
	struct skbuff *skb = alloc_skb_fclone((unsigned)(size + MAX_TCP_HEADER), gfp);
	if (!skb) {
		tcp_note_shortage(sk);
		return nullptr;
	}
	if (!sk_wmem_schedule(sk, (int)skb->truesize)) {
		__kfree_skb(skb);
		return nullptr;
	}
	skb_reserve(skb, skb_tailroom(skb) - size);
	return skb;
}
EXPORT_SYMBOL(tcp_alloc_send_segment);

int tcp_sendmsg(struct kiocb *iocb, struct socket *sock, struct msghdr *msg, size_t size)
{
	(void)iocb;
	(void)size; // the vector's own lengths count
	struct sock *sk = sock->sk;
	struct tcp_control_block *tp = tcp_sk(sk);
	lock_sock(sk);
	struct send_call c = {sk, (int)msg->msg_flags, 0, 0, 0, 0};
	int err = tcp_send_begin(&c);
	if (err)
		goto out;

	for (size_t v = 0; v < msg->msg_iovlen; v++) {
		int seglen = (int)msg->msg_iov[v].iov_len;
		bool last_vec = v + 1 == msg->msg_iovlen;
		while (seglen > 0) {
			struct skbuff *skb = tcp_write_queue_tail(sk);
			int max = c.size_goal;
			int copy = 0;
			send_stop stop = send_stop::none;
			if (tcp_send_head(sk)) {
				if (skb->ip_summed == CHECKSUM_NONE)
					max = (int)c.mss;
				copy = max - (int)skb->len;
			}
			for (;;) {
				if (copy <= 0) {
					stop = tcp_new_segment(sk, tcp_linear_size(sk), sk->route_caps & NETIF_F_ALL_CSUM,
							       &skb);
					if (stop != send_stop::none)
						break;
					copy = max = c.size_goal;
				}
				if (copy > seglen)
					copy = seglen;
				stop = tcp_fill_segment(&c, skb, msg, &copy);
				if (stop != send_stop::full)
					break;
				tcp_mark_push(tp, skb);
				copy = 0;
			}
			if (stop == send_stop::fault) {
				err = -EFAULT;
				goto out;
			}
			if (stop != send_stop::none) {
				err = tcp_wait_for_space(&c, stop);
				if (err)
					goto out;
				continue;
			}
			tcp_seq_grow(tp, skb, copy, !c.copied);
			c.copied += copy;
			seglen -= copy;
			if (!seglen && last_vec)
				goto out;
			if ((int)skb->len < max || (c.flags & MSG_OOB))
				continue;
			tcp_segment_filled(sk, skb, c.mss);
		}
	}
out:
	err = tcp_send_end(&c, err);
	release_sock(sk);
	return err;
}
EXPORT_SYMBOL(tcp_sendmsg);

ssize_t tcp_sendpage(struct socket *sock, struct page *page, int offset, size_t size, int flags)
{
	struct sock *sk = sock->sk;
	if (!(sk->route_caps & NETIF_F_SG) || !(sk->route_caps & NETIF_F_ALL_CSUM))
		return sock_no_sendpage(sock, page, offset, size, flags);
	lock_sock(sk);
	ssize_t res = tcp_send_page_run(sk, &page, offset, size, flags);
	release_sock(sk);
	return res;
}
EXPORT_SYMBOL(tcp_sendpage);

ssize_t tcp_sendpages(struct socket *sock, struct page **pages, int offset, size_t size, int flags)
{
	struct sock *sk = sock->sk;
	lock_sock(sk);
	ssize_t res = tcp_send_page_run(sk, pages, offset, size, flags);
	release_sock(sk);
	return res;
}
EXPORT_SYMBOL(tcp_sendpages);

} // extern "C"
