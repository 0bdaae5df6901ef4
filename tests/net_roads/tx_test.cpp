// The transmit road and the queueing disciplines: the pfifo_fast bands and
// limit, queue choice and the hand-off to the driver, requeueing of a
// refused packet, queueless devices, transmit taps, activation without
// carrier, the multi-queue root and the transmit watchdog.
#include "roads_fixture.h"
#include <set>
#include <net/sock.h>
#include <orvane/abi/rtnetlink.h>
#include <orvane/interrupt.h>
#include <orvane/timer.h>

using namespace roads;


namespace {

// A driver that records what it was given and answers as told.
struct sent_frame {
	skbuff *skb;
	u16 queue;
};
std::vector<sent_frame> sent;
int xmit_answer;
net_device *reenter_dev;
int reenter_result;
int timeouts;

netdev_tx_t test_xmit(skbuff *skb, net_device *dev)
{
	if (reenter_dev) {
		net_device *d = reenter_dev;
		reenter_dev = nullptr;
		reenter_result = dev_queue_xmit(tx_frame(d));
	}
	int rc = xmit_answer;
	if (rc == NETDEV_TX_BUSY || rc == NETDEV_TX_LOCKED || rc == 20)
		return rc;
	sent.push_back({skb, skb->queue_mapping});
	(void)dev;
	kfree_skb(skb);
	return rc;
}
u16 select_two(net_device *, skbuff *) { return 2; }
void test_timeout(net_device *) { timeouts++; }

const netdev_methods xmit_ops = {.ndo_start_xmit = test_xmit, .ndo_tx_timeout = test_timeout};
const netdev_methods select_ops = {.ndo_start_xmit = test_xmit, .ndo_select_queue = select_two};

struct tx : roads_test {
	net_device *dev = nullptr;
	void SetUp() override
	{
		roads_test::SetUp();
		sent.clear();
		xmit_answer = NETDEV_TX_OK;
		timeouts = 0;
		dev = make_dev("tx0", &xmit_ops);
	}
	void TearDown() override { free_dev(dev); }
	// Opens the device's disciplines as dev_open does.
	void open(net_device *d) { netdev_qdiscs_activate(d); }
};

qdisc *pfifo(net_device *dev)
{
	qdisc *q = qdisc_create_dflt(dev, netdev_get_tx_queue(dev, 0), &pfifo_fast_ops, TC_H_ROOT);
	EXPECT_NE(q, nullptr);
	return q;
}

int enqueue(qdisc *q, skbuff *skb)
{
	qdisc_skb_cb(skb)->pkt_len = skb->len;
	return q->enqueue(skb, q);
}

// Priorities 6 and 7 leave first, then 0, 4 and 8-15, then 1, 2, 3 and 5;
// first in, first out within a band.
TEST_F(tx, pfifo_fast_bands)
{
	qdisc *q = pfifo(dev);
	const u32 prios[] = {1, 0, 7, 2, 4, 6, 3, 5, 8, 15, 16 + 6};
	for (u32 p : prios)
		ASSERT_EQ(enqueue(q, tx_frame(dev, p)), NET_XMIT_SUCCESS);
	EXPECT_EQ(qdisc_qlen(q), 11u);
	EXPECT_EQ(q->qstats.backlog, 1100u);
	EXPECT_EQ(q->bstats.packets, 11u);
	EXPECT_EQ(q->ops->peek(q)->priority, 7u);
	const u32 want[] = {7, 6, 16 + 6, 0, 4, 8, 15, 1, 2, 3, 5};
	for (u32 w : want) {
		skbuff *skb = q->dequeue(q);
		ASSERT_NE(skb, nullptr);
		EXPECT_EQ(skb->priority, w);
		kfree_skb(skb);
	}
	EXPECT_EQ(q->dequeue(q), nullptr);
	EXPECT_EQ(q->qstats.backlog, 0u);
	EXPECT_EQ(((pfifo_fast_bands *)qdisc_priv(q))->bitmap, 0u);
	qdisc_destroy(q);
	EXPECT_EQ(atomic_read(&dev->refcnt), 0);
}

TEST_F(tx, pfifo_fast_limit_and_reset)
{
	qdisc *q = pfifo(dev);
	for (int i = 0; i < 1000; i++)
		ASSERT_EQ(enqueue(q, tx_frame(dev, (u32)i)), NET_XMIT_SUCCESS);
	EXPECT_EQ(enqueue(q, tx_frame(dev)), NET_XMIT_DROP);
	EXPECT_EQ(q->qstats.drops, 1u);
	EXPECT_EQ(freed, 1);
	qdisc_reset(q);
	EXPECT_EQ(freed, 1001);
	EXPECT_EQ(qdisc_qlen(q), 0u);
	EXPECT_EQ(q->dequeue(q), nullptr);
	qdisc_destroy(q);
}

// An idle, empty default discipline is bypassed: the frame reaches the
// driver at once, on the queue the driver chose, and the queue's last
// transmit time is taken.
TEST_F(tx, frame_reaches_the_driver_on_its_queue)
{
	net_device *mq = make_dev("tx4", &select_ops, 4);
	open(mq);
	EXPECT_EQ(mq->qdisc->ops, &mq_qdisc_ops);
	for (unsigned i = 0; i < 4; i++) {
		qdisc *q = netdev_get_tx_queue(mq, i)->qdisc;
		EXPECT_EQ(q->ops, &pfifo_fast_ops) << i;
		EXPECT_EQ(q->parent, TC_H_MAKE(0, i + 1)) << i;
		EXPECT_TRUE(q->flags & TCQ_F_CAN_BYPASS);
	}
	jiffies = 12345;
	skbuff *skb = tx_frame(mq);
	EXPECT_EQ(dev_queue_xmit(skb), NET_XMIT_SUCCESS);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].skb, skb);
	EXPECT_EQ(sent[0].queue, 2);
	EXPECT_EQ(netdev_get_tx_queue(mq, 2)->trans_start, 12345u);
	EXPECT_EQ(netdev_get_tx_queue(mq, 2)->qdisc->bstats.packets, 1u);
	EXPECT_EQ(netdev_get_tx_queue(mq, 0)->trans_start, 0u);
	EXPECT_EQ(dev_trans_start(mq), 12345u);

	// Without a choice of the driver, the hash picks a queue in range
	// and the same packet kind keeps to one queue.
	mq->netdev_ops = &xmit_ops;
	dev_queue_xmit(tx_frame(mq));
	dev_queue_xmit(tx_frame(mq));
	ASSERT_EQ(sent.size(), 3u);
	EXPECT_LT(sent[1].queue, 4);
	EXPECT_EQ(sent[1].queue, sent[2].queue);
	skbuff *rxq = tx_frame(mq);
	rxq->queue_mapping = 7; // came in on receive queue 6
	EXPECT_EQ(skb_tx_hash(mq, rxq), 2);
	kfree_skb(rxq);
	// A socket's packets keep to its hash's queue; sockets spread.
	struct sock owners[16] = {};
	std::set<u16> queues;
	for (u32 i = 0; i < 16; i++) {
		owners[i].hash = 0x9e3779b9u * (i + 1);
		skbuff *a = tx_frame(mq), *b = tx_frame(mq);
		a->sk = b->sk = &owners[i];
		u16 qa = skb_tx_hash(mq, a);
		EXPECT_EQ(qa, skb_tx_hash(mq, b)) << i;
		EXPECT_LT(qa, 4);
		queues.insert(qa);
		a->sk = b->sk = nullptr;
		kfree_skb(a);
		kfree_skb(b);
	}
	EXPECT_GT(queues.size(), 1u) << "the socket hash, not the protocol, chooses";
	netdev_qdiscs_deactivate(mq);
	free_dev(mq);
}

