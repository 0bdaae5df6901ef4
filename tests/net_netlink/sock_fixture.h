// Netlink sockets in the tests: user sockets made and driven through the kernel socket
// calls, kernel sockets of spare protocol numbers.
#pragma once
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "nl_fixture.h"
#include <orvane/net.h>
#include <orvane/socket.h>
#include <net/sock.h>
#include <asm/host-user.h>

// Protocol numbers no kernel subsystem uses in the tests.
enum { P_WALK = 20, P_FULL = 21, P_GROUPS = 22, P_HASH = 23, P_DUMP = 24, P_NOINPUT = 25, P_NONE = 26 };

struct nl_sockets : ::testing::Test {
	std::vector<socket *> open_socks;
	std::vector<sock *> kernel_socks;

	void SetUp() override
	{
		nl_boot_once();
		umem = (char *)host_user_map(U_SIZE);
		for (int p : {P_WALK, P_FULL, P_GROUPS, P_HASH, P_DUMP, P_NOINPUT, P_NONE})
			netlink_set_nonroot(p, NL_NONROOT_RECV | NL_NONROOT_SEND);
	}
	void TearDown() override
	{
		host_user_unmap();
		for (socket *s : open_socks)
			if (s)
				sock_release(s);
		for (sock *k : kernel_socks)
			netlink_kernel_release(k);
	}

	sock *kernel(int proto, void (*input)(skbuff *), unsigned int groups = 0,
		     net_namespace *net = &init_net)
	{
		sock *k = netlink_kernel_create(net, proto, groups, input, nullptr, nullptr);
		EXPECT_NE(k, nullptr) << "protocol " << proto;
		if (k)
			kernel_socks.push_back(k);
		return k;
	}
	socket *user(int proto, net_namespace *net = &init_net)
	{
		socket *s = nullptr;
		EXPECT_EQ(sock_create_lite(PF_NETLINK, SOCK_RAW, proto, &s), 0);
		if (!s)
			return nullptr;
		int err = netlink_create(net, s, proto);
		EXPECT_EQ(err, 0) << "protocol " << proto;
		if (err) {
			sock_release(s);
			return nullptr;
		}
		open_socks.push_back(s);
		return s;
	}
	void close(socket *s)
	{
		for (auto &o : open_socks)
			if (o == s)
				o = nullptr;
		sock_release(s);
	}
	static netlink_endpoint *nlk(socket *s) { return nlk_sk(s->sk); }

	static int bind(socket *s, u32 port, u32 groups = 0)
	{
		netlink_address a{AF_NETLINK, 0, port, groups};
		return kernel_bind(s, (sockaddr *)&a, sizeof(a));
	}
	// Data, options and control buffers live in the model's user memory, as
	// the system calls pass them; names are copied in by the socket layer.
	char *umem = nullptr;
	enum { U_DATA = 0, U_CTRL = 32768, U_OPT = 40960, U_LEN = 40992, U_SIZE = 65536 };
	int send(socket *s, const void *buf, size_t len, u32 port = 0, u32 groups = 0)
	{
		EXPECT_LE(len, (size_t)U_CTRL);
		memcpy(umem + U_DATA, buf, len);
		netlink_address a{AF_NETLINK, 0, port, groups};
		iovec v{umem + U_DATA, len};
		msghdr msg{};
		msg.msg_name = &a;
		msg.msg_namelen = sizeof(a);
		msg.msg_iov = &v;
		msg.msg_iovlen = 1;
		msg.msg_flags = MSG_DONTWAIT;
		return sock_sendmsg(s, &msg, len);
	}
	// One datagram, or a negative error (nothing queued: -EAGAIN); ctrl,
	// when given, receives the control messages (ctrl_len bytes of room).
	int recv(socket *s, std::vector<unsigned char> &out, size_t room = 8192, int flags = MSG_DONTWAIT,
		 netlink_address *from = nullptr, unsigned int *msg_flags = nullptr, unsigned char *ctrl = nullptr,
		 size_t ctrl_len = 0)
	{
		netlink_address a{};
		iovec v{umem + U_DATA, room};
		msghdr msg{};
		msg.msg_name = &a;
		msg.msg_namelen = sizeof(a);
		msg.msg_iov = &v;
		msg.msg_iovlen = 1;
		if (ctrl) {
			memset(umem + U_CTRL, 0, ctrl_len);
			msg.msg_control = umem + U_CTRL;
			msg.msg_controllen = ctrl_len;
		}
		int n = sock_recvmsg(s, &msg, room, flags);
		out.clear();
		if (n >= 0)
			out.assign(umem + U_DATA, umem + U_DATA + (n < (int)room ? n : room));
		if (from)
			*from = a;
		if (msg_flags)
			*msg_flags = msg.msg_flags;
		if (ctrl)
			memcpy(ctrl, umem + U_CTRL, ctrl_len);
		return n;
	}
	int setopt(socket *s, int opt, int val, unsigned int len = sizeof(int))
	{
		memcpy(umem + U_OPT, &val, sizeof(val));
		return s->ops->setsockopt(s, SOL_NETLINK, opt, const_io_buf::user(umem + U_OPT), len);
	}
	// The option's value and length, or the error.
	int getopt(socket *s, int opt, int *val, int *len)
	{
		memcpy(umem + U_LEN, len, sizeof(int));
		int err = s->ops->getsockopt(s, SOL_NETLINK, opt, io_buf::user(umem + U_OPT), io_buf::user(umem + U_LEN));
		memcpy(val, umem + U_OPT, sizeof(int));
		memcpy(len, umem + U_LEN, sizeof(int));
		return err;
	}
	// A kernel-built message of payload bytes for unicast and broadcast.
	static skbuff *kmsg(int payload, u16 type = 32)
	{
		skbuff *skb = nlmsg_new(payload, GFP_KERNEL);
		netlink_msg_header *nlh = nlmsg_put(skb, 0, 0, type, payload, 0);
		memset(nlmsg_data(nlh), 0x5a, payload);
		return skb;
	}
};

// A request of the given type and flags with payload bytes.
inline std::vector<unsigned char> request(u16 type, u16 flags, u32 seq, int payload = 0)
{
	std::vector<unsigned char> b(NLMSG_ALIGN(16 + payload), 0);
	netlink_msg_header h{(u32)(16 + payload), type, flags, seq, 0};
	memcpy(b.data(), &h, 16);
	for (int i = 0; i < payload; i++)
		b[16 + i] = (unsigned char)(i + 1);
	return b;
}

// The messages of one received datagram.
inline std::vector<const netlink_msg_header *> messages(const std::vector<unsigned char> &b)
{
	std::vector<const netlink_msg_header *> out;
	int rem = (int)b.size();
	auto *nlh = (const netlink_msg_header *)b.data();
	while (nlmsg_ok(nlh, rem)) {
		out.push_back(nlh);
		nlh = nlmsg_next(nlh, &rem);
	}
	return out;
}
