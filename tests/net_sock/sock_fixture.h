// Protocol sockets of a test protocol over the start-up namespaces: a
// protocol record with accounting, a BSD socket beside each protocol
// socket, and what the callbacks saw.
#pragma once
#include "../net_core/net_fixture.h"
#include <asm/host-user.h>
#include "cred_scope.h"
#include <orvane/capability.h>
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/net.h>
#include <orvane/skbuff.h>
#include <net/sock.h>

// The test protocol's socket record: the generic part and its own word.
struct test_sock {
	struct sock sk;
	int own;
};

// What the protocol and socket callbacks saw.
struct sock_calls {
	std::vector<int> backlog; // marks of packets handed to backlog_rcv
	int write_space = 0, destruct = 0, pressure = 0;
};
extern sock_calls calls;

// The protocol's accounting: pages charged, the pressure flag and limits.
extern atomic_t test_memory_allocated, test_sockets_allocated;
extern int test_memory_pressure;
extern int test_sysctl_mem[3], test_sysctl_wmem[3], test_sysctl_rmem[3];
extern struct proto test_proto;


struct SockTest : net_registry {
	struct socket bsd {};
	struct sock *sk = nullptr;
	int net_refs = 0; // the namespace count before the socket

	void SetUp() override;
	void TearDown() override;
	// A protocol socket of the test protocol, linked to bsd.
	struct sock *make(struct net_namespace *net = &init_net, struct socket *sock = nullptr);
	// A packet of the given true size, marked in its priority.
	static struct skbuff *packet(u32 truesize, int mark = 0);
};
