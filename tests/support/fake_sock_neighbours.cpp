// Neighbours the socket core calls that land with other parts of the
// sockets work (the BSD socket layer): the smallest
// stand-ins the network programs need until those parts join.
#include "fake_sock_neighbours.h"
#include <net/sock.h>
#include <orvane/net.h>
#include <orvane/socket.h>
#include <orvane/fs.h>
#include <orvane/errno.h>

int fake_wake_async_calls;

extern "C" {
int sock_wake_async(struct socket *, int, int)
{
	fake_wake_async_calls++;
	return 0;
}
}

// The BSD socket and its inode are one object, socket first.
struct fake_socket_alloc {
	struct socket sock;
	struct inode inode;
};

extern "C" {
struct inode *SOCK_INODE(struct socket *socket) { return &((struct fake_socket_alloc *)socket)->inode; }
void sock_release(struct socket *sock) { sock->sk = nullptr; }
int kernel_sendmsg(struct socket *, struct msghdr *, struct kvec *, size_t, size_t len) { return (int)len; }
}
