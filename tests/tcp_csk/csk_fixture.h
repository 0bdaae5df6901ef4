// csk_fixture.h: connection sockets of the lookup tables' test protocol,
// with the protocol's get-port, hash, disconnect and destroy operations
// wired as the stream transport wires them, and real sockets for the
// listener paths that lock, clone and free.
#pragma once
#include "../ipv4_hash/fixture.h"
#include <vector>
#include <orvane/slab.h>
#include <orvane/wait.h>
#include <net/inet_connection_sock.h>
#include <net/request_sock.h>
#include <net/tcp.h>

extern "C" unsigned host_warn_count;

namespace csk {

// What the protocol's operations and the request methods saw.
struct calls {
	std::vector<std::pair<struct sock *, int>> disconnect;
	std::vector<struct sock *> destroy;
	std::vector<struct request_sock *> synack, destructor;
	int synack_answer = 0; // what a SYN-ACK retransmission returns
};
extern calls seen;
extern atomic_t orphans;

class Csk : public hasht::Tables {
protected:
	void SetUp() override;
	void TearDown() override;

	// A closed, unbound socket of the test protocol (fixture-owned memory).
	struct sock *closed(const char *laddr = "0.0.0.0", int dev = 0, bool reuse = false, u16 num = 0);
	// A socket from the protocol's cache, as socket creation makes it, with
	// a wait queue of its own.
	struct sock *real_sock(const char *laddr, u16 num);
	// A request of (raddr, rport) to laddr:lport from the request cache.
	struct request_sock *request(const char *raddr, u16 rport, const char *laddr, u16 lport);
	// Undoes listening and binding of a real socket and frees it.
	void free_real(struct sock *sk);

	struct request_sock_ops rsk_ops {};
	std::vector<struct sock *> reals;
	struct waitqueue_head wq {};
	unsigned warns = 0;
};

} // namespace csk
