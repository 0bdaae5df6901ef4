// softnet_boot.h: the receive and transmit softirqs' record as the network
// core's start-up leaves it, for tests that run the roads without booting
// the core.
#pragma once
#include <orvane/netdevice.h>

inline void softnet_boot()
{
	softnet_data = {};
	skb_queue_head_init(&softnet_data.input_pkt_queue);
	INIT_LIST_HEAD(&softnet_data.poll_list);
	INIT_LIST_HEAD(&softnet_data.backlog.poll_list);
	softnet_data.backlog.poll = process_backlog;
	softnet_data.backlog.weight = dev_weight;
}
