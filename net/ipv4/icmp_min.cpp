// No ICMP yet: errors about packets are not sent and nothing is counted.
#include <net/icmp.h>

extern "C" void icmp_send(struct skbuff *, int, int, __be32) {}
extern "C" void icmp_count_out(struct net_namespace *, unsigned char) {}
