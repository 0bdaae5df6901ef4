// The global IPv4 switches ("ip_no_pmtu_disc", "ip_nonlocal_bind",
// "ip_dynaddr"), all off at start-up. Apart from the settings table
// that names them, so that their readers need nothing else.
#include <net/ip.h>

struct ipv4_config ipv4_config;
int sysctl_ip_nonlocal_bind;
int sysctl_ip_dynaddr;