// mq's classes are its queues: a parent naming class c picks queue c - 1
// (queue 0 for none), and a class dump names the root as parent, the class
// as minor and the queue's discipline as its information.
TEST_F(tx, mq_classes_select_and_dump_their_queues)
{
	net_device *mq = make_dev("tx4", &select_ops, 4);
	open(mq);
	const qdisc_class_methods *cl = mq->qdisc->ops->cl_ops;
	struct tcmsg tcm = {};
	tcm.tcm_parent = TC_H_MAKE(mq->qdisc->handle, 3);
	EXPECT_EQ(cl->select_queue(mq->qdisc, &tcm), netdev_get_tx_queue(mq, 2));
	tcm.tcm_parent = 0;
	EXPECT_EQ(cl->select_queue(mq->qdisc, &tcm), netdev_get_tx_queue(mq, 0));
	tcm.tcm_parent = 9; // no such class
	EXPECT_EQ(cl->select_queue(mq->qdisc, &tcm), netdev_get_tx_queue(mq, 0));

	tcm = {};
	tcm.tcm_handle = mq->qdisc->handle;
	EXPECT_EQ(cl->dump(mq->qdisc, 2, nullptr, &tcm), 0);
	EXPECT_EQ(tcm.tcm_parent, TC_H_ROOT);
	EXPECT_EQ(TC_H_MIN(tcm.tcm_handle), 2u);
	EXPECT_EQ(tcm.tcm_info, netdev_get_tx_queue(mq, 1)->qdisc_sleeping->handle);
	EXPECT_EQ(cl->dump(mq->qdisc, 5, nullptr, &tcm), -1);
	netdev_qdiscs_deactivate(mq);
	free_dev(mq);
}

