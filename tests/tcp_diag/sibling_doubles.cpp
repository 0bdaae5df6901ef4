// Stand-ins for the TCP parts this program does not exercise.
#include <net/tcp.h>

extern "C" {
// The TCP tables (TCP over IPv4).
struct inet_hashinfo tcp_hashinfo;
// The connection-information record (receive calls).
void tcp_get_info(struct sock *, struct tcp_info *) {}
}
