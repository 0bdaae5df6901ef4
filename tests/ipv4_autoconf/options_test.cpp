// The boot options: the forms of "ip=" (protocol words and the seven
// fields) and "dhcpclass=" with its limit.
#include "autoconf_fixture.h"

namespace {

constexpr u16 ALL = AUTOCONF_PROTOS;
constexpr u16 B = AUTOCONF_BOOTP, R = AUTOCONF_RARP, D = AUTOCONF_DHCP;

struct ip_case {
	const char *text;
	bool enabled;
	u16 protos;
	const char *myaddr, *server, *gateway, *netmask; // "" for unknown
	const char *host, *nis, *dev;
	bool host_set;
};

const ip_case ip_cases[] = {
	{"on", true, ALL, "", "", "", "", "", "", "", false},
	{"any", true, ALL, "", "", "", "", "", "", "", false},
	{"dhcp", true, B | D, "", "", "", "", "", "", "", false},
	{"bootp", true, B, "", "", "", "", "", "", "", false},
	{"rarp", true, R, "", "", "", "", "", "", "", false},
	{"both", true, B | R, "", "", "", "", "", "", "", false},
	{"off", false, ALL, "", "", "", "", "", "", "", false},
	{"none", false, ALL, "", "", "", "", "", "", "", false},
	{"", false, ALL, "", "", "", "", "", "", "", false},
	// Every field; the host name's first dot starts the NIS domain.
	{"10.0.0.5:10.0.0.9:10.0.0.1:255.255.255.0:box.lab.example:eth1:dhcp", true, B | D, "10.0.0.5", "10.0.0.9",
	 "10.0.0.1", "255.255.255.0", "box", "lab.example", "eth1", true},
	// Empty fields keep their places; 0.0.0.0 is unknown.
	{"10.0.0.5::10.0.0.1:255.255.255.0:box:eth0:off", true, ALL, "10.0.0.5", "", "10.0.0.1", "255.255.255.0",
	 "box", "", "eth0", true},
	{"10.0.0.5:0.0.0.0::::", true, ALL, "10.0.0.5", "", "", "", "", "", "", false},
	{"10.0.0.5", true, ALL, "10.0.0.5", "", "", "", "", "", "", false},
	{":::::eth2", true, ALL, "", "", "", "", "", "", "eth2", false},
	{"::::::rarp", true, R, "", "", "", "", "", "", "", false},
	// A word that is no choice ends autoconfiguration only without an address.
	{"::::::bogus", false, ALL, "", "", "", "", "", "", "", false},
	{"10.0.0.5::::::bogus", true, ALL, "10.0.0.5", "", "", "", "", "", "", false},
	{"::::::none", false, ALL, "", "", "", "", "", "", "", false},
	// The device name has 15 characters of room.
	{":::::abcdefghijklmnopqrs", true, ALL, "", "", "", "", "", "", "abcdefghijklmno", false},
};

std::string addr_or_empty(__be32 a) { return a == AUTOCONF_NONE ? "" : ipstr(a); }

TEST_F(autoconf_test, ip_option_forms)
{
	for (const auto &c : ip_cases) {
		reset_state();
		EXPECT_EQ(setup(c.text), 1) << c.text;
		EXPECT_EQ(autoconf_cfg.enabled, c.enabled) << c.text;
		EXPECT_EQ(autoconf_cfg.protos, c.protos) << c.text;
		EXPECT_EQ(addr_or_empty(autoconf_cfg.myaddr), c.myaddr) << c.text;
		EXPECT_EQ(addr_or_empty(autoconf_res.servaddr), c.server) << c.text;
		EXPECT_EQ(addr_or_empty(autoconf_cfg.gateway), c.gateway) << c.text;
		EXPECT_EQ(addr_or_empty(autoconf_cfg.netmask), c.netmask) << c.text;
		EXPECT_STREQ(init_uts_ns.name.nodename, c.host) << c.text;
		EXPECT_STREQ(init_uts_ns.name.domainname, c.nis) << c.text;
		EXPECT_STREQ(autoconf_cfg.user_dev_name, c.dev) << c.text;
		EXPECT_EQ(autoconf_cfg.host_name_set, c.host_set) << c.text;
	}
}

TEST_F(autoconf_test, host_and_domain_names_are_cut_at_64)
{
	std::string host(70, 'h'), nis(80, 'n');
	setup("10.0.0.5::::" + host + "." + nis);
	EXPECT_EQ(std::string(init_uts_ns.name.nodename), std::string(64, 'h'));
	EXPECT_EQ(std::string(init_uts_ns.name.domainname), std::string(64, 'n'));
}

TEST_F(autoconf_test, vendor_class_is_cut_at_252_with_a_warning)
{
	std::string exact(252, 'v');
	std::vector<char> v(exact.begin(), exact.end());
	v.push_back('\0');
	EXPECT_EQ(autoconf_vendor_class(v.data()), 1);
	EXPECT_EQ(std::string(autoconf_cfg.vendor_class), exact);
	EXPECT_EQ(log().find("vendorclass too long"), std::string::npos);

	std::string longer(300, 'w');
	v.assign(longer.begin(), longer.end());
	v.push_back('\0');
	EXPECT_EQ(autoconf_vendor_class(v.data()), 1);
	EXPECT_EQ(std::string(autoconf_cfg.vendor_class), std::string(252, 'w'));
	EXPECT_NE(log().find("<4>DHCP: vendorclass too long, truncated to \"" + std::string(252, 'w') + "\""),
		  std::string::npos)
		<< log();
}

} // namespace