// A stopped queue keeps packets in the bands; a busy answer sets the
// packet aside and counts a requeue; the wake-up sends it first.
TEST_F(tx, busy_driver_requeues_and_wake_sends_first)
{
	open(dev);
	qdisc *q = dev->_tx[0].qdisc;
	xmit_answer = NETDEV_TX_BUSY;
	skbuff *first = tx_frame(dev);
	EXPECT_EQ(dev_queue_xmit(first), NET_XMIT_SUCCESS);
	EXPECT_EQ(q->gso_skb, first);
	EXPECT_EQ(q->qstats.requeues, 1u);
	EXPECT_EQ(qdisc_qlen(q), 1u);
	EXPECT_TRUE(test_bit(__QDISC_STATE_SCHED, &q->state));
	EXPECT_EQ(softnet_data.output_queue, q);

	netif_stop_queue(dev);
	skbuff *second = tx_frame(dev, 6);
	EXPECT_EQ(dev_queue_xmit(second), NET_XMIT_SUCCESS);
	EXPECT_EQ(qdisc_qlen(q), 2u);
	// Stopped: the softirq run leaves both where they are.
	net_tx_action(nullptr);
	EXPECT_TRUE(sent.empty());
	EXPECT_EQ(q->gso_skb, first);

	xmit_answer = NETDEV_TX_OK;
	netif_wake_queue(dev);
	net_tx_action(nullptr);
	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(sent[0].skb, first);
	EXPECT_EQ(sent[1].skb, second);
	EXPECT_EQ(qdisc_qlen(q), 0u);
	EXPECT_EQ(q->gso_skb, nullptr);
	EXPECT_FALSE(qdisc_is_running(q));
	netdev_qdiscs_deactivate(dev);
}

// Answers below 15 are sent (the driver took the buffer); an unknown
// code is logged and treated as busy.
TEST_F(tx, driver_answer_codes)
{
	open(dev);
	qdisc *q = dev->_tx[0].qdisc;
	xmit_answer = 5;
	EXPECT_EQ(dev_queue_xmit(tx_frame(dev)), NET_XMIT_SUCCESS);
	EXPECT_EQ(sent.size(), 1u);
	EXPECT_EQ(q->gso_skb, nullptr);

	xmit_answer = 20;
	fake_printk_clear();
	skbuff *skb = tx_frame(dev);
	EXPECT_EQ(dev_queue_xmit(skb), NET_XMIT_SUCCESS);
	EXPECT_NE(strstr(fake_printk_log, "BUG tx0 code 20 qlen 0"), nullptr) << fake_printk_log;
	EXPECT_EQ(q->gso_skb, skb);
	EXPECT_EQ(q->qstats.requeues, 1u);

	// The driver's own try-lock failed: a collision, requeued.
	xmit_answer = NETDEV_TX_LOCKED;
	net_tx_action(nullptr);
	EXPECT_EQ(softnet_data.cpu_collision, 1u);
	EXPECT_EQ(q->gso_skb, skb);
	xmit_answer = NETDEV_TX_OK;
	net_tx_action(nullptr);
	EXPECT_EQ(sent.size(), 2u);
	netdev_qdiscs_deactivate(dev);
}

