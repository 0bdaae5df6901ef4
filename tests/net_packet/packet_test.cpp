// Packet sockets over the real device registry, receive and transmit
// roads: binding and names, the options and their errors, memberships on
// the device, the receive handler's choices (link header or not, looped
// and foreign frames, the filter's verdict, a full receive buffer) with
// the statistics, a device going down and up, and building frames.
#include <orvane/abi/route.h>
#include <orvane/abi/if_arp.h>
#include <orvane/abi/if.h>
#include "../net_link/fixture.h"
#include <orvane/net.h>
#include <orvane/socket.h>
#include <orvane/filter.h>
#include <orvane/byteorder.h>
#include <orvane/capability.h>
#include <orvane/sched.h>
#include <orvane/cred.h>
#include <net/sock.h>
#include <asm/host-user.h>
#include <orvane/abi/if_packet.h>
#include <orvane/abi/ioctl.h>
#include <orvane/abi/termios.h>
#include "../../net/packet/packet_internal.h"

namespace {

// Kept in host order: ll() and open() convert it with cpu_to_be16(), and rx_frame() writes it by
// hand as bytes 0x88 and 0xb5 at offsets 12 and 13 of the link header.
constexpr u16 test_proto = 0x88b5;
// mac_a is the address tests usually give their device. mac_b is the source address of each frame
// rx_frame() builds, so it is what a receiver should see as the sender.
const unsigned char mac_a[ETH_ALEN] = {0x02, 0, 0, 0, 0, 0x0a};
const unsigned char mac_b[ETH_ALEN] = {0x02, 0, 0, 0, 0, 0x0b};

// Frames the device was asked to send.
std::vector<struct skbuff *> &sent()
{
	// One list for the whole process, so it outlives a single test. SetUp() and TearDown() both
	// clear it to keep one test's frames out of the next.
	static std::vector<struct skbuff *> v;
	return v;
}
// Returning NETDEV_TX_OK means the driver has taken over the buffer, so the frame belongs to
// sent() from here on and TearDown() frees it.
netdev_tx_t keep_xmit(struct skbuff *skb, struct net_device *)
{
	sent().push_back(skb);
	return NETDEV_TX_OK;
}
const netdev_methods keep_ops = {.ndo_start_xmit = keep_xmit};

// Runs each test with full capabilities, a mapping of fake user memory and empty device and socket
// lists. Tests make devices with add_dev() and sockets with open(), feed frames in with rx_frame()
// and deliver(), read them with recv(), and look in sent() for what went out. Whatever is still in
// the lists at the end is torn down, so a test that frees a device or socket itself must also take
// it off its list.
struct Packet : ::testing::Test {
	std::vector<struct net_device *> devs;
	std::vector<struct socket *> socks;
	unsigned char *user = nullptr; // user memory for option values and filters
	// The caller may open packet sockets.
	struct cred admin = {};
	// The credentials found at SetUp(), put back at the end because `admin` dies with the fixture
	// while `current` does not.
	const struct cred *saved = nullptr;

	void SetUp() override
	{
		net_boot_once();
		// A static initialiser runs once per process, so the three init calls are made for the
		// first test only. The socket layer comes up before the packet family that registers with
		// it.
		static const bool ready = [] {
			EXPECT_EQ(sock_init(), 0); // with the socket-buffer caches
			EXPECT_EQ(sock_core_init(), 0);
			EXPECT_EQ(packet_init(), 0);
			return true;
		}();
		(void)ready;
		// The four pages have fixed uses: page 0 holds option values and ioctl words, page 1 the
		// length word of getopt(), page 2 the filter program, and page 3 is the one option_errors
		// makes fault.
		user = (unsigned char *)host_user_map(4 * HOST_USER_PAGE);
		saved = current->cred;
		admin = *saved;
		// `admin` is a fixture member, not an allocated object. The large count keeps references
		// dropped during a test from reaching zero and freeing it.
		atomic_set(&admin.usage, 1 << 20);
		admin.cap_effective = CAP_FULL_SET;
		current->cred = &admin;
		sent().clear();
		fake_printk_clear();
	}
	void TearDown() override
	{
		// Sockets go first, while their devices still exist, so that hooks and memberships can be
		// undone on live devices.
		for (struct socket *s : socks)
			sock_release(s);
		// dev_close() needs the lock held, while unregister_netdev() takes it itself and so is
		// called after the unlock.
		rtnl_lock();
		for (struct net_device *d : devs)
			if (d->flags & IFF_UP)
				dev_close(d);
		rtnl_unlock();
		for (struct skbuff *s : sent())
			kfree_skb(s);
		sent().clear();
		for (struct net_device *d : devs)
			unregister_netdev(d);
		// Work put off by unregistering must run while the device memory is still there, hence
		// between the unregister loop and the free loop.
		fake_workqueue_run();
		for (struct net_device *d : devs)
			free_netdev(d);
		host_user_unmap();
		current->cred = saved;
	}

	// Returns a registered Ethernet device whose transmissions end up in sent(). Pass up = false
	// to get one that is registered but not opened.
	struct net_device *add_dev(const char *name, const unsigned char *mac, bool up = true,
				   struct net_namespace *net = &init_net)
	{
		struct net_device *dev = alloc_netdev(0, name, ether_setup);
		dev->netdev_ops = &keep_ops;
		// The namespace has to be set before registration, since that enters the device into the
		// namespace it names.
		dev_net_set(dev, net);
		std::memcpy(dev->dev_addr, mac, ETH_ALEN);
		rtnl_lock();
		EXPECT_EQ(register_netdevice(dev), 0);
		if (up)
			EXPECT_EQ(dev_open(dev), 0);
		rtnl_unlock();
		devs.push_back(dev);
		return dev;
	}
	// Opens or closes the device under the lock, which also drives the packet sockets bound to it:
	// they start or stop receiving as its state changes.
	void set_up(struct net_device *dev, bool up)
	{
		rtnl_lock();
		if (up)
			EXPECT_EQ(dev_open(dev), 0);
		else
			EXPECT_EQ(dev_close(dev), 0);
		rtnl_unlock();
	}

