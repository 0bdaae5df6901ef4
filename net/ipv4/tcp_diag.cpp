// TCP's handler of socket monitoring: its tables, its queue sizes and
// the connection-information record.
#include <net/inet_diag.h>
#include <net/tcp.h>
#include <orvane/init.h>

extern "C" {

// A listener has no byte streams, so its two queue fields carry the accept backlog and its limit.
// Other states report unread and unacknowledged bytes, found by subtracting sequence numbers.
void tcp_diag_info(struct sock *sk, struct inet_diag_msg *r, void *info)
{
	const struct tcp_control_block *tp = tcp_sk(sk);
	if (sk->state == TCP_LISTEN) {
		r->idiag_rqueue = sk->ack_backlog;
		r->idiag_wqueue = sk->max_ack_backlog;
	} else {
		// Unsigned subtraction stays right across a wrap: rcv_nxt 5 and read_seq 0xfffffffb give
		// 10.
		r->idiag_rqueue = tp->rcv_nxt - tp->read_seq;
		r->idiag_wqueue = tp->write_seq - tp->snd_una;
	}
	if (info)
		tcp_get_info(sk, static_cast<struct tcp_info *>(info));
}

const struct inet_diag_provider tcp_diag_provider = {
	.idiag_hashinfo = &tcp_hashinfo,
	.idiag_get_info = tcp_diag_info,
	.idiag_info_size = sizeof(struct tcp_info),
	.idiag_type = TCPDIAG_GETSOCK,
};

}

namespace {

int tcp_diag_register(void) { return inet_diag_register(&tcp_diag_provider); }

} // namespace

late_initcall(tcp_diag_register);
