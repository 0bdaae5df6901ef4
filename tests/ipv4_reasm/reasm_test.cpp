// Reassembly: a table of arrival orders and overlaps with the datagram
// each must give (or the fragment it must refuse), the 65535-byte limit,
// the per-namespace limits and settings, expiry and its time-exceeded
// error, the distance check, and a flood evicting down to the low mark.
#include <gtest/gtest.h>
#include "reasm_fixture.h"
#include <algorithm>
#include <random>

namespace {

struct fspec {
	int off, len;
	bool mf;
	u8 tag;
	int ret; // ip_defrag's answer
};
// The datagram expected at the end: runs of (bytes, tag).
struct order_case {
	const char *name;
	std::vector<fspec> frags;
	std::vector<std::pair<int, u8>> runs; // empty: nothing completes
};

const order_case orders[] = {
	{"in_order",
	 {{0, 1480, true, 1, -EINPROGRESS}, {1480, 1480, true, 2, -EINPROGRESS}, {2960, 40, false, 3, 0}},
	 {{1480, 1}, {1480, 2}, {40, 3}}},
	{"reverse",
	 {{2960, 40, false, 3, -EINPROGRESS}, {1480, 1480, true, 2, -EINPROGRESS}, {0, 1480, true, 1, 0}},
	 {{1480, 1}, {1480, 2}, {40, 3}}},
	{"shuffled",
	 {{1480, 1480, true, 2, -EINPROGRESS}, {2960, 40, false, 3, -EINPROGRESS}, {0, 1480, true, 1, 0}},
	 {{1480, 1}, {1480, 2}, {40, 3}}},
	// The two fragments of the classic example: 1480 + 20 bytes.
	{"two_fragments", {{0, 1480, true, 1, -EINPROGRESS}, {1480, 20, false, 2, 0}}, {{1480, 1}, {20, 2}}},
	// An exact duplicate replaces the queued copy; nothing is added twice.
	{"duplicates",
	 {{0, 1480, true, 1, -EINPROGRESS},
	  {0, 1480, true, 4, -EINPROGRESS},
	  {1480, 1480, true, 2, -EINPROGRESS},
	  {1480, 1480, true, 5, -EINPROGRESS},
	  {2960, 40, false, 3, 0}},
	 {{1480, 4}, {1480, 5}, {40, 3}}},
	// Queued data wins at the front of a newcomer...
	{"overlap_from_the_front",
	 {{0, 1488, true, 1, -EINPROGRESS}, {1480, 520, false, 2, 0}},
	 {{1488, 1}, {512, 2}}},
	// ...and a newcomer wins over the front of what follows it.
	{"overlap_from_behind",
	 {{1480, 520, false, 2, -EINPROGRESS}, {0, 1488, true, 1, 0}},
	 {{1488, 1}, {512, 2}}},
	// A newcomer covering a queued fragment wholly removes it.
	{"covers_a_queued_fragment",
	 {{8, 8, true, 1, -EINPROGRESS}, {0, 24, true, 2, -EINPROGRESS}, {24, 8, false, 3, 0}},
	 {{24, 2}, {8, 3}}},
	// One lying wholly inside queued data adds nothing and is refused.
	{"inside_a_queued_fragment",
	 {{0, 32, true, 1, -EINPROGRESS}, {8, 8, true, 2, -EINVAL}, {32, 8, false, 3, 0}},
	 {{32, 1}, {8, 3}}},
	// Data beyond a last fragment already seen is refused; so is a second
	// last fragment of another length.
	{"beyond_the_last_fragment",
	 {{16, 8, false, 2, -EINPROGRESS},
	  {24, 8, true, 3, -EINVAL},
	  {16, 16, false, 3, -EINVAL},
	  {0, 16, true, 1, 0}},
	 {{16, 1}, {8, 2}}},
	// A last fragment ending before queued data is refused.
	{"last_ends_before_queued_data",
	 {{16, 16, true, 2, -EINPROGRESS}, {0, 8, false, 1, -EINVAL}},
	 {}},
	{"zero_length", {{0, 0, true, 1, -EINVAL}, {8, 0, false, 1, -EINVAL}}, {}},
	// A middle fragment not ending on 8 bytes is cut down to it.
	{"rounded_down",
	 {{0, 13, true, 1, -EINPROGRESS}, {8, 8, false, 2, 0}},
	 {{8, 1}, {8, 2}}},
};

struct reasm_orders : reasm_env, ::testing::WithParamInterface<order_case> {};

TEST_P(reasm_orders, gives_the_datagram_the_rules_make)
{
	const order_case &c = GetParam();
	skbuff *last = nullptr;
	int refused = 0;
	for (size_t i = 0; i < c.frags.size(); i++) {
		const fspec &f = c.frags[i];
		skbuff *skb = frag(77, f.off, f.len, f.mf, f.tag);
		int ret = defrag(skb);
		EXPECT_EQ(ret, f.ret) << "fragment " << i;
		if (ret == 0)
			last = skb;
		if (ret == -EINVAL)
			refused++;
	}
	EXPECT_EQ(stat(IP_MIB_REASMREQDS), c.frags.size());
	EXPECT_EQ(stat(IP_MIB_REASMFAILS), 0u); // refused fragments are not failed datagrams

	if (c.runs.empty()) {
		EXPECT_EQ(last, nullptr);
		EXPECT_EQ(stat(IP_MIB_REASMOKS), 0u);
		return;
	}
	ASSERT_NE(last, nullptr);
	EXPECT_EQ(stat(IP_MIB_REASMOKS), 1u);
	EXPECT_EQ(ip_frag_queue_count(net), 0);
	EXPECT_EQ(ip_frag_memory(net), 0);

	std::vector<u8> want;
	for (auto [n, tag] : c.runs)
		for (int k = 0; k < n; k++)
			want.push_back(frag_byte(tag, (int)want.size()));
	iphdr *iph = ip_hdr(last);
	EXPECT_EQ(be16_to_cpu(iph->tot_len), 20 + want.size());
	EXPECT_EQ(iph->frag_off, 0);
	EXPECT_EQ(last->len, 20 + want.size());
	EXPECT_EQ(last->dev, dev);
	EXPECT_EQ(last->data, (unsigned char *)iph);
	EXPECT_EQ(payload(last), want);
	kfree_skb(last);
}

INSTANTIATE_TEST_SUITE_P(table, reasm_orders, ::testing::ValuesIn(orders),
			 [](const auto &info) { return std::string(info.param.name); });

// Random pieces of one datagram (8-byte bounds, overlapping, repeated,
// shuffled): the datagram completes exactly when the pieces cover it and
// its last piece came, and is then the datagram sent.
TEST_F(reasm_env, random_overlapping_orders_complete_when_covered)
{
	std::mt19937 rng(1234);
	for (int round = 0; round < 200; round++) {
		const u16 id = (u16)(500 + round);
		const int total = 8 * (int)(1 + rng() % 500);
		struct piece {
			int off, end;
		};
		std::vector<piece> pieces;
		for (int off = 0; off < total;) {
			int end = std::min(total, off + 8 * (int)(1 + rng() % 64));
			pieces.push_back({off, end});
			off = end;
		}
		for (int extra = (int)(rng() % 6); extra > 0; extra--) {
			int off = 8 * (int)(rng() % (total / 8));
			int end = std::min(total, off + 8 * (int)(1 + rng() % 64));
			pieces.push_back({off, end});
		}
		std::shuffle(pieces.begin(), pieces.end(), rng);

		std::vector<bool> covered((size_t)total);
		bool last_seen = false, done = false;
		for (const piece &pc : pieces) {
			skbuff *skb = frag(id, pc.off, pc.end - pc.off, pc.end != total);
			for (int i = pc.off; i < pc.end; i++)
				covered[(size_t)i] = true;
			last_seen |= pc.end == total;
			bool complete = last_seen && std::all_of(covered.begin(), covered.end(), [](bool b) { return b; });
			int ret = defrag(skb);
			if (!complete) {
				ASSERT_TRUE(ret == -EINPROGRESS || ret == -EINVAL) << "round " << round << ": " << ret;
				continue;
			}
			ASSERT_EQ(ret, 0) << "round " << round;
			std::vector<u8> want((size_t)total);
			for (int i = 0; i < total; i++)
				want[(size_t)i] = frag_byte(1, i);
			EXPECT_EQ(payload(skb), want) << "round " << round;
			kfree_skb(skb);
			done = true;
			break;
		}
		ASSERT_TRUE(done) << "round " << round;
		ASSERT_EQ(ip_frag_queue_count(net), 0) << "round " << round;
		ASSERT_EQ(ip_frag_memory(net), 0) << "round " << round;
	}
}

TEST_F(reasm_env, queues_are_kept_apart_by_key_and_user)
{
	// Same id: another source, protocol or user is another datagram.
	EXPECT_EQ(defrag(frag(5, 0, 16, true, 1)), -EINPROGRESS);
	EXPECT_EQ(defrag(frag(5, 16, 8, false, 2, ip4(10, 0, 0, 99))), -EINPROGRESS);
	EXPECT_EQ(defrag(frag(5, 16, 8, false, 2, SENDER, 6)), -EINPROGRESS);
	EXPECT_EQ(defrag(frag(5, 16, 8, false, 2), IP_DEFRAG_CALL_RA_CHAIN), -EINPROGRESS);
	EXPECT_EQ(ip_frag_queue_count(net), 4);
	EXPECT_GT(ip_frag_memory(net), 0);
	skbuff *last = frag(5, 16, 8, false, 2);
	ASSERT_EQ(defrag(last), 0);
	EXPECT_EQ(ip_frag_queue_count(net), 3);
	kfree_skb(last);
	// Another namespace's fragment of the same key is its own.
	net_namespace *other = clone_isolated();
	net_device *there = net_registry::add("fragx", other);
	EXPECT_EQ(defrag(frag_on(there, US, 5, 16, 8, false, 2)), -EINPROGRESS);
	EXPECT_EQ(ip_frag_queue_count(other), 1);
	EXPECT_EQ(ip_frag_queue_count(net), 3);
}

TEST_F(reasm_env, a_datagram_beyond_65535_bytes_is_refused_and_logged)
{
	int off = 0;
	for (; off + 1480 <= 65528; off += 1480)
		ASSERT_EQ(defrag(frag(9, off, 1480, true)), -EINPROGRESS) << off;
	ASSERT_EQ(defrag(frag(9, off, 65528 - off, true)), -EINPROGRESS);
	// Ends at 65528 + 100: 20 + 65628 > 65535.
	EXPECT_EQ(defrag(frag(9, 65528, 100, false)), -E2BIG);
	EXPECT_EQ(stat(IP_MIB_REASMFAILS), 1u);
	EXPECT_EQ(stat(IP_MIB_REASMOKS), 0u);
	EXPECT_NE(strstr(fake_printk_log, "Oversized IP packet from 10.0.0.2."), nullptr) << fake_printk_log;
	// The killed queue is gone with its fragments.
	EXPECT_EQ(ip_frag_queue_count(net), 0);
	EXPECT_EQ(ip_frag_memory(net), 0);
	// The largest legal datagram still goes through.
	off = 0;
	for (; off + 1480 <= 65515; off += 1480)
		ASSERT_EQ(defrag(frag(10, off, 1480, true)), -EINPROGRESS);
	skbuff *last = frag(10, off, 65515 - off, false);
	ASSERT_EQ(defrag(last), 0);
	EXPECT_EQ(be16_to_cpu(ip_hdr(last)->tot_len), 65535);
	EXPECT_EQ(last->len, 65535u);
	kfree_skb(last);
}

TEST_F(reasm_env, settings_are_the_namespace_own)
{
	// A new namespace gets its own copy of the table, over its own limits.
	net_namespace *other = clone_isolated();
	EXPECT_EQ(other->ipv4.frags.high_thresh, 262144);
	EXPECT_EQ(other->ipv4.frags.low_thresh, 196608);
	EXPECT_EQ(other->ipv4.frags.timeout, 30000);
	ASSERT_NE(other->ipv4.frags_hdr, nullptr);
	sysctl_table *t = other->ipv4.frags_hdr->caller_table;
	EXPECT_STREQ(t[0].name, "ipfrag_high_thresh");
	EXPECT_EQ(t[0].data, &other->ipv4.frags.high_thresh);
	EXPECT_EQ(t[1].data, &other->ipv4.frags.low_thresh);
	EXPECT_STREQ(t[2].name, "ipfrag_time");
	EXPECT_EQ(t[2].data, &other->ipv4.frags.timeout);
	EXPECT_EQ(t[2].handler, proc_dointvec_jiffies);
	// The initial namespace has the static table.
	ASSERT_NE(init_net.ipv4.frags_hdr, nullptr);
	EXPECT_EQ(init_net.ipv4.frags_hdr->caller_table[0].data, &init_net.ipv4.frags.high_thresh);
	EXPECT_NE(init_net.ipv4.frags_hdr->caller_table, t);
}

TEST_F(reasm_env, expiry_reports_only_a_datagram_whose_first_fragment_came)
{
	u32 start = jiffies;
	// Datagram 1: only its second fragment; datagram 2: its first.
	EXPECT_EQ(defrag(frag(1, 1480, 20, false)), -EINPROGRESS);
	EXPECT_EQ(defrag(frag(2, 0, 1480, true)), -EINPROGRESS);
	EXPECT_EQ(ip_frag_queue_count(net), 2);

	run_timers_to(start + 29999);
	EXPECT_EQ(ip_frag_queue_count(net), 2);
	EXPECT_TRUE(icmps().empty());

	run_timers_to(start + 30000);
	EXPECT_EQ(ip_frag_queue_count(net), 0);
	EXPECT_EQ(ip_frag_memory(net), 0);
	EXPECT_EQ(stat(IP_MIB_REASMTIMEOUT), 2u);
	EXPECT_EQ(stat(IP_MIB_REASMFAILS), 2u);
	std::vector<sent_icmp> sent = icmps();
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].type, ICMP_TIME_EXCEEDED);
	EXPECT_EQ(sent[0].code, ICMP_EXC_FRAGTIME);
	EXPECT_EQ(sent[0].id, 2);
	EXPECT_EQ(sent[0].offset, 0);
	EXPECT_EQ(sent[0].saddr, cpu_to_be32(SENDER));
	// Back to the sender, from the address it sent to, by the device the
	// fragments came in on.
	EXPECT_EQ(sent[0].to, cpu_to_be32(SENDER));
	EXPECT_EQ(sent[0].from, cpu_to_be32(US));
	EXPECT_EQ(sent[0].ifindex, dev->ifindex);
}