	// `proto` is in host order. Zero leaves the socket silent until a bind names a protocol,
	// anything else starts it receiving at once. A failure is recorded and null returned, so
	// callers that go on to use the result assert on it.
	struct socket *open(int type, u16 proto = 0)
	{
		struct socket *s = nullptr;
		EXPECT_EQ(sock_create_kern(AF_PACKET, type, (int)cpu_to_be16(proto), &s), 0);
		if (s)
			socks.push_back(s);
		return s;
	}
	static struct packet_endpoint *po(struct socket *s) { return pkt_sk(s->sk); }

	// A null device gives index 0, which a bind takes as every device. The address length stays 0,
	// so senders that need a destination fill in sll_halen and sll_addr themselves.
	static struct sockaddr_ll ll(struct net_device *dev, u16 proto = test_proto)
	{
		struct sockaddr_ll a = {};
		a.sll_family = AF_PACKET;
		a.sll_protocol = cpu_to_be16(proto);
		a.sll_ifindex = dev ? dev->ifindex : 0;
		return a;
	}
	// The length is separate from the address so that a test can claim a wrong one.
	static int bind_ll(struct socket *s, struct sockaddr_ll a, int len = sizeof(struct sockaddr_ll))
	{
		return s->ops->bind(s, (struct sockaddr *)&a, len);
	}

	// A frame as a driver hands it up: data after the link header.
	struct skbuff *rx_frame(struct net_device *dev, const unsigned char *payload, unsigned len, u8 pkt_type = PACKET_HOST)
	{
		// The room covers padding, link header and payload. For a 40-byte payload 54 bytes are
		// put, and the later pull of 14 leaves len at 40 with the header still in memory in front
		// of the data, where a raw socket can get it back.
		struct skbuff *skb = alloc_skb(len + ETH_HLEN + NET_SKB_PAD, GFP_KERNEL);
		skb_reserve(skb, NET_SKB_PAD);
		unsigned char *h = skb_put(skb, len + ETH_HLEN);
		// Addressed to the device itself and sent from mac_b.
		std::memcpy(h, dev->dev_addr, ETH_ALEN);
		std::memcpy(h + ETH_ALEN, mac_b, ETH_ALEN);
		h[12] = test_proto >> 8;
		h[13] = test_proto & 0xff;
		std::memcpy(h + ETH_HLEN, payload, len);
		// Both resets record the current data pointer, so the order matters: link header before
		// the pull, network header after it.
		skb_reset_mac_header(skb);
		skb_pull(skb, ETH_HLEN);
		skb_reset_network_header(skb);
		skb->protocol = cpu_to_be16(test_proto);
		skb->dev = dev;
		skb->pkt_type = pkt_type;
		return skb;
	}
	// Hands a frame to the socket's handler as the core does.
	static void deliver(struct socket *s, struct skbuff *skb)
	{
		// Calls the hook directly, whether or not it is registered and whatever device or protocol
		// it is bound to, so only the handler's own checks are at work. The handler uses up the
		// caller's reference to the frame.
		struct packet_handler *pt = &po(s)->prot_hook;
		pt->func(skb, skb->dev, pt, skb->dev);
	}

	// What one receive gave back. `len` is the raw return value: a byte count or a negative error.
	struct received {
		int len = -1;
		std::vector<unsigned char> data;
		struct sockaddr_ll from = {};
		int namelen = 0;
		unsigned int flags = 0;
		bool has_aux = false;
		struct tpacket_auxdata aux = {};
	};
	// Does not wait by default, so an empty queue shows as -EAGAIN instead of hanging the test.
	received recv(struct socket *s, size_t room = 256, int flags = MSG_DONTWAIT)
	{
		received r;
		r.data.resize(room);
		unsigned char name[128] = {};
		unsigned char control[64] = {};
		struct msghdr msg = {};
		msg.msg_name = name;
		msg.msg_control = control;
		msg.msg_controllen = sizeof(control);
		struct kvec v = {r.data.data(), room};
		r.len = kernel_recvmsg(s, &msg, &v, 1, room, flags);
		r.namelen = msg.msg_namelen;
		r.flags = msg.msg_flags;
		// Copies a full sockaddr_ll whatever length came back. The name buffer starts zeroed, so
		// bytes that were not written read as 0, and `namelen` tells how many count.
		std::memcpy(&r.from, name, sizeof(r.from));
		// With MSG_TRUNC the result may exceed the room: 54 returned for a 10-byte buffer must
		// leave `data` at 10 bytes, not grow it.
		if (r.len >= 0)
			r.data.resize((size_t)std::min<int>(r.len, (int)room));
		// After the call msg_controllen is the space left over, so the difference is what was
		// written.
		size_t used = sizeof(control) - msg.msg_controllen;
		for (size_t off = 0; off + sizeof(struct cmsghdr) <= used;) {
			auto *c = (struct cmsghdr *)(control + off);
			if (c->cmsg_level == SOL_PACKET && c->cmsg_type == PACKET_AUXDATA) {
				r.has_aux = true;
				std::memcpy(&r.aux, (unsigned char *)c + sizeof(struct cmsghdr), sizeof(r.aux));
			}
			off += CMSG_ALIGN(c->cmsg_len);
			// A zero length would not move `off`, and the loop would never end.
			if (!c->cmsg_len)
				break;
		}
		return r;
	}

