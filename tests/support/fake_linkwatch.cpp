// Host stand-in for link watch: it counts the events fired.
#include <orvane/netdevice.h>

extern "C" {
unsigned fake_linkwatch_events;
void linkwatch_fire_event(struct net_device *) { fake_linkwatch_events++; }
}