// Transmit queue length 0: "noqueue", sent straight to the driver under
// the queue lock; a driver that transmits on its own device again gets
// -ENETDOWN and the dead-loop message; a device that is down gets
// -ENETDOWN quietly.
TEST_F(tx, queueless_device)
{
	net_device *lo = make_dev("lo9", &xmit_ops, 1, 0);
	open(lo);
	EXPECT_EQ(lo->_tx[0].qdisc, &qdisc_noqueue_builtin);
	EXPECT_FALSE(timer_pending(&lo->watchdog_timer)) << "no watchdog for a queueless device";
	EXPECT_EQ(dev_queue_xmit(tx_frame(lo)), NETDEV_TX_OK);
	EXPECT_EQ(sent.size(), 1u);

	fake_printk_clear();
	reenter_dev = lo;
	EXPECT_EQ(dev_queue_xmit(tx_frame(lo)), NETDEV_TX_OK);
	EXPECT_EQ(reenter_result, -ENETDOWN);
	EXPECT_NE(strstr(fake_printk_log, "Dead loop on virtual device lo9, fix it urgently!"), nullptr);

	// A stopped queue cannot queue anything.
	netif_stop_queue(lo);
	fake_printk_clear();
	EXPECT_EQ(dev_queue_xmit(tx_frame(lo)), -ENETDOWN);
	EXPECT_NE(strstr(fake_printk_log, "Virtual device lo9 asks to queue packet!"), nullptr);
	netif_start_queue(lo);

	lo->flags = 0;
	fake_printk_clear();
	int before = freed;
	EXPECT_EQ(dev_queue_xmit(tx_frame(lo)), -ENETDOWN);
	EXPECT_EQ(freed, before + 1);
	EXPECT_EQ(fake_printk_len, 0u);
	netdev_qdiscs_deactivate(lo);
	free_dev(lo);
}

// Inactive devices show noop everywhere: packets are dropped with 2.
TEST_F(tx, inactive_device_drops_with_congestion_code)
{
	EXPECT_EQ(dev->_tx[0].qdisc, &noop_qdisc);
	EXPECT_EQ(dev_queue_xmit(tx_frame(dev)), NET_XMIT_CN);
	EXPECT_EQ(freed, 1);
	EXPECT_TRUE(sent.empty());
}

// Opened without carrier: defaults attached, still noop until carrier on.
TEST_F(tx, activation_waits_for_carrier)
{
	netif_carrier_off(dev);
	EXPECT_FALSE(netif_carrier_ok(dev));
	open(dev);
	EXPECT_EQ(dev->_tx[0].qdisc_sleeping->ops, &pfifo_fast_ops);
	EXPECT_EQ(dev->_tx[0].qdisc, &noop_qdisc);
	EXPECT_EQ(dev->qdisc, dev->_tx[0].qdisc_sleeping);
	netif_carrier_on(dev);
	EXPECT_TRUE(timer_pending(&dev->watchdog_timer));
	open(dev); // the link watch's activation
	EXPECT_EQ(dev->_tx[0].qdisc, dev->_tx[0].qdisc_sleeping);
	EXPECT_EQ(dev_queue_xmit(tx_frame(dev)), NET_XMIT_SUCCESS);
	EXPECT_EQ(sent.size(), 1u);
	netdev_qdiscs_deactivate(dev);
	EXPECT_EQ(dev->_tx[0].qdisc, &noop_qdisc);
	EXPECT_TRUE(test_bit(__QDISC_STATE_DEACTIVATED, &dev->_tx[0].qdisc_sleeping->state));
	EXPECT_FALSE(timer_pending(&dev->watchdog_timer));
}

// A tap sees each transmitted frame as an outgoing clone, except one
// sent by the tap's own socket.
int tap_seen;
int tap_outgoing;
int tap_rx(skbuff *skb, net_device *, packet_handler *, net_device *)
{
	tap_seen++;
	tap_outgoing += skb->pkt_type == PACKET_OUTGOING;
	kfree_skb(skb);
	return 0;
}

