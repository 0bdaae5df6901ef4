// A TCP socket of a test protocol that carries the stream transport's
// accounting, over the start-up namespaces and statistics: a BSD socket
// beside it, simulated user memory for its writes, a transmit hook that
// keeps what reaches it, and the protocol callbacks it saw.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "fake_pages.h"
#include "kheaders_prep.h"
#include <asm/host-user.h>
#include <orvane/net.h>
#include <orvane/socket.h>
#include <orvane/netdevice.h>
#include <net/tcp.h>
#include <net/net_namespace.h>

namespace tcpsend {

// A segment the transmit hook received.
struct sent_segment {
	u32 seq;
	bool rst, fin, syn, ack;
};

// What the neighbours saw.
struct record {
	std::vector<sent_segment> xmit;
	int unhashed = 0, destroyed = 0, state_changes = 0, error_reports = 0;
};
extern record rec;
extern struct proto test_prot;
extern const struct conn_sock_methods test_af_ops;

// The namespaces, statistics, socket buffers and the test protocol, once.
void boot_once();
unsigned long net_stat(int field);
unsigned long tcp_stat(int field);
// The TIME-WAIT record in the established bucket of hash, if any.
struct tw_sock *time_wait_record(u32 hash);
// Gives the socket a bind bucket for its local port, as a bind would.
void bind_port(struct sock *sk, u16 port);

class TcpSock : public ::testing::Test {
public:
	void SetUp() override;
	void TearDown() override;

	// The socket in ESTABLISHED at sequence iss with an MSS of mss, on a
	// route with capabilities caps (and its segmentation limits).
	void established(u32 iss, u32 mss, int caps);
	// Copies bytes into user memory at off (from the mapping's start).
	void put_user_bytes(size_t off, const std::string &bytes);
	// A pattern of len bytes starting with byte value first.
	static std::string pattern(size_t len, unsigned first = 0);
	// Sends the user ranges (offset, length) as one message.
	int send(std::vector<std::pair<size_t, size_t>> ranges, int flags = 0);
	int send_bytes(const std::string &bytes, int flags = 0);
	std::vector<struct skbuff *> segments() const;
	// A segment's payload.
	static std::string payload(const struct skbuff *skb);
	// The queued payload of the whole write queue.
	std::string queued() const;
	// Frees the socket now (the test is done with it).
	void release();

	struct socket bsd {};
	struct socket_ops bsd_ops {};
	struct sock *sk = nullptr;
	struct tcp_control_block *tp = nullptr;
	char *user = nullptr; // the mapped user memory, as the host sees it
	long pages_before = 0;
	static constexpr size_t USER_LEN = 64 * HOST_USER_PAGE;
};

} // namespace tcpsend
