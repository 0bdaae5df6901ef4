// A stream and a datagram protocol of the tests' own, registered in the
// switch as overridable entries: their operations record what the family
// calls asked of them and answer what the test says.
#pragma once
#include "inet_fixture.h"
#include <net/inet_connection_sock.h>

// Counters and prepared answers in one place. The defaults let calls succeed, except accept, which
// has no child to give; last_how starts at -1 because 0 is a valid shutdown argument.
struct test_proto_log {
	int connects = 0, disconnects = 0, shutdowns = 0, last_how = -1, inits = 0, destroys = 0, ioctls = 0;
	int sends = 0, binds = 0, ports = 0;
	int connect_result = 0, disconnect_result = 0, init_result = 0;
	bool refuse_port = false;
	struct sock *child = nullptr; // what accept hands out
	int accept_err = -EAGAIN;
};
// One log serves all the test protocols, so a count does not tell which of them was called.
inline test_proto_log tlog;

inline void tp_close(struct sock *sk, long)
{
	// Closed before the release, since inet_sock_destruct refuses a stream socket in any other
	// state.
	sk->state = TCP_CLOSE;
	sk_common_release(sk);
}
inline int tp_connect(struct sock *sk, struct sockaddr *uaddr, int)
{
	tlog.connects++;
	// A prepared failure is counted but leaves address, port and state untouched. Success stops at
	// TCP_SYN_SENT, and a test that wants an established socket must move the state on itself.
	if (tlog.connect_result)
		return tlog.connect_result;
	auto *sin = (sockaddr_in *)uaddr;
	inet_sk(sk)->daddr = sin->sin_addr.s_addr;
	inet_sk(sk)->dport = sin->sin_port;
	sk->state = TCP_SYN_SENT;
	return 0;
}
inline int tp_disconnect(struct sock *sk, int)
{
	tlog.disconnects++;
	// The state becomes closed even when the prepared result is an error; the peer address and
	// port stay as they were.
	sk->state = TCP_CLOSE;
	return tlog.disconnect_result;
}
inline struct sock *tp_accept(struct sock *, int, int *err)
{
	struct sock *c = tlog.child;
	// The child is handed out once. The next accept finds none and reports accept_err, while a
	// successful one leaves *err alone.
	tlog.child = nullptr;
	if (!c)
		*err = tlog.accept_err;
	return c;
}
inline int tp_ioctl(struct sock *, int, unsigned long)
{
	tlog.ioctls++;
	// Neither zero nor a negative errno, so a caller can recognise that the answer came from here.
	return 1234;
}
inline int tp_init(struct sock *)
{
	tlog.inits++;
	return tlog.init_result;
}
inline void tp_destroy(struct sock *) { tlog.destroys++; }
inline void tp_shutdown(struct sock *, int how)
{
	tlog.shutdowns++;
	tlog.last_how = how;
}
inline int tp_sendmsg(struct kiocb *, struct sock *, struct msghdr *, size_t len)
{
	tlog.sends++;
	return (int)len;
}
// Sets no address or port; the odd result shows that the family passed the bind on to the
// protocol.
inline int tp_bind(struct sock *, struct sockaddr *, int)
{
	tlog.binds++;
	return 77;
}
inline int tp_get_port(struct sock *sk, unsigned short snum)
{
	tlog.ports++;
	// Nonzero means the port is not to be had, and num keeps its old value. Otherwise a request
	// for 0 yields 40000, with no check for another holder.
	if (tlog.refuse_port)
		return 1;
	inet_sk(sk)->num = snum ? snum : 40000;
	return 0;
}
inline void tp_hash(struct sock *) {}
inline void tp_unhash(struct sock *sk) { inet_sk(sk)->num = 0; }

inline struct proto make_test_prot(const char *name, bool own_bind)
{
	struct proto p = {};
	p.close = tp_close;
	p.connect = tp_connect;
	p.disconnect = tp_disconnect;
	p.accept = tp_accept;
	p.ioctl = tp_ioctl;
	p.init = tp_init;
	p.destroy = tp_destroy;
	p.shutdown = tp_shutdown;
	p.sendmsg = tp_sendmsg;
	// A null bind leaves the work to the family's own code, which then asks get_port.
	p.bind = own_bind ? tp_bind : nullptr;
	p.hash = tp_hash;
	p.unhash = tp_unhash;
	p.get_port = tp_get_port;
	// The connection-socket size also covers the stream entry, whose INET_PROTOSW_ICSK flag makes
	// the family treat the object as one.
	p.obj_size = sizeof(struct inet_conn_sock);
	snprintf(p.name, sizeof(p.name), "%s", name);
	return p;
}
inline struct proto test_stream_prot = make_test_prot("TSTREAM", false);
inline struct proto test_dgram_prot = make_test_prot("TDGRAM", false);
inline struct proto test_own_bind_prot = make_test_prot("TBIND", true);

// The family's stream calls over the test protocol (the real stream table
// sends and polls through TCP itself).
inline const struct socket_ops test_stream_ops = {
	.family = PF_INET,
	.owner = nullptr,
	.release = inet_release,
	.bind = inet_bind,
	.connect = inet_stream_connect,
	.socketpair = sock_no_socketpair,
	.accept = inet_accept,
	.getname = inet_getname,
	.poll = datagram_poll,
	.ioctl = inet_ioctl,
	.unused_10 = nullptr,
	.listen = inet_listen,
	.shutdown = inet_shutdown,
	.setsockopt = sock_common_setsockopt,
	.getsockopt = sock_common_getsockopt,
	.unused_15 = nullptr,
	.unused_16 = nullptr,
	.sendmsg = inet_sendmsg,
	.recvmsg = sock_common_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = inet_send_page,
	.splice_read = nullptr,
};

// Numbers of their own: TCP's stream entry is permanent and cannot be
// overridden.
constexpr int TEST_STREAM_PROTO = 254;
constexpr int TEST_DGRAM_PROTO = 253;
constexpr int TEST_BIND_PROTO = 252;

// Not marked permanent, so it can be unregistered after the test.
inline struct inet_switch_entry test_stream_entry = {
	{}, SOCK_STREAM, TEST_STREAM_PROTO, &test_stream_prot, &test_stream_ops, -1, 0, INET_PROTOSW_ICSK};
inline struct inet_switch_entry test_dgram_entry = {
	{}, SOCK_DGRAM, TEST_DGRAM_PROTO, &test_dgram_prot, &inet_dgram_ops, -1, 0, 0};
inline struct inet_switch_entry test_bind_entry = {
	{}, SOCK_DGRAM, TEST_BIND_PROTO, &test_own_bind_prot, &inet_dgram_ops, -1, 0, 0};

// The test protocols in the switch for one test.
struct test_protos {
	// The entries are shared objects with their list links inside, so only one test_protos may be
	// alive at a time. Answers in tlog must be set after construction, which clears them.
	test_protos()
	{
		tlog = {};
		inet_register_protosw(&test_stream_entry);
		inet_register_protosw(&test_dgram_entry);
		inet_register_protosw(&test_bind_entry);
	}
	~test_protos()
	{
		inet_unregister_protosw(&test_bind_entry);
		inet_unregister_protosw(&test_dgram_entry);
		inet_unregister_protosw(&test_stream_entry);
	}
};