TEST_F(tx, transmit_taps_get_clones)
{
	open(dev);
	auto *own_socket = reinterpret_cast<sock *>(0x1000);
	packet_handler tap{};
	tap.type = cpu_to_be16(ETH_P_ALL);
	tap.func = tap_rx;
	tap.af_packet_priv = own_socket;
	dev_add_pack(&tap);
	tap_seen = tap_outgoing = 0;
	skbuff *skb = tx_frame(dev);
	dev_queue_xmit(skb);
	EXPECT_EQ(tap_seen, 1);
	EXPECT_EQ(tap_outgoing, 1);
	EXPECT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].skb, skb) << "the driver gets the original";

	skb = tx_frame(dev);
	skb->sk = own_socket;
	skb->destructor = nullptr;
	skb_get(skb);
	dev_queue_xmit(skb);
	EXPECT_EQ(tap_seen, 1) << "not looped back to the sender";
	skb->sk = nullptr;
	kfree_skb(skb);
	__dev_remove_pack(&tap);
	netdev_qdiscs_deactivate(dev);
}

// The watchdog: a time-out of 0 becomes 5 s; a stopped queue past its
// time-out calls the driver every time, the message comes once per boot.
TEST_F(tx, watchdog)
{
	dev->watchdog_timeo = 0;
	jiffies = 100000;
	open(dev);
	EXPECT_EQ(dev->watchdog_timeo, 5000);
	ASSERT_TRUE(timer_pending(&dev->watchdog_timer));
	EXPECT_EQ(dev->watchdog_timer.expiry % 1000, 0u) << "rounded to a whole second";
	EXPECT_EQ(atomic_read(&dev->refcnt), 2) << "discipline and timer";

	auto fire = [&] {
		del_timer(&dev->watchdog_timer);
		dev->watchdog_timer.function(dev->watchdog_timer.data);
	};
	// Not stopped: nothing to report, re-armed.
	jiffies = jiffies + 6000;
	fire();
	EXPECT_EQ(timeouts, 0);
	EXPECT_TRUE(timer_pending(&dev->watchdog_timer));

	netif_stop_queue(dev);
	dev->_tx[0].trans_start = jiffies;
	fire();
	EXPECT_EQ(timeouts, 0) << "stopped, but not for long";
	jiffies = jiffies + 5001;
	fake_printk_clear();
	fire();
	EXPECT_EQ(timeouts, 1);
	EXPECT_NE(strstr(fake_printk_log, "NETDEV WATCHDOG: tx0 (): transmit queue 0 timed out"), nullptr)
		<< fake_printk_log;
	fake_printk_clear();
	fire();
	EXPECT_EQ(timeouts, 2);
	EXPECT_EQ(strstr(fake_printk_log, "NETDEV WATCHDOG"), nullptr) << "once per boot";
	EXPECT_FALSE(netif_tx_queue_frozen(&dev->_tx[0]));

	netif_start_queue(dev);
	net_tx_action(nullptr); // the unfrozen queue's discipline was scheduled
	netdev_qdiscs_deactivate(dev);
	EXPECT_FALSE(timer_pending(&dev->watchdog_timer));
	EXPECT_EQ(atomic_read(&dev->refcnt), 1);
}

// Detaching stops the queues of a running device; attaching wakes them
// and arms the watchdog.
TEST_F(tx, detach_and_attach)
{
	open(dev);
	del_timer(&dev->watchdog_timer);
	dev_put(dev);
	netif_device_detach(dev);
	EXPECT_FALSE(netif_device_present(dev));
	EXPECT_TRUE(netif_queue_stopped(dev));
	netif_device_attach(dev);
	EXPECT_TRUE(netif_device_present(dev));
	EXPECT_FALSE(netif_queue_stopped(dev));
	EXPECT_TRUE(timer_pending(&dev->watchdog_timer));
	net_tx_action(nullptr);
	netdev_qdiscs_deactivate(dev);
}

// Packets freed with interrupts off wait on the completion queue.
TEST_F(tx, free_from_interrupt_context_goes_through_net_tx)
{
	skbuff *skb = tx_frame(dev);
	unsigned long flags = arch_local_irq_save();
	dev_kfree_skb_any(skb);
	arch_local_irq_restore(flags);
	EXPECT_EQ(freed, 0);
	EXPECT_EQ(softnet_data.completion_queue, skb);
	net_tx_action(nullptr);
	EXPECT_EQ(freed, 1);
	dev_kfree_skb_any(tx_frame(dev));
	EXPECT_EQ(freed, 2);
}

}
