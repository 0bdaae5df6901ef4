// Stand-ins for the neighbours built alongside (family, socket options,
// multicast), just enough for the UDP tests to link and run.
#include <orvane/errno.h>
#include <orvane/net.h>
#include <orvane/igmp.h>
#include <net/inet_common.h>
#include <net/ip.h>
#include <net/protocol.h>
#include <net/sock.h>

// Stands for the family's datagram socket operations.
const struct socket_ops inet_dgram_ops = {};
// Stands for the family's datagram connect.
extern "C" int ip4_datagram_connect(struct sock *, struct sockaddr *, int) { return -EOPNOTSUPP; }
// Stands for the protocol switch registration.
extern "C" void inet_register_protosw(struct inet_switch_entry *) {}
// Stands for the IP-level socket options.
extern "C" int ip_setsockopt(struct sock *, int, int, const_io_buf, unsigned int) { return -ENOPROTOOPT; }
// Stands for the IP-level socket options.
extern "C" int ip_getsockopt(struct sock *, int, int, io_buf, io_buf) { return -ENOPROTOOPT; }
// Stands for the send control-message parser (the tests send none).
extern "C" int ip_cmsg_parse_send(struct net_namespace *, struct msghdr *, struct ipcm_cookie *) { return 0; }
// Stands for the receive control messages.
extern "C" void ip_cmsg_recv(struct msghdr *, struct skbuff *) {}
// Stands for the error-queue read.
extern "C" int ip_receive_error_queue(struct sock *, struct msghdr *, int) { return -EAGAIN; }
// Stands for the error queueing of an ICMP error.
extern "C" void ip_queue_icmp_error(struct sock *, struct skbuff *, int, __be16, u32, u8 *) {}
// Stands for the multicast source filter: every source admitted.
extern "C" int ip_mc_source_allowed(struct sock *, __be32, __be32, int) { return 1; }
