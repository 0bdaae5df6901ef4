// A TCP socket of a test protocol over the real namespaces, statistics,
// lookup tables, TIME-WAIT death row, timer wheel and the rest of TCP;
// segments the socket sends reach `sent` through its family transmit
// method. Timers are fired by hand, as the wheel would run them.
#pragma once
#include <gtest/gtest.h>
#include <vector>
#include "kheaders_prep.h"
#include <net/net_namespace.h>
#include <net/snmp.h>
#include <net/tcp.h>

namespace tcpt {

// A segment as it went out: sequence and flags from its header, the
// payload length past the header.
struct seg {
	u32 seq, end_seq;
	u8 flags;
	u32 len;
};

extern std::vector<seg> sent;
// What the family transmit method answers (NET_XMIT_DROP: dropped by
// local congestion).
extern int xmit_result;
// Whether the family's child creation fails.
extern bool child_fails;
extern struct proto test_prot;
extern const struct conn_sock_methods test_af_ops;

unsigned long net_mib(int field);
unsigned long tcp_mib(int field);

class Tcp : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;

	// A connected socket 10.0.0.1:1000 -> 10.0.0.2:rport in `state`, bound
	// to its port, with snd_una = snd_nxt = 1000, rcv_nxt = 5000 and its
	// timers set up.
	struct sock *make_sock(int state = TCP_ESTABLISHED, u16 rport = 2000);
	// Makes sk an orphan, as close leaves it; the test keeps a reference
	// of its own so the socket can be examined after it is destroyed.
	void orphan(struct sock *sk);
	// Whether the protocol destroyed the socket.
	bool destroyed(struct sock *sk) const;
	// A queued segment of len bytes after what is queued already.
	struct skbuff *queue_data(struct sock *sk, u32 len, bool sent_already);
	// Runs a timer's handler as the wheel would on expiry.
	void fire(struct sock *sk, struct timer *t);
	void set_now(u32 t) { jiffies = t; }
	// Takes a socket the test made some other way (a child) into the
	// fixture's care: it is closed and destroyed at the end.
	void adopt(struct sock *sk) { socks.push_back(sk); }

	std::vector<struct sock *> socks;

private:
	unsigned warnings_before = 0;
};

} // namespace tcpt
