// Unix sockets over the real socket layer, VFS and namespaces: filesystem
// names shared by the VRF namespaces and abstract names kept per
// namespace, automatic names, and the in-flight accounting with the
// collector freeing cycles of passed sockets.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "../fs_namei/fixture.h"
#include "../net_core/net_fixture.h"
#include "kheaders_prep.h"
#include <net/af_unix.h>
#include <net/sock.h>
#include <net/net_namespace.h>
#include <orvane/net.h>
#include <orvane/socket.h>
#include <orvane/file.h>
#include <orvane/syscalls.h>
#include <orvane/skbuff.h>
#include <orvane/cred.h>
#include <orvane/uio.h>
#include <asm/host-user.h>
#include <orvane/errno.h>
#include <orvane/abi/socket.h>
#include <orvane/abi/stat.h>

namespace {

void unix_boot_once()
{
	static bool done = [] {
		net_boot_once();
		cred_cache_init();
		EXPECT_EQ(net_sysctl_init(), 0);
		EXPECT_EQ(sock_init(), 0);
		EXPECT_EQ(sock_core_init(), 0);
		EXPECT_EQ(af_unix_init(), 0);
		return true;
	}();
	(void)done;
}

struct unix_sockets : VfsTree {
	void SetUp() override
	{
		VfsTree::SetUp();
		unix_boot_once();
		socks0 = atomic_read(&unix_nr_socks);
	}
	void TearDown() override
	{
		for (socket *s : made)
			sock_release(s);
		made.clear();
		EXPECT_EQ(unix_tot_inflight, 0u);
		EXPECT_EQ(atomic_read(&unix_nr_socks), socks0);
		VfsTree::TearDown();
	}

	int socks0 = 0;
	std::vector<socket *> made;

