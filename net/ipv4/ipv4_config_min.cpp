// The global IPv4 switches until the IPv4 settings table lands: everything
// off, as at start-up.
#include <net/ip.h>

struct ipv4_config ipv4_config;
