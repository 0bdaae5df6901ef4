/*
 * Builds the environment the socket tests run in: a registered test protocol whose callbacks
 * record into calls and whose accounting pointers lead to plain globals. The protocol is
 * registered once per process, while SetUp resets the counters and limits before each test and
 * then makes a socket tied to bsd. TearDown releases that socket and checks that the namespace
 * count is back where it began. Tests can therefore set the globals directly and see the effect in
 * the socket code.
 */
#include "sock_fixture.h"

sock_calls calls;
atomic_t test_memory_allocated, test_sockets_allocated;
int test_memory_pressure;
int test_sysctl_mem[3], test_sysctl_wmem[3], test_sysctl_rmem[3];

namespace {
int record_backlog(struct sock *, struct skbuff *skb)
{
	// Packets carry their mark in the priority field, so the list shows the order of delivery. The
	// handler owns the packet and must free it.
	calls.backlog.push_back((int)skb->priority);
	kfree_skb(skb);
	return 0;
}
void count_pressure(struct sock *) { calls.pressure++; }
void count_write_space(struct sock *) { calls.write_space++; }
void count_destruct(struct sock *sk)
{
	calls.destruct++;
	// The default destructor still has to run, as this callback takes its place.
	sock_def_destruct(sk);
}
} // namespace

struct proto test_proto = [] {
	struct proto p {};
	p.backlog_rcv = record_backlog;
	p.enter_memory_pressure = count_pressure;
	p.memory_allocated = &test_memory_allocated;
	p.sockets_allocated = &test_sockets_allocated;
	p.memory_pressure = &test_memory_pressure;
	p.sysctl_mem = test_sysctl_mem;
	p.sysctl_wmem = test_sysctl_wmem;
	p.sysctl_rmem = test_sysctl_rmem;
	p.obj_size = sizeof(struct test_sock);
	p.max_header = 32;
	strcpy(p.name, "TESTP");
	return p;
}();

void SockTest::SetUp()
{
	net_registry::SetUp();
	static bool once = [] {
		skb_init();
		EXPECT_EQ(sock_core_init(), 0);
		EXPECT_EQ(proto_proc_init(), 0);
		EXPECT_EQ(proto_register(&test_proto, 1), 0);
		return true;
	}();
	(void)once;
	calls = sock_calls{};
	atomic_set(&test_memory_allocated, 0);
	// Set by hand to stand for the one socket made below.
	atomic_set(&test_sockets_allocated, 1);
	test_memory_pressure = 0;
	const int mem[3] = {4, 8, 12}, wmem[3] = {4096, 16384, 65536}, rmem[3] = {4096, 16384, 65536};
	memcpy(test_sysctl_mem, mem, sizeof(mem));
	memcpy(test_sysctl_wmem, wmem, sizeof(wmem));
	memcpy(test_sysctl_rmem, rmem, sizeof(rmem));
	init_waitqueue_head(&bsd.wait);
	bsd.type = SOCK_DGRAM;
	bsd.state = SS_UNCONNECTED;
	host_user_map(4 * HOST_USER_PAGE);
	// Read before the socket takes its reference, so TearDown can compare with it.
	net_refs = atomic_read(&init_net.count);
	sk = make(&init_net, &bsd);
}

void SockTest::TearDown()
{
	if (sk)
		sock_put(sk);
	host_user_unmap();
	EXPECT_EQ(atomic_read(&init_net.count), net_refs) << "every socket gave its namespace reference back";
	net_registry::TearDown();
}

struct sock *SockTest::make(struct net_namespace *net, struct socket *sock)
{
	struct sock *s = sk_alloc(net, AF_UNIX, GFP_KERNEL, &test_proto);
	EXPECT_NE(s, nullptr);
	sock_init_data(sock, s);
	// sock_init_data installs the default callbacks, so these must be set after it or they would
	// be overwritten.
	s->backlog_rcv = test_proto.backlog_rcv;
	s->write_space = count_write_space;
	s->destruct = count_destruct;
	return s;
}

struct skbuff *SockTest::packet(u32 truesize, int mark)
{
	struct skbuff *skb = alloc_skb(64, GFP_KERNEL);
	EXPECT_NE(skb, nullptr);
	// The true size is overwritten so that a test can choose the charge freely, whatever the
	// 64-byte buffer really takes.
	skb->truesize = truesize;
	skb->priority = (u32)mark;
	return skb;
}
