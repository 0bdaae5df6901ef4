// Socket-level options through the setting and getting calls, with values
// and lengths in simulated user memory: the option table, buffer sizes,
// priorities, linger, time-outs, SO_ERROR, time stamping, peer records,
// bad lengths and numbers, device binding and the two VRF moves.
#include "sock_fixture.h"
#include <orvane/nsproxy.h>
#include <orvane/abi/time.h>

// Declared here because the task test has to create the namespace-set cache itself before a set
// can be allocated.
extern "C" int nsproxy_cache_boot_init(void);

namespace {

int peer_len = -1; // the peer address length getname reports; -1: not connected

// The peer argument must be 2, the value the peer name option passes where getpeername passes 1.
// The 0xab fill differs from the 0x5a background of get_raw, so the copied bytes can be told
// apart.
int test_getname(struct socket *, struct sockaddr *addr, int *len, int peer)
{
	EXPECT_EQ(peer, 2);
	if (peer_len < 0)
		return -ENOTCONN;
	memset(addr, 0xab, (size_t)peer_len);
	*len = peer_len;
	return 0;
}

const struct socket_ops test_ops = [] {
	struct socket_ops o {};
	o.family = AF_UNIX;
	o.getname = test_getname;
	return o;
}();

// The value and its length share the first user page, 1024 bytes apart. Values must stay shorter
// than that, and a fault on this page hits both.
struct OptionTest : SockTest {
	char __user *uval = (char __user *)HOST_USER_BASE;
	int __user *ulen = (int __user *)(HOST_USER_BASE + 1024);

