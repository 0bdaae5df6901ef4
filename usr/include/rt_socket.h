/* Sockets for the guest programs: every call goes through the socket
 * multiplexer (102) but the several-messages receive, which has its own
 * call (323). Results as the other calls: -1 with errno on failure. */
#ifndef RT_SOCKET_H
#define RT_SOCKET_H
#include "rt.h"
#include <orvane/abi/socket.h>

/* The records (struct sockaddr, struct user_msghdr, struct user_mmsghdr,
 * struct cmsghdr, struct ucred, ...) are <orvane/abi/socket.h>'s; a
 * message's pointers are 32-bit words. */
typedef uint32_t socklen_t;

/* The multiplexer itself: call is a SYS_SOCKET .. SYS_RECVMMSG number,
 * args its argument words. */
long socketcall(int call, const unsigned long *args);

int socket(int family, int type, int protocol);
int socketpair(int family, int type, int protocol, int fds[2]);
int bind(int fd, const void *addr, socklen_t len);
int connect(int fd, const void *addr, socklen_t len);
int listen(int fd, int backlog);
int accept(int fd, void *addr, socklen_t *len);
int accept4(int fd, void *addr, socklen_t *len, int flags);
int getsockname(int fd, void *addr, socklen_t *len);
int getpeername(int fd, void *addr, socklen_t *len);
long send(int fd, const void *buf, size_t len, int flags);
long recv(int fd, void *buf, size_t len, int flags);
long sendto(int fd, const void *buf, size_t len, int flags, const void *addr, socklen_t alen);
long recvfrom(int fd, void *buf, size_t len, int flags, void *addr, socklen_t *alen);
int shutdown(int fd, int how);
int setsockopt(int fd, int level, int name, const void *val, socklen_t len);
int getsockopt(int fd, int level, int name, void *val, socklen_t *len);
long sendmsg(int fd, const struct user_msghdr *msg, int flags);
long recvmsg(int fd, struct user_msghdr *msg, int flags);
/* System call 323; timeout may be NULL. */
int recvmmsg(int fd, struct user_mmsghdr *msgs, unsigned int n, unsigned int flags, struct timespec *timeout);
/* The same through the multiplexer (call 19). */
int recvmmsg_mux(int fd, struct user_mmsghdr *msgs, unsigned int n, unsigned int flags, struct timespec *timeout);

/* A message header over one buffer, the fields as 32-bit words. */
static inline void rt_msghdr_set(struct user_msghdr *m, void *name, socklen_t namelen, void *iov,
				 size_t iovlen, void *control, size_t controllen)
{
	m->msg_name = (uint32_t)(uintptr_t)name;
	m->msg_namelen = (int32_t)namelen;
	m->msg_iov = (uint32_t)(uintptr_t)iov;
	m->msg_iovlen = (uint32_t)iovlen;
	m->msg_control = (uint32_t)(uintptr_t)control;
	m->msg_controllen = (uint32_t)controllen;
	m->msg_flags = 0;
}

/* Control messages of a received or prepared header. */
static inline struct cmsghdr *rt_cmsg_first(const struct user_msghdr *m)
{
	if (m->msg_controllen < sizeof(struct cmsghdr))
		return NULL;
	return (struct cmsghdr *)(uintptr_t)m->msg_control;
}
static inline struct cmsghdr *rt_cmsg_next(const struct user_msghdr *m, struct cmsghdr *c)
{
	uintptr_t end = (uintptr_t)m->msg_control + m->msg_controllen;
	uintptr_t next = (uintptr_t)c + CMSG_ALIGN(c->cmsg_len);
	if (c->cmsg_len < sizeof(struct cmsghdr) || next + sizeof(struct cmsghdr) > end)
		return NULL;
	return (struct cmsghdr *)next;
}
static inline void *rt_cmsg_data(struct cmsghdr *c) { return (char *)c + sizeof(struct cmsghdr); }

#endif
