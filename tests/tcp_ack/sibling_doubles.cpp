// Stand-ins for the TCP files built beside this one; they record the call
// and do no more than the real ones' observable minimum.
#include "fixture.h"
#include <orvane/errno.h>
#include <net/inet_connection_sock.h>

namespace tcpack {
sibling_calls calls;
}
using tcpack::calls;

extern "C" {

// tcp_output.cpp: the send MSS for a path MTU.
unsigned int tcp_sync_mss(struct sock *sk, u32)
{
	calls.sync_mss++;
	return tcp_sk(sk)->send_mss;
}
// tcp_output.cpp: the path MTU an MSS stands for.
int tcp_mss_to_path_mtu(struct sock *, int mss) { return mss + 40; }
// tcp_output.cpp: the current send MSS.
unsigned int tcp_current_send_mss(struct sock *sk) { return tcp_sk(sk)->send_mss; }
// tcp_xmit.cpp: whether the send head may go now.
int tcp_can_send_now(struct sock *) { return calls.can_send_now; }
// tcp_xmit.cpp: splitting a packet; these tests never need one done.
int tcp_split_segment(struct sock *, struct skbuff *, u32, unsigned int)
{
	calls.split++;
	return -ENOMEM;
}
// tcp_xmit.cpp: drops len acknowledged bytes from a packet's head and
// recounts its segments.
int tcp_trim_acked_head(struct sock *, struct skbuff *skb, u32 len)
{
	skb_pull(skb, len);
	TCP_SKB_CB(skb)->seq += len;
	u32 mss = tcp_skb_mss(skb);
	if (mss && skb_shinfo(skb)->gso_segs > 1)
		skb_shinfo(skb)->gso_segs = (u16)((skb->len + mss - 1) / mss);
	return 0;
}
// tcp_timer.cpp: retransmitting what is marked lost.
void tcp_retransmit_lost(struct sock *) { calls.retransmit_lost++; }
// tcp_timer.cpp: retransmitting one packet.
int tcp_retransmit_segment(struct sock *, struct skbuff *skb)
{
	calls.retransmit_segment++;
	calls.retransmit_segment_seq = TCP_SKB_CB(skb)->seq;
	return 0;
}
// inet_connection_sock.cpp: arming a transmit timer.
void inet_csk_reset_xmit_timer(struct sock *sk, int what, unsigned long when, unsigned long max_when)
{
	inet_csk(sk)->pending_timer = (u8)what;
	inet_csk(sk)->xmit_timeout = (u32)(jiffies + (when < max_when ? when : max_when));
}
// inet_connection_sock.cpp: stopping a transmit timer.
void inet_csk_clear_xmit_timer(struct sock *sk, int what)
{
	if (inet_csk(sk)->pending_timer == what)
		inet_csk(sk)->pending_timer = 0;
}
}
