// The IPv4 statistics files and the per-namespace settings: the text of
// /proc/net/snmp, and ip_local_port_range's checks, through the operations
// and table entries they were registered with.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "boot.h"
#include "fake_crypto_deps.h"
#include "proc_read.h"
#include <orvane/errno.h>
#include <orvane/sysctl.h>
#include <orvane/proc_fs.h>
#include <net/net_namespace.h>
#include <net/snmp.h>
#include <net/ip.h>
#include <asm/host-user.h>

namespace {

// The loop runs to the end of the registered entries, so with duplicate names the last one wins. A
// name that was not registered yields a marker string rather than a null call; the tests then fail
// on their line count.
std::string read_net(const char *name, struct net_namespace *net)
{
	const struct file_operations *fops = nullptr;
	for (auto &e : fake_proc_entries)
		if (e.name == name)
			fops = e.fops;
	if (!fops)
		return "<no entry>";
	return proc_read_net(fops, net);
}

// Splits at newlines without adding an empty last element, so text ending in a newline gives
// exactly its visible lines. If the final newline is missing, the end of the text stands in for it
// and the last piece is still kept.
std::vector<std::string> lines(const std::string &text)
{
	std::vector<std::string> out;
	size_t at = 0;
	while (at < text.size()) {
		size_t nl = text.find('\n', at);
		if (nl == std::string::npos)
			nl = text.size();
		out.push_back(text.substr(at, nl - at));
		at = nl + 1;
	}
	return out;
}

// Counts word starts: a non-space at the beginning of the line or right after a space. Runs of
// spaces therefore add nothing, and "Udp: 0 0" gives 3, the tag included.
size_t words(const std::string &line)
{
	size_t n = 0;
	for (size_t i = 0; i < line.size(); i++)
		if (line[i] != ' ' && (i == 0 || line[i - 1] == ' '))
			n++;
	return n;
}

// Walks the namespace's own table up to the entry with a null name, which ends it. Going through
// net is what lets a test reach one namespace's setting and not another's.
struct sysctl_table *entry_of(struct net_namespace *net, const char *name)
{
	for (struct sysctl_table *e = net->ipv4.ipv4_hdr->caller_table; e->name; e++)
		if (!strcmp(e->name, name))
			return e;
	return nullptr;
}

// A text write (or read into out) of the entry, as /proc/sys does it.
int text(struct sysctl_table *e, const char *value, std::string *out = nullptr)
{
	// The buffer bounds both directions: a value to write must fit in 63 characters plus the
	// terminator, and a read is offered 63 bytes. Position starts at 0 on each call, so every use
	// is a whole write or a read from the beginning. When value is null, out must be given.
	char buf[64] = {};
	size_t len = sizeof(buf) - 1;
	loff_t pos = 0;
	if (value) {
		strcpy(buf, value);
		len = strlen(buf);
		return e->handler(e, 1, io_buf::kernel(buf), &len, &pos);
	}
	int ret = e->handler(e, 0, io_buf::kernel(buf), &len, &pos);
	*out = std::string(buf, len);
	return ret;
}

// Returning both bounds as a pair lets one comparison catch a half-applied change.
std::pair<int, int> range_of(struct net_namespace *net)
{
	int lo, hi;
	inet_get_local_port_range(net, &lo, &hi);
	return {lo, hi};
}

struct Stats : ::testing::Test {
	void SetUp() override { icmpt::ipv4_boot_once(); }
};

TEST_F(Stats, SnmpLinesOfAFreshNamespace)
{
	struct net_namespace *net = icmpt::new_namespace();
	ASSERT_NE(net, nullptr);
	std::vector<std::string> l = lines(read_net("snmp", net));
	// Five pairs of a header and a value line. A namespace with no ICMP traffic has no IcmpMsg
	// lines at all; the next test shows them appear once counters are set.
	ASSERT_EQ(l.size(), 10u);
	EXPECT_EQ(l[0].rfind("Ip: Forwarding DefaultTTL InReceives InHdrErrors InAddrErrors ForwDatagrams", 0), 0u);
	EXPECT_EQ(l[1].rfind("Ip: 2 64 0 ", 0), 0u) << l[1];
	// The tag, then Forwarding and DefaultTTL, which are settings, then 17 counters: 20 words. The
	// value line must have as many, or readers that match columns by position would go wrong.
	EXPECT_EQ(words(l[0]), 1u + 2u + 17u);
	EXPECT_EQ(words(l[1]), words(l[0]));
	EXPECT_EQ(l[2].rfind("Icmp: InMsgs InErrors InDestUnreachs InTimeExcds", 0), 0u);
	// The tag, two input totals, eleven input types, two output totals and eleven output types
	// make 27 words.
	EXPECT_EQ(words(l[2]), 1u + 2u + 11u + 2u + 11u);
	EXPECT_EQ(words(l[3]), words(l[2]));
	EXPECT_EQ(l[4].rfind("Tcp: RtoAlgorithm RtoMin RtoMax MaxConn", 0), 0u);
	EXPECT_EQ(l[5].rfind("Tcp: 1 200 120000 -1 0 ", 0), 0u) << l[5];
	EXPECT_EQ(l[6], "Udp: InDatagrams NoPorts InErrors OutDatagrams RcvbufErrors SndbufErrors");
	EXPECT_EQ(l[7], "Udp: 0 0 0 0 0 0");
	EXPECT_EQ(l[8], "UdpLite: InDatagrams NoPorts InErrors OutDatagrams RcvbufErrors SndbufErrors");
	EXPECT_EQ(l[9], "UdpLite: 0 0 0 0 0 0");
	put_net(net);
}

TEST_F(Stats, IcmpMsgGroupsOfSixteen)
{
	struct net_namespace *net = icmpt::new_namespace();
	ASSERT_NE(net, nullptr);
	// Each counter is held in two copies that the reader has to add up. The loop puts even types
	// in copy 0 and odd types in copy 1, so reading just one copy would lose half of them. Storing
	// t + 1 makes each column distinct: type 3 holds 4, type 8 holds 9.
	snmp_mib_pair &msg = net->ipv4.mib.icmpmsg_statistics;
	for (int t = 0; t < 16; t++)
		msg.copy[t & 1][t] = (unsigned long)t + 1;
	// The same counter is set in both copies, so the expected output value is the sum, 5 + 2 = 7.
	msg.copy[0][ICMPMSG_MIB_OUT + 3] = 5;
	msg.copy[1][ICMPMSG_MIB_OUT + 3] = 2;
	net->ipv4.mib.icmp_statistics.copy[0][ICMP_MIB_INMSGS] = 9;
	std::vector<std::string> l = lines(read_net("snmp", net));
	// The ten usual lines plus two IcmpMsg pairs. Sixteen input types fill the first group
	// exactly, and the seventeenth nonzero counter, OutType3, has to open a second one.
	ASSERT_EQ(l.size(), 14u);
	// The named columns come from the per-type counters and not in numeric order: after the totals
	// 9 and 0, type 3 gives 4, type 11 gives 12, type 12 gives 13 and type 4 gives 5. The 7 near
	// the end is OutDestUnreachs, again type 3.
	EXPECT_EQ(l[3].rfind("Icmp: 9 0 4 12 13 5 6 9 1 14 15 0 0 0 0 7 0 ", 0), 0u) << l[3];
	EXPECT_EQ(l[4].rfind("IcmpMsg: InType0 InType1 InType2 ", 0), 0u);
	EXPECT_EQ(words(l[4]), 17u);
	EXPECT_EQ(l[5], "IcmpMsg: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16");
	EXPECT_EQ(l[6], "IcmpMsg: OutType3");
	EXPECT_EQ(l[7], "IcmpMsg: 7");
	EXPECT_EQ(l[8].rfind("Tcp: ", 0), 0u);
	put_net(net);
}

TEST_F(Stats, NetstatAndSockstat)
{
	std::vector<std::string> n = lines(read_net("netstat", &init_net));
	ASSERT_EQ(n.size(), 4u);
	EXPECT_EQ(n[0].rfind("TcpExt: SyncookiesSent SyncookiesRecv", 0), 0u);
	// The tag and 74 counters, the same in the header and value lines.
	EXPECT_EQ(words(n[0]), 75u);
	EXPECT_EQ(words(n[1]), 75u);
	EXPECT_EQ(n[2], "IpExt: InNoRoutes InTruncatedPkts InMcastPkts OutMcastPkts InBcastPkts OutBcastPkts InOctets "
			"OutOctets InMcastOctets OutMcastOctets InBcastOctets OutBcastOctets");
	EXPECT_EQ(words(n[3]), 13u);
	std::vector<std::string> s = lines(read_net("sockstat", &init_net));
	ASSERT_EQ(s.size(), 6u);
	// The count after "used" is left out of the comparison, so the test does not depend on how
	// many sockets exist at this point.
	EXPECT_EQ(s[0].rfind("sockets: used ", 0), 0u);
	EXPECT_EQ(s[1], "TCP: inuse 0 orphan 0 tw 0 alloc 0 mem 0");
	EXPECT_EQ(s[2], "UDP: inuse 0 mem 0");
	EXPECT_EQ(s[3], "UDPLITE: inuse 0");
	EXPECT_EQ(s[5].rfind("FRAG: inuse 0 memory ", 0), 0u);
}

TEST_F(Stats, LocalPortRangeChecksThePair)
{
	struct sysctl_table *e = entry_of(&init_net, "ip_local_port_range");
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(range_of(&init_net), std::make_pair(32768, 61000));
	// Both numbers are valid ports, so it is their order that is refused. The pair must be checked
	// as a whole before either bound is stored, hence the look at the old range afterwards.
	EXPECT_EQ(text(e, "40000 30000"), -EINVAL);
	EXPECT_EQ(range_of(&init_net), std::make_pair(32768, 61000));
	// These two pairs are in order, so each tests one limit: 0 lies below the lowest port
	// accepted, and 65536 is one above the highest 16-bit port.
	EXPECT_EQ(text(e, "0 100"), -EINVAL);
	EXPECT_EQ(text(e, "1 65536"), -EINVAL);
	EXPECT_EQ(range_of(&init_net), std::make_pair(32768, 61000));
	// Equal bounds are valid and leave a range of one port.
	EXPECT_EQ(text(e, "1024 1024"), 0);
	EXPECT_EQ(range_of(&init_net), std::make_pair(1024, 1024));
	std::string out;
	EXPECT_EQ(text(e, nullptr, &out), 0);
	EXPECT_EQ(out, "1024\t1024\n");

	// The binary form: the same checks, on the same pair.
	auto *user = static_cast<int *>(host_user_map(64));
	// The length word sits at byte 16 of the mapping, clear of the two ints at bytes 0 to 7 that
	// carry the range.
	u32 *oldlen = reinterpret_cast<u32 *>(user + 4);
	user[0] = 40000;
	user[1] = 30000;
	EXPECT_EQ(e->strategy(e, nullptr, nullptr, user, 8), -EINVAL);
	EXPECT_EQ(range_of(&init_net), std::make_pair(1024, 1024));
	user[0] = 2000;
	user[1] = 70000;
	EXPECT_EQ(e->strategy(e, nullptr, nullptr, user, 8), -EINVAL);
	user[1] = 3000;
	// Success may be zero or positive here, so the test just excludes a negative error. The new
	// length of 8 is the two ints.
	EXPECT_GE(e->strategy(e, nullptr, nullptr, user, 8), 0);
	EXPECT_EQ(range_of(&init_net), std::make_pair(2000, 3000));
	*oldlen = 8;
	// Clearing the pair first proves that the values seen below were copied out by the read and
	// are not left from the write above.
	user[0] = user[1] = 0;
	EXPECT_GE(e->strategy(e, user, oldlen, nullptr, 0), 0);
	EXPECT_EQ(user[0], 2000);
	EXPECT_EQ(user[1], 3000);
	host_user_unmap();
	// The initial namespace is shared by the tests in this program, and others expect its default
	// range, so it is put back.
	EXPECT_EQ(text(e, "32768 61000"), 0);
}

TEST_F(Stats, EachNamespaceHasItsOwnSettings)
{
	struct net_namespace *net = icmpt::new_namespace();
	ASSERT_NE(net, nullptr);
	EXPECT_EQ(range_of(net), std::make_pair(32768, 61000));
	EXPECT_EQ(net->ipv4.sysctl_rt_cache_rebuild_count, 4);
	EXPECT_EQ(net->ipv4.sysctl_icmp_echo_ignore_broadcasts, 1);
	EXPECT_EQ(net->ipv4.sysctl_icmp_ratelimit, 1000);
	EXPECT_EQ(net->ipv4.sysctl_icmp_ratemask, 0x1818);

	// Each value written differs from its default, so a write that landed in the initial
	// namespace, or nowhere, would show up in one of the comparisons below.
	EXPECT_EQ(text(entry_of(net, "ip_local_port_range"), "5000 6000"), 0);
	EXPECT_EQ(text(entry_of(net, "icmp_echo_ignore_all"), "1"), 0);
	EXPECT_EQ(text(entry_of(net, "rt_cache_rebuild_count"), "9"), 0);
	EXPECT_EQ(text(entry_of(net, "icmp_ratelimit"), "250"), 0);
	EXPECT_EQ(range_of(net), std::make_pair(5000, 6000));
	EXPECT_EQ(net->ipv4.sysctl_icmp_echo_ignore_all, 1);
	EXPECT_EQ(net->ipv4.sysctl_rt_cache_rebuild_count, 9);
	EXPECT_EQ(net->ipv4.sysctl_icmp_ratelimit, 250);
	EXPECT_EQ(range_of(&init_net), std::make_pair(32768, 61000));
	EXPECT_EQ(init_net.ipv4.sysctl_icmp_echo_ignore_all, 0);
	EXPECT_EQ(init_net.ipv4.sysctl_rt_cache_rebuild_count, 4);
	EXPECT_EQ(init_net.ipv4.sysctl_icmp_ratelimit, 1000);
	put_net(net);
}

} // namespace
