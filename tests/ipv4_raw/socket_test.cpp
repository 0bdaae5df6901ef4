// The raw socket's own calls: the ICMP filter option, bind, the table's
// hash and unhash, and /proc/net/raw.
#include "raw_fixture.h"
#include "proc_read.h"
#include "fake_crypto_deps.h"
#include <algorithm>

namespace {

using Socket = raw_test;

// Passes a kernel buffer. The faulting user pointers are tested through the record's own call
// instead.
int set_filter(struct sock *sk, const void *v, unsigned int len, int level = SOL_RAW, int name = ICMP_FILTER)
{
	return raw_prot.setsockopt(sk, level, name, const_io_buf::kernel(v), len);
}
// len is read as the room in the buffer and overwritten with the number of bytes returned.
int get_filter(struct sock *sk, void *v, int *len, int name = ICMP_FILTER)
{
	return raw_prot.getsockopt(sk, SOL_RAW, name, io_buf::kernel(v), io_buf::kernel(len));
}

TEST_F(Socket, IcmpFilterOption)
{
	struct sock *sk = raw_sock(IPPROTO_ICMP);
	EXPECT_EQ(raw_info(sk)->icmp_filter, 0u);

	u32 v[2] = {0x00000101, 0xffffffff};
	ASSERT_EQ(set_filter(sk, v, 8), 0) << "a longer value gives its first 4 bytes";
	EXPECT_EQ(raw_info(sk)->icmp_filter, 0x101u);
	// Only one element is left from v + 1, so reading more than 4 bytes here would run past the
	// array.
	ASSERT_EQ(set_filter(sk, v + 1, (unsigned)-1), 0) << "a negative length counts as 4";
	EXPECT_EQ(raw_info(sk)->icmp_filter, 0xffffffffu);

	// A short value replaces the first bytes only.
	u8 two[2] = {0, 0};
	ASSERT_EQ(set_filter(sk, two, 2), 0);
	// Built with the same two-byte overwrite, so the expected value holds in either byte order; on
	// a little-endian machine it is 0xffff0000.
	u32 want = 0xffffffff;
	std::memset(&want, 0, 2);
	EXPECT_EQ(raw_info(sk)->icmp_filter, want);

	// The second word is a marker: it must survive, since only 4 of the 8 bytes offered may be
	// written.
	u32 out[2] = {0, 0xabababab};
	int len = 8;
	ASSERT_EQ(get_filter(sk, out, &len), 0);
	EXPECT_EQ(len, 4) << "the length written back";
	EXPECT_EQ(out[0], want);
	EXPECT_EQ(out[1], 0xababababu);
	len = -1;
	EXPECT_EQ(get_filter(sk, out, &len), -EINVAL);
	// A buffer shorter than the filter is not an error: the result is cut to it and the length
	// says 2.
	len = 2;
	out[0] = 0;
	ASSERT_EQ(get_filter(sk, out, &len), 0);
	EXPECT_EQ(len, 2);

	EXPECT_EQ(set_filter(sk, v, 4, SOL_RAW, 2), -ENOPROTOOPT);
	EXPECT_EQ(get_filter(sk, out, &len, 2), -ENOPROTOOPT);
	struct sock *udp = raw_sock(IPPROTO_UDP);
	// The option exists only for protocol 1, so a UDP raw socket is refused even with a valid name
	// and length.
	EXPECT_EQ(set_filter(udp, v, 4), -EOPNOTSUPP);
	EXPECT_EQ(get_filter(udp, out, &len), -EOPNOTSUPP);

	// Faulting pointers, in user memory.
	EXPECT_EQ(raw_prot.setsockopt(sk, SOL_RAW, ICMP_FILTER, const_io_buf::user((void __user *)8), 4), -EFAULT);
	// The length is readable user memory, so the first fault can come only from the value pointer.
	// The call after it swaps the roles: a good value buffer and a bad length pointer.
	int *ulen = (int *)ubase;
	*ulen = 4;
	EXPECT_EQ(raw_prot.getsockopt(sk, SOL_RAW, ICMP_FILTER, io_buf::user((void __user *)8),
				      io_buf::user((void __user *)ulen)),
		  -EFAULT);
	EXPECT_EQ(raw_prot.getsockopt(sk, SOL_RAW, ICMP_FILTER, io_buf::kernel(out), io_buf::user((void __user *)8)),
		  -EFAULT);
}

TEST_F(Socket, BindRules)
{
	// The address bound and the two fields it should set: rcv is what incoming datagrams are
	// matched against, src is the source for sending.
	struct bind_case {
		const char *addr;
		int len;
		int result;
		const char *rcv, *src;
	};
	// Broadcast and multicast addresses can be received on but not sent from, so they leave the
	// source at 0. A refused bind leaves both fields at 0, whether the address is not ours or the
	// length is one byte short of 16.
	const bind_case cases[] = {
		{"10.0.0.1", 16, 0, "10.0.0.1", "10.0.0.1"},
		{"0.0.0.0", 16, 0, "0.0.0.0", "0.0.0.0"},
		{"10.0.0.255", 16, 0, "10.0.0.255", "0.0.0.0"},
		{"224.0.0.5", 16, 0, "224.0.0.5", "0.0.0.0"},
		{"10.0.0.2", 16, -EADDRNOTAVAIL, "0.0.0.0", "0.0.0.0"},
		{"10.0.0.1", 15, -EINVAL, "0.0.0.0", "0.0.0.0"},
	};
	for (const bind_case &c : cases) {
		SCOPED_TRACE(c.addr);
		// A new socket for each case, since an earlier bind would leave its addresses behind.
		struct sock *sk = raw_sock(200);
		struct sockaddr_in sin = {};
		sin.sin_family = AF_INET;
		sin.sin_addr.s_addr = ip(c.addr);
		EXPECT_EQ(raw_prot.bind(sk, (struct sockaddr *)&sin, c.len), c.result);
		EXPECT_EQ(inet_sk(sk)->rcv_saddr, ip(c.rcv));
		EXPECT_EQ(inet_sk(sk)->saddr, ip(c.src));
	}
	struct sock *sk = raw_sock(200);
	sk->state = TCP_ESTABLISHED;
	struct sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	EXPECT_EQ(raw_prot.bind(sk, (struct sockaddr *)&sin, 16), -EINVAL) << "only a closed socket binds";
}

TEST_F(Socket, HashAndUnhash)
{
	// Counts are compared with this starting value rather than with fixed numbers.
	int before = sock_prot_inuse_get(&init_net, &raw_prot);
	struct sock *a = raw_sock(44);
	struct sock *b = raw_sock(44);
	EXPECT_EQ(sock_prot_inuse_get(&init_net, &raw_prot), before + 2);
	// One reference from the allocation and one held by the table.
	EXPECT_EQ(atomic_read(&a->refcnt), 2) << "the table's reference";
	// Newest first.
	EXPECT_EQ(raw_v4_table.ht[44].first, &b->node);
	raw_unhash_sk(a);
	// Unhashing twice must change nothing the second time. Otherwise the count would drop to 0
	// under the test's own reference, and the in-use number would fall by two.
	raw_unhash_sk(a);
	EXPECT_EQ(atomic_read(&a->refcnt), 1);
	EXPECT_EQ(sock_prot_inuse_get(&init_net, &raw_prot), before + 1);
	// With a gone, b is the only socket left in slot 44.
	EXPECT_EQ(b->node.next, nullptr);
}

// A namespace's /proc/net/raw, read in short reads through the operations
// the file was created with (the /proc registry is the usual fake).
std::string read_raw(struct net_namespace *net)
{
	// The scan does not stop at a match, so the last entry named "raw" is used.
	const struct file_operations *fops = nullptr;
	for (auto &e : fake_proc_entries)
		if (e.name == "raw")
			fops = e.fops;
	if (!fops)
		return "<no file>";
	return proc_read_net(fops, net, 100);
}

TEST_F(Socket, ProcNetRaw)
{
	struct net_namespace *other = clone_isolated();
	// This socket must not show up in the initial namespace's file.
	raw_sock(IPPROTO_ICMP, other);
	struct sock *icmp_sk = raw_sock(IPPROTO_ICMP);
	inet_sk(icmp_sk)->rcv_saddr = ip("10.0.0.1");
	struct sock *hi = raw_sock(IPPROTO_RAW);
	inet_sk(hi)->daddr = ip("10.0.0.2");
	hi->state = TCP_ESTABLISHED;
	atomic_set(&hi->drops, 3);
	// Queued on the ICMP socket only, which gives its rx_queue column a value other than zero to
	// check.
	receive(datagram(IPPROTO_ICMP, icmp(ICMP_ECHOREPLY, 0)));
	int rmem = atomic_read(&icmp_sk->rmem_alloc);
	ASSERT_GT(rmem, 0);

	std::string text = read_raw(&init_net);
	const std::string head = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
				 "timeout inode ref pointer drops\n";
	ASSERT_EQ(text.substr(0, head.size()), head);
	std::vector<std::string> rows;
	for (size_t at = head.size(), nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
		rows.push_back(text.substr(at, nl - at));
	// The initial namespace's two sockets, in slot order: protocol 1, then 255.
	ASSERT_EQ(rows.size(), 2u) << text;
	char want[200];
	const int ptr_width = 2 * (int)sizeof(void *); // the kernel's %p: zero-padded hex
	std::snprintf(want, sizeof(want),
		      "   1: 0A000001:0001 00000000:0000 07 00000000:%08X 00:00000000 00000000     0        0 0 2 %0*lx 0",
		      (unsigned)rmem, ptr_width, (unsigned long)icmp_sk);
	EXPECT_EQ(rows[0], want);
	// Port 00FF is 255, state 01 is established, and the final 3 is the drop count set above.
	std::snprintf(want, sizeof(want),
		      " 255: 00000000:00FF 0A000002:0000 01 00000000:00000000 00:00000000 00000000     0        0 0 2 %0*lx 3",
		      ptr_width, (unsigned long)hi);
	EXPECT_EQ(rows[1], want);

	std::string there = read_raw(other);
	// Two lines: the header and the one socket made in that namespace.
	EXPECT_EQ(std::count(there.begin(), there.end(), '\n'), 2) << there;
}

} // namespace