	// Options through user memory, as the system calls pass them.
	int setopt(struct socket *s, int level, int name, const void *val, unsigned len)
	{
		// `len` bytes are read from `val` even where the option is expected to refuse them, so
		// `val` must really have that many.
		std::memcpy(user, val, len);
		return s->ops->setsockopt(s, level, name, const_io_buf::user(user), len);
	}
	int getopt(struct socket *s, int level, int name, void *val, int *len)
	{
		// The length word sits a page above the value, so writing one cannot overwrite the other.
		auto *ulen = (int *)(user + HOST_USER_PAGE);
		*ulen = *len;
		int err = s->ops->getsockopt(s, level, name, io_buf::user(user), io_buf::user(ulen));
		*len = *ulen;
		// The length used is the one handed back, not the one asked for: a request for 100 bytes
		// of an int copies 4. On an error `val` is left alone.
		if (!err && *len > 0)
			std::memcpy(val, user, (size_t)*len);
		return err;
	}
	int seti(struct socket *s, int name, int v) { return setopt(s, SOL_PACKET, name, &v, sizeof(v)); }
	// Reading the statistics resets them, so each call covers the time since the last one. Compare
	// both counters from a single result.
	struct tpacket_stats stats(struct socket *s)
	{
		struct tpacket_stats st = {};
		int len = sizeof(st);
		EXPECT_EQ(getopt(s, SOL_PACKET, PACKET_STATISTICS, &st, &len), 0);
		EXPECT_EQ(len, (int)sizeof(st));
		return st;
	}
	// A filter program placed in user memory and attached.
	int attach(struct socket *s, std::vector<struct filter_insn> prog)
	{
		// The descriptor carries the program's address in 32 bits, so the user mapping has to lie
		// below 4 GiB for the cast to keep it whole.
		unsigned char *code = user + 2 * HOST_USER_PAGE;
		std::memcpy(code, prog.data(), prog.size() * sizeof(struct filter_insn));
		struct filter_prog_desc d = {(u16)prog.size(), 0, (u32)(unsigned long)code};
		return sk_filter_attach(&d, s->sk);
	}