TEST_F(reasm_env, expiry_sends_nothing_once_the_arrival_device_is_gone)
{
	net_device *gone = up("frag2", "10.3.3.3", 24);
	u32 start = jiffies;
	EXPECT_EQ(defrag(frag_on(gone, ip4(10, 3, 3, 3), 3, 0, 1480, true, 1, ip4(10, 3, 3, 4))), -EINPROGRESS);
	registered.pop_back();
	// Taken down first: once the flushed route the fragment holds is
	// collected, a down event moves it to the loopback's record, and the
	// old record lets the device go after a grace period.
	rtnl_lock();
	dev_close(gone);
	rtnl_unlock();
	drain();
	event(gone, NETDEV_DOWN);
	rcu_barrier();
	ipv4_release_devices({gone});
	unregister_netdev(gone);
	free_netdev(gone);
	run_timers_to(start + 30000);
	EXPECT_EQ(ip_frag_queue_count(net), 0);
	EXPECT_EQ(stat(IP_MIB_REASMTIMEOUT), 1u);
	EXPECT_TRUE(icmps().empty());
}

TEST_F(reasm_env, a_shorter_time_out_applies_to_new_queues)
{
	net->ipv4.frags.timeout = 5000;
	u32 start = jiffies;
	EXPECT_EQ(defrag(frag(4, 0, 8, true)), -EINPROGRESS);
	run_timers_to(start + 5000);
	EXPECT_EQ(ip_frag_queue_count(net), 0);
	net->ipv4.frags.timeout = 30000;
}

