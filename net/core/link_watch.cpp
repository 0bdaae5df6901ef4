// Link watch: carrier and dormancy changes that drivers report, often from
// interrupt context, become the device's operational state, start or stop
// its queueing discipline and reach the configuration listeners. A
// flapping link gets at most one pass a second; a device that was just
// started and waits to transmit is served at once.
#include <orvane/netdevice.h>
#include <orvane/rtnetlink.h>
#include <orvane/workqueue.h>
#include <orvane/jiffies.h>
#include <orvane/spinlock.h>
#include <orvane/export.h>
#include <net/sch_generic.h>

namespace {

constexpr int LW_URGENT = 0;

unsigned long linkwatch_flags;
u32 linkwatch_nextevent;
bool linkwatch_ready; // the work item is initialised on the first event
struct delayed_work linkwatch_work;
LIST_HEAD(lweventlist);
DEFINE_SPINLOCK(lweventlist_lock);

unsigned char default_operstate(const struct net_device *dev)
{
	if (!netif_carrier_ok(dev))
		return dev->ifindex != dev->iflink ? IF_OPER_LOWERLAYERDOWN : IF_OPER_DOWN;
	if (netif_dormant(dev))
		return IF_OPER_DORMANT;
	return IF_OPER_UP;
}

void rfc2863_policy(struct net_device *dev)
{
	unsigned char operstate = default_operstate(dev);

	if (operstate == dev->operstate)
		return;
	write_lock_bh(&dev_base_lock);
	if (dev->link_mode == IF_LINK_MODE_DORMANT && operstate == IF_OPER_UP)
		operstate = IF_OPER_DORMANT;
	dev->operstate = operstate;
	write_unlock_bh(&dev_base_lock);
}

// Started, with carrier, and a queue still on the discipline it has before
// activation: transmission waits for this event.
bool linkwatch_urgent_event(const struct net_device *dev)
{
	if (!netif_running(dev) || !netif_carrier_ok(dev))
		return false;
	for (unsigned i = 0; i < dev->num_tx_queues; i++) {
		const struct netdev_tx_queue *txq = netdev_get_tx_queue(dev, i);
		if (txq->qdisc != txq->qdisc_sleeping)
			return true;
	}
	return false;
}

void linkwatch_add_event(struct net_device *dev)
{
	u32 flags;

	spin_lock_irqsave(&lweventlist_lock, flags);
	if (list_empty(&dev->link_watch_list)) {
		list_add_tail(&dev->link_watch_list, &lweventlist);
		dev_hold(dev);
	}
	spin_unlock_irqrestore(&lweventlist_lock, flags);
}

void linkwatch_schedule_work(bool urgent)
{
	u32 delay = linkwatch_nextevent - jiffies;

	if (test_bit(LW_URGENT, &linkwatch_flags))
		return;
	if (urgent) {
		if (test_and_set_bit(LW_URGENT, &linkwatch_flags))
			return;
		delay = 0;
	}
	// Past the next event time the subtraction wraps above a second.
	if (delay > HZ)
		delay = 0;
	// Queued at once, or already waiting its turn: nothing more to do.
	if (schedule_delayed_work(&linkwatch_work, delay) == !delay)
		return;
	if (!test_bit(LW_URGENT, &linkwatch_flags))
		return;
	// An urgent event must not wait behind the one-second window.
	if (!cancel_delayed_work(&linkwatch_work))
		return;
	schedule_delayed_work(&linkwatch_work, 0);
}

void linkwatch_do_dev(struct net_device *dev)
{
	// The mark goes before the state is read: an event from now on
	// queues the device again.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	clear_bit(__LINK_STATE_LINKWATCH_PENDING, &dev->state);

	rfc2863_policy(dev);
	if (dev->flags & IFF_UP) {
		if (netif_carrier_ok(dev))
			netdev_qdiscs_activate(dev);
		else
			netdev_qdiscs_deactivate(dev);
		netdev_state_change(dev);
	}
	dev_put(dev);
}

void __linkwatch_run_queue(bool urgent_only)
{
	LIST_HEAD(wrk);
	u32 flags;

	// Past the window everything goes, and the next window starts; a
	// window more than a second ahead was set before the clock wrapped.
	if (!urgent_only)
		linkwatch_nextevent = jiffies + HZ;
	else if ((s32)(linkwatch_nextevent - jiffies) > HZ)
		linkwatch_nextevent = jiffies;

	clear_bit(LW_URGENT, &linkwatch_flags);

	spin_lock_irqsave(&lweventlist_lock, flags);
	list_splice_init(&lweventlist, &wrk);
	while (!list_empty(&wrk)) {
		struct net_device *dev = list_first_entry(&wrk, struct net_device, link_watch_list);
		list_del_init(&dev->link_watch_list);
		if (urgent_only && !linkwatch_urgent_event(dev)) {
			list_add_tail(&dev->link_watch_list, &lweventlist);
			continue;
		}
		spin_unlock_irqrestore(&lweventlist_lock, flags);
		linkwatch_do_dev(dev);
		spin_lock_irqsave(&lweventlist_lock, flags);
	}
	bool more = !list_empty(&lweventlist);
	spin_unlock_irqrestore(&lweventlist_lock, flags);

	if (more)
		linkwatch_schedule_work(false);
}

void linkwatch_event(struct work *)
{
	rtnl_lock();
	__linkwatch_run_queue((s32)(linkwatch_nextevent - jiffies) > 0);
	rtnl_unlock();
}

void linkwatch_setup(void)
{
	u32 flags;

	spin_lock_irqsave(&lweventlist_lock, flags);
	if (!linkwatch_ready) {
		INIT_DELAYED_WORK(&linkwatch_work, linkwatch_event);
		linkwatch_ready = true;
	}
	spin_unlock_irqrestore(&lweventlist_lock, flags);
}

} // namespace

extern "C" {

void linkwatch_init_dev(struct net_device *dev)
{
	if (!netif_carrier_ok(dev) || netif_dormant(dev))
		rfc2863_policy(dev);
}

void linkwatch_fire_event(struct net_device *dev)
{
	bool urgent = linkwatch_urgent_event(dev);

	if (!__atomic_load_n(&linkwatch_ready, __ATOMIC_ACQUIRE))
		linkwatch_setup();
	if (!test_and_set_bit(__LINK_STATE_LINKWATCH_PENDING, &dev->state))
		linkwatch_add_event(dev);
	else if (!urgent)
		return;
	linkwatch_schedule_work(urgent);
}

void linkwatch_run_queue(void) { __linkwatch_run_queue(false); }

void linkwatch_forget_dev(struct net_device *dev)
{
	u32 flags;
	bool clean = false;

	spin_lock_irqsave(&lweventlist_lock, flags);
	if (!list_empty(&dev->link_watch_list)) {
		list_del_init(&dev->link_watch_list);
		clean = true;
	}
	spin_unlock_irqrestore(&lweventlist_lock, flags);
	if (clean)
		linkwatch_do_dev(dev);
}

EXPORT_SYMBOL(linkwatch_fire_event);
}