	// With a null `to` the message has no name and the socket must use its own binding. `tolen`
	// can differ from the real size to test the length check.
	int send(struct socket *s, const void *data, size_t len, const struct sockaddr_ll *to, int tolen = sizeof(struct sockaddr_ll))
	{
		struct msghdr msg = {};
		struct sockaddr_ll a = {};
		if (to) {
			a = *to;
			msg.msg_name = &a;
			msg.msg_namelen = tolen;
		}
		msg.msg_flags = MSG_DONTWAIT;
		struct kvec v = {const_cast<void *>(data), len};
		return kernel_sendmsg(s, &msg, &v, 1, len);
	}
};

// A filter's return value is the number of bytes to keep, with 0 meaning drop the frame.
constexpr struct filter_insn ret_k(u32 k) { return {FILTER_RET | FILTER_K, 0, 0, k}; }

TEST_F(Packet, create_needs_the_raw_capability_and_a_packet_type)
{
	struct socket *s = nullptr;
	// All capabilities are still held here, so the refusal can only come from the socket type.
	EXPECT_EQ(sock_create_kern(AF_PACKET, SOCK_STREAM, 0, &s), -ESOCKTNOSUPPORT);
	cap_lower(admin.cap_effective, CAP_NET_RAW);
	EXPECT_EQ(sock_create_kern(AF_PACKET, SOCK_RAW, 0, &s), -EPERM);
	// Restored before open(), which would otherwise fail for want of the capability just removed.
	admin.cap_effective = CAP_FULL_SET;
	// A protocol given at creation starts receiving on every device.
	struct socket *r = open(SOCK_RAW, ETH_P_ALL);
	ASSERT_TRUE(r);
	EXPECT_TRUE(po(r)->running);
	// A hook with no device matches frames from all of them.
	EXPECT_EQ(po(r)->prot_hook.dev, nullptr);
	struct socket *q = open(SOCK_DGRAM);
	EXPECT_FALSE(po(q)->running);
}

TEST_F(Packet, bind_checks_its_address_and_getname_shows_the_device)
{
	struct net_device *dev = add_dev("pk0", mac_a);
	struct socket *s = open(SOCK_RAW);
	ASSERT_TRUE(s);
	struct sockaddr_ll a = ll(dev);
	EXPECT_EQ(bind_ll(s, a, sizeof(a) - 1), -EINVAL);
	struct sockaddr_ll wrong = a;
	wrong.sll_family = AF_UNIX;
	EXPECT_EQ(bind_ll(s, wrong), -EINVAL);
	struct sockaddr_ll gone = a;
	gone.sll_ifindex = 9999;
	EXPECT_EQ(bind_ll(s, gone), -ENODEV);
	// The three refused binds must leave no trace: the socket is still not receiving.
	EXPECT_FALSE(po(s)->running);

	ASSERT_EQ(bind_ll(s, a), 0);
	EXPECT_TRUE(po(s)->running);
	EXPECT_EQ(po(s)->prot_hook.dev, dev);
	unsigned char buf[128];
	// Filled with a non-zero pattern so that a field getname() forgot would not pass for zero, as
	// with sll_pkttype below.
	std::memset(buf, 0xee, sizeof(buf));
	int len = 0;
	ASSERT_EQ(s->ops->getname(s, (struct sockaddr *)buf, &len, 0), 0);
	auto *got = (struct sockaddr_ll *)buf;
	// 12 bytes come before sll_addr and an Ethernet address adds 6. Without a device, further
	// down, only the 12 remain.
	EXPECT_EQ(len, 18);
	EXPECT_EQ(got->sll_family, AF_PACKET);
	EXPECT_EQ(got->sll_ifindex, dev->ifindex);
	EXPECT_EQ(got->sll_protocol, cpu_to_be16(test_proto));
	EXPECT_EQ(got->sll_hatype, ARPHRD_ETHER);
	EXPECT_EQ(got->sll_pkttype, 0);
	EXPECT_EQ(got->sll_halen, ETH_ALEN);
	EXPECT_EQ(std::memcmp(got->sll_addr, mac_a, ETH_ALEN), 0);
	// The last argument asks for the peer, which a packet socket does not have.
	EXPECT_EQ(s->ops->getname(s, (struct sockaddr *)buf, &len, 1), -EOPNOTSUPP);

	// Protocol 0 keeps the socket's; index 0 is every device.
	ASSERT_EQ(bind_ll(s, ll(nullptr, 0)), 0);
	EXPECT_TRUE(po(s)->running);
	EXPECT_EQ(po(s)->num, cpu_to_be16(test_proto));
	ASSERT_EQ(s->ops->getname(s, (struct sockaddr *)buf, &len, 0), 0);
	EXPECT_EQ(len, 12);
	EXPECT_EQ(got->sll_ifindex, 0);
}

TEST_F(Packet, device_name_sockets_bind_by_name)
{
	struct net_device *dev = add_dev("pk0", mac_a);
	struct socket *s = open(SOCK_PACKET, test_proto);
	ASSERT_TRUE(s);
	struct sockaddr a = {};
	a.sa_family = AF_PACKET;
	std::strcpy(a.sa_data, "pk0");
	// This kind binds with a plain 16-byte sockaddr, so a claimed length of 18 is refused.
	EXPECT_EQ(s->ops->bind(s, &a, sizeof(a) + 2), -EINVAL);
	struct sockaddr none = a;
	std::strcpy(none.sa_data, "nothere");
	EXPECT_EQ(s->ops->bind(s, &none, sizeof(none)), -ENODEV);
	// Fourteen name bytes with no terminator still find nothing past them.
	struct sockaddr full = a;
	std::memset(full.sa_data, 'x', sizeof(full.sa_data));
	EXPECT_EQ(s->ops->bind(s, &full, sizeof(full)), -ENODEV);
	ASSERT_EQ(s->ops->bind(s, &a, sizeof(a)), 0);
	EXPECT_EQ(po(s)->ifindex, dev->ifindex);
	struct sockaddr got = {};
	int len = 0;
	ASSERT_EQ(s->ops->getname(s, &got, &len, 0), 0);
	EXPECT_EQ(len, 16);
	EXPECT_STREQ(got.sa_data, "pk0");
	// No options on this kind.
	EXPECT_EQ(seti(s, PACKET_AUXDATA, 1), -EOPNOTSUPP);

	// The frame comes with its link header and the device's name.
	unsigned char p[20] = {0xab};
	deliver(s, rx_frame(dev, p, sizeof(p)));
	received r = recv(s);
	EXPECT_EQ(r.len, (int)sizeof(p) + ETH_HLEN);
	EXPECT_EQ(r.namelen, (int)sizeof(struct sockaddr_pkt));
	// `from` serves only as storage here: for this socket type the name is a sockaddr_pkt, so the
	// bytes are read through that type.
	auto *from = (struct sockaddr_pkt *)&r.from;
	EXPECT_EQ(from->spkt_family, ARPHRD_ETHER);
	EXPECT_STREQ((const char *)from->spkt_device, "pk0");
	EXPECT_EQ(from->spkt_protocol, cpu_to_be16(test_proto));
}

TEST_F(Packet, option_errors)
{
	struct socket *s = open(SOCK_RAW);
	ASSERT_TRUE(s);
	int one = 1;
	struct packet_mreq_max m = {};
	m.mr_ifindex = 1;
	// The request has 8 bytes before its address, so 9 address bytes need 17, one more than the 16
	// passed below.
	m.mr_alen = 9;
	struct {
		const char *what;
		int level, name;
		const void *val;
		unsigned len;
		int want;
	} sets[] = {
		{"other level", SOL_SOCKET + 1, PACKET_AUXDATA, &one, 4, -ENOPROTOOPT},
		{"unknown option", SOL_PACKET, 77, &one, 4, -ENOPROTOOPT},
		{"statistics cannot be set", SOL_PACKET, PACKET_STATISTICS, &one, 4, -ENOPROTOOPT},
		{"short int", SOL_PACKET, PACKET_AUXDATA, &one, 3, -EINVAL},
		{"short int origdev", SOL_PACKET, PACKET_ORIGDEV, &one, 2, -EINVAL},
		{"request under 16 bytes", SOL_PACKET, PACKET_ADD_MEMBERSHIP, &m, 15, -EINVAL},
		{"address past what was given", SOL_PACKET, PACKET_ADD_MEMBERSHIP, &m, 16, -EINVAL},
		{"drop address past what was given", SOL_PACKET, PACKET_DROP_MEMBERSHIP, &m, 16, -EINVAL},
	};
	for (auto &c : sets)
		EXPECT_EQ(setopt(s, c.level, c.name, c.val, c.len), c.want) << c.what;
	// The last page is used by no helper, so making it fault does not disturb setopt() or
	// getopt(). Option and length are valid in both calls, which leaves the copy as the thing that
	// fails.
	unsigned char *bad = user + 3 * HOST_USER_PAGE;
	host_user_set_fault((unsigned long)bad, HOST_USER_PAGE, 1);
	EXPECT_EQ(s->ops->setsockopt(s, SOL_PACKET, PACKET_AUXDATA, const_io_buf::user((char __user *)bad), 4), -EFAULT);
	EXPECT_EQ(s->ops->setsockopt(s, SOL_PACKET, PACKET_ADD_MEMBERSHIP, const_io_buf::user((char __user *)bad), 16),
		  -EFAULT);
	host_user_set_fault((unsigned long)bad, HOST_USER_PAGE, 0);

	// A negative length is refused before any value is returned.
	int v = 0, len = -1;
	EXPECT_EQ(getopt(s, SOL_PACKET, PACKET_AUXDATA, &v, &len), -EINVAL);
	len = 4;
	EXPECT_EQ(getopt(s, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &v, &len), -ENOPROTOOPT);
	EXPECT_EQ(getopt(s, SOL_SOCKET + 1, PACKET_AUXDATA, &v, &len), -ENOPROTOOPT);
	// Lengths are capped at the value's size.
	ASSERT_EQ(seti(s, PACKET_AUXDATA, 5), 0);
	len = 100;
	ASSERT_EQ(getopt(s, SOL_PACKET, PACKET_AUXDATA, &v, &len), 0);
	EXPECT_EQ(len, 4);
	// The option is a flag: it was set to 5 and reads back as 1.
	EXPECT_EQ(v, 1);
	struct tpacket_stats st[2] = {};
	len = 100;
	ASSERT_EQ(getopt(s, SOL_PACKET, PACKET_STATISTICS, st, &len), 0);
	// Two 32-bit counters.
	EXPECT_EQ(len, 8);
}

TEST_F(Packet, memberships_count_and_revert_on_the_device)
{
	struct net_device *dev = add_dev("pk0", mac_a);
	struct socket *s = open(SOCK_RAW);
	ASSERT_TRUE(s);
	struct packet_mreq mc = {};
	mc.mr_ifindex = dev->ifindex;
	mc.mr_type = PACKET_MR_MULTICAST;
	mc.mr_alen = ETH_ALEN;
	const unsigned char group[ETH_ALEN] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x42};
	std::memcpy(mc.mr_address, group, ETH_ALEN);
	// Gives the device's user count for the group, or 0 when the group is not on its list.
	auto on_device = [&] {
		for (struct dev_addr_list *da = dev->mc_list; da; da = da->next)
			if (!std::memcmp(da->da_addr, group, ETH_ALEN))
				return da->da_users;
		return 0;
	};
	ASSERT_EQ(setopt(s, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mc, sizeof(mc)), 0);
	ASSERT_EQ(setopt(s, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mc, sizeof(mc)), 0);
	// Repeated adds are counted in the socket's own entry, while the device holds the group once.
	// That is why the first drop changes nothing on the device and the second removes it.
	EXPECT_EQ(po(s)->mclist->count, 2);
	EXPECT_EQ(on_device(), 1);
	ASSERT_EQ(setopt(s, SOL_PACKET, PACKET_DROP_MEMBERSHIP, &mc, sizeof(mc)), 0);
	EXPECT_EQ(on_device(), 1) << "one add is left";
	ASSERT_EQ(setopt(s, SOL_PACKET, PACKET_DROP_MEMBERSHIP, &mc, sizeof(mc)), 0);
	EXPECT_EQ(on_device(), 0);
	EXPECT_EQ(setopt(s, SOL_PACKET, PACKET_DROP_MEMBERSHIP, &mc, sizeof(mc)), -EADDRNOTAVAIL);

