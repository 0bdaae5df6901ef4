// Wireless events: link messages with the event in IFLA_WIRELESS, queued
// per namespace and sent to the link group by the event work; unknown and
// out-of-range events dropped with their message; spy thresholds crossed
// either way send one event each.
#include "rtnl_fixture.h"
#include "fake_workqueue.h"
#include <net/iw_handler.h>

namespace {

// Sends wireless events for one Ethernet device, wl0, and checks the link messages that come out.
// Events are queued first and reach the link group when the fake workqueue is run, so nothing can
// be read before that. The delivered helper runs the work, unpacks the events and clears the
// messages, which lets a test call it again and see just what is new.
void plain(struct net_device *dev) { ether_setup(dev); }

struct WirelessEvent : rtnl_test {
	net_device *dev = nullptr;
	void SetUp() override
	{
		rtnl_test::SetUp();
		// Static, so the set-up runs once for the process, while its result is checked in every
		// test.
		static int ready = wireless_nlevent_init();
		ASSERT_EQ(ready, 0);
		dev = alloc_netdev(0, "wl0", plain);
		rtnl_lock();
		ASSERT_EQ(register_netdevice(dev), 0);
		rtnl_unlock();
		registered.push_back(dev);
		// Registering the device can queue messages too; they are sent and thrown away here so
		// that they do not count as a test's events.
		fake_workqueue_run();
		netlink_sent().clear();
	}
	// The events the work sends, as (request number, payload after the
	// 4-byte length and number).
	std::vector<std::pair<int, std::vector<unsigned char>>> delivered()
	{
		fake_workqueue_run();
		std::vector<std::pair<int, std::vector<unsigned char>>> v;
		for (const link_msg &m : sent(sent_msg::NOTIFY)) {
			EXPECT_EQ(m.type, RTM_NEWLINK);
			EXPECT_EQ(m.str(IFLA_IFNAME), "wl0");
			EXPECT_EQ(m.ifm.ifi_index, dev->ifindex);
			// Ordinary link messages are checked above but carry no event.
			if (!m.has(IFLA_WIRELESS))
				continue;
			// Two 16-bit fields come first, the length and the request number. The length counts
			// these 4 bytes, so a mode event says 8 and leaves a payload of 4.
			auto *ev = (const unsigned char *)nla_data(m.tb[IFLA_WIRELESS]);
			u16 len, cmd;
			std::memcpy(&len, ev, 2);
			std::memcpy(&cmd, ev + 2, 2);
			EXPECT_EQ(len, nla_len(m.tb[IFLA_WIRELESS]));
			v.emplace_back(cmd, std::vector<unsigned char>(ev + 4, ev + len));
		}
		// Runs over everything received, so a message that did not go to the link group fails too.
		for (const sent_msg &s : netlink_sent())
			EXPECT_EQ(s.group, (u32)RTNLGRP_LINK);
		netlink_sent().clear();
		return v;
	}
};

TEST_F(WirelessEvent, EventsReachTheLinkGroupThroughTheWork)
{
	union iwreq_data w = {};
	w.mode = 3;
	wireless_send_event(dev, SIOCSIWMODE, &w, nullptr);
	const char essid[] = "router";
	w = {};
	// A pointer value that must not reach the listeners; the bytes come from the separate
	// argument.
	w.essid.pointer = 0xdeadbeef;
	w.essid.length = 6;
	w.essid.flags = 1;
	wireless_send_event(dev, SIOCSIWESSID, &w, essid);
	EXPECT_TRUE(netlink_sent().empty()) << "queued until the work runs";

	auto v = delivered();
	ASSERT_EQ(v.size(), 2u);
	EXPECT_EQ(v[0].first, SIOCSIWMODE);
	ASSERT_EQ(v[0].second.size(), 4u);
	u32 mode;
	std::memcpy(&mode, v[0].second.data(), 4);
	EXPECT_EQ(mode, 3u);
	// A buffer event: length and flags without the pointer, then the data.
	EXPECT_EQ(v[1].first, SIOCSIWESSID);
	// 4 bytes of length and flags and the 6 of "router"; the terminator is not sent because the
	// length leaves it out.
	ASSERT_EQ(v[1].second.size(), 4u + 6);
	u16 len, flags;
	std::memcpy(&len, &v[1].second[0], 2);
	std::memcpy(&flags, &v[1].second[2], 2);
	EXPECT_EQ(len, 6);
	EXPECT_EQ(flags, 1);
	EXPECT_EQ(std::string(v[1].second.begin() + 4, v[1].second.end()), "router");
}

TEST_F(WirelessEvent, BadEventsAreDroppedWithTheirMessage)
{
	union iwreq_data w = {};
	wireless_send_event(dev, 0x8c0a, &w, nullptr);
	EXPECT_NE(std::string(fake_printk_log).find("wl0 (WE) : Invalid/Unknown Wireless Event (0x8C0A)"),
		  std::string::npos);
	std::string big(300, 'x');
	w.data.length = 300;
	wireless_send_event(dev, IWEVCUSTOM, &w, big.data());
	EXPECT_NE(std::string(fake_printk_log).find("wl0 (WE) : Wireless Event too big (300)"), std::string::npos);
	w.data.length = 0;
	wireless_send_event(dev, SIOCSIWSPY + 2, &w, nullptr); // set thresholds: exactly one
	EXPECT_NE(std::string(fake_printk_log).find("wl0 (WE) : Wireless Event too small (0)"), std::string::npos);
	EXPECT_TRUE(delivered().empty());

	// A scan result is never carried along.
	w.data.length = 4;
	// Four bytes of data are offered, so a payload of 8 would mean they had been copied.
	wireless_send_event(dev, SIOCGIWSCAN, &w, "scan");
	auto v = delivered();
	ASSERT_EQ(v.size(), 1u);
	EXPECT_EQ(v[0].second.size(), 4u) << "length and flags only";
}

TEST_F(WirelessEvent, SpyThresholdsSendOneEventPerCrossing)
{
	struct wext_spy_state spy = {};
	struct wext_dev_data data = {&spy};
	// Points at objects on this test's stack, so it is reset before the test ends.
	dev->wireless_data = &data;
	const unsigned char peer[ETH_ALEN] = {0x02, 1, 2, 3, 4, 5};
	spy.spy_number = 1;
	std::memcpy(spy.spy_address[0], peer, ETH_ALEN);
	spy.spy_thr_low.level = 50;
	spy.spy_thr_high.level = 80;

	// The calls build on each other, since the spy state remembers which side was last reported.
	// With limits of 50 and 80, level 60 is silent, 40 reports, 30 and 70 are silent and 90
	// reports.
	auto level = [&](u8 l) {
		struct iw_quality q = {};
		q.level = l;
		wireless_spy_update(dev, (unsigned char *)peer, &q);
		return delivered();
	};
	EXPECT_TRUE(level(60).empty());
	auto under = level(40);
	ASSERT_EQ(under.size(), 1u);
	EXPECT_EQ(under[0].first, SIOCGIWTHRSPY);
	// Laid out like other buffer events: length and flags, then the threshold structure.
	ASSERT_EQ(under[0].second.size(), 4u + sizeof(struct iw_thrspy));
	struct iw_thrspy t;
	std::memcpy(&t, &under[0].second[4], sizeof(t));
	EXPECT_EQ(t.qual.level, 40);
	EXPECT_EQ(t.low.level, 50);
	EXPECT_EQ(t.high.level, 80);
	EXPECT_EQ(std::memcmp(t.addr.sa_data, peer, ETH_ALEN), 0);
	// The statistics hold the new level as well as the event.
	EXPECT_EQ(spy.spy_stat[0].level, 40);
	EXPECT_TRUE(level(30).empty()) << "still under: no second event";
	EXPECT_TRUE(level(70).empty()) << "between the thresholds";
	EXPECT_EQ(level(90).size(), 1u) << "back over the high one";
	dev->wireless_data = nullptr;
}

} // namespace
