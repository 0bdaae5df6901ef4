// /proc/net/dev with the router's columns, softnet_stat, ptype and
// dev_mcast, read whole through their file operations.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <string>
#include "fake_crypto_deps.h"
#include "fake_workqueue.h"
#include "kheaders_prep.h"
#include "proc_read.h"
#include <orvane/netdevice.h>
#include <orvane/proc_fs.h>
#include <orvane/byteorder.h>
#include <orvane/fs.h>
#include <orvane/mutex.h>
#include <asm/host-user.h>
#include <net/net_namespace.h>

// Puts devices, counters, packet handlers and multicast addresses straight into the kernel's own
// structures, then compares the text a /proc/net file gives with literal text. The fixture boots
// the namespaces and creates the files once per process; a read then finds a file's operations by
// name in the fake registry and runs them against the chosen namespace. Device lists, softnet_data
// and the handler lists are global and outlive a test, so each test takes out what it put in, and
// two tests begin by expecting an empty device list.
extern "C" int dev_proc_init(void);
extern "C" void idr_cache_boot_init(void);

namespace {

void plain_setup(struct net_device *) {}

// A /proc/net file of net read whole, in reads of chunk bytes, through the
// operations it was made with: its registry entry's parent stands for the
// namespace's directory.
std::string read_net(const char *name, struct net_namespace *net, size_t chunk = 4096)
{
	const struct file_operations *fops = nullptr;
	// The loop does not stop at the first match, so the last entry of that name supplies the
	// operations. Which namespace is read depends on the net argument alone.
	for (auto &e : fake_proc_entries)
		if (e.name == name)
			fops = e.fops;
	// A missing file yields a text that no expectation matches, so the failure message names the
	// cause.
	if (!fops)
		return "<no entry>";
	return proc_read_net(fops, net, chunk);
}

// Devices linked straight into a namespace's list, as the files see them.
struct net_device *listed(const char *name, struct net_namespace *net = &init_net)
{
	// The device is never registered, so nothing here gives it an ifindex; a test that prints one
	// sets it itself.
	struct net_device *dev = alloc_netdev(0, name, plain_setup);
	dev_net_set(dev, net);
	list_add_tail(&dev->dev_list, &net->dev_base_head);
	return dev;
}
void unlisted(struct net_device *dev)
{
	// Unlinking comes first, since the namespace's list would otherwise lead the next read into
	// freed memory.
	list_del(&dev->dev_list);
	free_netdev(dev);
}

// The start-up namespaces, with the files made in every one.
struct ProcNetTest : ::testing::Test {
	void SetUp() override
	{
		// The static's initializer runs in the first SetUp only; later tests reuse the namespaces
		// and files it made.
		static bool booted = [] {
			idr_cache_boot_init();
			net_ns_init();
			EXPECT_EQ(dev_proc_init(), 0);
			EXPECT_EQ(dev_mcast_init(), 0);
			return true;
		}();
		(void)booted;
	}
	// Returns null for an unknown id. Callers use the result unchecked, so ids 2 and 8 must exist
	// once net_ns_init has run.
	static struct net_namespace *vrf(u32 id)
	{
		struct net_namespace *n;
		for_each_net (n)
			if (n->vrfid == id)
				return n;
		return nullptr;
	}
};

const char header[] = "Inter-|   Receive                                                |  Transmit\n"
		      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop "
		      "fifo colls carrier compressed\n";

TEST_F(ProcNetTest, dev_lists_every_device_with_the_router_columns)
{
	EXPECT_EQ(read_net("dev", &init_net), header);
	struct net_device *a = listed("eth0");
	struct net_device *b = listed("longname1234567");
	struct net_device *elsewhere = listed("lo8", vrf(8));
	struct net_device_stats &s = a->stats;
	// Too big for 32 bits, so a truncated counter would show.
	s.rx_bytes = 5000000000ull;
	s.rx_packets = 11;
	s.rx_errors = 1;
	// The drop column is a sum: 2 dropped + 3 missed = 5.
	s.rx_dropped = 2;
	s.rx_missed_errors = 3;
	s.rx_fifo_errors = 4;
	// These four errors share the frame column: 1 + 2 + 3 + 4 = 10. The carrier column adds up its
	// four transmit errors the same way.
	s.rx_length_errors = 1;
	s.rx_over_errors = 2;
	s.rx_crc_errors = 3;
	s.rx_frame_errors = 4;
	s.rx_compressed = 5;
	s.multicast = 6;
	s.tx_bytes = 77;
	s.tx_packets = 7;
	s.tx_errors = 8;
	s.tx_dropped = 9;
	s.tx_fifo_errors = 10;
	s.collisions = 11;
	s.tx_carrier_errors = 1;
	s.tx_aborted_errors = 2;
	s.tx_window_errors = 3;
	s.tx_heartbeat_errors = 4;
	s.tx_compressed = 12;
	a->admin_word1 = 0x11;
	a->admin_word2 = 4000000000u;
	a->needed_headroom = 32;
	char want[512];
	// The last four values have no heading in the header: VRF id, both admin words (unsigned,
	// hence 4000000000) and the needed headroom.
	std::snprintf(want, sizeof(want),
		      "%6s:%8llu %7llu %4lu %4lu %4lu %5lu %10lu %9lu %8llu %7llu %4lu %4lu %4lu %5lu %7lu %10lu %3u %8u %8u %8u\n",
		      "eth0", 5000000000ull, 11ull, 1ul, 5ul, 4ul, 10ul, 5ul, 6ul, 77ull, 7ull, 8ul, 9ul, 10ul, 11ul, 10ul,
		      12ul, 0u, 0x11u, 4000000000u, 32u);
	std::string text = read_net("dev", &init_net, 64); // in small reads, across the rows
	// A 15-character name overflows the six-wide field and pushes the row to the right instead of
	// being cut.
	EXPECT_EQ(text, std::string(header) + want +
				"longname1234567:       0       0    0    0    0     0          0         0        0       0"
				"    0    0    0     0       0          0   0        0        0        0\n");
	// Each namespace's file lists its own devices, with its VRF id.
	EXPECT_NE(read_net("dev", vrf(8)).find("   lo8:"), std::string::npos);
	EXPECT_NE(read_net("dev", vrf(8)).find("   0   8        0        0        0\n"), std::string::npos);
	unlisted(a);
	unlisted(b);
	unlisted(elsewhere);
}

TEST_F(ProcNetTest, softnet_stat_is_one_line_of_hex_words)
{
	// The values differ so that swapped columns would show; cpu_collision comes ninth, after five
	// zero words.
	softnet_data.total = 0x1234;
	softnet_data.dropped = 2;
	softnet_data.time_squeeze = 0xabcdef01;
	softnet_data.cpu_collision = 7;
	EXPECT_EQ(read_net("softnet_stat", &init_net),
		  "00001234 00000002 abcdef01 00000000 00000000 00000000 00000000 00000000 00000007\n");
	softnet_data = {};
}

int handler_a(struct skbuff *, struct net_device *, struct packet_handler *, struct net_device *) { return 0; }

TEST_F(ProcNetTest, ptype_shows_taps_then_buckets_of_the_readers_namespace)
{
	// The heads must point to themselves before anything is linked or walked.
	for (auto &h : ptype_base)
		INIT_LIST_HEAD(&h);
	INIT_LIST_HEAD(&ptype_all);
	struct net_device *mine = alloc_netdev(0, "eth0", plain_setup);
	struct net_device *theirs = alloc_netdev(0, "eth1", plain_setup);
	// Only this device is moved; mine must already belong to init_net for its row to appear.
	dev_net_set(theirs, vrf(2));
	struct packet_handler tap {}, ip {}, hidden {};
	tap.type = cpu_to_be16(ETH_P_ALL);
	tap.func = handler_a;
	ip.type = cpu_to_be16(ETH_P_IP);
	ip.dev = mine;
	ip.func = handler_a;
	hidden.type = cpu_to_be16(0x0806);
	hidden.dev = theirs;
	hidden.func = handler_a;
	list_add_tail(&tap.list, &ptype_all);
	// The bucket is the low four bits of the type: 0x0800 gives 0, 0x0806 gives 6.
	list_add_tail(&ip.list, &ptype_base[0]);
	list_add_tail(&hidden.list, &ptype_base[6]);
	std::string text = read_net("ptype", &init_net);
	// The handlers live on this stack frame, so they are unlinked before the ASSERT below can
	// return early.
	list_del(&tap.list);
	list_del(&ip.list);
	list_del(&hidden.list);
	// The symbol text is the formatter's; the rest is fixed.
	ASSERT_EQ(text.rfind("Type Device      Function\nALL           ", 0), 0u) << text;
	size_t second = text.find("\n0800 eth0     ");
	EXPECT_NE(second, std::string::npos) << text;
	EXPECT_EQ(text.find("eth1"), std::string::npos) << text;
	// Header, tap and IP row make three lines; a fourth would be the hidden handler's.
	EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
	free_netdev(mine);
	free_netdev(theirs);
}

TEST_F(ProcNetTest, dev_mcast_lists_each_address_of_the_namespaces_devices)
{
	// Without addresses the file is empty, as it has no header line.
	EXPECT_EQ(read_net("dev_mcast", &init_net), "");
	struct net_device *a = listed("eth0");
	struct net_device *quiet = listed("eth1");
	struct net_device *b = listed("longname1234567");
	struct net_device *elsewhere = listed("eth8", vrf(8));
	a->ifindex = 3;
	b->ifindex = 12345;
	elsewhere->ifindex = 9;
	u8 m1[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01}, m2[6] = {0x33, 0x33, 0x00, 0x00, 0x00, 0xfb};
	u8 m3[2] = {0xab, 0x0c};
	ASSERT_EQ(dev_mc_add(a, m1, 6, 0), 0);
	// The last argument marks a global user. The three adds of m1 give 3 users with a global count
	// of 1.
	ASSERT_EQ(dev_mc_add(a, m1, 6, 1), 0);
	ASSERT_EQ(dev_mc_add(a, m1, 6, 0), 0);
	ASSERT_EQ(dev_mc_add(a, m2, 6, 0), 0);
	ASSERT_EQ(dev_mc_add(b, m3, 2, 1), 0);
	ASSERT_EQ(dev_mc_add(elsewhere, m1, 6, 0), 0);
	// Newest address first; the devices in list order, without eth1.
	const std::string want = "3    eth0            1     0     3333000000fb\n"
				 "3    eth0            3     1     01005e000001\n"
				 "12345 longname1234567 1     1     ab0c\n";
	EXPECT_EQ(read_net("dev_mcast", &init_net), want);
	EXPECT_EQ(read_net("dev_mcast", &init_net, 16), want) << "in small reads";
	EXPECT_EQ(read_net("dev_mcast", vrf(8)), "9    eth8            1     0     01005e000001\n");
	// A line goes with the last user of its address.
	EXPECT_EQ(dev_mc_delete(a, m2, 6, 0), 0);
	// Dropping the global user lowers both counts, 3/1 to 2/0; the next plain delete leaves 1/0.
	EXPECT_EQ(dev_mc_delete(a, m1, 6, 1), 0);
	EXPECT_EQ(dev_mc_delete(a, m1, 6, 0), 0);
	EXPECT_EQ(read_net("dev_mcast", &init_net), "3    eth0            1     0     01005e000001\n"
						     "12345 longname1234567 1     1     ab0c\n");
	EXPECT_EQ(dev_mc_delete(a, m1, 6, 0), 0);
	EXPECT_EQ(dev_mc_delete(b, m3, 2, 1), 0);
	EXPECT_EQ(dev_mc_delete(elsewhere, m1, 6, 0), 0);
	EXPECT_EQ(read_net("dev_mcast", &init_net), "");
	unlisted(a);
	unlisted(quiet);
	unlisted(b);
	unlisted(elsewhere);
}

} // namespace