	struct packet_mreq bad = mc;
	bad.mr_ifindex = 9999;
	EXPECT_EQ(setopt(s, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &bad, sizeof(bad)), -ENODEV);
	// A 40-byte request may carry an address longer than the device's.
	struct packet_mreq_max longer = {};
	longer.mr_ifindex = dev->ifindex;
	// One byte more than an Ethernet address. The larger request has room for it, so the refusal
	// comes from the comparison with the device.
	longer.mr_alen = 7;
	EXPECT_EQ(setopt(s, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &longer, sizeof(longer)), -EINVAL);

	// Promiscuous and all-multicast memberships last while the socket does.
	u32 promisc = dev->promiscuity, allmulti = dev->allmulti;
	struct packet_mreq pm = {};
	pm.mr_ifindex = dev->ifindex;
	pm.mr_type = PACKET_MR_PROMISC;
	ASSERT_EQ(setopt(s, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &pm, sizeof(pm)), 0);
	pm.mr_type = PACKET_MR_ALLMULTI;
	ASSERT_EQ(setopt(s, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &pm, sizeof(pm)), 0);
	ASSERT_EQ(setopt(s, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mc, sizeof(mc)), 0);
	EXPECT_EQ(dev->promiscuity, promisc + 1);
	EXPECT_EQ(dev->allmulti, allmulti + 1);
	// Released without dropping anything, so closing alone must undo all three memberships.
	// Clearing the list keeps TearDown() from releasing the socket a second time.
	sock_release(s);
	socks.clear();
	EXPECT_EQ(dev->promiscuity, promisc);
	EXPECT_EQ(dev->allmulti, allmulti);
	EXPECT_EQ(on_device(), 0);
}

