// Raw sockets over the whole IPv4 stack: one device (10.0.0.1/24, no ARP)
// whose frames are kept, packets from the peer 10.0.0.2 handed to IPv4's
// receive, and sockets made as the family makes them (local port number =
// protocol, header-included for 255) and hashed into the raw table.
#pragma once
#include "../ipv4_devinet/devinet_fixture.h"
#include "softnet_boot.h"
#include <net/raw.h>
#include <net/icmp.h>
#include <net/protocol.h>
#include <orvane/socket.h>
#include <orvane/uio.h>
#include <orvane/abi/icmp.h>
#include <asm/checksum.h>
#include <orvane/hardirq.h>
#include <orvane/slab.h>
#include <orvane/abi/ioctl.h>
#include <orvane/abi/termios.h>

struct raw_test : devinet_test {
	net_device *dev = nullptr, *lo = nullptr;
	std::vector<struct sock *> socks;

	static void boot_raw()
	{
		// The IPv4 start-up registers the record and the file once it
		// knows them; until then the tests do.
		static bool done = [] {
			if (!raw_prot.node.next) {
				EXPECT_EQ(proto_register(&raw_prot, 1), 0);
				EXPECT_EQ(raw_proc_net_init(), 0);
			}
			return true;
		}();
		(void)done;
	}
	static void noarp_setup(struct net_device *d)
	{
		keep_setup(d);
		d->flags |= IFF_NOARP;
	}
	void SetUp() override
	{
		devinet_test::SetUp();
		boot_raw();
		// Broadcasts loop a copy back through the receive queue.
		softnet_boot();
		// Local routes lead to the namespace's loopback device.
		// It goes last, when the routes moved to it on the others'
		// unregistration have been collected.
		lo = loopback_register();
		dev = eth_up("rw0", noarp_setup, "10.0.0.1", 24);
		sent_frames.clear();
		fake_printk_clear();
	}
	void TearDown() override
	{
		for (struct sock *sk : socks)
			raw_prot.close(sk, 0);
		socks.clear();
		skb_queue_purge(&softnet_data.input_pkt_queue);
		softnet_boot();
		// The cached routes hold the devices until a grace period after
		// the flush.
		drain();
		devinet_test::TearDown();
		drain();
		loopback_release(lo);
	}

	static void drain()
	{
		route_cache_flush_all();
		rcu_barrier_bh();
		fake_workqueue_run();
	}
	// As the family's destructor: what the socket still holds goes.
	static void purge_queues(struct sock *sk)
	{
		skb_queue_purge(&sk->receive_queue);
		skb_queue_purge(&sk->error_queue);
	}
	struct sock *raw_sock(int protocol, struct net_namespace *net = &init_net)
	{
		struct sock *sk = sk_alloc(net, PF_INET, GFP_KERNEL, &raw_prot);
		EXPECT_NE(sk, nullptr);
		sock_init_data(nullptr, sk);
		struct ipv4_sock *inet = inet_sk(sk);
		sk->protocol = (unsigned)protocol;
		inet->num = (u16)protocol;
		inet->sport = cpu_to_be16((u16)protocol);
		inet->hdrincl = protocol == IPPROTO_RAW;
		inet->uc_ttl = -1;
		inet->mc_ttl = 1;
		inet->mc_loop = 1;
		inet->mc_index = 0;
		inet->pmtudisc = IP_PMTUDISC_DONT;
		sk->destruct = purge_queues;
		EXPECT_EQ(raw_prot.init(sk), 0);
		raw_hash_sk(sk);
		socks.push_back(sk);
		return sk;
	}

	// A datagram from the peer to us (or to dst), as the device hands it
	// to IPv4.
	static struct skbuff *datagram(u8 proto, const std::vector<u8> &payload, const char *src = "10.0.0.2",
				       const char *dst = "10.0.0.1")
	{
		struct skbuff *skb = alloc_skb(2048, GFP_KERNEL);
		skb_reserve(skb, 64);
		auto *iph = (struct iphdr *)skb_put(skb, sizeof(struct iphdr));
		std::memset(iph, 0, sizeof(*iph));
		iph->version = 4;
		iph->ihl = 5;
		iph->tot_len = cpu_to_be16((u16)(20 + payload.size()));
		iph->id = cpu_to_be16(77);
		iph->ttl = 64;
		iph->protocol = proto;
		iph->saddr = ip(src);
		iph->daddr = ip(dst);
		ip_send_check(iph);
		std::memcpy(skb_put(skb, (unsigned)payload.size()), payload.data(), payload.size());
		skb_reset_network_header(skb);
		skb->protocol = cpu_to_be16(ETH_P_IP);
		skb->pkt_type = PACKET_HOST;
		return skb;
	}
	void receive(struct skbuff *skb)
	{
		skb->dev = dev;
		local_bh_disable();
		ip_receive(skb, dev, nullptr, dev);
		local_bh_enable();
	}
	// An ICMP message, checksummed: type, code, the word after, body.
	static std::vector<u8> icmp(u8 type, u8 code, u32 rest = 0, const std::vector<u8> &body = {})
	{
		std::vector<u8> m(8 + body.size());
		m[0] = type;
		m[1] = code;
		__be32 r = cpu_to_be32(rest);
		std::memcpy(&m[4], &r, 4);
		std::copy(body.begin(), body.end(), m.begin() + 8);
		u16 sum = csum_fold(csum_partial(m.data(), (int)m.size(), 0));
		std::memcpy(&m[2], &sum, 2);
		return m;
	}
	// The bytes of one queued packet, from where its data start.
	static std::vector<u8> bytes(const struct skbuff *skb) { return {skb->data, skb->data + skb->len}; }

	// IP datagrams the device sent (its Ethernet header left off).
	static std::vector<std::vector<u8>> sent_ip()
	{
		std::vector<std::vector<u8>> v;
		for (auto &f : sent_frames)
			if (f.size() > ETH_HLEN && f[12] == 0x08 && f[13] == 0x00)
				v.emplace_back(f.begin() + ETH_HLEN, f.end());
		return v;
	}

	// A send through the record's sendmsg, kernel buffers, one segment
	// (or the segments given).
	static int send(struct sock *sk, const std::vector<u8> &data, const char *to = "10.0.0.2",
			unsigned flags = 0, u16 family = AF_INET, int namelen = sizeof(struct sockaddr_in))
	{
		struct sockaddr_in sin = {};
		sin.sin_family = family;
		if (to)
			sin.sin_addr.s_addr = ip(to);
		struct iovec iov = {(void __user *)data.data(), data.size()};
		return send_iov(sk, &iov, 1, data.size(), to ? &sin : nullptr, flags, namelen);
	}
	static int send_iov(struct sock *sk, struct iovec *iov, size_t n, size_t len, struct sockaddr_in *sin,
			    unsigned flags = 0, int namelen = sizeof(struct sockaddr_in))
	{
		struct msghdr msg = {};
		msg.msg_name = sin;
		msg.msg_namelen = sin ? namelen : 0;
		msg.msg_iov = iov;
		msg.msg_iovlen = n;
		msg.msg_flags = flags;
		msg.msg_kernel = true;
		return raw_prot.sendmsg(nullptr, sk, &msg, len);
	}
};
