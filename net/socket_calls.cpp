// The socket system calls (the multiplexer, 102, and the several-messages
// receive, 323) and the kernel socket calls: find the socket, check and copy
// the arguments, hand over to the family.
#include <orvane/net.h>
#include <orvane/socket.h>
#include <orvane/syscalls.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/fdtable.h>
#include <orvane/fcntl.h>
#include <orvane/aio.h>
#include <orvane/module.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/time.h>
#include <orvane/timekeeping.h>
#include <orvane/abi/time.h>
#include <net/sock.h>
#include <net/net_namespace.h>
#include "socket_internal.h"

// Up to this many vector entries or control bytes live on the stack.
constexpr unsigned int UIO_FASTIOV = 8;
constexpr unsigned int UIO_MAXIOV = 1024;
constexpr unsigned int CTL_FAST = 32;

extern "C" {

// --- addresses ---

int move_addr_to_kernel(void __user *uaddr, int ulen, struct sockaddr *kaddr)
{
	if ((unsigned)ulen > sizeof(struct sockaddr_storage))
		return -EINVAL;
	if (ulen == 0)
		return 0;
	if (copy_from_user(kaddr, uaddr, (unsigned)ulen))
		return -EFAULT;
	return 0;
}
EXPORT_SYMBOL(move_addr_to_kernel);

int move_addr_to_user(struct sockaddr *kaddr, int klen, void __user *uaddr, int __user *ulen)
{
	int len;
	if (get_user(len, ulen))
		return -EFAULT;
	if (len > klen)
		len = klen;
	if (len < 0 || len > (int)sizeof(struct sockaddr_storage))
		return -EINVAL;
	if (len && copy_to_user(uaddr, kaddr, (unsigned)len))
		return -EFAULT;
	// The caller learns the full length, clipped copy or not.
	return put_user(klen, ulen) ? -EFAULT : 0;
}
EXPORT_SYMBOL(move_addr_to_user);

// --- send and receive through the family ---

static int do_sock_sendmsg(struct socket *sock, struct msghdr *msg, size_t size, unsigned long kiocb_flags)
{
	struct kiocb iocb;
	init_sync_kiocb(&iocb, nullptr);
	iocb.ki_flags = kiocb_flags;
	int ret = sock->ops->sendmsg(&iocb, sock, msg, size);
	if (ret == -EIOCBQUEUED)
		ret = (int)wait_on_sync_kiocb(&iocb);
	return ret;
}

static int do_sock_recvmsg(struct socket *sock, struct msghdr *msg, size_t size, int flags,
			   unsigned long kiocb_flags)
{
	struct kiocb iocb;
	init_sync_kiocb(&iocb, nullptr);
	iocb.ki_flags = kiocb_flags;
	int ret = sock->ops->recvmsg(&iocb, sock, msg, size, flags);
	if (ret == -EIOCBQUEUED)
		ret = (int)wait_on_sync_kiocb(&iocb);
	return ret;
}

int sock_sendmsg(struct socket *sock, struct msghdr *msg, size_t size)
{
	return do_sock_sendmsg(sock, msg, size, 0);
}
EXPORT_SYMBOL(sock_sendmsg);

int sock_recvmsg(struct socket *sock, struct msghdr *msg, size_t size, int flags)
{
	return do_sock_recvmsg(sock, msg, size, flags, 0);
}
EXPORT_SYMBOL(sock_recvmsg);

// The kernel callers' buffers: there is no per-task user limit to raise, so
// the message itself says its segments and control buffer are kernel
// memory, and every copy the family makes honours that.
int kernel_sendmsg(struct socket *sock, struct msghdr *msg, struct kvec *vec, size_t num, size_t size)
{
	msg->msg_iov = (struct iovec *)vec;
	msg->msg_iovlen = num;
	msg->msg_kernel = true;
	return do_sock_sendmsg(sock, msg, size, KIF_KERNEL_BUF);
}
EXPORT_SYMBOL(kernel_sendmsg);

int kernel_recvmsg(struct socket *sock, struct msghdr *msg, struct kvec *vec, size_t num, size_t size, int flags)
{
	msg->msg_iov = (struct iovec *)vec;
	msg->msg_iovlen = num;
	msg->msg_kernel = true;
	return do_sock_recvmsg(sock, msg, size, flags, KIF_KERNEL_BUF);
}
EXPORT_SYMBOL(kernel_recvmsg);

// --- the calls of the multiplexer ---

long socket_syscall(int family, int type, int protocol)
{
	int flags = type & ~SOCK_TYPE_MASK;
	if (flags & ~(SOCK_CLOEXEC | SOCK_NONBLOCK))
		return -EINVAL;
	type &= SOCK_TYPE_MASK;
	struct socket *sock;
	int ret = sock_create(family, type, protocol, &sock);
	if (ret < 0)
		return ret;
	ret = sock_map_fd(sock, flags & (O_CLOEXEC | O_NONBLOCK));
	if (ret < 0)
		sock_release(sock);
	return ret;
}

long socketpair_syscall(int family, int type, int protocol, int __user *usockvec)
{
	int flags = type & ~SOCK_TYPE_MASK;
	if (flags & ~(SOCK_CLOEXEC | SOCK_NONBLOCK))
		return -EINVAL;
	type &= SOCK_TYPE_MASK;

	struct net_namespace *net = current_net_ns();
	struct socket *sock1, *sock2;
	int err = __sock_create(net, family, type, protocol, &sock1, 0);
	if (err < 0)
		return err;
	err = __sock_create(net, family, type, protocol, &sock2, 0);
	if (err < 0)
		goto out_release_1;
	err = sock1->ops->socketpair(sock1, sock2);
	if (err < 0)
		goto out_release_both;

	struct file *newfile1, *newfile2;
	int fd1, fd2;
	fd1 = sock_alloc_fd(&newfile1, flags & O_CLOEXEC);
	if (fd1 < 0) {
		err = fd1;
		goto out_release_both;
	}
	fd2 = sock_alloc_fd(&newfile2, flags & O_CLOEXEC);
	if (fd2 < 0) {
		err = fd2;
		sock_unalloc_fd(fd1, newfile1);
		goto out_release_both;
	}
	err = sock_attach_fd(sock1, newfile1, flags & O_NONBLOCK);
	if (err < 0) {
		sock_unalloc_fd(fd2, newfile2);
		sock_unalloc_fd(fd1, newfile1);
		goto out_release_both;
	}
	err = sock_attach_fd(sock2, newfile2, flags & O_NONBLOCK);
	if (err < 0) {
		sock_unalloc_fd(fd2, newfile2);
		// sock1 now goes with its file.
		fput(newfile1);
		put_unused_fd(fd1);
		sock_release(sock2);
		return err;
	}
	// The numbers reach the caller before the files are installed: a bad
	// array leaves no descriptor behind, and closing by number afterwards
	// could close what another thread put there meanwhile.
	if (put_user(fd1, &usockvec[0]) || put_user(fd2, &usockvec[1])) {
		fput(newfile2);
		put_unused_fd(fd2);
		fput(newfile1);
		put_unused_fd(fd1);
		return -EFAULT;
	}
	fd_install(fd1, newfile1);
	fd_install(fd2, newfile2);
	return 0;

out_release_both:
	sock_release(sock2);
out_release_1:
	sock_release(sock1);
	return err;
}

long bind_syscall(int fd, struct sockaddr __user *umyaddr, int addrlen)
{
	struct sockaddr_storage address;
	int err, fput_needed;
	struct socket *sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		return err;
	err = move_addr_to_kernel(umyaddr, addrlen, (struct sockaddr *)&address);
	if (err >= 0)
		err = sock->ops->bind(sock, (struct sockaddr *)&address, addrlen);
	sockfd_put_light(sock, fput_needed);
	return err;
}

long listen_syscall(int fd, int backlog)
{
	int err, fput_needed;
	struct socket *sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		return err;
	struct net_namespace *net = sock->sk ? sock_net(sock->sk) : current_net_ns();
	unsigned int somaxconn = (unsigned int)net->sysctl_somaxconn;
	// Unsigned: a negative backlog asks for the maximum.
	if ((unsigned int)backlog > somaxconn)
		backlog = (int)somaxconn;
	err = sock->ops->listen(sock, backlog);
	sockfd_put_light(sock, fput_needed);
	return err;
}

long accept_flags_syscall(int fd, struct sockaddr __user *upeer_sockaddr, int __user *upeer_addrlen, int flags)
{
	if (flags & ~(SOCK_CLOEXEC | SOCK_NONBLOCK))
		return -EINVAL;

	int err, fput_needed;
	struct socket *sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		return err;

	struct socket *newsock = sock_alloc();
	struct file *newfile;
	int newfd, len;
	struct sockaddr_storage address;
	err = -ENFILE;
	if (!newsock)
		goto out_put;
	newsock->type = sock->type;
	// The new socket holds its own reference on the family's module.
	if (!try_module_get(sock->ops->owner)) {
		err = -EAFNOSUPPORT;
		sock_release(newsock);
		goto out_put;
	}
	newsock->ops = sock->ops;

	newfd = sock_alloc_fd(&newfile, flags & O_CLOEXEC);
	if (newfd < 0) {
		err = newfd;
		sock_release(newsock);
		goto out_put;
	}
	err = sock_attach_fd(newsock, newfile, flags & O_NONBLOCK);
	if (err < 0) {
		sock_unalloc_fd(newfd, newfile);
		sock_release(newsock);
		goto out_put;
	}

	err = sock->ops->accept(sock, newsock, (int)sock->file->f_flags);
	if (err < 0)
		goto out_fd;

	if (upeer_sockaddr) {
		if (newsock->ops->getname(newsock, (struct sockaddr *)&address, &len, 2) < 0) {
			err = -ECONNABORTED;
			goto out_fd;
		}
		err = move_addr_to_user((struct sockaddr *)&address, len, upeer_sockaddr, upeer_addrlen);
		if (err < 0)
			goto out_fd;
	}

	fd_install(newfd, newfile);
	err = newfd;
out_put:
	sockfd_put_light(sock, fput_needed);
	return err;
out_fd:
	// The file releases the new socket.
	fput(newfile);
	put_unused_fd(newfd);
	goto out_put;
}

long connect_syscall(int fd, struct sockaddr __user *uservaddr, int addrlen)
{
	struct sockaddr_storage address;
	int err, fput_needed;
	struct socket *sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		return err;
	err = move_addr_to_kernel(uservaddr, addrlen, (struct sockaddr *)&address);
	if (err >= 0)
		err = sock->ops->connect(sock, (struct sockaddr *)&address, addrlen, (int)sock->file->f_flags);
	sockfd_put_light(sock, fput_needed);
	return err;
}

static long getname_common(int fd, struct sockaddr __user *usockaddr, int __user *usockaddr_len, int peer)
{
	struct sockaddr_storage address;
	int err, fput_needed, len;
	struct socket *sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		return err;
	err = sock->ops->getname(sock, (struct sockaddr *)&address, &len, peer);
	if (!err)
		err = move_addr_to_user((struct sockaddr *)&address, len, usockaddr, usockaddr_len);
	sockfd_put_light(sock, fput_needed);
	return err;
}

long getsockname_syscall(int fd, struct sockaddr __user *usockaddr, int __user *usockaddr_len)
{
	return getname_common(fd, usockaddr, usockaddr_len, 0);
}

long getpeername_syscall(int fd, struct sockaddr __user *usockaddr, int __user *usockaddr_len)
{
	return getname_common(fd, usockaddr, usockaddr_len, 1);
}

long sendto_syscall(int fd, void __user *buff, size_t len, unsigned int flags, struct sockaddr __user *addr,
		    int addr_len)
{
	if (len > 0x7fffffff)
		len = 0x7fffffff;
	struct sockaddr_storage address;
	int err, fput_needed;
	struct socket *sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		return err;
	struct iovec iov;
	iov.iov_base = buff;
	iov.iov_len = len;
	struct msghdr msg = {};
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	if (addr) {
		err = move_addr_to_kernel(addr, addr_len, (struct sockaddr *)&address);
		if (err < 0)
			goto out_put;
		msg.msg_name = &address;
		msg.msg_namelen = addr_len;
	}
	if (sock->file->f_flags & O_NONBLOCK)
		flags |= MSG_DONTWAIT;
	msg.msg_flags = flags;
	err = sock_sendmsg(sock, &msg, len);
out_put:
	sockfd_put_light(sock, fput_needed);
	return err;
}

long send_syscall(int fd, void __user *buff, size_t len, unsigned int flags)
{
	return sendto_syscall(fd, buff, len, flags, nullptr, 0);
}

long recvfrom_syscall(int fd, void __user *ubuf, size_t size, unsigned int flags, struct sockaddr __user *addr,
		      int __user *addr_len)
{
	if (size > 0x7fffffff)
		size = 0x7fffffff;
	struct sockaddr_storage address;
	int err, fput_needed;
	struct socket *sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		return err;
	struct iovec iov;
	iov.iov_base = ubuf;
	iov.iov_len = size;
	struct msghdr msg = {};
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	// A family that leaves no name must not hand out stale stack bytes.
	memset(&address, 0, sizeof(address));
	msg.msg_name = &address;
	msg.msg_namelen = sizeof(address);
	if (sock->file->f_flags & O_NONBLOCK)
		flags |= MSG_DONTWAIT;
	err = sock_recvmsg(sock, &msg, size, (int)flags);
	if (err >= 0 && addr) {
		int err2 = move_addr_to_user((struct sockaddr *)&address, msg.msg_namelen, addr, addr_len);
		if (err2 < 0)
			err = err2;
	}
	sockfd_put_light(sock, fput_needed);
	return err;
}

long recv_syscall(int fd, void __user *ubuf, size_t size, unsigned int flags)
{
	return recvfrom_syscall(fd, ubuf, size, flags, nullptr, nullptr);
}

// An option at any level, the value in the space the buffer names.
static int sock_setsockopt_any(struct socket *sock, int level, int optname, const_io_buf optval, unsigned int optlen)
{
	if (level == SOL_SOCKET)
		return sock_setsockopt(sock, level, optname, optval, optlen);
	return sock->ops->setsockopt(sock, level, optname, optval, optlen);
}

static int sock_getsockopt_any(struct socket *sock, int level, int optname, io_buf optval, io_buf optlen)
{
	if (level == SOL_SOCKET)
		return sock_getsockopt(sock, level, optname, optval, optlen);
	return sock->ops->getsockopt(sock, level, optname, optval, optlen);
}

long setsockopt_syscall(int fd, int level, int optname, char __user *optval, int optlen)
{
	if (optlen < 0)
		return -EINVAL;
	int err, fput_needed;
	struct socket *sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		return err;
	err = sock_setsockopt_any(sock, level, optname, const_io_buf::user(optval), (unsigned)optlen);
	sockfd_put_light(sock, fput_needed);
	return err;
}

long getsockopt_syscall(int fd, int level, int optname, char __user *optval, int __user *optlen)
{
	int err, fput_needed;
	struct socket *sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		return err;
	err = sock_getsockopt_any(sock, level, optname, io_buf::user(optval), io_buf::user(optlen));
	sockfd_put_light(sock, fput_needed);
	return err;
}

long shutdown_syscall(int fd, int how)
{
	int err, fput_needed;
	struct socket *sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		return err;
	err = sock->ops->shutdown(sock, how);
	sockfd_put_light(sock, fput_needed);
	return err;
}

// A user header into the kernel's form; the pointers stay user pointers.
static int copy_msghdr_from_user(struct msghdr *kmsg, struct user_msghdr __user *umsg)
{
	struct user_msghdr u;
	if (copy_from_user(&u, umsg, sizeof(u)))
		return -EFAULT;
	kmsg->msg_name = (void *)(unsigned long)u.msg_name;
	kmsg->msg_namelen = u.msg_namelen;
	kmsg->msg_iov = (struct iovec *)(unsigned long)u.msg_iov;
	kmsg->msg_iovlen = u.msg_iovlen;
	kmsg->msg_control = (void *)(unsigned long)u.msg_control;
	kmsg->msg_controllen = u.msg_controllen;
	kmsg->msg_kernel = false;
	kmsg->msg_flags = u.msg_flags;
	return 0;
}

// The vector of a header: on the stack up to UIO_FASTIOV entries, else
// from the socket's option memory (*allocated set to its size).
static struct iovec *msg_iov_buffer(struct socket *sock, struct msghdr *msg, struct iovec *fast, int *allocated,
				    int *err)
{
	*allocated = 0;
	if (msg->msg_iovlen > UIO_MAXIOV) {
		*err = -EMSGSIZE;
		return nullptr;
	}
	if (msg->msg_iovlen <= UIO_FASTIOV)
		return fast;
	int size = (int)(sizeof(struct iovec) * msg->msg_iovlen);
	struct iovec *iov = (struct iovec *)sock_kmalloc(sock->sk, size, GFP_KERNEL);
	if (!iov) {
		*err = -ENOMEM;
		return nullptr;
	}
	*allocated = size;
	return iov;
}

long sendmsg_syscall(int fd, struct user_msghdr __user *umsg, unsigned int flags)
{
	struct msghdr msg_sys;
	if (copy_msghdr_from_user(&msg_sys, umsg))
		return -EFAULT;

	int err, fput_needed;
	struct socket *sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		return err;

	struct sockaddr_storage address;
	struct iovec iovstack[UIO_FASTIOV];
	unsigned char ctl[CTL_FAST] __attribute__((aligned(sizeof(unsigned long))));
	unsigned char *ctl_buf = ctl;
	size_t ctl_len = 0;
	int iov_size;
	int total_len;
	struct iovec *iov = msg_iov_buffer(sock, &msg_sys, iovstack, &iov_size, &err);
	if (!iov)
		goto out_put;

	total_len = verify_iovec(&msg_sys, iov, (struct sockaddr *)&address, VERIFY_READ);
	if (total_len < 0) {
		err = total_len;
		goto out_freeiov;
	}

	err = -ENOBUFS;
	if (msg_sys.msg_controllen > 0x7fffffff)
		goto out_freeiov;
	ctl_len = msg_sys.msg_controllen;
	if (ctl_len) {
		if (ctl_len > sizeof(ctl)) {
			ctl_buf = (unsigned char *)sock_kmalloc(sock->sk, (int)ctl_len, GFP_KERNEL);
			if (!ctl_buf)
				goto out_freeiov;
		}
		err = -EFAULT;
		if (copy_from_user(ctl_buf, (void __user *)msg_sys.msg_control, ctl_len))
			goto out_freectl;
		msg_sys.msg_control = ctl_buf;
	}
	msg_sys.msg_flags = flags;
	if (sock->file->f_flags & O_NONBLOCK)
		msg_sys.msg_flags |= MSG_DONTWAIT;
	err = sock_sendmsg(sock, &msg_sys, (size_t)total_len);

out_freectl:
	if (ctl_buf != ctl)
		sock_kfree_s(sock->sk, ctl_buf, (int)ctl_len);
out_freeiov:
	if (iov_size)
		sock_kfree_s(sock->sk, iov, iov_size);
out_put:
	sockfd_put_light(sock, fput_needed);
	return err;
}

// One message into a user header: the core of recvmsg and of the
// several-messages receive.
static int do_recvmsg_one(struct socket *sock, struct user_msghdr __user *umsg, struct msghdr *msg_sys,
			  unsigned int flags)
{
	if (copy_msghdr_from_user(msg_sys, umsg))
		return -EFAULT;

	struct sockaddr_storage addr;
	struct iovec iovstack[UIO_FASTIOV];
	int iov_size, err;
	struct iovec *iov = msg_iov_buffer(sock, msg_sys, iovstack, &iov_size, &err);
	if (!iov)
		return err;
	// As in recvfrom: only what the family wrote may reach the caller.
	memset(&addr, 0, sizeof(addr));

	void __user *uaddr = msg_sys->msg_name;
	int __user *uaddr_len = (int __user *)&umsg->msg_namelen;
	int total_len = verify_iovec(msg_sys, iov, (struct sockaddr *)&addr, VERIFY_WRITE);
	if (total_len < 0) {
		err = total_len;
		goto out_freeiov;
	}

	{
		unsigned long cmsg_ptr = (unsigned long)msg_sys->msg_control;
		msg_sys->msg_flags = flags & MSG_CMSG_CLOEXEC;
		if (sock->file->f_flags & O_NONBLOCK)
			flags |= MSG_DONTWAIT;
		err = sock_recvmsg(sock, msg_sys, (size_t)total_len, (int)flags);
		if (err < 0)
			goto out_freeiov;
		int len = err;

		if (uaddr) {
			err = move_addr_to_user((struct sockaddr *)&addr, msg_sys->msg_namelen, uaddr, uaddr_len);
			if (err < 0)
				goto out_freeiov;
		}
		err = put_user((u32)msg_sys->msg_flags, &umsg->msg_flags) ? -EFAULT : 0;
		if (err)
			goto out_freeiov;
		err = put_user((u32)((unsigned long)msg_sys->msg_control - cmsg_ptr), &umsg->msg_controllen) ? -EFAULT
													   : 0;
		if (err)
			goto out_freeiov;
		err = len;
	}

out_freeiov:
	if (iov_size)
		sock_kfree_s(sock->sk, iov, iov_size);
	return err;
}

long recvmsg_syscall(int fd, struct user_msghdr __user *umsg, unsigned int flags)
{
	int err, fput_needed;
	struct socket *sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		return err;
	struct msghdr msg_sys;
	err = do_recvmsg_one(sock, umsg, &msg_sys, flags);
	sockfd_put_light(sock, fput_needed);
	return err;
}

// The receive loop of the several-messages call; timeout is the kernel
// copy of the caller's time-out (null for none), left holding the rest.
static int do_recvmsg_batch(int fd, struct user_mmsghdr __user *mmsg, unsigned int vlen, unsigned int flags,
			    struct timespec *timeout)
{
	struct timespec end_time = {0, 0};
	if (timeout) {
		if (timeout->tv_sec < 0 || timeout->tv_nsec < 0 || timeout->tv_nsec >= 1000000000)
			return -EINVAL;
		if (timeout->tv_sec || timeout->tv_nsec) {
			struct timespec now;
			ktime_get_ts(&now);
			set_normalized_timespec(&end_time, now.tv_sec + timeout->tv_sec,
						(s64)now.tv_nsec + timeout->tv_nsec);
		}
	}

	int err, fput_needed;
	struct socket *sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		return err;

	if (sock->sk) {
		err = __atomic_exchange_n(&sock->sk->err, 0, __ATOMIC_SEQ_CST);
		if (err) {
			sockfd_put_light(sock, fput_needed);
			return -err;
		}
	}

	unsigned int datagrams = 0;
	struct user_mmsghdr __user *entry = mmsg;
	struct msghdr msg_sys;
	err = 0;
	while (datagrams < vlen) {
		err = do_recvmsg_one(sock, &entry->msg_hdr, &msg_sys, flags);
		if (err < 0)
			break;
		if (put_user((u32)err, &entry->msg_len)) {
			err = -EFAULT;
			break;
		}
		err = 0;
		++entry;
		++datagrams;

		if (timeout) {
			struct timespec now;
			ktime_get_ts(&now);
			set_normalized_timespec(timeout, end_time.tv_sec - now.tv_sec,
						(s64)end_time.tv_nsec - now.tv_nsec);
			if (timeout->tv_sec < 0) {
				timeout->tv_sec = timeout->tv_nsec = 0;
				break;
			}
			if (timeout->tv_sec == 0 && timeout->tv_nsec == 0)
				break;
		}
		if (msg_sys.msg_flags & MSG_OOB)
			break;
	}

	if (err == 0 || datagrams == 0) {
		sockfd_put_light(sock, fput_needed);
		return err ? err : (int)datagrams;
	}
	// Some arrived: report them now, the error at the next receive.
	if (err != -EAGAIN && sock->sk)
		sock->sk->err = -err;
	sockfd_put_light(sock, fput_needed);
	return (int)datagrams;
}

long recvmsg_batch_syscall(int fd, struct user_mmsghdr __user *mmsg, unsigned int vlen, unsigned int flags,
			   struct timespec __user *timeout)
{
	if (!timeout)
		return do_recvmsg_batch(fd, mmsg, vlen, flags, nullptr);
	struct timespec ts;
	if (copy_from_user(&ts, timeout, sizeof(ts)))
		return -EFAULT;
	int datagrams = do_recvmsg_batch(fd, mmsg, vlen, flags, &ts);
	if (datagrams > 0 && copy_to_user(timeout, &ts, sizeof(ts)))
		datagrams = -EFAULT;
	return datagrams;
}

// Argument bytes of each multiplexer call.
static constexpr unsigned char nargs[20] = {
	0, 12, 12, 12, 8, 12, 12, 12, 16, 16, 16, 24, 24, 8, 20, 20, 12, 12, 16, 20,
};

long socket_multiplexer_syscall(int call, unsigned long __user *args)
{
	if (call < 1 || call > SYS_RECVMMSG)
		return -EINVAL;
	unsigned int len = nargs[call];
	u32 w[6];
	if (len > sizeof(w))
		return -EINVAL;
	if (copy_from_user(w, args, len))
		return -EFAULT;
	u32 a0 = w[0], a1 = w[1];

	switch (call) {
	case SYS_SOCKET:
		return socket_syscall((int)a0, (int)a1, (int)w[2]);
	case SYS_BIND:
		return bind_syscall((int)a0, (struct sockaddr __user *)(unsigned long)a1, (int)w[2]);
	case SYS_CONNECT:
		return connect_syscall((int)a0, (struct sockaddr __user *)(unsigned long)a1, (int)w[2]);
	case SYS_LISTEN:
		return listen_syscall((int)a0, (int)a1);
	case SYS_ACCEPT:
		return accept_flags_syscall((int)a0, (struct sockaddr __user *)(unsigned long)a1,
					    (int __user *)(unsigned long)w[2], 0);
	case SYS_GETSOCKNAME:
		return getsockname_syscall((int)a0, (struct sockaddr __user *)(unsigned long)a1,
					   (int __user *)(unsigned long)w[2]);
	case SYS_GETPEERNAME:
		return getpeername_syscall((int)a0, (struct sockaddr __user *)(unsigned long)a1,
					   (int __user *)(unsigned long)w[2]);
	case SYS_SOCKETPAIR:
		return socketpair_syscall((int)a0, (int)a1, (int)w[2], (int __user *)(unsigned long)w[3]);
	case SYS_SEND:
		return send_syscall((int)a0, (void __user *)(unsigned long)a1, w[2], w[3]);
	case SYS_SENDTO:
		return sendto_syscall((int)a0, (void __user *)(unsigned long)a1, w[2], w[3],
				      (struct sockaddr __user *)(unsigned long)w[4], (int)w[5]);
	case SYS_RECV:
		return recv_syscall((int)a0, (void __user *)(unsigned long)a1, w[2], w[3]);
	case SYS_RECVFROM:
		return recvfrom_syscall((int)a0, (void __user *)(unsigned long)a1, w[2], w[3],
					(struct sockaddr __user *)(unsigned long)w[4],
					(int __user *)(unsigned long)w[5]);
	case SYS_SHUTDOWN:
		return shutdown_syscall((int)a0, (int)a1);
	case SYS_SETSOCKOPT:
		return setsockopt_syscall((int)a0, (int)a1, (int)w[2], (char __user *)(unsigned long)w[3], (int)w[4]);
	case SYS_GETSOCKOPT:
		return getsockopt_syscall((int)a0, (int)a1, (int)w[2], (char __user *)(unsigned long)w[3],
					  (int __user *)(unsigned long)w[4]);
	case SYS_SENDMSG:
		return sendmsg_syscall((int)a0, (struct user_msghdr __user *)(unsigned long)a1, w[2]);
	case SYS_RECVMSG:
		return recvmsg_syscall((int)a0, (struct user_msghdr __user *)(unsigned long)a1, w[2]);
	case SYS_ACCEPT4:
		return accept_flags_syscall((int)a0, (struct sockaddr __user *)(unsigned long)a1,
					    (int __user *)(unsigned long)w[2], (int)w[3]);
	case SYS_RECVMMSG:
		return recvmsg_batch_syscall((int)a0, (struct user_mmsghdr __user *)(unsigned long)a1, w[2], w[3],
					     (struct timespec __user *)(unsigned long)w[4]);
	}
	return -EINVAL;
}

// --- kernel socket calls ---

int kernel_bind(struct socket *sock, struct sockaddr *addr, int addrlen)
{
	return sock->ops->bind(sock, addr, addrlen);
}
EXPORT_SYMBOL(kernel_bind);

int kernel_listen(struct socket *sock, int backlog) { return sock->ops->listen(sock, backlog); }
EXPORT_SYMBOL(kernel_listen);

int kernel_accept(struct socket *sock, struct socket **newsock, int flags)
{
	struct sock *sk = sock->sk;
	int err = sock_create_lite(sk->family, sk->type, sk->protocol, newsock);
	if (err < 0)
		return err;
	err = sock->ops->accept(sock, *newsock, flags);
	if (err < 0) {
		sock_release(*newsock);
		*newsock = nullptr;
		return err;
	}
	if (!try_module_get(sock->ops->owner)) {
		sock_release(*newsock);
		*newsock = nullptr;
		return -EAFNOSUPPORT;
	}
	(*newsock)->ops = sock->ops;
	return 0;
}
EXPORT_SYMBOL(kernel_accept);

int kernel_connect(struct socket *sock, struct sockaddr *addr, int addrlen, int flags)
{
	return sock->ops->connect(sock, addr, addrlen, flags);
}
EXPORT_SYMBOL(kernel_connect);

int kernel_getsockname(struct socket *sock, struct sockaddr *addr, int *addrlen)
{
	return sock->ops->getname(sock, addr, addrlen, 0);
}
EXPORT_SYMBOL(kernel_getsockname);

int kernel_getpeername(struct socket *sock, struct sockaddr *addr, int *addrlen)
{
	return sock->ops->getname(sock, addr, addrlen, 1);
}
EXPORT_SYMBOL(kernel_getpeername);

int kernel_sock_shutdown(struct socket *sock, int how) { return sock->ops->shutdown(sock, how); }
EXPORT_SYMBOL(kernel_sock_shutdown);

// The argument is the kernel caller's memory.
int kernel_sock_ioctl(struct socket *sock, int cmd, unsigned long arg)
{
	return sock->ops->ioctl(sock, (unsigned int)cmd, io_buf::kernel((void *)arg));
}
EXPORT_SYMBOL(kernel_sock_ioctl);

int kernel_setsockopt(struct socket *sock, int level, int optname, char *optval, unsigned int optlen)
{
	return sock_setsockopt_any(sock, level, optname, const_io_buf::kernel(optval), optlen);
}
EXPORT_SYMBOL(kernel_setsockopt);

int kernel_getsockopt(struct socket *sock, int level, int optname, char *optval, int *optlen)
{
	return sock_getsockopt_any(sock, level, optname, io_buf::kernel(optval), io_buf::kernel(optlen));
}
EXPORT_SYMBOL(kernel_getsockopt);

int kernel_sendpage(struct socket *sock, struct page *page, int offset, size_t size, int flags)
{
	if (sock->ops->sendpage)
		return (int)sock->ops->sendpage(sock, page, offset, size, flags);
	return (int)sock_no_sendpage(sock, page, offset, size, flags);
}
EXPORT_SYMBOL(kernel_sendpage);

}

extern "C" {
long sys_socketcall(int call, unsigned long __user *args) { return socket_multiplexer_syscall(call, args); }

long sys_recvmmsg(int fd, struct user_mmsghdr __user *mmsg, unsigned int vlen, unsigned int flags,
		  struct timespec __user *timeout)
{
	return recvmsg_batch_syscall(fd, mmsg, vlen, flags, timeout);
}
}