// The source's other fragments between two of one datagram.
void interleave(reasm_env &e, int others, u16 first_id)
{
	for (int i = 0; i < others; i++)
		ASSERT_EQ(e.defrag(e.frag((u16)(first_id + i), 0, 8, true)), -EINPROGRESS);
}

TEST_F(reasm_env, a_queue_passed_by_too_many_fragments_of_its_source_starts_over)
{
	// 63 fragments in between: the counter advances by 64, still allowed.
	EXPECT_EQ(defrag(frag(100, 0, 16, true, 1)), -EINPROGRESS);
	interleave(*this, 63, 1000);
	skbuff *last = frag(100, 16, 8, false, 2);
	ASSERT_EQ(defrag(last), 0);
	kfree_skb(last);
	EXPECT_EQ(stat(IP_MIB_REASMFAILS), 0u);

	// 64 in between: the old first fragment is dropped, the new one kept.
	EXPECT_EQ(defrag(frag(101, 0, 16, true, 1)), -EINPROGRESS);
	interleave(*this, 64, 2000);
	int mem_before = ip_frag_memory(net);
	EXPECT_EQ(defrag(frag(101, 16, 8, false, 2)), -EINPROGRESS);
	EXPECT_EQ(stat(IP_MIB_REASMFAILS), 1u);
	EXPECT_LE(ip_frag_memory(net), mem_before);
	last = frag(101, 0, 16, true, 3);
	ASSERT_EQ(defrag(last), 0);
	std::vector<u8> want;
	for (int i = 0; i < 24; i++)
		want.push_back(frag_byte(i < 16 ? 3 : 2, i));
	EXPECT_EQ(payload(last), want);
	kfree_skb(last);

	// Another source's fragments do not count against this one.
	EXPECT_EQ(defrag(frag(102, 0, 16, true, 1, ip4(10, 0, 0, 5))), -EINPROGRESS);
	interleave(*this, 70, 3000);
	last = frag(102, 16, 8, false, 2, ip4(10, 0, 0, 5));
	EXPECT_EQ(defrag(last), 0);
	kfree_skb(last);
}