TEST_F(Packet, raw_sockets_see_the_link_header_datagram_sockets_do_not)
{
	struct net_device *dev = add_dev("pk0", mac_a);
	struct socket *raw = open(SOCK_RAW), *dgram = open(SOCK_DGRAM);
	ASSERT_EQ(bind_ll(raw, ll(dev)), 0);
	ASSERT_EQ(bind_ll(dgram, ll(dev)), 0);
	ASSERT_EQ(seti(dgram, PACKET_AUXDATA, 1), 0);
	unsigned char p[40];
	for (unsigned i = 0; i < sizeof(p); i++)
		p[i] = (unsigned char)(0x40 + i);
	struct skbuff *skb = rx_frame(dev, p, sizeof(p));
	// The core hands the same frame to every handler.
	deliver(raw, skb_get(skb));
	// The extra reference went to the raw socket and the original goes here. Since the raw handler
	// ran first on the same buffer, the 40 bytes read below also show that it left the data
	// pointer as it found it.
	deliver(dgram, skb);

	received r = recv(raw);
	ASSERT_EQ(r.len, (int)sizeof(p) + ETH_HLEN);
	EXPECT_EQ(std::memcmp(r.data.data(), dev->dev_addr, ETH_ALEN), 0);
	EXPECT_EQ(std::memcmp(r.data.data() + ETH_HLEN, p, sizeof(p)), 0);
	EXPECT_FALSE(r.has_aux);
	received d = recv(dgram);
	ASSERT_EQ(d.len, (int)sizeof(p));
	EXPECT_EQ(std::memcmp(d.data.data(), p, sizeof(p)), 0);
	// 12 fixed bytes plus the 6 of the sender's address.
	EXPECT_EQ(d.namelen, 18);
	EXPECT_EQ(d.from.sll_family, AF_PACKET);
	EXPECT_EQ(d.from.sll_ifindex, dev->ifindex);
	EXPECT_EQ(d.from.sll_hatype, ARPHRD_ETHER);
	EXPECT_EQ(d.from.sll_pkttype, PACKET_HOST);
	EXPECT_EQ(d.from.sll_protocol, cpu_to_be16(test_proto));
	EXPECT_EQ(std::memcmp(d.from.sll_addr, mac_b, ETH_ALEN), 0) << "the sender's address";
	ASSERT_TRUE(d.has_aux);
	EXPECT_EQ(d.aux.tp_status, TP_STATUS_USER);
	EXPECT_EQ(d.aux.tp_len, sizeof(p));
	EXPECT_EQ(d.aux.tp_snaplen, sizeof(p));

	// A short buffer truncates; MSG_TRUNC asks for the whole length.
	deliver(raw, rx_frame(dev, p, sizeof(p)));
	auto *word = (int *)user;
	ASSERT_EQ(raw->ops->ioctl(raw, FIONREAD, io_buf::user(word)), 0);
	EXPECT_EQ(*word, (int)sizeof(p) + ETH_HLEN) << "the first frame's length";
	// A kernel caller's word is kernel memory; a system call's faults there.
	int kword = -1;
	ASSERT_EQ(kernel_sock_ioctl(raw, FIONREAD, (unsigned long)&kword), 0);
	EXPECT_EQ(kword, (int)sizeof(p) + ETH_HLEN);
	EXPECT_EQ(raw->ops->ioctl(raw, FIONREAD, io_buf::user(&kword)), -EFAULT);
	ASSERT_EQ(kernel_sock_ioctl(raw, TIOCOUTQ, (unsigned long)&kword), 0);
	// Nothing has been sent on this socket, so no output is pending.
	EXPECT_EQ(kword, 0);
	EXPECT_EQ(kernel_sock_ioctl(raw, SIOCGIFFLAGS, (unsigned long)&kword), -ENOIOCTLCMD);
	// Route and ARP requests go to the namespace's IPv4 configuration
	// (whose checks refuse these records without a family); removing all
	// addresses is not one of them.
	std::memset(user, 0, 84);
	EXPECT_EQ(raw->ops->ioctl(raw, SIOCADDRT, io_buf::user(user)), -EAFNOSUPPORT);
	EXPECT_EQ(raw->ops->ioctl(raw, SIOCDARP, io_buf::user(user)), -EPFNOSUPPORT);
	EXPECT_EQ(raw->ops->ioctl(raw, SIOCKILLADDR, io_buf::user(user)), -ENOIOCTLCMD);
	received t = recv(raw, 10, MSG_DONTWAIT | MSG_TRUNC);
	// The length queries did not take the frame off the queue. Ten bytes are copied, but the full
	// 40 + 14 = 54 are reported.
	EXPECT_EQ(t.len, (int)sizeof(p) + ETH_HLEN);
	EXPECT_TRUE(t.flags & MSG_TRUNC);
	// The queue is empty by now, so -EINVAL instead of -EAGAIN shows that the flag is refused
	// before the queue is looked at.
	EXPECT_EQ(recv(raw, 10, MSG_DONTWAIT | MSG_WAITALL).len, -EINVAL);
	EXPECT_EQ(recv(raw).len, -EAGAIN);
}

