// cong_fixture.h: the congestion-control registry as start-up leaves it
// (reno registered, then cubic, cubic made the default) and connection
// records for the window arithmetic.
#pragma once
#include <gtest/gtest.h>
#include <memory>
#include "kheaders_prep.h"
#include <net/tcp.h>
#include <net/inet_connection_sock.h>

namespace cong {

// Registers reno and cubic once and makes cubic the default.
void registry_boot();

struct tcp_sock_buf {
	struct tcp_control_block tp {};
	struct sock *sk() { return &tp.inet_conn.inet.sk; }
};

class Cong : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;
	// A connection record in `state` with the initial operations.
	struct sock *conn(int state = TCP_ESTABLISHED);

	std::vector<std::unique_ptr<tcp_sock_buf>> conns;
	int abc = 0, max_ssthresh = 0;
};

} // namespace cong
