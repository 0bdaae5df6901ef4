// Stand-ins for the UDP, raw and multicast code this directory's sockets
// run on until those land: each behaves as its real counterpart does in
// the few ways the family calls rely on (ports taken and given back, raw
// sockets on a chain by their node, a datagram disconnect).
#include <map>
#include <orvane/errno.h>
#include <orvane/skbuff.h>
#include <orvane/igmp.h>
#include <net/sock.h>
#include <net/inet_sock.h>
#include <net/inet_common.h>
#include <net/protocol.h>
#include <net/udp.h>
#include <net/raw.h>

namespace {
// Local port -> sockets bound to it.
std::multimap<u16, struct sock *> &udp_ports()
{
	static std::multimap<u16, struct sock *> m;
	return m;
}
bool udp_conflict(struct sock *sk, u16 port)
{
	auto r = udp_ports().equal_range(port);
	for (auto it = r.first; it != r.second; ++it) {
		struct sock *o = it->second;
		__be32 a = inet_sk(o)->rcv_saddr, b = inet_sk(sk)->rcv_saddr;
		if (!(o->reuse && sk->reuse) && (!a || !b || a == b))
			return true;
	}
	return false;
}
int udp_double_get_port(struct sock *sk, unsigned short snum)
{
	if (!snum) {
		int low, high;
		inet_get_local_port_range(sock_net(sk), &low, &high);
		for (int p = low; p <= high && !snum; p++)
			if (!udp_conflict(sk, (u16)p))
				snum = (unsigned short)p;
		if (!snum)
			return 1;
	} else if (udp_conflict(sk, snum)) {
		return 1;
	}
	inet_sk(sk)->num = snum;
	udp_ports().emplace(snum, sk);
	return 0;
}
void udp_double_unhash(struct sock *sk)
{
	auto r = udp_ports().equal_range(inet_sk(sk)->num);
	for (auto it = r.first; it != r.second; ++it)
		if (it->second == sk) {
			udp_ports().erase(it);
			inet_sk(sk)->num = 0;
			return;
		}
}
void udp_double_hash(struct sock *) {}
void udp_double_close(struct sock *sk, long) { sk_common_release(sk); }

// The raw sockets' chain, through sk->node as the real table keeps them.
struct hlist_head raw_chain;
void raw_double_hash(struct sock *sk) { hlist_add_head(&sk->node, &raw_chain); }
void raw_double_unhash(struct sock *sk)
{
	if (!hlist_unhashed(&sk->node))
		hlist_del_init(&sk->node);
}
int raw_double_bind(struct sock *sk, struct sockaddr *uaddr, int addr_len)
{
	if (addr_len < (int)sizeof(struct sockaddr_in))
		return -EINVAL;
	auto *sin = (struct sockaddr_in *)uaddr;
	inet_sk(sk)->rcv_saddr = inet_sk(sk)->saddr = sin->sin_addr.s_addr;
	return 0;
}
int udp_double_rcv(struct skbuff *skb)
{
	kfree_skb(skb);
	return 0;
}
} // namespace

extern "C" {
// udp.cpp: disconnecting a datagram socket keeps what bind fixed.
int udp_disconnect(struct sock *sk, int)
{
	struct ipv4_sock *inet = inet_sk(sk);
	sk->state = TCP_CLOSE;
	inet->daddr = 0;
	inet->dport = 0;
	sk->bound_dev_if = 0;
	if (!(sk->userlocks & SOCK_BINDADDR_LOCK))
		inet->rcv_saddr = inet->saddr = 0;
	if (!(sk->userlocks & SOCK_BINDPORT_LOCK)) {
		sk->prot->unhash(sk);
		inet->sport = 0;
	}
	sk_dst_reset(sk);
	return 0;
}

// udp.cpp: the UDP protocol record.
struct proto udp_prot = [] {
	struct proto p = {};
	p.close = udp_double_close;
	p.connect = ip4_datagram_connect;
	p.disconnect = udp_disconnect;
	p.hash = udp_double_hash;
	p.unhash = udp_double_unhash;
	p.get_port = udp_double_get_port;
	p.obj_size = sizeof(struct udp_sock);
	__builtin_strcpy(p.name, "UDP");
	return p;
}();

// raw.cpp: the raw protocol record.
struct proto raw_prot = [] {
	struct proto p = {};
	p.close = udp_double_close;
	p.connect = ip4_datagram_connect;
	p.disconnect = udp_disconnect;
	p.bind = raw_double_bind;
	p.hash = raw_double_hash;
	p.unhash = raw_double_unhash;
	p.obj_size = sizeof(struct raw_sock);
	__builtin_strcpy(p.name, "RAW");
	return p;
}();

// udp.cpp: UDP's layer-4 entry.
const struct inet_protocol_entry udp_protocol = {
	.handler = udp_double_rcv,
	.err_handler = nullptr,
	.gso_send_check = nullptr,
	.gso_segment = nullptr,
	.gro_receive = nullptr,
	.gro_complete = nullptr,
	.flags = INET_PROTO_NOPOLICY | INET_PROTO_NETNS_OK,
};

// udp_calls.cpp: polling a UDP socket.
unsigned int udp_poll(struct file *file, struct socket *sock, struct poll_hook *wait)
{
	return datagram_poll(file, sock, wait);
}
// udp.cpp, udplite.cpp: the lookup tables and UDP-Lite's switch entry.
void udp_table_setup(void) {}
void udplite4_register(void) {}
// udp.cpp, raw.cpp: the /proc files.
int udp4_proc_init(void) { return 0; }
void udp4_proc_exit(void) {}
int raw_proc_net_init(void) { return 0; }
void raw_proc_net_exit(void) {}
// igmp.cpp: a socket's groups left on release.
void ip_mc_leave_all(struct sock *) {}
}
