// The receive road: taps, the receive filter, protocol dispatch and the
// freeing of unclaimed packets; the backlog and its limit; NAPI
// scheduling, budget and completion.
#include "roads_fixture.h"
#include <orvane/interrupt.h>

using namespace roads;

namespace {

// A handler that records what it saw and consumes its reference.
struct seen_handler;
std::vector<seen_handler *> all_seen;
struct seen_handler {
	packet_handler pt{};
	std::vector<skbuff *> got;
	int answer = NET_RX_SUCCESS;
	bool added = false;
	~seen_handler()
	{
		if (added)
			__dev_remove_pack(&pt);
		std::erase(all_seen, this);
	}
};

int record(skbuff *skb, net_device *, packet_handler *pt, net_device *)
{
	for (auto *h : all_seen)
		if (&h->pt == pt) {
			h->got.push_back(skb);
			kfree_skb(skb);
			return h->answer;
		}
	ADD_FAILURE() << "unknown handler";
	return NET_RX_DROP;
}

void add(seen_handler &h, u16 type, net_device *dev = nullptr, int answer = NET_RX_SUCCESS)
{
	h.pt.type = cpu_to_be16(type);
	h.pt.dev = dev;
	h.pt.func = record;
	h.answer = answer;
	all_seen.push_back(&h);
	h.added = true;
	dev_add_pack(&h.pt);
}

int filter_calls;
int drop_all(skbuff *, net_device *)
{
	filter_calls++;
	return 1;
}
int pass_all(skbuff *, net_device *)
{
	filter_calls++;
	return 0;
}
const netdev_methods plain_ops = {};
const netdev_methods dropping_ops = {.ndo_rx_filter = drop_all};
const netdev_methods passing_ops = {.ndo_rx_filter = pass_all};

struct rx : roads_test {
	std::vector<seen_handler *> mine;
	net_device *dev = nullptr;
	void SetUp() override
	{
		roads_test::SetUp();
		filter_calls = 0;
		dev = make_dev("rx0", &plain_ops);
	}
	void TearDown() override
	{
		free_dev(dev);
	}
};

// One tap behind a filter that drops everything is never called: its
// delivery was still pending. With two, the later-registered one (first in
// the list) sees every packet and the earlier one, pending, none.
TEST_F(rx, filter_drop_leaves_the_pending_tap_uncalled)
{
	dev->netdev_ops = &dropping_ops;
	seen_handler t1, ip;
	add(t1, ETH_P_ALL);
	add(ip, ETH_P_IP);
	EXPECT_EQ(netif_receive_skb(rx_frame(dev, ETH_P_IP)), NET_RX_DROP);
	EXPECT_TRUE(t1.got.empty());
	EXPECT_TRUE(ip.got.empty());
	EXPECT_EQ(freed, 1);
	EXPECT_EQ(filter_calls, 1);

	seen_handler t2;
	add(t2, ETH_P_ALL, nullptr, 5);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(netif_receive_skb(rx_frame(dev, ETH_P_IP)), 5);
	EXPECT_EQ(t2.got.size(), 3u);
	EXPECT_TRUE(t1.got.empty());
	EXPECT_EQ(freed, 4);
}

TEST_F(rx, taps_then_protocol_handlers_share_one_packet)
{
	dev->netdev_ops = &passing_ops;
	seen_handler tap, ip1, ip2, arp, other_dev;
	net_device *dev2 = make_dev("rx1", &plain_ops);
	add(tap, ETH_P_ALL);
	add(ip1, ETH_P_IP);
	add(ip2, ETH_P_IP, dev, 7);
	add(arp, ETH_P_ARP);
	add(other_dev, ETH_P_IP, dev2);
	skbuff *skb = rx_frame(dev, ETH_P_IP);
	skb->tstamp = ktime_t{1, 0};
	// The last handler called gets the packet's own reference and answers.
	// ip1, registered first, is last in its bucket: its answer counts.
	EXPECT_EQ(netif_receive_skb(skb), NET_RX_SUCCESS);
	ASSERT_EQ(tap.got.size(), 1u);
	ASSERT_EQ(ip1.got.size(), 1u);
	ASSERT_EQ(ip2.got.size(), 1u);
	EXPECT_EQ(tap.got[0], skb) << "no copies for taps";
	EXPECT_TRUE(arp.got.empty());
	EXPECT_TRUE(other_dev.got.empty());
	EXPECT_EQ(freed, 1);
	EXPECT_EQ(filter_calls, 1);
	EXPECT_EQ(softnet_data.total, 1u);
	free_dev(dev2);
}

TEST_F(rx, headers_and_input_index_are_set_on_dispatch)
{
	seen_handler ip;
	add(ip, ETH_P_IP);
	skbuff *skb = rx_frame(dev, ETH_P_IP);
	skb_get(skb);
	netif_receive_skb(skb);
	EXPECT_EQ(skb->iif, 7);
	EXPECT_EQ(skb->network_header, skb->data);
	EXPECT_EQ(skb->transport_header, skb->data);
	EXPECT_EQ(skb->mac_len, 14);
	kfree_skb(skb);
}

// Nobody claims it: freed, counted by nobody but the total, answer 1.
TEST_F(rx, unclaimed_packet_is_freed)
{
	seen_handler arp;
	add(arp, ETH_P_ARP);
	EXPECT_EQ(netif_receive_skb(rx_frame(dev, 0x1234)), NET_RX_DROP);
	EXPECT_EQ(netif_receive_skb(rx_frame(dev, ETH_P_IP)), NET_RX_DROP);
	EXPECT_EQ(freed, 2);
	EXPECT_TRUE(arp.got.empty());
	EXPECT_EQ(softnet_data.dropped, 0u);
}

// A tap bound to a device sees only that device's packets, those of an
// inactive bonding slave included; handlers for all devices see none of the
// slave's, except ARP on a slave that needs it.
TEST_F(rx, device_bound_tap_and_inactive_slave)
{
	net_device *master = make_dev("bond0", &plain_ops);
	net_device *other = make_dev("rx2", &plain_ops);
	dev->master = master;
	dev->priv_flags = IFF_SLAVE_INACTIVE | IFF_SLAVE_NEEDARP;
	seen_handler bound, any_ip, any_arp, master_ip;
	add(bound, ETH_P_ALL, dev);
	add(any_ip, ETH_P_IP);
	add(any_arp, ETH_P_ARP);
	add(master_ip, ETH_P_IP, master);

	netif_receive_skb(rx_frame(dev, ETH_P_IP));
	netif_receive_skb(rx_frame(other, ETH_P_IP));
	EXPECT_EQ(bound.got.size(), 1u);
	EXPECT_EQ(any_ip.got.size(), 1u) << "only the other device's packet";
	EXPECT_TRUE(master_ip.got.empty());

	skbuff *arp = rx_frame(dev, ETH_P_ARP);
	skb_get(arp);
	netif_receive_skb(arp);
	EXPECT_EQ(any_arp.got.size(), 1u);
	EXPECT_EQ(arp->dev, master) << "delivered normally, as the master's";
	EXPECT_EQ(bound.got.size(), 2u);
	kfree_skb(arp);

	// An active slave's packets become the master's.
	dev->priv_flags = 0;
	netif_receive_skb(rx_frame(dev, ETH_P_IP));
	EXPECT_EQ(master_ip.got.size(), 1u);
	EXPECT_EQ(bound.got.size(), 3u);
	dev->master = nullptr;
	free_dev(master);
	free_dev(other);
}

TEST_F(rx, remove_pack_of_unknown_handler_warns)
{
	seen_handler ip;
	add(ip, ETH_P_IP);
	dev_remove_pack(&ip.pt);
	ip.added = false;
	EXPECT_EQ(netif_receive_skb(rx_frame(dev, ETH_P_IP)), NET_RX_DROP);
	EXPECT_TRUE(ip.got.empty());
	fake_printk_clear();
	__dev_remove_pack(&ip.pt);
	EXPECT_NE(strstr(fake_printk_log, "dev_remove_pack: "), nullptr);
	EXPECT_NE(strstr(fake_printk_log, "not found."), nullptr);
}

// At most 1001 packets wait: the 1002nd is dropped and counted. The
// first one scheduled the backlog context, the poll drains in quotas.
TEST_F(rx, backlog_limit_and_drain)
{
	seen_handler ip;
	add(ip, ETH_P_IP);
	for (int i = 0; i < 1001; i++)
		ASSERT_EQ(netif_rx(rx_frame(dev, ETH_P_IP)), NET_RX_SUCCESS) << i;
	EXPECT_EQ(netif_rx(rx_frame(dev, ETH_P_IP)), NET_RX_DROP);
	EXPECT_EQ(softnet_data.dropped, 1u);
	EXPECT_EQ(freed, 1);
	EXPECT_EQ(softnet_data.total, 1002u);
	EXPECT_TRUE(test_bit(NAPI_STATE_SCHED, &softnet_data.backlog.state));
	EXPECT_EQ(softnet_data.poll_list.next, &softnet_data.backlog.poll_list);

	EXPECT_EQ(process_backlog(&softnet_data.backlog, 64), 64);
	EXPECT_EQ(ip.got.size(), 64u);
	EXPECT_TRUE(test_bit(NAPI_STATE_SCHED, &softnet_data.backlog.state));
	// The budget of 300 is checked before each poll of 64: five polls.
	net_rx_action(nullptr);
	EXPECT_EQ(ip.got.size(), 64u + 320u);
	EXPECT_EQ(softnet_data.time_squeeze, 1u);
	while (!list_empty(&softnet_data.poll_list))
		net_rx_action(nullptr);
	EXPECT_EQ(ip.got.size(), 1001u);
	EXPECT_FALSE(test_bit(NAPI_STATE_SCHED, &softnet_data.backlog.state));
	EXPECT_EQ(freed, 1002);
}

TEST_F(rx, backlog_flush_frees_only_that_devices_packets)
{
	net_device *other = make_dev("rx3", &plain_ops);
	netif_rx(rx_frame(dev, ETH_P_IP));
	netif_rx(rx_frame(other, ETH_P_IP));
	netif_rx(rx_frame(dev, ETH_P_IP));
	dev_flush_backlog(dev);
	EXPECT_EQ(freed, 2);
	EXPECT_EQ(skb_queue_len(&softnet_data.input_pkt_queue), 1u);
	dev_flush_backlog(other);
	EXPECT_EQ(freed, 3);
	free_dev(other);
}

TEST_F(rx, forward_to_a_down_device_drops)
{
	dev->flags = 0;
	EXPECT_EQ(dev_forward_skb(dev, rx_frame(dev, ETH_P_IP)), NET_RX_DROP);
	dev->flags = IFF_UP;
	EXPECT_EQ(dev_forward_skb(dev, rx_frame(dev, ETH_P_IP, 1600)), NET_RX_DROP) << "longer than mtu + header";
	EXPECT_EQ(freed, 2);
	EXPECT_EQ(skb_queue_len(&softnet_data.input_pkt_queue), 0u);
}

// A polled source: hands `pending` packets over, at most its budget.
struct test_napi {
	napi_context napi{};
	int pending = 0;
	int polls = 0;
};

int test_poll(napi_context *n, int budget)
{
	auto *t = reinterpret_cast<test_napi *>(n);
	t->polls++;
	int done = 0;
	while (done < budget && t->pending) {
		t->pending--;
		done++;
	}
	if (done < budget)
		napi_complete(n);
	return done;
}

TEST_F(rx, napi_schedule_budget_and_completion)
{
	test_napi a, b;
	netif_napi_add(dev, &a.napi, test_poll, 64);
	netif_napi_add(dev, &b.napi, test_poll, 16);
	EXPECT_TRUE(test_bit(NAPI_STATE_SCHED, &a.napi.state)) << "disabled until enabled";
	EXPECT_FALSE(napi_schedule_prep(&a.napi));
	EXPECT_EQ(dev->napi_list.next, &b.napi.dev_list);
	napi_enable(&a.napi);
	napi_enable(&b.napi);

	a.pending = 200;
	b.pending = 20;
	napi_schedule(&a.napi);
	napi_schedule(&b.napi);
	napi_schedule(&a.napi); // already scheduled: not linked twice
	EXPECT_TRUE(irq_stat.softirq_pending & (1u << NET_RX_SOFTIRQ));

	net_rx_action(nullptr);
	// Round robin with full weights until the sources run dry.
	EXPECT_EQ(a.pending, 0);
	EXPECT_EQ(b.pending, 0);
	EXPECT_EQ(a.polls, 4);
	EXPECT_EQ(b.polls, 2);
	EXPECT_TRUE(list_empty(&softnet_data.poll_list));
	EXPECT_FALSE(test_bit(NAPI_STATE_SCHED, &a.napi.state));
	EXPECT_EQ(softnet_data.time_squeeze, 0u);

	// The budget of 300 ends the run with work left.
	a.pending = 1000;
	napi_schedule(&a.napi);
	net_rx_action(nullptr);
	EXPECT_EQ(a.pending, 1000 - 320);
	EXPECT_EQ(softnet_data.time_squeeze, 1u);
	EXPECT_FALSE(list_empty(&softnet_data.poll_list));

	// A pending disable completes a context that used its whole weight.
	set_bit(NAPI_STATE_DISABLE, &a.napi.state);
	net_rx_action(nullptr);
	EXPECT_TRUE(list_empty(&softnet_data.poll_list));
	EXPECT_FALSE(test_bit(NAPI_STATE_SCHED, &a.napi.state));
	EXPECT_EQ(a.pending, 1000 - 384);

	// A polling console owns it: completion waits.
	clear_bit(NAPI_STATE_DISABLE, &a.napi.state);
	napi_schedule(&a.napi);
	set_bit(NAPI_STATE_NPSVC, &a.napi.state);
	napi_complete(&a.napi);
	EXPECT_TRUE(test_bit(NAPI_STATE_SCHED, &a.napi.state));
	EXPECT_FALSE(list_empty(&softnet_data.poll_list));
	clear_bit(NAPI_STATE_NPSVC, &a.napi.state);
	napi_complete(&a.napi);
	EXPECT_TRUE(list_empty(&softnet_data.poll_list));

	netif_napi_del(&a.napi);
	netif_napi_del(&b.napi);
	EXPECT_TRUE(list_empty(&dev->napi_list));
}

}

namespace {
// Removing a context that is still scheduled takes it off the poll list
// too, and frees what it held.
TEST_F(rx, napi_del_of_a_scheduled_context)
{
	test_napi a;
	netif_napi_add(dev, &a.napi, test_poll, 64);
	napi_enable(&a.napi);
	napi_schedule(&a.napi);
	a.napi.skb = rx_frame(dev, ETH_P_IP);
	skbuff *held = rx_frame(dev, ETH_P_IP);
	a.napi.gro_list = held;
	a.napi.gro_count = 1;
	netif_napi_del(&a.napi);
	EXPECT_TRUE(list_empty(&softnet_data.poll_list));
	EXPECT_EQ(freed, 2);
	EXPECT_EQ(a.napi.gro_count, 0);
	EXPECT_EQ(a.napi.skb, nullptr);
	net_rx_action(nullptr);
	EXPECT_EQ(a.polls, 0);
}
}