TEST_F(reasm_env, a_flood_evicts_the_oldest_queues_down_to_the_low_mark)
{
	const int high = net->ipv4.frags.high_thresh, low = net->ipv4.frags.low_thresh;
	int max_seen = 0, sent = 0;
	unsigned long evicted_before = 0;
	bool evicted = false;
	for (u16 id = 1; sent < 400; id++, sent++) {
		int before = ip_frag_memory(net);
		ASSERT_EQ(defrag(frag(id, 0, 1480, true)), -EINPROGRESS);
		int after = ip_frag_memory(net);
		max_seen = std::max(max_seen, after);
		if (before > high) {
			// Eviction ran before this fragment was queued.
			EXPECT_LE(after, low + 4096) << id;
			EXPECT_GT(stat(IP_MIB_REASMFAILS), evicted_before);
			evicted = true;
		}
		evicted_before = stat(IP_MIB_REASMFAILS);
	}
	EXPECT_TRUE(evicted);
	// Never more than the high mark and one more fragment's worth.
	EXPECT_LE(max_seen, high + 4096);
	// Evictions are counted once per queue and the counts agree.
	EXPECT_EQ(stat(IP_MIB_REASMFAILS) + (unsigned long)ip_frag_queue_count(net), 400u);
	// The oldest went: completing datagram 1 starts a new queue, while
	// the newest completes.
	EXPECT_EQ(defrag(frag(1, 1480, 8, false)), -EINPROGRESS);
	skbuff *last = frag(400, 1480, 8, false);
	EXPECT_EQ(defrag(last), 0);
	kfree_skb(last);
}

} // namespace
