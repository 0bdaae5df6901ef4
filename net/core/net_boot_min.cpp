// The net.core settings the roads read, at their start-up values, until
// the core start-up and its sysctl table land.
#include <orvane/netdevice.h>

extern "C" {
int netdev_max_backlog = 1000;
int dev_weight = 64;
int netdev_budget = 300;
}
