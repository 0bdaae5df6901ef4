// Before the transmit road no queue is ever scheduled; the hash key is
// still drawn at late start-up.
#include <orvane/netdevice.h>

extern "C" {
u32 hashrnd;
void net_tx_action(struct softirq_action *) {}
// No discipline waits for the transmit softirq.
void __netif_schedule(struct qdisc *) {}
}