	socket *make(int type, net_namespace *net = &init_net)
	{
		socket *s = nullptr;
		EXPECT_EQ(net_sock_create_kern(net, AF_UNIX, type, 0, &s), 0);
		if (s)
			made.push_back(s);
		return s;
	}
	// A socket as a descriptor of the task (released by closing it).
	int make_fd(int type)
	{
		socket *s = nullptr;
		EXPECT_EQ(sock_create_kern(AF_UNIX, type, 0, &s), 0);
		int fd = sock_map_fd(s, 0);
		EXPECT_GE(fd, 0);
		return fd;
	}
	void pair_fds(int type, int fds[2])
	{
		fds[0] = make_fd(type);
		fds[1] = make_fd(type);
		socket *a = SOCKET_I(fget(fds[0])->f_path.dentry->d_inode);
		socket *b = SOCKET_I(fget(fds[1])->f_path.dentry->d_inode);
		EXPECT_EQ(a->ops->socketpair(a, b), 0);
		fput(a->file);
		fput(b->file);
	}
	static socket *sock_of(int fd)
	{
		struct file *f = fget(fd);
		socket *s = SOCKET_I(f->f_path.dentry->d_inode);
		fput(f);
		return s;
	}
	static int bind_to(socket *s, const std::string &path, int len = -1)
	{
		sockaddr_storage ss = {};
		sockaddr_un *a = (sockaddr_un *)&ss;
		a->sun_family = AF_UNIX;
		memcpy(a->sun_path, path.data(), path.size());
		return kernel_bind(s, (sockaddr *)&ss, len < 0 ? 2 + (int)path.size() : len);
	}
	static int connect_to(socket *s, const std::string &path)
	{
		sockaddr_storage ss = {};
		sockaddr_un *a = (sockaddr_un *)&ss;
		a->sun_family = AF_UNIX;
		memcpy(a->sun_path, path.data(), path.size());
		return kernel_connect(s, (sockaddr *)&ss, 2 + (int)path.size(), O_NONBLOCK);
	}
	// Sends one byte with the descriptors fds through sock, the byte and
	// the control message in the simulated user memory, as a system call
	// has them.
	static int send_fds(socket *s, std::initializer_list<int> fds)
	{
		unsigned char *u = (unsigned char *)host_user_map(HOST_USER_PAGE);
		cmsghdr *c = (cmsghdr *)u;
		c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
		c->cmsg_level = SOL_SOCKET;
		c->cmsg_type = SCM_RIGHTS;
		memcpy(u + sizeof(cmsghdr), fds.begin(), sizeof(int) * fds.size());
		u[512] = 'x';
		iovec v = {u + 512, 1};
		msghdr m = {};
		m.msg_iov = &v;
		m.msg_iovlen = 1;
		m.msg_control = u;
		m.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
		int r = sock_sendmsg(s, &m, 1);
		host_user_unmap();
		return r;
	}
	// Receives one byte without a control buffer.
	static int recv_byte(socket *s)
	{
		unsigned char *u = (unsigned char *)host_user_map(HOST_USER_PAGE);
		iovec v = {u, 1};
		msghdr m = {};
		m.msg_iov = &v;
		m.msg_iovlen = 1;
		int r = sock_recvmsg(s, &m, 1, 0);
		host_user_unmap();
		return r;
	}
	static int inflight(int fd) { return atomic_read(&unix_sk(sock_of(fd)->sk)->inflight); }
};

TEST_F(unix_sockets, FilesystemNamesAreSharedAbstractNamesPerNamespace)
{
	net_namespace *vrf1 = get_net_ns_by_vrfid(1);
	ASSERT_NE(vrf1, nullptr);

	socket *srv = make(SOCK_STREAM);
	ASSERT_EQ(bind_to(srv, "node"), 0);
	int err = 0;
	dentry *d = resolve("node", 0, &err);
	ASSERT_NE(d, nullptr);
	EXPECT_TRUE(S_ISSOCK(d->d_inode->i_mode));
	dput(d);
	EXPECT_EQ(bind_to(make(SOCK_STREAM), "node"), -EADDRINUSE);
	EXPECT_EQ(bind_to(make(SOCK_STREAM, vrf1), "node"), -EADDRINUSE);
	// A bound socket cannot be bound again.
	EXPECT_EQ(bind_to(srv, "other"), -EINVAL);
	EXPECT_EQ(kernel_listen(srv, 2), 0);
	// A connect from another namespace reaches the node's socket; another
	// type is refused.
	EXPECT_EQ(connect_to(make(SOCK_STREAM, vrf1), "node"), 0);
	EXPECT_EQ(connect_to(make(SOCK_DGRAM), "node"), -EPROTOTYPE);
	EXPECT_EQ(connect_to(make(SOCK_STREAM), "missing"), -ENOENT);

	const std::string abs("\0name", 5);
	EXPECT_EQ(bind_to(make(SOCK_DGRAM), abs), 0);
	EXPECT_EQ(bind_to(make(SOCK_DGRAM, vrf1), abs), 0);
	EXPECT_EQ(bind_to(make(SOCK_DGRAM), abs), -EADDRINUSE);
	// Another type has its own names; a trailing zero makes another name.
	EXPECT_EQ(bind_to(make(SOCK_STREAM), abs), 0);
	EXPECT_EQ(bind_to(make(SOCK_DGRAM), std::string("\0name\0", 6)), 0);
	put_net(vrf1);
}

TEST_F(unix_sockets, AutomaticNamesAreFiveHexDigits)
{
	std::string seen;
	for (int i = 0; i < 3; i++) {
		socket *s = make(SOCK_DGRAM);
		ASSERT_EQ(bind_to(s, "", 2), 0);
		sockaddr_storage ss = {};
		int len = 0;
		ASSERT_EQ(kernel_getsockname(s, (sockaddr *)&ss, &len), 0);
		const sockaddr_un *a = (const sockaddr_un *)&ss;
		ASSERT_EQ(len, 8);
		EXPECT_EQ(a->sun_path[0], 0);
		std::string name(a->sun_path + 1, 5);
		for (char c : name)
			EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << name;
		EXPECT_NE(seen.find(name), 0u) << name;
		seen += name + " ";
		// Bound now: asking again changes nothing.
		EXPECT_EQ(bind_to(s, "", 2), 0);
		sockaddr_storage again = {};
		ASSERT_EQ(kernel_getsockname(s, (sockaddr *)&again, &len), 0);
		EXPECT_EQ(memcmp(&again, &ss, 8), 0);
	}
}

TEST_F(unix_sockets, InFlightCountsFollowQueuedPackets)
{
	int p[2], q[2];
	pair_fds(SOCK_DGRAM, p);
	pair_fds(SOCK_DGRAM, q);
	// p[0]'s file goes twice onto q[0]'s queue, once onto p[0]'s own.
	ASSERT_EQ(send_fds(sock_of(q[1]), {p[0], p[0]}), 1);
	ASSERT_EQ(send_fds(sock_of(p[1]), {p[0]}), 1);
	EXPECT_EQ(inflight(p[0]), 3);
	EXPECT_EQ(unix_tot_inflight, 3u);
	EXPECT_EQ(unix_sk(sock_of(p[0])->sk)->recursion_level, 1);
	// A receive moves the files out of flight.
	EXPECT_EQ(recv_byte(sock_of(q[0])), 1);
	EXPECT_EQ(inflight(p[0]), 1);
	EXPECT_EQ(unix_tot_inflight, 1u);
	for (int fd : {p[0], p[1], q[0], q[1]})
		sys_close((unsigned)fd);
	// p[0] only survived in its own queue: the collector took it.
	EXPECT_EQ(unix_tot_inflight, 0u);
}

TEST_F(unix_sockets, CollectorFreesCyclesAndKeepsWhatIsHeld)
{
	int p[2], q[2], x[2];
	pair_fds(SOCK_STREAM, p);
	pair_fds(SOCK_DGRAM, q);
	pair_fds(SOCK_STREAM, x);
	// p[0] on q[0]'s queue and q[0] on p[0]'s: a cycle once both closed.
	ASSERT_EQ(send_fds(sock_of(q[1]), {p[0]}), 1);
	ASSERT_EQ(send_fds(sock_of(p[1]), {q[0]}), 1);
	// x[1] rides on x[0]'s queue, which we still hold.
	ASSERT_EQ(send_fds(sock_of(x[1]), {x[1]}), 1);
	int held = atomic_read(&unix_nr_socks);
	for (int fd : {p[0], q[0], x[1], p[1], q[1]})
		sys_close((unsigned)fd);
	// The cycle is gone, with the two peers closed normally; x[1] stays.
	EXPECT_EQ(atomic_read(&unix_nr_socks), held - 4);
	EXPECT_EQ(unix_tot_inflight, 1u);
	EXPECT_EQ(inflight(x[0]), 0);
	EXPECT_FALSE(sock_flag(unix_sk(sock_of(x[0])->sk)->peer, SOCK_DEAD));
	sys_close((unsigned)x[0]);
	EXPECT_EQ(unix_tot_inflight, 0u);
}

// Sends len bytes from the simulated user memory without waiting.
int send_bytes(socket *s, size_t len, const sockaddr_un *to = nullptr, int tolen = 0)
{
	void *u = host_user_map((len + HOST_USER_PAGE - 1) & ~(HOST_USER_PAGE - 1));
	iovec v = {u, len};
	msghdr m = {};
	sockaddr_storage ss = {};
	if (to) {
		memcpy(&ss, to, tolen);
		m.msg_name = &ss;
		m.msg_namelen = tolen;
	}
	m.msg_iov = &v;
	m.msg_iovlen = 1;
	m.msg_flags = MSG_DONTWAIT;
	int r = sock_sendmsg(s, &m, len);
	host_user_unmap();
	return r;
}

TEST_F(unix_sockets, StreamPacketsFollowTheSendBuffer)
{
	struct size_case {
		int sndbuf;
		unsigned largest;
	} cases[] = {{65536, 15936}, {20000, 9936}};
	for (const size_case &c : cases) {
		socket *a = make(SOCK_STREAM), *b = make(SOCK_STREAM);
		ASSERT_EQ(a->ops->socketpair(a, b), 0);
		a->sk->sndbuf = c.sndbuf;
		int sent = send_bytes(a, 100000);
		EXPECT_GT(sent, 0) << c.sndbuf;
		unsigned total = 0, first = 0;
		for (skbuff *skb = b->sk->receive_queue.next; skb != (skbuff *)&b->sk->receive_queue; skb = skb->next) {
			EXPECT_LE(skb->len, c.largest) << c.sndbuf;
			if (!first)
				first = skb->len;
			total += skb->len;
		}
		EXPECT_EQ(first, c.largest) << c.sndbuf;
		EXPECT_EQ(total, (unsigned)sent) << c.sndbuf;
	}
}

TEST_F(unix_sockets, DatagramLimits)
{
	socket *rx = make(SOCK_DGRAM), *tx = make(SOCK_DGRAM), *back = make(SOCK_DGRAM);
	const std::string name("\0dgram-limits", 13);
	ASSERT_EQ(bind_to(rx, name), 0);
	sockaddr_un to = {AF_UNIX, {}};
	memcpy(to.sun_path, name.data(), name.size());
	int tolen = 2 + (int)name.size();
	// Above the send buffer less 32: refused whatever the receiver.
	EXPECT_EQ(send_bytes(tx, tx->sk->sndbuf - 31, &to, tolen), -EMSGSIZE);
	// The queue takes max_dgram_qlen + 1 from a sender it is not connected
	// back to.
	int queued = 0;
	while (send_bytes(tx, 1, &to, tolen) == 1)
		queued++;
	EXPECT_EQ(queued, init_net.sysctl_unix_max_dgram_qlen + 1);
	EXPECT_EQ(send_bytes(tx, 1, &to, tolen), -EAGAIN);
	// A peer it is connected back to is not held to that; others may no
	// longer send to it at all.
	const std::string back_name("\0dgram-back", 11);
	ASSERT_EQ(bind_to(back, back_name), 0);
	sockaddr_storage bs = {}, rs = {};
	((sockaddr_un *)&bs)->sun_family = AF_UNIX;
	memcpy(((sockaddr_un *)&bs)->sun_path, back_name.data(), back_name.size());
	memcpy(&rs, &to, tolen);
	ASSERT_EQ(kernel_connect(rx, (sockaddr *)&bs, 2 + (int)back_name.size(), 0), 0);
	ASSERT_EQ(kernel_connect(back, (sockaddr *)&rs, tolen, 0), 0);
	EXPECT_EQ(send_bytes(back, 1), 1);
	EXPECT_EQ(send_bytes(tx, 1, &to, tolen), -EPERM);
	EXPECT_EQ(skb_queue_len(&rx->sk->receive_queue), (u32)queued + 1);
}

TEST_F(unix_sockets, NestingDeeperThanFourIsRefused)
{
	int pairs[7][2];
	for (auto &pr : pairs)
		pair_fds(SOCK_DGRAM, pr);
	for (int i = 0; i < 6; i++) {
		int r = send_fds(sock_of(pairs[i + 1][1]), {pairs[i][0]});
		EXPECT_EQ(r, i < 5 ? 1 : -ETOOMANYREFS) << "level " << i;
	}
	for (auto &pr : pairs) {
		sys_close((unsigned)pr[0]);
		sys_close((unsigned)pr[1]);
	}
}

} // namespace