TEST_F(Packet, looped_back_and_foreign_frames_are_dropped_uncounted)
{
	struct net_device *dev = add_dev("pk0", mac_a);
	struct net_namespace *other = net_ns_clone(CLONE_NEWNET, &init_net);
	ASSERT_FALSE(IS_ERR(other));
	struct net_device *far = add_dev("pkfar", mac_b, true, other);
	// Unbound and open to all protocols, so neither device nor protocol can be what keeps the
	// frames out.
	struct socket *s = open(SOCK_RAW, ETH_P_ALL);
	unsigned char p[8] = {};
	deliver(s, rx_frame(dev, p, sizeof(p), PACKET_LOOPBACK));
	deliver(s, rx_frame(far, p, sizeof(p)));
	EXPECT_EQ(recv(s).len, -EAGAIN);
	struct tpacket_stats st = stats(s);
	EXPECT_EQ(st.tp_packets, 0u);
	EXPECT_EQ(st.tp_drops, 0u);
	// The road itself never hands the foreign device's frames over either.
	struct skbuff *skb = rx_frame(far, p, sizeof(p));
	// This time through the normal receive path, where deliver() above went straight to the
	// handler.
	netif_receive_skb(skb);
	EXPECT_EQ(recv(s).len, -EAGAIN);
	// The far device must be gone before its namespace is released. It was the last one added, so
	// pop_back() takes the right entry off the list.
	rtnl_lock();
	dev_close(far);
	rtnl_unlock();
	unregister_netdev(far);
	fake_workqueue_run();
	devs.pop_back();
	free_netdev(far);
	put_net(other);
	// Runs the work left behind by giving up the namespace.
	fake_workqueue_run();
}

TEST_F(Packet, outgoing_frames_reach_a_tap_and_a_datagram_tap_sees_them_from_the_network_header)
{
	struct net_device *dev = add_dev("pk0", mac_a);
	struct socket *tx = open(SOCK_DGRAM);
	struct socket *raw_tap = open(SOCK_RAW, ETH_P_ALL), *dgram_tap = open(SOCK_DGRAM, ETH_P_ALL);
	struct sockaddr_ll to = ll(dev);
	// The destination is needed because the link header is built from it.
	to.sll_halen = ETH_ALEN;
	std::memcpy(to.sll_addr, mac_b, ETH_ALEN);
	unsigned char p[30];
	std::memset(p, 0x5a, sizeof(p));
	// The sender is told 30, its own payload, though the device gets 44 bytes with the header.
	ASSERT_EQ(send(tx, p, sizeof(p), &to), (int)sizeof(p));
	ASSERT_EQ(sent().size(), 1u);
	// The device built the header for the datagram socket.
	struct skbuff *out = sent()[0];
	ASSERT_EQ(out->len, sizeof(p) + ETH_HLEN);
	EXPECT_EQ(std::memcmp(out->data, mac_b, ETH_ALEN), 0);
	EXPECT_EQ(std::memcmp(out->data + ETH_ALEN, mac_a, ETH_ALEN), 0);
	EXPECT_EQ(out->protocol, cpu_to_be16(test_proto));

	received r = recv(raw_tap);
	EXPECT_EQ(r.len, (int)(sizeof(p) + ETH_HLEN));
	EXPECT_EQ(r.from.sll_pkttype, PACKET_OUTGOING);
	received d = recv(dgram_tap);
	// An outgoing frame already has its link header at the front, so the tap has to skip those 14
	// bytes to give 30.
	EXPECT_EQ(d.len, (int)sizeof(p));
	EXPECT_EQ(d.from.sll_pkttype, PACKET_OUTGOING);
	EXPECT_EQ(recv(tx).len, -EAGAIN) << "not bound, no protocol: the sender hears nothing";
}

TEST_F(Packet, the_filter_truncates_or_drops_without_counting)
{
	struct net_device *dev = add_dev("pk0", mac_a);
	struct socket *s = open(SOCK_RAW);
	ASSERT_EQ(bind_ll(s, ll(dev)), 0);
	ASSERT_EQ(seti(s, PACKET_AUXDATA, 1), 0);
	// Keep 20 bytes of frames whose first payload byte is 0xab, drop others.
	ASSERT_EQ(attach(s, {{FILTER_LD | FILTER_B | FILTER_ABS, 0, 0, ETH_HLEN},
			     {FILTER_JMP | FILTER_JEQ | FILTER_K, 0, 1, 0xab},
			     ret_k(20),
			     ret_k(0)}),
		  0);
	// Offsets count from the link header on a raw socket, so the load reads byte 14, the first of
	// the payload. 0xab falls through to the return of 20, while 0xcd skips one instruction and
	// returns 0.
	unsigned char keep[50] = {0xab}, drop[50] = {0xcd};
	deliver(s, rx_frame(dev, keep, sizeof(keep)));
	deliver(s, rx_frame(dev, drop, sizeof(drop)));
	received r = recv(s);
	ASSERT_EQ(r.len, 20);
	// The 20 bytes kept are 14 of header and 6 of payload. The auxiliary data still reports the
	// full 64 as tp_len.
	EXPECT_EQ(r.data[ETH_HLEN], 0xab);
	ASSERT_TRUE(r.has_aux);
	EXPECT_EQ(r.aux.tp_len, sizeof(keep) + ETH_HLEN);
	EXPECT_EQ(r.aux.tp_snaplen, 20u);
	EXPECT_EQ(recv(s).len, -EAGAIN);
	struct tpacket_stats st = stats(s);
	// The frame the filter refused appears in neither counter.
	EXPECT_EQ(st.tp_packets, 1u);
	EXPECT_EQ(st.tp_drops, 0u);
}

