/* The socket calls, as argument words handed to the multiplexer. */
#include "rt.h"
#include "rt_socket.h"

/* Wraps the socket system calls. Apart from recvmmsg, which has a system call of its own, the
   wrappers lay their arguments out as an array of unsigned longs and pass its address here with
   the number of the call. The kernel reads as many words as that call takes, so their order and
   count must follow its signature. No argument is checked on the way. */
long socketcall(int call, const unsigned long *args) { return SC2(SYS_socketcall, call, args); }

/* One cast for integers and pointers alike, so each argument fills exactly one word of the array. */
#define W(x) ((unsigned long)(x))

int socket(int family, int type, int protocol)
{
	/* An array on the stack is enough, because the kernel copies the words during the call. */
	unsigned long a[3] = {W(family), W(type), W(protocol)};
	return (int)socketcall(SYS_SOCKET, a);
}
int socketpair(int family, int type, int protocol, int fds[2])
{
	/* fds goes in as a pointer, through which the kernel stores the two descriptors. */
	unsigned long a[4] = {W(family), W(type), W(protocol), W(fds)};
	return (int)socketcall(SYS_SOCKETPAIR, a);
}
int bind(int fd, const void *addr, socklen_t len)
{
	unsigned long a[3] = {W(fd), W(addr), W(len)};
	return (int)socketcall(SYS_BIND, a);
}
int connect(int fd, const void *addr, socklen_t len)
{
	unsigned long a[3] = {W(fd), W(addr), W(len)};
	return (int)socketcall(SYS_CONNECT, a);
}
int listen(int fd, int backlog)
{
	unsigned long a[2] = {W(fd), W(backlog)};
	return (int)socketcall(SYS_LISTEN, a);
}
int accept(int fd, void *addr, socklen_t *len)
{
	/* len is a pointer: it tells how much room addr has and comes back with the size of the
	   address. */
	unsigned long a[3] = {W(fd), W(addr), W(len)};
	return (int)socketcall(SYS_ACCEPT, a);
}
int accept4(int fd, void *addr, socklen_t *len, int flags)
{
	unsigned long a[4] = {W(fd), W(addr), W(len), W(flags)};
	return (int)socketcall(SYS_ACCEPT4, a);
}
int getsockname(int fd, void *addr, socklen_t *len)
{
	unsigned long a[3] = {W(fd), W(addr), W(len)};
	return (int)socketcall(SYS_GETSOCKNAME, a);
}
int getpeername(int fd, void *addr, socklen_t *len)
{
	unsigned long a[3] = {W(fd), W(addr), W(len)};
	return (int)socketcall(SYS_GETPEERNAME, a);
}
long send(int fd, const void *buf, size_t len, int flags)
{
	unsigned long a[4] = {W(fd), W(buf), W(len), W(flags)};
	/* Returned as long without a cast, since the result is a byte count. */
	return socketcall(SYS_SEND, a);
}
long recv(int fd, void *buf, size_t len, int flags)
{
	unsigned long a[4] = {W(fd), W(buf), W(len), W(flags)};
	return socketcall(SYS_RECV, a);
}
long sendto(int fd, const void *buf, size_t len, int flags, const void *addr, socklen_t alen)
{
	unsigned long a[6] = {W(fd), W(buf), W(len), W(flags), W(addr), W(alen)};
	return socketcall(SYS_SENDTO, a);
}
long recvfrom(int fd, void *buf, size_t len, int flags, void *addr, socklen_t *alen)
{
	unsigned long a[6] = {W(fd), W(buf), W(len), W(flags), W(addr), W(alen)};
	return socketcall(SYS_RECVFROM, a);
}
int shutdown(int fd, int how)
{
	unsigned long a[2] = {W(fd), W(how)};
	return (int)socketcall(SYS_SHUTDOWN, a);
}
int setsockopt(int fd, int level, int name, const void *val, socklen_t len)
{
	unsigned long a[5] = {W(fd), W(level), W(name), W(val), W(len)};
	return (int)socketcall(SYS_SETSOCKOPT, a);
}
int getsockopt(int fd, int level, int name, void *val, socklen_t *len)
{
	/* Unlike in setsockopt, len goes by address, because the kernel writes back the size it
	   stored. */
	unsigned long a[5] = {W(fd), W(level), W(name), W(val), W(len)};
	return (int)socketcall(SYS_GETSOCKOPT, a);
}
long sendmsg(int fd, const struct user_msghdr *msg, int flags)
{
	unsigned long a[3] = {W(fd), W(msg), W(flags)};
	return socketcall(SYS_SENDMSG, a);
}
long recvmsg(int fd, struct user_msghdr *msg, int flags)
{
	unsigned long a[3] = {W(fd), W(msg), W(flags)};
	return socketcall(SYS_RECVMSG, a);
}
int recvmmsg(int fd, struct user_mmsghdr *msgs, unsigned int n, unsigned int flags, struct timespec *timeout)
{
	/* Goes round the multiplexer; the final 0 fills a sixth argument that this call does not have. */
	return (int)rt_call(SYS_recvmmsg, fd, W(msgs), n, flags, W(timeout), 0);
}
/* Makes the same request as recvmmsg, but through the multiplexer, so that either way into the
   kernel can be chosen. */
int recvmmsg_mux(int fd, struct user_mmsghdr *msgs, unsigned int n, unsigned int flags, struct timespec *timeout)
{
	unsigned long a[5] = {W(fd), W(msgs), W(n), W(flags), W(timeout)};
	return (int)socketcall(SYS_RECVMMSG, a);
}
