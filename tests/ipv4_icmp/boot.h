// boot.h: the namespaces and the IPv4 parts these tests run over, set up
// once in start-up order: statistics tables, the socket layer and the
// family's switch, ICMP control sockets (raw sockets of the family), the
// settings tables and the statistics files of every namespace.
#pragma once
#include "kheaders_prep.h"
#include <net/net_namespace.h>

namespace icmpt {
void ipv4_boot_once();
// A new namespace as a VRF gets one, with the device-configuration record
// that the (not yet built) address code would give it.
struct net_namespace *new_namespace();
}