TEST_F(Packet, a_full_receive_buffer_drops_and_counts_and_reading_the_statistics_resets_them)
{
	struct net_device *dev = add_dev("pk0", mac_a);
	struct socket *s = open(SOCK_RAW);
	ASSERT_EQ(bind_ll(s, ll(dev)), 0);
	unsigned char p[200] = {};
	struct skbuff *probe = rx_frame(dev, p, sizeof(p));
	// Room for two such frames.
	s->sk->rcvbuf = (int)(2 * probe->truesize + 1);
	kfree_skb(probe);
	for (int i = 0; i < 5; i++)
		deliver(s, rx_frame(dev, p, sizeof(p)));
	// Of five frames two are queued and three dropped.
	EXPECT_EQ(atomic_read(&s->sk->drops), 3);
	struct tpacket_stats st = stats(s);
	EXPECT_EQ(st.tp_packets, 5u) << "received and dropped";
	EXPECT_EQ(st.tp_drops, 3u);
	st = stats(s);
	EXPECT_EQ(st.tp_packets, 0u);
	EXPECT_EQ(st.tp_drops, 0u);
	// Drops after a read count from that read on.
	ASSERT_GE(recv(s).len, 0);
	// The read freed space for one frame: this one is queued and the next is dropped, which gives
	// 2 packets and 1 drop.
	deliver(s, rx_frame(dev, p, sizeof(p)));
	deliver(s, rx_frame(dev, p, sizeof(p)));
	st = stats(s);
	EXPECT_EQ(st.tp_packets, 2u);
	EXPECT_EQ(st.tp_drops, 1u);
	while (recv(s).len >= 0) {
	}
}

TEST_F(Packet, a_socket_bound_to_a_down_device_waits_for_it)
{
	struct net_device *dev = add_dev("pk0", mac_a, false);
	struct socket *s = open(SOCK_RAW);
	// Binding to a device that is down succeeds. The socket just does not receive, and carries
	// ENETDOWN as its pending error until the device comes up.
	ASSERT_EQ(bind_ll(s, ll(dev)), 0);
	EXPECT_FALSE(po(s)->running);
	EXPECT_EQ(s->sk->err, ENETDOWN);
	set_up(dev, true);
	EXPECT_TRUE(po(s)->running);
	EXPECT_EQ(s->sk->err, 0);
	set_up(dev, false);
	EXPECT_FALSE(po(s)->running);
	EXPECT_EQ(s->sk->err, ENETDOWN);
	set_up(dev, true);
	unsigned char p[10] = {};
	deliver(s, rx_frame(dev, p, sizeof(p)));
	EXPECT_EQ(recv(s).len, (int)sizeof(p) + ETH_HLEN);
	// A device that goes away leaves the socket bound to nothing.
	rtnl_lock();
	dev_close(dev);
	rtnl_unlock();
	unregister_netdev(dev);
	fake_workqueue_run();
	// -1 and not 0, because index 0 would mean every device and the socket would start hearing all
	// of them.
	EXPECT_EQ(po(s)->ifindex, -1);
	EXPECT_EQ(po(s)->prot_hook.dev, nullptr);
	free_netdev(dev);
	// The device was freed by hand, so TearDown() must not find it.
	devs.clear();
}

TEST_F(Packet, sending_checks_address_device_and_size)
{
	struct net_device *dev = add_dev("pk0", mac_a);
	struct net_device *down = add_dev("pk1", mac_b, false);
	struct socket *raw = open(SOCK_RAW), *dgram = open(SOCK_DGRAM);
	// As long as the largest send below: one byte over the raw limit of MTU plus link header.
	std::vector<unsigned char> big(dev->mtu + ETH_HLEN + 1, 0x11);
	struct sockaddr_ll to = ll(dev);
	to.sll_halen = ETH_ALEN;
	EXPECT_EQ(send(dgram, big.data(), 10, &to, sizeof(to) - 1), -EINVAL);
	struct sockaddr_ll long_addr = to;
	// 12 + 9 = 21 bytes, against the 20 of a sockaddr_ll.
	long_addr.sll_halen = 9;
	EXPECT_EQ(send(dgram, big.data(), 10, &long_addr), -EINVAL) << "12 + address length is past the name";
	EXPECT_EQ(send(dgram, big.data(), 10, nullptr), -ENXIO) << "not bound";
	struct sockaddr_ll to_down = ll(down);
	EXPECT_EQ(send(dgram, big.data(), 10, &to_down), -ENETDOWN);
	// A datagram socket's limit is on the payload alone. With an MTU of 1500, 1500 bytes pass and
	// 1501 do not, while the raw socket below may send 1514 because its data includes the header.
	EXPECT_EQ(send(dgram, big.data(), dev->mtu + 1, &to), -EMSGSIZE);
	EXPECT_EQ(send(dgram, big.data(), dev->mtu, &to), (int)dev->mtu);
	EXPECT_EQ(send(raw, big.data(), dev->mtu + ETH_HLEN + 1, &to), -EMSGSIZE);
	EXPECT_EQ(send(raw, big.data(), dev->mtu + ETH_HLEN, &to), (int)(dev->mtu + ETH_HLEN));
	// The refused sends must not have reached the device, so only the two accepted ones are here.
	ASSERT_EQ(sent().size(), 2u);
	EXPECT_EQ(sent()[1]->len, dev->mtu + ETH_HLEN) << "a raw frame goes as it was given";
	// The first byte is the caller's fill and not part of a built header, even though an address
	// was given.
	EXPECT_EQ(sent()[1]->data[0], 0x11);
	// A bound socket sends to its device without an address.
	ASSERT_EQ(bind_ll(raw, ll(dev)), 0);
	EXPECT_EQ(send(raw, big.data(), 60, nullptr), 60);
	EXPECT_EQ(sent().size(), 3u);
}

} // namespace
