// The requests as they leave a capturing device, and the replies handed to
// the BOOTP/DHCP and RARP handlers: what is taken, what is dropped, and
// which options land where.
#include "autoconf_fixture.h"

namespace {

const unsigned char MAC[6] = {0x02, 0, 0, 0, 0x10, 0x01};
const unsigned char OTHER_MAC[6] = {0x02, 0, 0, 0, 0x10, 0x99};
const __be32 XID = cpu_to_be32(0x12345678);

struct packets : autoconf_test {
	net_device *dev = nullptr;
	void SetUp() override
	{
		autoconf_test::SetUp();
		dev = eth("acp0", keep_setup);
		std::memcpy(dev->dev_addr, MAC, 6);
		ask(dev, XID);
	}
	bytes frame(unsigned secs = 0)
	{
		sent_frames.clear();
		autoconf_bootp_send(&rec, secs);
		EXPECT_EQ(sent_frames.size(), 1u);
		return sent_frames.empty() ? bytes() : sent_frames[0];
	}
	reply offer() const
	{
		reply r;
		r.xid = XID;
		r.yiaddr = ip("10.0.2.15");
		r.siaddr = ip("10.0.2.9");
		r.chaddr = MAC;
		r.opts = {53, 1, 2, 54, 4, 10, 0, 2, 2, 6, 4, 10, 0, 2, 3, 255};
		return r;
	}
	reply ack() const
	{
		reply r = offer();
		r.siaddr = ip("10.0.2.2");
		r.opts = {53, 1, 5, 54, 4, 10, 0, 2, 2, 1, 4, 255, 255, 255, 0, 3, 4, 10, 0, 2, 2, 6, 4, 10, 0, 2, 3, 255};
		return r;
	}
};

TEST_F(packets, dhcp_discover_layout)
{
	bytes f = frame(3);
	ASSERT_EQ(f.size(), (size_t)ETH_HLEN + 576);
	EXPECT_EQ(bytes(f.begin(), f.begin() + 6), bytes(6, 0xff)) << "to the broadcast address";
	EXPECT_EQ(bytes(f.begin() + 6, f.begin() + 12), bytes(MAC, MAC + 6));
	EXPECT_EQ(get16(f, 12), 0x0800u);
	const unsigned char *h = &f[ETH_HLEN];
	EXPECT_EQ(h[0], 0x45);
	EXPECT_EQ(get16(f, ETH_HLEN + 2), 576u);
	EXPECT_EQ(get16(f, ETH_HLEN + 6), 0x4000u) << "don't fragment";
	EXPECT_EQ(h[8], 64);
	EXPECT_EQ(h[9], 17);
	EXPECT_EQ(bytes(h + 12, h + 16), bytes(4, 0));
	EXPECT_EQ(bytes(h + 16, h + 20), bytes(4, 0xff));
	EXPECT_EQ(ip_fast_csum(h, 5), 0) << "header checksum";
	EXPECT_EQ(get16(f, ETH_HLEN + 20), 68u);
	EXPECT_EQ(get16(f, ETH_HLEN + 22), 67u);
	EXPECT_EQ(get16(f, ETH_HLEN + 24), 556u);
	EXPECT_EQ(get16(f, ETH_HLEN + 26), 0u) << "no UDP checksum";
	EXPECT_EQ(h[28], 1) << "op";
	EXPECT_EQ(h[29], 1) << "Ethernet";
	EXPECT_EQ(h[30], 6);
	EXPECT_EQ(h[31], 0);
	__be32 xid;
	std::memcpy(&xid, h + 32, 4);
	EXPECT_EQ(xid, XID);
	EXPECT_EQ(get16(f, ETH_HLEN + 36), 3u) << "seconds";
	EXPECT_EQ(bytes(h + 38, h + 56), bytes(18, 0)) << "flags and addresses";
	EXPECT_EQ(bytes(h + 56, h + 62), bytes(MAC, MAC + 6));
	EXPECT_EQ(bytes(h + 62, h + 264), bytes(202, 0)) << "rest of the address, server name, file";
	EXPECT_EQ(bytes(h + 264, h + 268), (bytes{99, 130, 83, 99}));
	EXPECT_EQ(request_options(f), (bytes{53, 1, 1, 55, 8, 1, 3, 6, 12, 15, 17, 26, 40}));
	const size_t end = ETH_HLEN + 268 + 13;
	EXPECT_EQ(f[end], 255);
	for (size_t i = end + 1; i < f.size(); i++)
		ASSERT_EQ(f[i], 0) << "padding at " << i;
}

TEST_F(packets, dhcp_request_names_the_server_and_the_offer)
{
	autoconf_res.servaddr = ip("10.0.2.2");
	autoconf_cfg.myaddr = ip("10.0.2.15");
	char cls[] = "orvane-board";
	autoconf_vendor_class(cls);
	bytes f = frame();
	bytes want = {53, 1, 3, 54, 4, 10, 0, 2, 2, 50, 4, 10, 0, 2, 15, 55, 8, 1, 3, 6, 12, 15, 17, 26, 40, 60, 12};
	want.insert(want.end(), cls, cls + 12);
	EXPECT_EQ(request_options(f), want);
	EXPECT_NE(log().find("<6>DHCP: sending class identifier \"orvane-board\"\n"), std::string::npos);
}

TEST_F(packets, bootp_request_has_placeholders)
{
	setup("bootp");
	bytes f = frame();
	bytes want;
	for (auto [code, len] : {std::pair{1, 4}, {3, 4}, {5, 8}, {12, 32}, {40, 32}, {17, 40}}) {
		want.push_back((unsigned char)code);
		want.push_back((unsigned char)len);
		want.insert(want.end(), (size_t)len, 0);
	}
	want.insert(want.end(), {57, 2, 1, 150});
	EXPECT_EQ(request_options(f), want);
	EXPECT_EQ(f[ETH_HLEN + 268 + want.size()], 255);
}

TEST_F(packets, hardware_types)
{
	struct {
		u16 type;
		int htype;
		bool warns;
	} cases[] = {{ARPHRD_ETHER, 1, false}, {ARPHRD_IEEE802, 6, false}, {ARPHRD_IEEE802_TR, 6, false},
		     {ARPHRD_FDDI, 1, false}, {0x1234, 0x34, true}};
	for (auto &c : cases) {
		fake_printk_clear();
		dev->type = c.type;
		bytes f = frame();
		ASSERT_FALSE(f.empty());
		EXPECT_EQ(f[ETH_HLEN + 29], c.htype) << c.type;
		char msg[80];
		std::snprintf(msg, sizeof(msg), "Unknown ARP type 0x%04x for device acp0\n", c.type);
		EXPECT_EQ(log().find(msg) != std::string::npos, c.warns) << c.type;
	}
	dev->type = ARPHRD_ETHER;
}

TEST_F(packets, rarp_request)
{
	sent_frames.clear();
	autoconf_rarp_send(&rec);
	ASSERT_EQ(sent_frames.size(), 1u);
	const bytes &f = sent_frames[0];
	ASSERT_TRUE(is_rarp_frame(f));
	EXPECT_EQ(bytes(f.begin(), f.begin() + 6), bytes(6, 0xff));
	bytes body(f.begin() + ETH_HLEN, f.begin() + ETH_HLEN + 28);
	bytes want = {0, 1, 8, 0, 6, 4, 0, 3};
	want.insert(want.end(), MAC, MAC + 6);
	want.insert(want.end(), 4, 0);
	want.insert(want.end(), MAC, MAC + 6);
	want.insert(want.end(), 4, 0);
	EXPECT_EQ(body, want);
}

TEST_F(packets, offer_then_ack)
{
	receive(offer(), dev);
	EXPECT_EQ(autoconf_cfg.got_reply, AUTOCONF_BOOTP);
	EXPECT_EQ(autoconf_cfg.dhcp_msg_type, AUTOCONF_DHCPOFFER);
	EXPECT_EQ(ipstr(autoconf_cfg.myaddr), "10.0.2.15");
	EXPECT_EQ(ipstr(autoconf_res.servaddr), "10.0.2.2") << "the server identifier, not the header's";
	EXPECT_EQ(autoconf_cfg.dev, dev);
	EXPECT_EQ(ipstr(autoconf_res.nameservers[0]), "10.0.2.3");

	// The exchange clears the reply and asks again; now the request.
	autoconf_cfg.got_reply = 0;
	receive(offer(), dev);
	EXPECT_EQ(autoconf_cfg.got_reply, 0) << "a second offer once an address is taken";
	receive(ack(), dev);
	EXPECT_EQ(autoconf_cfg.got_reply, AUTOCONF_BOOTP);
	EXPECT_EQ(autoconf_cfg.dhcp_msg_type, AUTOCONF_DHCPACK);
	EXPECT_EQ(ipstr(autoconf_cfg.netmask), "255.255.255.0");
	EXPECT_EQ(ipstr(autoconf_cfg.gateway), "10.0.2.2");
	EXPECT_EQ(ipstr(autoconf_res.nameservers[0]), "10.0.2.3");
	EXPECT_EQ(autoconf_res.nameservers[1], AUTOCONF_NONE);
}

TEST_F(packets, replies_that_are_dropped)
{
	struct drop_case {
		const char *what;
		std::function<void(bytes &)> spoil;
		const char *message;
	};
	auto mod = [](size_t at, unsigned char v) { return [at, v](bytes &b) { b[at] = v; reply::checksum(b); }; };
	std::vector<drop_case> cases = {
		{"op 1", mod(28, 1), "<3>DHCP/BOOTP: Reply not for us, op[1] xid[12345678]\n"},
		{"another xid", mod(35, 0x79), "<3>DHCP/BOOTP: Reply not for us, op[2] xid[12345679]\n"},
		{"fragment offset", mod(7, 1), "<3>DHCP/BOOTP: Ignoring fragmented reply.\n"},
		{"more fragments", mod(6, 0x20), "<3>DHCP/BOOTP: Ignoring fragmented reply.\n"},
		{"header options", mod(0, 0x46), nullptr},
		{"not UDP", mod(9, 6), nullptr},
		{"bad checksum", [](bytes &b) { b[10] ^= 1; }, nullptr},
		{"server port", [](bytes &b) { put16(b, 20, 68); }, nullptr},
		{"client port", [](bytes &b) { put16(b, 22, 69); }, nullptr},
		{"cut short", [](bytes &b) { b.pop_back(); }, nullptr},
		{"UDP longer than IP", [](bytes &b) { put16(b, 24, get16(b, 24) + 1); }, nullptr},
		{"below the fixed part", [](bytes &b) {
			 b.resize(28 + 235);
			 put16(b, 2, 28 + 235);
			 put16(b, 24, 8 + 235);
			 reply::checksum(b);
		 }, nullptr},
		{"headers only", [](bytes &b) { b.resize(20); }, nullptr},
	};
	for (auto &c : cases) {
		reset_state();
		ask(dev, XID);
		fake_printk_clear();
		bytes b = ack().build();
		c.spoil(b);
		receive(b, dev);
		EXPECT_EQ(autoconf_cfg.got_reply, 0) << c.what;
		EXPECT_EQ(autoconf_cfg.myaddr, AUTOCONF_NONE) << c.what;
		if (c.message) {
			EXPECT_NE(log().find(c.message), std::string::npos) << c.what << ": " << log();
		}
	}

	// The device's own transaction, but an earlier one.
	reset_state();
	ask(dev, XID);
	autoconf_cfg.xid = XID + 1;
	fake_printk_clear();
	receive(ack(), dev);
	EXPECT_EQ(autoconf_cfg.got_reply, 0);
	EXPECT_NE(log().find("<3>DHCP/BOOTP: Ignoring delayed packet \n"), std::string::npos);

	// For another host, from a device not opened, for another card.
	ask(dev, XID);
	struct skbuff *skb = rx_skb(ack().build(), dev);
	skb->pkt_type = PACKET_OTHERHOST;
	autoconf_bootp_receive(skb, dev, nullptr, dev);
	net_device *other = eth("acp1", keep_setup);
	receive(ack(), other);
	reply r = ack();
	r.chaddr = OTHER_MAC;
	receive(r, dev);
	EXPECT_EQ(autoconf_cfg.got_reply, 0);
	EXPECT_EQ(autoconf_cfg.dhcp_msg_type, 0);

	// A refusal forgets the offer.
	autoconf_cfg.myaddr = ip("10.0.2.15");
	r = ack();
	r.opts[2] = 6;
	receive(r, dev);
	EXPECT_EQ(autoconf_cfg.got_reply, 0);
	EXPECT_EQ(autoconf_cfg.myaddr, AUTOCONF_NONE);
	EXPECT_EQ(autoconf_res.servaddr, AUTOCONF_NONE);

	// Once a reply is taken, later ones change nothing.
	receive(ack(), dev);
	ASSERT_EQ(autoconf_cfg.got_reply, AUTOCONF_BOOTP);
	r = ack();
	r.yiaddr = ip("10.0.2.77");
	receive(r, dev);
	EXPECT_EQ(ipstr(autoconf_cfg.myaddr), "10.0.2.15");
}

TEST_F(packets, shared_packet_is_copied)
{
	struct skbuff *skb = rx_skb(ack().build(), dev);
	skb_get(skb);
	autoconf_bootp_receive(skb, dev, nullptr, dev);
	EXPECT_EQ(autoconf_cfg.got_reply, AUTOCONF_BOOTP);
	EXPECT_EQ(atomic_read(&skb->users), 1) << "the handler gave up its reference only";
	EXPECT_EQ(skb->data[28], 2) << "the other holder's bytes untouched";
	kfree_skb(skb);
}

TEST_F(packets, options_and_their_limits)
{
	setup("bootp");
	reply r = ack();
	std::string host(70, 'h'), dom(70, 'd'), nis(70, 'n'), root(300, 'r');
	bytes o;
	auto opt = [&](int code, const bytes &v) {
		o.push_back((unsigned char)code);
		o.push_back((unsigned char)v.size());
		o.insert(o.end(), v.begin(), v.end());
	};
	auto str = [](const std::string &s) { return bytes(s.begin(), s.end()); };
	o.push_back(0); // padding
	opt(1, {255, 255, 0, 0});
	opt(1, {255, 0, 0, 0}); // only the first counts
	opt(6, {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4});
	opt(12, str(host));
	opt(15, str(dom));
	opt(40, str(nis));
	opt(17, str(std::string(255, 'r')));
	opt(26, {0x05, 0xdc});
	o.push_back(255);
	r.opts = o;
	r.giaddr = ip("10.0.2.254");
	receive(r, dev);
	ASSERT_EQ(autoconf_cfg.got_reply, AUTOCONF_BOOTP);
	EXPECT_EQ(ipstr(autoconf_cfg.netmask), "255.255.0.0");
	EXPECT_EQ(ipstr(autoconf_cfg.gateway), "10.0.2.254") << "the relay, as no option gave one";
	EXPECT_EQ(ipstr(autoconf_res.nameservers[0]), "1.1.1.1");
	EXPECT_EQ(ipstr(autoconf_res.nameservers[1]), "2.2.2.2");
	EXPECT_EQ(ipstr(autoconf_res.nameservers[2]), "3.3.3.3");
	EXPECT_EQ(std::string(init_uts_ns.name.nodename), std::string(63, 'h'));
	EXPECT_TRUE(autoconf_cfg.host_name_set);
	EXPECT_EQ(std::string(autoconf_res.domain), std::string(63, 'd'));
	EXPECT_EQ(std::string(init_uts_ns.name.domainname), std::string(63, 'n'));
	EXPECT_EQ(std::string(autoconf_cfg.root_path), std::string(255, 'r'));
	EXPECT_EQ(autoconf_cfg.mtu, 1500);
	EXPECT_EQ(ipstr(autoconf_cfg.myaddr), "10.0.2.15");
	EXPECT_EQ(ipstr(autoconf_res.servaddr), "10.0.2.2") << "the header's server";

	// An option running past the end stops the walk; no cookie, no options.
	reset_state();
	setup("bootp");
	ask(dev, XID);
	r = ack();
	r.opts = {1, 4, 255, 255, 255, 0, 3, 200, 10, 0, 2, 1};
	receive(r, dev);
	ASSERT_EQ(autoconf_cfg.got_reply, AUTOCONF_BOOTP);
	EXPECT_EQ(ipstr(autoconf_cfg.netmask), "255.255.255.0");
	EXPECT_EQ(autoconf_cfg.gateway, AUTOCONF_NONE);
	EXPECT_EQ(ipstr(autoconf_res.nameservers[0]), "10.0.2.2") << "the server stands in";

	reset_state();
	setup("bootp");
	ask(dev, XID);
	r = ack();
	r.cookie = false;
	r.opts = {1, 4, 255, 255, 255, 0, 255};
	receive(r, dev);
	ASSERT_EQ(autoconf_cfg.got_reply, AUTOCONF_BOOTP);
	EXPECT_EQ(autoconf_cfg.netmask, AUTOCONF_NONE);

	// With DHCP on, a reply without a message type is no answer.
	reset_state();
	ask(dev, XID);
	r = ack();
	r.opts = {1, 4, 255, 255, 255, 0, 255};
	receive(r, dev);
	EXPECT_EQ(autoconf_cfg.got_reply, 0);
}

struct rarp_reply {
	unsigned op = 4, hrd = 1, pro = 0x0800;
	const unsigned char *tha = MAC;
	const char *sip = "10.0.0.1", *tip = "10.0.0.5";
	bytes build() const
	{
		bytes b(28, 0);
		put16(b, 0, hrd);
		put16(b, 2, pro);
		b[4] = 6;
		b[5] = 4;
		put16(b, 6, op);
		std::memcpy(&b[8], OTHER_MAC, 6);
		put_be32(b, 14, ip(sip));
		std::memcpy(&b[18], tha, 6);
		put_be32(b, 24, ip(tip));
		return b;
	}
};

TEST_F(packets, rarp_replies)
{
	auto give = [&](const rarp_reply &r, size_t cut = 0) {
		bytes b = r.build();
		b.resize(b.size() - cut);
		autoconf_rarp_receive(rx_skb(b, dev, cpu_to_be16(ETH_P_RARP)), dev, nullptr, dev);
	};
	rarp_reply r;
	r.op = 3;
	give(r);
	r = {};
	r.pro = 0x86dd;
	give(r);
	r = {};
	r.hrd = 6;
	give(r);
	r = {};
	r.tha = OTHER_MAC;
	give(r);
	give(rarp_reply{}, 1);
	autoconf_res.servaddr = ip("10.0.0.9");
	give(rarp_reply{});
	EXPECT_EQ(autoconf_cfg.got_reply, 0);

	autoconf_res.servaddr = ip("10.0.0.1");
	give(rarp_reply{});
	EXPECT_EQ(autoconf_cfg.got_reply, AUTOCONF_RARP);
	EXPECT_EQ(ipstr(autoconf_cfg.myaddr), "10.0.0.5");
	EXPECT_EQ(ipstr(autoconf_res.servaddr), "10.0.0.1");
	EXPECT_EQ(autoconf_cfg.dev, dev);

	// A known address stays.
	reset_state();
	ask(dev, XID);
	autoconf_cfg.myaddr = ip("10.0.0.7");
	give(rarp_reply{});
	EXPECT_EQ(autoconf_cfg.got_reply, AUTOCONF_RARP);
	EXPECT_EQ(ipstr(autoconf_cfg.myaddr), "10.0.0.7");
}

TEST_F(packets, root_path_address)
{
	struct {
		const char *path;
		const char *addr; // "" for none
		const char *rest;
	} cases[] = {
		{"10.0.0.1:/srv/root", "10.0.0.1", "/srv/root"},
		{"10.0.0.1", "10.0.0.1", ""},
		{"/srv/root", "", "/srv/root"},
		{"10.0.0:/x", "", "10.0.0:/x"},
		{"10.0.0.1/x", "", "10.0.0.1/x"},
		{"", "", ""},
	};
	for (auto &c : cases) {
		char buf[64];
		std::strcpy(buf, c.path);
		__be32 a = autoconf_parse_root_addr(buf);
		EXPECT_EQ(a == AUTOCONF_NONE ? "" : ipstr(a), c.addr) << c.path;
		EXPECT_STREQ(buf, c.rest) << c.path;
	}
}

} // namespace
