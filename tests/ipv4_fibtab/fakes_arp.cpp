// The ARP table, as a neighbour table the default-gateway tests set up.
#include <net/arp.h>
#include <net/neighbour.h>

struct neigh_table arp_tbl;
