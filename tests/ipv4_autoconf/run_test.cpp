// The start-up call as a whole: which devices it opens and closes again,
// the static configuration, the exchanges against a server played by the
// clock, the failures it reports, and /proc/net/pnp.
#include "autoconf_fixture.h"

namespace {

// The first octet has the locally administered bit set, and the two addresses differ just in the
// last byte, so a comparison of all six bytes is needed to tell the devices' frames apart.
const unsigned char MAC0[6] = {0x02, 0, 0, 0, 0x20, 0x00};
const unsigned char MAC1[6] = {0x02, 0, 0, 0, 0x20, 0x01};

// Tests share these helpers to build devices and to read back what the start-up call did. A
// typical test makes devices with port(), feeds an option string to setup(), installs a clock()
// callback that plays the server, calls run(), and then checks the log, the addresses and pnp().
// reset_state() comes before a further configuration within one test.
struct boot : autoconf_test {
	// The hardware address is written after eth() has returned, over whatever the setup function
	// left there. Replies carry the same six bytes as chaddr, so a test has to pass the same
	// constant in both places.
	net_device *port(const char *name, const unsigned char *mac, void (*how)(struct net_device *) = keep_setup)
	{
		net_device *d = eth(name, how);
		std::memcpy(d->dev_addr, mac, 6);
		return d;
	}
	// Renders each record as name/able in list order, so one vector comparison covers membership,
	// order and protocol bits. The number is decimal: 1 is BOOTP, 2 is RARP, 3 is both.
	static std::vector<std::string> opened()
	{
		std::vector<std::string> v;
		for (auto *d = autoconf_devices; d; d = d->next)
			v.push_back(std::string(d->dev->name) + "/" + std::to_string(d->able));
		return v;
	}
	static bool up(net_device *d) { return d->flags & IFF_UP; }
	// Offset 32 behind the Ethernet header is 20 bytes of IP, 8 of UDP and the 4 single-byte
	// fields that open a BOOTP message. The value stays in network order, so it can go back into a
	// reply unchanged. The length is not checked here: call this after is_bootp_frame() has
	// accepted the frame.
	static __be32 frame_xid(const bytes &f)
	{
		__be32 x;
		std::memcpy(&x, &f[ETH_HLEN + 32], 4);
		return x;
	}
	// An Ethernet header begins with the six-byte destination, so the source address starts at
	// offset 6.
	static bool from(const bytes &f, const unsigned char *mac) { return !std::memcmp(&f[6], mac, 6); }
};

TEST_F(boot, off_creates_the_file_and_does_nothing_else)
{
	port("ace0", MAC0);
	// No clock: a sleep would end the test.
	EXPECT_EQ(run(), 0);
	EXPECT_TRUE(sent_frames.empty());
	EXPECT_EQ(log().find("IP-Config"), std::string::npos) << log();
	EXPECT_EQ(pnp(), "#MANUAL\n");
}

TEST_F(boot, candidates_and_their_protocols)
{
	net_device *lo = eth("lo", lo_setup);
	net_device *dummy = port("dummy0", MAC0);
	net_device *ptp = eth("ptp0", ptp_setup);
	net_device *quiet = port("quiet0", MAC0);
	// Without the broadcast flag the general scan passes this device over; the last part of the
	// test opens it by name all the same.
	quiet->flags &= ~IFF_BROADCAST;
	net_device *small = port("small0", MAC1);
	small->mtu = 300;
	net_device *noarp = port("noarp0", MAC1);
	noarp->flags |= IFF_NOARP;

	setup("on");
	ASSERT_EQ(autoconf_open_devices(), 0);
	// ptp0 can do both protocols (3). small0 keeps RARP (2) because its MTU rules out BOOTP, and
	// noarp0 keeps BOOTP (1) because it cannot do ARP.
	EXPECT_EQ(opened(), (std::vector<std::string>{"ptp0/3", "small0/2", "noarp0/1"}));
	// The union over the opened devices: 3 | 2 | 1 gives both bits, even though two of the devices
	// can do just one protocol.
	EXPECT_EQ(autoconf_cfg.all_able, AUTOCONF_BOOTP | AUTOCONF_RARP);
	// Loopback is brought up although it gets no record, which is why it is missing from the list
	// above.
	EXPECT_TRUE(up(lo));
	EXPECT_FALSE(up(dummy));
	EXPECT_FALSE(up(quiet));
	EXPECT_TRUE(up(ptp) && up(small) && up(noarp));
	EXPECT_NE(log().find("<4>DHCP/BOOTP: Ignoring device small0, MTU 300 too small"), std::string::npos);
	// Comparing two truth values checks both directions: a device that can do BOOTP has a
	// transaction id, and one limited to RARP, here small0, has zero.
	for (auto *d = autoconf_devices; d; d = d->next)
		EXPECT_EQ(d->xid != 0, (d->able & AUTOCONF_BOOTP) != 0) << d->dev->name;

	// All but the chosen one go back down; the records go.
	autoconf_cfg.dev = ptp;
	autoconf_close_devices();
	EXPECT_EQ(autoconf_devices, nullptr);
	EXPECT_TRUE(up(ptp));
	EXPECT_FALSE(up(small) || up(noarp));

	// Without RARP the small device has nothing left.
	reset_state();
	// With RARP off, small0 goes from 2 to 0 and gets no record, while ptp0 drops from 3 to 1.
	setup("dhcp");
	ASSERT_EQ(autoconf_open_devices(), 0);
	EXPECT_EQ(opened(), (std::vector<std::string>{"ptp0/1", "noarp0/1"}));
	autoconf_close_devices();

	// A name picks that device only, whatever its flags.
	reset_state();
	// The device is the sixth colon-separated field, so five colons come before it and the fields
	// for addresses, mask and host stay empty.
	setup(":::::quiet0");
	ASSERT_EQ(autoconf_open_devices(), 0);
	EXPECT_EQ(opened(), (std::vector<std::string>{"quiet0/3"}));
	autoconf_close_devices();
	EXPECT_FALSE(up(quiet));

	reset_state();
	// Emptying the log first ensures that the message found below comes from this attempt.
	fake_printk_clear();
	setup(":::::nope0");
	EXPECT_EQ(autoconf_open_devices(), -1);
	EXPECT_NE(log().find("<3>IP-Config: Device `nope0' not found.\n"), std::string::npos);
}

TEST_F(boot, no_devices)
{
	setup("on");
	EXPECT_EQ(autoconf_open_devices(), -1);
	EXPECT_NE(log().find("<3>IP-Config: No network devices available.\n"), std::string::npos);
}

TEST_F(boot, static_configuration_sends_nothing)
{
	net_device *d = port("ace0", MAC0);
	port("ace1", MAC1);
	// The fields are address, server, gateway, mask, host, device and protocol; the server is left
	// empty. Naming ace0 settles the choice between the two devices, so no request is needed to
	// find the right one.
	setup("10.0.0.5::10.0.0.1:255.255.255.0:box:ace0:off");
	clock();
	ASSERT_EQ(run(), 0) << log();
	// Other frames may go out when a device comes up with an address, so the test filters by kind
	// and does not demand an empty list.
	for (auto &f : sent_frames)
		EXPECT_FALSE(is_bootp_frame(f) || is_rarp_frame(f));
	auto a = addrs(d);
	ASSERT_EQ(a.size(), 1u);
	EXPECT_EQ(a[0].local, "10.0.0.5");
	EXPECT_EQ(a[0].prefix, 24);
	EXPECT_EQ(a[0].bcast, "10.0.0.255");
	EXPECT_TRUE(up(d));
	EXPECT_TRUE(take_default_route("10.0.0.1"));
	EXPECT_NE(console().find("IP-Config: Complete:\n     device=ace0, addr=10.0.0.5, mask=255.255.255.0, gw=10.0.0.1,\n"
			     "     host=box, domain=, nis-domain=,\n"
			     "     bootserver=255.255.255.255, rootserver=255.255.255.255, rootpath=\n"),
		  std::string::npos)
		<< log();
	EXPECT_EQ(pnp(), "#MANUAL\n");
}

TEST_F(boot, gateway_outside_the_subnet)
{
	net_device *d = port("ace0", MAC0);
	setup("10.0.0.5:10.0.0.9:10.1.0.1:255.255.255.0::ace0:off");
	clock();
	EXPECT_EQ(run(), -1);
	EXPECT_NE(log().find("<3>IP-Config: Gateway not on directly connected network.\n"), std::string::npos);
	// The address is set before the route is tried, and the failure does not take it back: it is
	// still on the device with its prefix and broadcast.
	auto a = addrs(d);
	ASSERT_EQ(a.size(), 1u);
	EXPECT_EQ(a[0].local, "10.0.0.5");
	EXPECT_EQ(a[0].prefix, 24);
	EXPECT_EQ(a[0].bcast, "10.0.0.255");
	EXPECT_FALSE(take_default_route("10.1.0.1"));
	EXPECT_EQ(log().find("Complete"), std::string::npos);
}

TEST_F(boot, netmask_guessed_by_class)
{
	net_device *d = port("ace0", MAC0);
	// The first octet decides: 10 is class A, 172 class B and 192 class C. 224 and 240 lie in
	// classes D and E, which have no network mask, so a null mask marks the cases that must fail.
	struct {
		const char *addr, *mask;
	} cases[] = {{"10.1.2.3", "255.0.0.0"}, {"172.16.1.2", "255.255.0.0"}, {"192.168.1.2", "255.255.255.0"},
		     {"224.0.0.5", nullptr}, {"240.0.0.5", nullptr}};
	for (auto &c : cases) {
		reset_state();
		fake_printk_clear();
		// Six colons put "off" into the seventh field and leave mask, host and device empty. The
		// mask then has to be guessed, and the one device is taken.
		setup(std::string(c.addr) + "::::::off");
		clock();
		if (!c.mask) {
			EXPECT_EQ(run(), -1) << c.addr;
			EXPECT_NE(log().find(std::string("<3>IP-Config: Unable to guess netmask for address ") + c.addr),
				  std::string::npos)
				<< c.addr;
			EXPECT_EQ(autoconf_devices, nullptr) << "records freed: " << c.addr;
			continue;
		}
		ASSERT_EQ(run(), 0) << c.addr << log();
		EXPECT_NE(log().find(std::string("IP-Config: Guessing netmask ") + c.mask + "\n"), std::string::npos);
		EXPECT_EQ(ipstr(autoconf_cfg.netmask), c.mask);
		EXPECT_STREQ(init_uts_ns.name.nodename, c.addr) << "the address names the host";
		EXPECT_EQ(addrs(d).at(0).local, c.addr);
		// Down again for the next case, as at boot.
		rtnl_lock();
		(void)dev_change_flags(d, d->flags & ~IFF_UP);
		rtnl_unlock();
	}
}

TEST_F(boot, dhcp_exchange)
{
	net_device *d = port("ace0", MAC0);
	setup("dhcp");
	std::vector<int> types;
	// The index lives outside the callback, so a frame answered in one call is not answered again
	// in the next. The loop reads size() afresh each time because frames can be added while it
	// runs.
	size_t seen = 0;
	clock([&] {
		for (; seen < sent_frames.size(); seen++) {
			// A copy and not a reference: if a reply leads to another frame, the growing list may
			// move its elements.
			bytes f = sent_frames[seen];
			EXPECT_FALSE(is_rarp_frame(f)) << "RARP is off";
			if (!is_bootp_frame(f))
				continue;
			types.push_back(dhcp_type(f));
			reply r;
			r.xid = frame_xid(f);
			r.yiaddr = ip("10.0.2.15");
			r.siaddr = ip("10.0.2.2");
			r.chaddr = MAC0;
			if (dhcp_type(f) == AUTOCONF_DHCPDISCOVER) {
				r.opts = {53, 1, 2, 54, 4, 10, 0, 2, 2, 6, 4, 10, 0, 2, 3, 255};
			} else {
				bytes o = request_options(f);
				// These 15 bytes are the type (3), the server identifier (6) and the requested
				// address (6). The request must repeat the server and address from the offer.
				EXPECT_EQ(bytes(o.begin(), o.begin() + 15),
					  (bytes{53, 1, 3, 54, 4, 10, 0, 2, 2, 50, 4, 10, 0, 2, 15}));
				// The acknowledgement (type 5) brings mask, router, name server, host "board" and
				// domain "test". Option 26 is the MTU: 0x0578 is 1400, which must end up on the
				// device.
				r.opts = {53, 1, 5, 1, 4, 255, 255, 255, 0, 3, 4, 10, 0, 2, 2, 6, 4, 10, 0, 2, 3, 12, 5,
					  'b', 'o', 'a', 'r', 'd', 15, 4, 't', 'e', 's', 't', 26, 2, 0x05, 0x78, 255};
			}
			receive(r, d);
		}
	});
	ASSERT_EQ(run(), 0) << log();
	// One DISCOVER and one REQUEST: neither is repeated, as each was answered.
	EXPECT_EQ(types, (std::vector<int>{1, 3}));
	// Two frames were sent, yet there is one dot: the offer shows as the comma and the
	// acknowledgement as OK.
	EXPECT_NE(log().find("<5>Sending DHCP requests ., OK\n"), std::string::npos) << log();
	EXPECT_NE(log().find("IP-Config: Got DHCP answer from 10.0.2.2, my address is 10.0.2.15\n"), std::string::npos);
	EXPECT_NE(console().find("     device=ace0, addr=10.0.2.15, mask=255.255.255.0, gw=10.0.2.2,\n"
			     "     host=board, domain=test, nis-domain=,\n"
			     "     bootserver=10.0.2.2, rootserver=10.0.2.2, rootpath=, mtu=1400\n"),
		  std::string::npos)
		<< log();
	EXPECT_EQ(addrs(d).at(0).local, "10.0.2.15");
	EXPECT_EQ(d->mtu, 1400u);
	EXPECT_TRUE(take_default_route("10.0.2.2"));
	EXPECT_EQ(pnp(), "#PROTO: DHCP\ndomain test\nnameserver 10.0.2.3\nbootserver 10.0.2.2\n");
}

TEST_F(boot, an_address_with_two_devices_still_asks)
{
	net_device *d0 = port("ace0", MAC0);
	net_device *d1 = port("ace1", MAC1);
	// Address and mask are known but not which of the two devices they belong to, so requests go
	// out on both, and the device that gets an answer is chosen.
	setup("10.0.0.5:::255.255.255.0");
	bool asked0 = false;
	size_t seen = 0;
	clock([&] {
		for (; seen < sent_frames.size(); seen++) {
			const bytes f = sent_frames[seen];
			if (!is_bootp_frame(f))
				continue;
			// Collected with |= so that a later frame from ace1 does not erase the fact that ace0
			// asked too.
			asked0 |= from(f, MAC0);
			if (!from(f, MAC1))
				continue;
			reply r;
			r.xid = frame_xid(f);
			r.yiaddr = ip("10.0.0.5");
			r.siaddr = ip("10.0.0.1");
			r.chaddr = MAC1;
			// The first reply is already an acknowledgement, without an offer before it, and is
			// accepted. It has no mask option, so the mask from the setup string stands.
			r.opts = {53, 1, 5, 255};
			receive(r, d1);
		}
	});
	ASSERT_EQ(run(), 0) << log();
	EXPECT_TRUE(asked0);
	EXPECT_FALSE(up(d0)) << "the other device went back down";
	EXPECT_TRUE(up(d1));
	EXPECT_TRUE(addrs(d0).empty());
	EXPECT_EQ(addrs(d1).at(0).local, "10.0.0.5");
}

TEST_F(boot, small_device_answers_by_rarp)
{
	net_device *d = port("ace0", MAC0);
	// As in the candidates test, this MTU leaves RARP alone, although "on" allows both protocols.
	d->mtu = 300;
	setup("on");
	clock([&] {
		for (auto &f : sent_frames) {
			EXPECT_FALSE(is_bootp_frame(f));
			if (!is_rarp_frame(f))
				continue;
			// An ARP body for Ethernet and IPv4 has 28 bytes. Hardware type 1, protocol 0x0800,
			// lengths 6 and 4 and operation 4 (reverse reply) fill the first eight. The server's
			// IP is at 14, the hardware address asked about at 18 and the address assigned to it
			// at 24.
			bytes b(28, 0);
			put16(b, 0, 1);
			put16(b, 2, 0x0800);
			b[4] = 6;
			b[5] = 4;
			put16(b, 6, 4);
			put_be32(b, 14, ip("10.0.0.1"));
			std::memcpy(&b[18], MAC0, 6);
			put_be32(b, 24, ip("10.0.0.5"));
			autoconf_rarp_receive(rx_skb(b, d, cpu_to_be16(ETH_P_RARP)), d, nullptr, d);
		}
		// Clearing after the loop keeps a request from being answered twice; doing it inside would
		// invalidate the loop's iterators.
		sent_frames.clear();
	});
	ASSERT_EQ(run(), 0) << log();
	EXPECT_NE(log().find("<5>Sending RARP requests . OK\n"), std::string::npos) << log();
	EXPECT_NE(log().find("IP-Config: Got RARP answer from 10.0.0.1, my address is 10.0.0.5\n"), std::string::npos);
	EXPECT_EQ(addrs(d).at(0).local, "10.0.0.5");
	EXPECT_EQ(pnp(), "#PROTO: RARP\nbootserver 10.0.0.1\n");
}

TEST_F(boot, no_answer_times_out_twice)
{
	net_device *d = port("ace0", MAC0);
	setup("dhcp");
	clock(nullptr, 50);
	EXPECT_EQ(run(), -1);
	std::vector<unsigned> secs;
	for (auto &f : sent_frames)
		if (is_bootp_frame(f))
			secs.push_back(get16(f, ETH_HLEN + 36));
	ASSERT_EQ(secs.size(), 12u) << "six rounds, twice";
	EXPECT_EQ(secs[0], 0u);
	EXPECT_GT(secs[5], 40u) << "the rounds grow";
	EXPECT_LT(secs[5], 63u);
	// The count starts from zero after the devices are reopened, so the second set of six rounds
	// does not continue the first.
	EXPECT_EQ(secs[6], 0u) << "a new exchange";
	std::string l = log();
	// Each search starts at the previous match, so the messages must appear in this order:
	// timeout, reopening, timeout, final failure. The six dots match the six rounds.
	size_t first = l.find("<5>Sending DHCP requests ...... timed out!\n");
	ASSERT_NE(first, std::string::npos) << l;
	size_t reopen = l.find("<3>IP-Config: Reopening network devices...\n", first);
	ASSERT_NE(reopen, std::string::npos) << l;
	size_t second = l.find("<5>Sending DHCP requests ...... timed out!\n", reopen);
	ASSERT_NE(second, std::string::npos) << l;
	EXPECT_NE(l.find("<3>IP-Config: Auto-configuration of network failed.\n", second), std::string::npos);
	EXPECT_FALSE(up(d));
	EXPECT_EQ(autoconf_devices, nullptr);
}

TEST_F(boot, nothing_to_ask_with)
{
	port("ace0", MAC0)->mtu = 300;
	setup("10.0.0.5::::::dhcp");
	port("ace1", MAC1)->mtu = 300;
	// Both devices are RARP-only, and RARP is off: none is opened.
	clock();
	EXPECT_EQ(run(), -1);
	EXPECT_NE(log().find("<3>IP-Config: No network devices available.\n"), std::string::npos);

	// No protocol at all: two devices, an address, nothing to send.
	reset_state();
	fake_printk_clear();
	// Naming both protocols does not add them up: the two calls together leave protos at 0, the
	// state this part of the test needs.
	EXPECT_EQ(autoconf_proto_name("rarp"), 1);
	EXPECT_EQ(autoconf_proto_name("bootp"), 1);
	EXPECT_EQ(autoconf_cfg.protos, 0);
	// The fields are set by hand, past setup(), so that protos stays 0 when run() begins.
	autoconf_cfg.enabled = true;
	autoconf_cfg.myaddr = ip("10.0.0.5");
	EXPECT_EQ(run(), -1);
	EXPECT_NE(log().find("<3>IP-Config: Incomplete network configuration information.\n"), std::string::npos);
	EXPECT_NE(log().find("<3>IP-Config: Auto-configuration of network failed.\n"), std::string::npos);
}

TEST_F(boot, pnp_forms)
{
	// The DHCP bit alone still counts as manual. It changes the heading just in company with the
	// BOOTP bit; next to RARP it has no effect.
	struct {
		u16 proto;
		const char *head;
	} heads[] = {{0, "#MANUAL\n"},
		     {AUTOCONF_DHCP, "#MANUAL\n"},
		     {AUTOCONF_BOOTP, "#PROTO: BOOTP\n"},
		     {AUTOCONF_BOOTP | AUTOCONF_DHCP, "#PROTO: DHCP\n"},
		     {AUTOCONF_RARP | AUTOCONF_DHCP, "#PROTO: RARP\n"}};
	for (auto &h : heads) {
		// The result is written directly, with no exchange run, so pnp() is tested on its own.
		autoconf_res.proto_used = h.proto;
		EXPECT_EQ(pnp(), h.head) << h.proto;
	}
	autoconf_res.proto_used = AUTOCONF_BOOTP | AUTOCONF_DHCP;
	std::strcpy(autoconf_res.domain, "lab.example");
	autoconf_res.nameservers[0] = ip("10.0.0.53");
	// Slot 1 is left unset between two used ones. The output must skip it without an empty line
	// and still reach slot 2.
	autoconf_res.nameservers[2] = ip("10.0.0.54");
	autoconf_res.servaddr = ip("10.0.0.1");
	EXPECT_EQ(pnp(), "#PROTO: DHCP\ndomain lab.example\nnameserver 10.0.0.53\nnameserver 10.0.0.54\n"
			 "bootserver 10.0.0.1\n");
}

} // namespace
