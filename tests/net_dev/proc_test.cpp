// /proc/net/dev with the router's columns, softnet_stat and ptype, read
// whole through their file operations.
#include "ndev_fixture.h"
#include <cstdio>
#include "fake_proc.h"
#include "kheaders_prep.h"
#include <orvane/proc_fs.h>

extern "C" int dev_proc_init(void);

namespace {

// Stands on the plain test base instead of NetDevTest: no model boot, just a fresh fake proc tree
// for each test.
struct ProcNetTest : ::testing::Test {
	void SetUp() override
	{
		fake_proc_reset();
		init_net.vrfid = 0;
		init_net.proc_net = proc_mkdir("net", nullptr);
		// The directory is made by hand, so it gets its namespace here, before dev_proc_init adds
		// the files.
		init_net.proc_net->data = &init_net;
		ASSERT_EQ(dev_proc_init(), 0);
	}
};

const char header[] = "Inter-|   Receive                                                |  Transmit\n"
		      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop "
		      "fifo colls carrier compressed\n";

TEST_F(ProcNetTest, dev_lists_every_device_with_the_router_columns)
{
	// With no device listed the file is the two header lines alone.
	EXPECT_EQ(fake_proc_read("net/dev"), header);
	struct net_device *a = ndev_alloc("eth0");
	struct net_device *b = ndev_alloc("longname1234567");
	struct net_device_stats &s = a->stats;
	s.rx_bytes = 5000000000ull;
	s.rx_packets = 11;
	s.rx_errors = 1;
	s.rx_dropped = 2;
	s.rx_missed_errors = 3;
	s.rx_fifo_errors = 4;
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
	fake_ndev_list(a, &init_net);
	fake_ndev_list(b, &init_net);
	char want[512];
	// Some columns are sums: drop 5 is dropped 2 + missed 3, frame 10 is 1 + 2 + 3 + 4 over
	// length, over, crc and frame errors, and carrier 10 is the same sum over carrier, aborted,
	// window and heartbeat errors. 4000000000 does not fit a signed 32-bit value, so that column
	// has to print unsigned.
	std::snprintf(want, sizeof(want),
		      "%6s:%8llu %7llu %4lu %4lu %4lu %5lu %10lu %9lu %8llu %7llu %4lu %4lu %4lu %5lu %7lu %10lu %3u %8u %8u %8u\n",
		      "eth0", 5000000000ull, 11ull, 1ul, 5ul, 4ul, 10ul, 5ul, 6ul, 77ull, 7ull, 8ul, 9ul, 10ul, 11ul, 10ul,
		      12ul, 0u, 0x11u, 4000000000u, 32u);
	std::string text = fake_proc_read("net/dev", 64); // in small reads, across the rows
	// The 15-character name overruns the six-column field, which pads but never cuts, so this row
	// shifts right as a whole.
	EXPECT_EQ(text, std::string(header) + want +
				"longname1234567:       0       0    0    0    0     0          0         0        0       0"
				"    0    0    0     0       0          0   0        0        0        0\n");
	// Both devices leave the namespace's list before their memory is freed.
	fake_ndev_unlist(a);
	fake_ndev_unlist(b);
	ndev_free(a);
	ndev_free(b);
}

TEST_F(ProcNetTest, softnet_stat_is_one_line_of_hex_words)
{
	// The first three words and the ninth are set; the five between them must print as zeros,
	// eight digits each.
	softnet_data.total = 0x1234;
	softnet_data.dropped = 2;
	softnet_data.time_squeeze = 0xabcdef01;
	softnet_data.cpu_collision = 7;
	EXPECT_EQ(fake_proc_read("net/softnet_stat"),
		  "00001234 00000002 abcdef01 00000000 00000000 00000000 00000000 00000000 00000007\n");
	// The structure is global, so it is zeroed again for later tests.
	softnet_data = {};
}

int handler_a(struct skbuff *, struct net_device *, struct packet_handler *, struct net_device *) { return 0; }

TEST_F(ProcNetTest, ptype_shows_taps_then_buckets_of_the_readers_namespace)
{
	// The additions below need initialised list heads.
	for (auto &h : ptype_base)
		INIT_LIST_HEAD(&h);
	struct net_device *mine = ndev_alloc("eth0");
	struct net_namespace other {};
	struct net_device *theirs = ndev_alloc("eth1");
	dev_net_set(mine, &init_net);
	dev_net_set(theirs, &other);
	// The tap names no device, while the other two are bound to one device in each namespace; only
	// the one bound to the other namespace must stay hidden.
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
	list_add_tail(&ip.list, &ptype_base[0]);
	// The bucket follows the low four bits of the type: 0x0806 goes to 6, as 0x0800 goes to 0.
	list_add_tail(&hidden.list, &ptype_base[6]);
	std::string text = fake_proc_read("net/ptype");
	// The handlers live on this stack frame, so they are unlinked before an assertion can leave
	// the function and strand them in the global lists.
	list_del(&tap.list);
	list_del(&ip.list);
	list_del(&hidden.list);
	// The symbol text is the formatter's; the rest is fixed.
	ASSERT_EQ(text.rfind("Type Device      Function\nALL           ", 0), 0u) << text;
	// The leading newline ties the match to the start of a row.
	size_t second = text.find("\n0800 eth0     ");
	EXPECT_NE(second, std::string::npos) << text;
	EXPECT_EQ(text.find("eth1"), std::string::npos) << text;
	// Three rows: the heading, the tap and the IP handler.
	EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
	ndev_free(mine);
	ndev_free(theirs);
}

} // namespace
