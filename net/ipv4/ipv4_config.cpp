// The global IPv4 switches ("ip_no_pmtu_disc"), all off at start-up. Apart from the settings table
// that names them, so that their readers need nothing else.
#include <net/ip.h>

struct ipv4_config ipv4_config;