	void SetUp() override
	{
		SockTest::SetUp();
		// The base SetUp creates the socket and knows nothing of these operations, so they are
		// attached afterwards. peer_len is a global and would otherwise carry over from an earlier
		// test.
		bsd.ops = &test_ops;
		peer_len = -1;
	}
	int set_raw(int opt, const void *val, unsigned int len, bool caps = false)
	{
		memcpy((void *)uval, val, len);
		// The scope object lives until the function returns, so the rights apply to this one call
		// and are dropped before the next.
		cred_scope scope(caps);
		return sock_setsockopt(&bsd, SOL_SOCKET, opt, const_io_buf::user(uval), len);
	}
	int set(int opt, int val, bool caps = false) { return set_raw(opt, &val, sizeof(val), caps); }
	// The value read back and the length stored, or the error.
	int get_raw(int opt, void *out, int len)
	{
		// The known background shows afterwards which bytes the call wrote and which it left
		// alone.
		memset((void *)uval, 0x5a, 64);
		*ulen = len;
		int err = sock_getsockopt(&bsd, SOL_SOCKET, opt, io_buf::user(uval), io_buf::user(ulen));
		if (!err)
			memcpy(out, (const void *)uval, (size_t)*ulen);
		// On success out receives as many bytes as the call stored in the length, so it must have
		// room for the smaller of the asked length and the option's size.
		return err;
	}
	int get(int opt)
	{
		// A value no option returns, so a call that wrote nothing cannot pass for a result.
		int v = -12345;
		int err = get_raw(opt, &v, sizeof(v));
		EXPECT_EQ(err, 0) << "option " << opt;
		EXPECT_EQ(*ulen, 4) << "option " << opt;
		return v;
	}
};

TEST_F(OptionTest, FlagAndValueOptionsReadBackWhatWasSet)
{
	// Each row gives the option, the value set, the value read back and whether the right is
	// needed. Flags turn any nonzero value into 1. SO_RCVLOWAT turns 0 into 1 and a negative
	// number into the largest int.
	const struct {
		int opt;
		int set;
		int want;
		bool caps;
	} cases[] = {
		{SO_REUSEADDR, 5, 1, false},  {SO_DONTROUTE, 2, 1, false}, {SO_BROADCAST, 1, 1, false},
		{SO_KEEPALIVE, 9, 1, false},  {SO_OOBINLINE, 1, 1, false}, {SO_NO_CHECK, 3, 1, false},
		{SO_PASSCRED, 7, 1, false},   {SO_PASSSEC, 1, 1, false},   {SO_RXQ_OVFL, 4, 1, false},
		{SO_DEBUG, 1, 1, true},       {SO_PRIORITY, 6, 6, false},  {SO_PRIORITY, 100, 100, true},
		{SO_MARK, 0x1234, 0x1234, true}, {SO_RCVLOWAT, 0, 1, false}, {SO_RCVLOWAT, -5, 0x7fffffff, false},
		{SO_RCVLOWAT, 300, 300, false},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(set(c.opt, c.set, c.caps), 0) << c.opt;
		EXPECT_EQ(get(c.opt), c.want) << c.opt;
		// A wanted 1 marks an on/off flag, which must also turn off again. SO_RCVLOWAT is left out
		// because setting it to 0 reads back as 1.
		if (c.want == 1 && c.opt != SO_RCVLOWAT) {
			EXPECT_EQ(set(c.opt, 0, c.caps), 0) << c.opt;
			EXPECT_EQ(get(c.opt), 0) << c.opt;
		}
	}
	EXPECT_EQ(get(SO_TYPE), SOCK_DGRAM);
	EXPECT_EQ(get(SO_DOMAIN), AF_UNIX);
	EXPECT_EQ(get(SO_SNDLOWAT), 1);
	EXPECT_EQ(get(SO_ACCEPTCONN), 0);
	sk->state = TCP_LISTEN;
	EXPECT_EQ(get(SO_ACCEPTCONN), 1);
	sk->protocol = 17;
	EXPECT_EQ(get(SO_PROTOCOL), 17);
}

TEST_F(OptionTest, PrivilegedSettingsAreRefusedWithoutTheRight)
{
	EXPECT_EQ(set(SO_DEBUG, 1), -EACCES);
	EXPECT_FALSE(sock_flag(sk, SOCK_DBG));
	EXPECT_EQ(set(SO_DEBUG, 0), 0) << "turning it off needs no right";
	EXPECT_EQ(set(SO_PRIORITY, 7), -EPERM);
	// Priorities 0 to 6 are free to everyone. As an unsigned number -1 is 4294967295, far above 6,
	// so it needs the right too.
	EXPECT_EQ(set(SO_PRIORITY, -1), -EPERM) << "compared unsigned";
	EXPECT_EQ(sk->priority, 0u);
	for (int opt : {SO_SNDBUFFORCE, SO_RCVBUFFORCE, SO_MARK, SO_VRF, SO_TASK_VRF})
		EXPECT_EQ(set(opt, 8), -EPERM) << opt;
	EXPECT_EQ(sk->mark, 0u);
	EXPECT_FALSE(sock_owned_by_user(sk)) << "the lock is always let go";
}

TEST_F(OptionTest, BufferSizesAreDoubledCappedAndFloored)
{
	EXPECT_EQ(set(SO_SNDBUF, 1000), 0);
	// 1000 doubled is 2000, which the send floor raises to 2048.
	EXPECT_EQ(sk->sndbuf, 2048);
	EXPECT_EQ(calls.write_space, 1) << "writers hear of the new size";
	EXPECT_EQ(set(SO_SNDBUF, sysctl_wmem_max + 1), 0);
	// The request is cut to the maximum first and doubled afterwards, so the stored size can reach
	// twice the limit.
	EXPECT_EQ(get(SO_SNDBUF), 2 * sysctl_wmem_max);
	EXPECT_EQ(set(SO_RCVBUF, 100), 0);
	// 100 doubled is 200, below the receive floor of 256. Reading gives the stored size, not the
	// one asked for.
	EXPECT_EQ(get(SO_RCVBUF), 256);
	EXPECT_EQ(set(SO_RCVBUF, sysctl_rmem_max * 3), 0);
	EXPECT_EQ(sk->rcvbuf, 2 * sysctl_rmem_max);
	EXPECT_EQ(sk->userlocks & (SOCK_SNDBUF_LOCK | SOCK_RCVBUF_LOCK), (unsigned)(SOCK_SNDBUF_LOCK | SOCK_RCVBUF_LOCK));
	EXPECT_EQ(set(SO_SNDBUFFORCE, sysctl_wmem_max * 2, true), 0);
	EXPECT_EQ(sk->sndbuf, 4 * sysctl_wmem_max) << "forcing passes the maximum";
	// Plain doubling of 0x7fffffff would overflow an int. A negative size, as in the -8 below,
	// ends at the floor instead of becoming a huge unsigned number.
	EXPECT_EQ(set(SO_RCVBUFFORCE, 0x7fffffff, true), 0);
	EXPECT_EQ(sk->rcvbuf, 0x7fffffff) << "doubling stays within the int range";
	EXPECT_EQ(set(SO_RCVBUFFORCE, -8, true), 0);
	EXPECT_EQ(sk->rcvbuf, 256);
}

TEST_F(OptionTest, LingerRecord)
{
	struct linger l = {1, 5};
	EXPECT_EQ(set_raw(SO_LINGER, &l, sizeof(l)), 0);
	EXPECT_TRUE(sock_flag(sk, SOCK_LINGER));
	// Ticks are milliseconds here, so 5 seconds become 5000.
	EXPECT_EQ(sk->lingertime, 5000ul);
	struct linger back {};
	EXPECT_EQ(get_raw(SO_LINGER, &back, 8), 0);
	EXPECT_EQ(*ulen, 8);
	EXPECT_EQ(back.l_onoff, 1);
	EXPECT_EQ(back.l_linger, 5);
	// 2147483 * 1000 would still fit a 32-bit int, but the limit is already applied at this many
	// seconds. One second less is the longest exact value.
	l = {1, 2147483};
	EXPECT_EQ(set_raw(SO_LINGER, &l, sizeof(l)), 0);
	EXPECT_EQ(sk->lingertime, (unsigned long)MAX_SCHEDULE_TIMEOUT_SOCK);
	l = {1, -1};
	EXPECT_EQ(set_raw(SO_LINGER, &l, sizeof(l)), 0);
	EXPECT_EQ(sk->lingertime, (unsigned long)MAX_SCHEDULE_TIMEOUT_SOCK) << "negative seconds count as huge";
	l = {0, 9};
	EXPECT_EQ(set_raw(SO_LINGER, &l, sizeof(l)), 0);
	EXPECT_FALSE(sock_flag(sk, SOCK_LINGER));
	l = {1, 3};
	// The record has 8 bytes, and 7 is refused before anything is stored: the flag stays off from
	// the step before although this record would turn it on.
	EXPECT_EQ(set_raw(SO_LINGER, &l, 7), -EINVAL);
	EXPECT_FALSE(sock_flag(sk, SOCK_LINGER));
}

TEST_F(OptionTest, TimeoutsInTicks)
{
	// Microseconds round up to whole 1 ms ticks: {0, 1} gives 1, and {2, 500} gives 2000 + 1. Zero
	// means wait for ever and negative seconds mean no wait. Microseconds outside 0 to 999999 give
	// -EDOM and leave the field at its preset 77. The last two rows stand on each side of the
	// limit.
	const struct {
		s32 sec, usec;
		int err;
		long want;
	} cases[] = {
		{0, 1, 0, 1},
		{2, 500, 0, 2001},
		{0, 0, 0, MAX_SCHEDULE_TIMEOUT_SOCK},
		{-1, 0, 0, 0},
		{0, 1000000, -EDOM, 77},
		{0, -1, -EDOM, 77},
		{2147481, 0, 0, 2147481000L},
		{2147482, 0, 0, MAX_SCHEDULE_TIMEOUT_SOCK},
	};
	for (int opt : {SO_RCVTIMEO, SO_SNDTIMEO}) {
		long *field = opt == SO_RCVTIMEO ? &sk->rcvtimeo : &sk->sndtimeo;
		for (const auto &c : cases) {
			*field = 77;
			struct timeval tv = {c.sec, c.usec};
			EXPECT_EQ(set_raw(opt, &tv, sizeof(tv)), c.err) << c.sec << "." << c.usec;
			EXPECT_EQ(*field, c.want) << c.sec << "." << c.usec;
		}
		struct timeval tv = {1, 0};
		EXPECT_EQ(set_raw(opt, &tv, 7), -EINVAL);
		*field = 2001;
		struct timeval back {};
		EXPECT_EQ(get_raw(opt, &back, 8), 0);
		// 2001 ticks split into 2 whole seconds and 1 tick, which is 1000 microseconds.
		EXPECT_EQ(back.tv_sec, 2);
		EXPECT_EQ(back.tv_usec, 1000);
		*field = MAX_SCHEDULE_TIMEOUT_SOCK;
		EXPECT_EQ(get_raw(opt, &back, 8), 0);
		EXPECT_EQ(back.tv_sec, 0);
		EXPECT_EQ(back.tv_usec, 0) << "for ever reads as zero";
	}
}

TEST_F(OptionTest, PendingErrorIsTakenOnce)
{
	sk->err = ECONNREFUSED;
	sk->err_soft = EHOSTUNREACH;
	// Each read clears what it returns. The soft error is looked at just when no hard error is
	// pending, so two errors take two reads.
	EXPECT_EQ(get(SO_ERROR), ECONNREFUSED);
	EXPECT_EQ(get(SO_ERROR), EHOSTUNREACH) << "then the soft error";
	EXPECT_EQ(get(SO_ERROR), 0);
	EXPECT_EQ(set(SO_ERROR, 1), -ENOPROTOOPT) << "get only";
}

TEST_F(OptionTest, BadLengthsNumbersAndAddresses)
{
	int v = 1;
	EXPECT_EQ(set_raw(SO_REUSEADDR, &v, 3), -EINVAL);
	EXPECT_EQ(sk->reuse, 0);
	// The list mixes unused numbers with options that can be read but not set. Both give the same
	// error.
	for (int opt : {0, 15, 22, 23, 24, 31, 37, 44, 1000, SO_PROTOCOL, SO_DOMAIN, SO_TYPE, SO_PEERCRED, SO_SNDLOWAT})
		EXPECT_EQ(set(opt, 1), -ENOPROTOOPT) << opt;
	// Options that can be set but not read, such as SO_TASK_VRF and the forced send size, are
	// refused here like unknown numbers.
	for (int opt : {0, 15, 22, 31, 37, 44, SO_TASK_VRF, SO_ATTACH_FILTER, SO_DETACH_FILTER, SO_SNDBUFFORCE}) {
		int out;
		EXPECT_EQ(get_raw(opt, &out, 4), -ENOPROTOOPT) << opt;
	}
	int out;
	EXPECT_EQ(get_raw(SO_RCVBUF, &out, -1), -EINVAL);
	// A short buffer gets the leading bytes and the shorter length.
	EXPECT_EQ(get_raw(SO_RCVBUF, &out, 2), 0);
	EXPECT_EQ(*ulen, 2);
	EXPECT_EQ(get_raw(SO_RCVBUF, &out, 100), 0);
	EXPECT_EQ(*ulen, 4);
	// Unreadable and unwritable user memory.
	EXPECT_EQ(sock_setsockopt(&bsd, SOL_SOCKET, SO_REUSEADDR,
				  const_io_buf::user((char __user *)(HOST_USER_BASE + 3 * HOST_USER_PAGE)), 4),
		  0) << "mapped";
	// The fault covers the page with both uval and ulen, so the getting call already fails when it
	// reads the length.
	host_user_set_fault(HOST_USER_BASE, HOST_USER_PAGE, 1);
	EXPECT_EQ(sock_setsockopt(&bsd, SOL_SOCKET, SO_REUSEADDR, const_io_buf::user(uval), 4), -EFAULT);
	EXPECT_EQ(sock_getsockopt(&bsd, SOL_SOCKET, SO_RCVBUF, io_buf::user(uval), io_buf::user(ulen)), -EFAULT);
	host_user_set_fault(HOST_USER_BASE, HOST_USER_PAGE, 0);
}

TEST_F(OptionTest, TimeStampingMaskAndReceiveStamps)
{
	// The mask has seven bits, 0x7f in all, and 128 is the first bit outside it.
	EXPECT_EQ(set(SO_TIMESTAMPING, 128), -EINVAL);
	EXPECT_EQ(set(SO_TIMESTAMPING, 0x7f), 0);
	EXPECT_EQ(get(SO_TIMESTAMPING), 0x7f);
	for (auto f : {SOCK_TIMESTAMPING_TX_HARDWARE, SOCK_TIMESTAMPING_TX_SOFTWARE, SOCK_TIMESTAMPING_RX_HARDWARE,
		       SOCK_TIMESTAMPING_RX_SOFTWARE, SOCK_TIMESTAMPING_SOFTWARE, SOCK_TIMESTAMPING_SYS_HARDWARE,
		       SOCK_TIMESTAMPING_RAW_HARDWARE})
		EXPECT_TRUE(sock_flag(sk, f)) << f;
	// A new mask replaces the old one as a whole, so the six flags it does not name are cleared.
	EXPECT_EQ(set(SO_TIMESTAMPING, SOF_TIMESTAMPING_RAW_HARDWARE), 0);
	EXPECT_EQ(get(SO_TIMESTAMPING), SOF_TIMESTAMPING_RAW_HARDWARE);
	EXPECT_TRUE(sock_flag(sk, SOCK_TIMESTAMPING_RAW_HARDWARE));
	EXPECT_FALSE(sock_flag(sk, SOCK_TIMESTAMPING_RX_SOFTWARE));

	EXPECT_EQ(set(SO_TIMESTAMPNS, 1), 0);
	EXPECT_EQ(get(SO_TIMESTAMPNS), 1);
	EXPECT_EQ(get(SO_TIMESTAMP), 0) << "nanosecond stamps are not the microsecond kind";
	// Both stamp options share the receive-stamp flag, and a separate flag picks nanoseconds.
	// Setting one kind therefore switches the other off, and either kind turns stamping on for the
	// socket.
	EXPECT_TRUE(sock_flag(sk, SOCK_TIMESTAMP));
	EXPECT_EQ(set(SO_TIMESTAMP, 1), 0);
	EXPECT_EQ(get(SO_TIMESTAMP), 1);
	EXPECT_EQ(get(SO_TIMESTAMPNS), 0);
	EXPECT_EQ(set(SO_TIMESTAMP, 0), 0);
	EXPECT_FALSE(sock_flag(sk, SOCK_RCVTSTAMP));
}

TEST_F(OptionTest, PeerNameAndCredentials)
{
	char out[128];
	EXPECT_EQ(get_raw(SO_PEERNAME, out, 16), -ENOTCONN);
	peer_len = 10;
	EXPECT_EQ(get_raw(SO_PEERNAME, out, 11), -EINVAL) << "more than the address holds";
	EXPECT_EQ(get_raw(SO_PEERNAME, out, 6), 0);
	// The stored length is the 6 bytes asked for, not the 10 of the full address, so a caller
	// cannot tell that the name was cut.
	EXPECT_EQ(*ulen, 6);
	EXPECT_EQ((u8)out[5], 0xab);
	EXPECT_EQ((u8)((const char *)uval)[6], 0x5a) << "exactly the asked length is written";

	struct ucred uc {};
	EXPECT_EQ(get_raw(SO_PEERCRED, &uc, 64), 0);
	EXPECT_EQ(*ulen, 12);
	EXPECT_EQ(uc.pid, 0);
	EXPECT_EQ(uc.uid, 0xffffffffu) << "no peer credentials";
	EXPECT_EQ(uc.gid, 0xffffffffu);
	// The record is static because the socket drops its reference in TearDown, after the test body
	// has ended. The large use count keeps it from reaching zero and being freed. uid differs from
	// euid to show that the effective ids are reported.
	static struct cred peer = [] {
		struct cred c {};
		atomic_set(&c.usage, 1 << 20);
		c.uid = 1;
		c.euid = 1001;
		c.egid = 2002;
		return c;
	}();
	sk->peer_cred = get_cred(&peer);
	EXPECT_EQ(get_raw(SO_PEERCRED, &uc, 12), 0);
	EXPECT_EQ(uc.uid, 1001u);
	EXPECT_EQ(uc.gid, 2002u);
}

TEST_F(OptionTest, BindToDevice)
{
	net_device *dev = add("sockdev0");
	char name[] = "sockdev0";
	// sizeof(name) is 9 and includes the closing zero byte.
	EXPECT_EQ(set_raw(SO_BINDTODEVICE, name, sizeof(name)), -EPERM);
	EXPECT_EQ(set_raw(SO_BINDTODEVICE, name, sizeof(name), true), 0);
	EXPECT_EQ(sk->bound_dev_if, dev->ifindex);
	EXPECT_EQ(set_raw(SO_BINDTODEVICE, "nosuch0", 8, true), -ENODEV);
	EXPECT_EQ(sk->bound_dev_if, dev->ifindex);
	// Only 15 bytes of the name count.
	char longer[] = "sockdev0xxxxxxxxxxxx";
	// The name is cut to sockdev0 followed by seven x's, which matches no device. It is not
	// shortened to the existing sockdev0.
	EXPECT_EQ(set_raw(SO_BINDTODEVICE, longer, sizeof(longer), true), -ENODEV);
	EXPECT_EQ(set_raw(SO_BINDTODEVICE, "", 1, true), 0);
	EXPECT_EQ(sk->bound_dev_if, 0);
	{
		cred_scope scope(true);
		// set_raw would copy this many bytes into user memory, so the call is made directly. The
		// length is -1 once taken as an int.
		EXPECT_EQ(sock_setsockopt(&bsd, SOL_SOCKET, SO_BINDTODEVICE, const_io_buf::user(uval), (unsigned)-1), -EINVAL);
	}
}

TEST_F(OptionTest, SocketMovesIntoAVrfNamespace)
{
	EXPECT_EQ(get(SO_VRF), 0);
	EXPECT_EQ(set(SO_VRF, 0, true), 0) << "already there";
	EXPECT_EQ(set(SO_VRF, 3, true), -EINVAL);
	EXPECT_EQ(sock_net(sk), &init_net);
	net_namespace *v8 = vrf(8);
	int v8_refs = atomic_read(&v8->count);
	EXPECT_EQ(set(SO_VRF, 8, true), 0);
	EXPECT_EQ(sock_net(sk), v8);
	EXPECT_EQ(get(SO_VRF), 8);
	// net_refs was read before the socket was made, so being equal again means that its one
	// reference has gone.
	EXPECT_EQ(atomic_read(&init_net.count), net_refs) << "the old namespace lost exactly the socket's reference";
	EXPECT_EQ(atomic_read(&v8->count), v8_refs + 1);
	// The socket is released here to see v8's count drop, and the pointer is cleared so that
	// TearDown does not release it twice.
	sock_put(sk);
	sk = nullptr;
	EXPECT_EQ(atomic_read(&v8->count), v8_refs);
}

TEST_F(OptionTest, TaskMovesIntoAVrfNamespace)
{
	// The static initializer creates the cache once per process, even when the test is repeated.
	static bool cache = (nsproxy_cache_boot_init(), true);
	(void)cache;
	struct nsproxy *saved = current->namespaces;
	// The task needs its own reference to the set, because moving to another set drops the one it
	// leaves.
	get_nsproxy(&boot_nsproxy);
	current->namespaces = &boot_nsproxy;
	net_namespace *v4 = vrf(4);
	int v4_refs = atomic_read(&v4->count);

	EXPECT_EQ(set(SO_TASK_VRF, 0, true), 0);
	EXPECT_EQ(current->namespaces, &boot_nsproxy) << "already there: nothing made";
	EXPECT_EQ(set(SO_TASK_VRF, 5, true), -EINVAL);
	EXPECT_EQ(set(SO_TASK_VRF, 4, true), 0);
	ASSERT_NE(current->namespaces, &boot_nsproxy);
	EXPECT_EQ(current->namespaces->net_ns, v4);
	EXPECT_EQ(current->namespaces->mnt_ns, boot_nsproxy.mnt_ns) << "the other namespaces are shared";
	// The new namespace set holds the one added reference, while the socket keeps its own on
	// init_net.
	EXPECT_EQ(atomic_read(&v4->count), v4_refs + 1);
	EXPECT_EQ(sock_net(sk), &init_net) << "existing sockets stay";
	EXPECT_EQ(get(SO_VRF), 0);

	EXPECT_EQ(set(SO_TASK_VRF, 0, true), 0);
	EXPECT_EQ(current->namespaces->net_ns, &init_net);
	EXPECT_EQ(atomic_read(&v4->count), v4_refs) << "the set left behind gave its reference back";

	struct nsproxy *mine = current->namespaces;
	// The saved set goes back in place first, so that current never points at a set whose last
	// reference is gone. Dropping it leaves the test socket's reference as the one above net_refs.
	current->namespaces = saved;
	put_nsproxy(mine);
	EXPECT_EQ(atomic_read(&init_net.count), net_refs + 1);
}

} // namespace
