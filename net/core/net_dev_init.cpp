// The device core's start-up call, and the transmit hash key drawn late in
// the boot.
#include <orvane/netdevice.h>
#include <orvane/interrupt.h>
#include <orvane/random.h>
#include <orvane/init.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <net/net_namespace.h>
#include <net/dst.h>
#include "dev_core.h"

extern "C" {

// Runs before any device registers: everything a registration touches is
// made here.
int net_dev_init(void)
{
	BUG_ON(!dev_boot_phase);
	if (dev_proc_init())
		return -ENOMEM;
	if (netdev_kobject_init())
		return -ENOMEM;

	INIT_LIST_HEAD(&ptype_all);
	for (auto &head : ptype_base)
		INIT_LIST_HEAD(&head);

	// The name and index hashes of every namespace.
	if (register_pernet_subsys(&netdev_net_ops))
		return -ENOMEM;

	struct softnet_data *sd = &softnet_data;
	skb_queue_head_init(&sd->input_pkt_queue);
	sd->completion_queue = nullptr;
	INIT_LIST_HEAD(&sd->poll_list);
	sd->output_queue = nullptr;
	sd->backlog.poll = process_backlog;
	sd->backlog.weight = dev_weight;
	sd->backlog.gro_list = nullptr;
	sd->backlog.gro_count = 0;

	dev_boot_phase = false;

	// Loopback first: every other device of a namespace may rely on it.
	// The namespaces exist already, so each gets its final name.
	register_pernet_device(&loopback_net_ops);
	register_pernet_device(&default_device_ops);

	softirq_register_action(NET_TX_SOFTIRQ, net_tx_action);
	softirq_register_action(NET_RX_SOFTIRQ, net_rx_action);

	dst_init();
	return dev_mcast_init();
}

// The key of the transmit queue hash, once the entropy pools have had the
// boot to fill.
int initialize_hashrnd(void)
{
	get_random_bytes(&hashrnd, sizeof(hashrnd));
	return 0;
}

}

subsys_initcall(net_dev_init);
late_initcall(initialize_hashrnd);