// Kernel callers hand kernel buffers: data, control messages and option
// values are copied from and to kernel memory, on a stream and a datagram
// pair, while a system call's message naming those addresses still faults.
TEST_F(unix_sockets, KernelCallersUseKernelBuffers)
{
	for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
		int p[2];
		pair_fds(type, p);
		socket *a = sock_of(p[0]), *b = sock_of(p[1]);

		int one = 1, got = 0, len = sizeof(got);
		ASSERT_EQ(kernel_setsockopt(b, SOL_SOCKET, SO_PASSCRED, (char *)&one, sizeof(one)), 0) << type;
		ASSERT_EQ(kernel_getsockopt(b, SOL_SOCKET, SO_PASSCRED, (char *)&got, &len), 0);
		EXPECT_EQ(got, 1);
		EXPECT_EQ(len, (int)sizeof(int));
		int sndbuf = 9000;
		ASSERT_EQ(kernel_setsockopt(a, SOL_SOCKET, SO_SNDBUF, (char *)&sndbuf, sizeof(sndbuf)), 0);
		len = sizeof(got);
		ASSERT_EQ(kernel_getsockopt(a, SOL_SOCKET, SO_SNDBUF, (char *)&got, &len), 0);
		EXPECT_EQ(got, 2 * sndbuf);

		// Two segments out with a descriptor, two segments in.
		char text[] = "kernel buffers, two segments";
		unsigned char ctl[CMSG_SPACE(sizeof(int))] = {};
		auto *c = (cmsghdr *)ctl;
		c->cmsg_len = CMSG_LEN(sizeof(int));
		c->cmsg_level = SOL_SOCKET;
		c->cmsg_type = SCM_RIGHTS;
		memcpy(ctl + sizeof(cmsghdr), &p[0], sizeof(int));
		kvec out[2] = {{text, 6}, {text + 6, sizeof(text) - 6}};
		msghdr m = {};
		m.msg_control = ctl;
		m.msg_controllen = sizeof(ctl);
		ASSERT_EQ(kernel_sendmsg(a, &m, out, 2, sizeof(text)), (int)sizeof(text)) << type;

		char first[10] = {}, rest[64] = {};
		unsigned char rctl[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int))] = {};
		kvec in[2] = {{first, sizeof(first)}, {rest, sizeof(rest)}};
		msghdr r = {};
		r.msg_control = rctl;
		r.msg_controllen = sizeof(rctl);
		ASSERT_EQ(kernel_recvmsg(b, &r, in, 2, sizeof(text), MSG_DONTWAIT), (int)sizeof(text)) << type;
		EXPECT_EQ(memcmp(first, text, sizeof(first)), 0);
		EXPECT_STREQ(rest, text + sizeof(first));
		EXPECT_FALSE(r.msg_flags & MSG_CTRUNC);
		EXPECT_EQ((unsigned char *)r.msg_control, rctl + sizeof(rctl));

		auto *cred = (cmsghdr *)rctl;
		EXPECT_EQ(cred->cmsg_level, SOL_SOCKET);
		EXPECT_EQ(cred->cmsg_type, SCM_CREDENTIALS);
		ucred uc;
		memcpy(&uc, rctl + sizeof(cmsghdr), sizeof(uc));
		EXPECT_EQ(uc.uid, current->cred->euid);
		auto *rights = (cmsghdr *)(rctl + CMSG_SPACE(sizeof(ucred)));
		EXPECT_EQ(rights->cmsg_type, SCM_RIGHTS);
		EXPECT_EQ(rights->cmsg_len, CMSG_LEN(sizeof(int)));
		int passed;
		memcpy(&passed, (unsigned char *)rights + sizeof(cmsghdr), sizeof(int));
		EXPECT_EQ(sock_of(passed), a);
		sys_close((unsigned)passed);

		// A system call's message is unchanged: kernel addresses fault.
		iovec uv = {text, sizeof(text)};
		msghdr um = {};
		um.msg_iov = &uv;
		um.msg_iovlen = 1;
		um.msg_flags = MSG_DONTWAIT;
		EXPECT_EQ(sock_sendmsg(a, &um, sizeof(text)), -EFAULT) << type;
		EXPECT_EQ(sock_setsockopt(b, SOL_SOCKET, SO_PASSCRED, const_io_buf::user((const void __user *)&one),
					  sizeof(one)),
			  -EFAULT);
		for (int fd : p)
			sys_close((unsigned)fd);
	}
}
