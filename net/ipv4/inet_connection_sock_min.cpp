// No connection-socket layer yet: no stream transport exists, so nothing
// can listen.
#include <net/inet_connection_sock.h>
#include <orvane/errno.h>

extern "C" int inet_csk_listen_start(struct sock *, int) { return -EOPNOTSUPP; }
