// net/socket_internal.h: what the socket calls (net/socket_calls.cpp) share
// with the socket layer (net/socket.cpp): giving a socket a file in two
// steps, so accept and socketpair can undo each step.
#pragma once
#include <orvane/net.h>

extern "C" {
struct net_namespace;

// A reserved descriptor (O_CLOEXEC in flags) and an empty file in *filep;
// -ENFILE (descriptor given back) or the reservation's error.
int sock_alloc_fd(struct file **filep, int flags);
// Gives the empty file the socket (O_NONBLOCK in flags); on failure the
// caller gives the file and the descriptor back.
int sock_attach_fd(struct socket *sock, struct file *file, int flags);
// Both undone for a file that sock_attach_fd never succeeded on.
void sock_unalloc_fd(int fd, struct file *file);
// The creation road in a namespace; kern marks a kernel socket.
int __sock_create(struct net_namespace *net, int family, int type, int protocol, struct socket **res, int kern);
// A socket of sockfs with nothing attached; null when none is left.
struct socket *sock_alloc(void);
// The socket-buffer limits scaled to memory of that many pages.
void sock_buffer_limits_scale(unsigned long pages);
// The "sock_inode_cache" objects and the kernel's sockfs mount.
int sockfs_init(void);
// The current task's network namespace.
struct net_namespace *current_net_ns(void);
}
