// include/orvane/net.h: the BSD socket layer (net/socket.cpp): the
// file-side `socket`, the per-family `socket_ops`, the family registry,
// socket creation and release, sockfs, the kernel socket calls
// (net/socket_calls.cpp) and the network message rate limit.
#pragma once
#include <orvane/types.h>
#include <orvane/ratelimit.h>
#include <orvane/wait.h>
#include <orvane/io_buf.h>
#include <orvane/abi/socket.h>

extern "C" {
struct file_operations;
struct file;
struct sock;
struct socket;
struct kiocb;
struct msghdr;
struct kvec;
struct page;
struct poll_hook;
struct vm_area_struct;
struct pipe;
struct net_namespace;
struct module;
struct fasync_struct;
struct inode;

enum socket_state {
	SS_FREE = 0,
	SS_UNCONNECTED = 1,
	SS_CONNECTING = 2,
	SS_CONNECTED = 3,
	SS_DISCONNECTING = 4,
};

// `socket::flags` bits; the socket-level options own the rest.
#define SOCK_ASYNC_NOSPACE 0
#define SOCK_ASYNC_WAITDATA 1
#define SOCK_NOSPACE 2
#define SOCK_PASSCRED 3
#define SOCK_PASSSEC 4

// sock_wake_async reasons.
enum {
	SOCK_WAKE_IO = 0,
	SOCK_WAKE_WAITD = 1,
	SOCK_WAKE_SPACE = 2,
	SOCK_WAKE_URG = 3,
};

// The file-side half of a socket, allocated together with its inode.
struct socket {
	enum socket_state state;
	short type;
	unsigned long flags;
	struct fasync_struct *fasync_list;
	struct waitqueue_head wait;
	struct file *file;
	struct sock *sk;
	const struct socket_ops *ops;
};

// Per-family operations. Slots 10, 15 and 16 are empty in every table.
struct socket_ops {
	int family;
	struct module *owner;
	int (*release)(struct socket *sock);
	int (*bind)(struct socket *sock, struct sockaddr *myaddr, int sockaddr_len);
	int (*connect)(struct socket *sock, struct sockaddr *vaddr, int sockaddr_len, int flags);
	int (*socketpair)(struct socket *sock1, struct socket *sock2);
	int (*accept)(struct socket *sock, struct socket *newsock, int flags);
	int (*getname)(struct socket *sock, struct sockaddr *addr, int *sockaddr_len, int peer);
	unsigned int (*poll)(struct file *file, struct socket *sock, struct poll_hook *wait);
	// The argument in the caller's space (kernel_sock_ioctl: kernel memory).
	int (*ioctl)(struct socket *sock, unsigned int cmd, io_buf arg);
	void *unused_10;
	int (*listen)(struct socket *sock, int len);
	int (*shutdown)(struct socket *sock, int flags);
	// Option values and lengths in the caller's space: a system call's user
	// memory or a kernel caller's own (kernel_setsockopt, kernel_getsockopt).
	int (*setsockopt)(struct socket *sock, int level, int optname, const_io_buf optval, unsigned int optlen);
	int (*getsockopt)(struct socket *sock, int level, int optname, io_buf optval, io_buf optlen);
	void *unused_15;
	void *unused_16;
	int (*sendmsg)(struct kiocb *iocb, struct socket *sock, struct msghdr *m, size_t total_len);
	int (*recvmsg)(struct kiocb *iocb, struct socket *sock, struct msghdr *m, size_t total_len, int flags);
	int (*mmap)(struct file *file, struct socket *sock, struct vm_area_struct *vma);
	ssize_t (*sendpage)(struct socket *sock, struct page *page, int offset, size_t size, int flags);
	ssize_t (*splice_read)(struct socket *sock, loff_t *ppos, struct pipe *pipe, size_t len,
			       unsigned int flags);
};

// One registered protocol family.
struct net_family_entry {
	int family;
	int (*create)(struct net_namespace *net, struct socket *sock, int protocol);
	struct module *owner;
};

// The socket of a sockfs inode and the inode of a socket: one object,
// socket first.
struct socket *SOCKET_I(struct inode *inode);
struct inode *SOCK_INODE(struct socket *socket);

// Family registry.
int sock_register(const struct net_family_entry *fam);
void sock_unregister(int family);

// Creation and release.
int sock_create(int family, int type, int proto, struct socket **res);
int sock_create_kern(int family, int type, int proto, struct socket **res);
int net_sock_create_kern(struct net_namespace *net, int family, int type, int proto, struct socket **res);
int sock_create_lite(int family, int type, int proto, struct socket **res);
void sock_release(struct socket *sock);
int sock_map_fd(struct socket *sock, int flags);
struct socket *sockfd_lookup(int fd, int *err);
// The system calls' lookup: no reference taken when the descriptor table
// is not shared; *fput_needed says whether sockfd_put_light must drop one.
struct socket *sockfd_lookup_light(int fd, int *err, int *fput_needed);
void sockfd_put_light(struct socket *sock, int fput_needed);
// Drops the file reference sockfd_lookup took.
void sockfd_put(struct socket *sock);
int is_sock_file(struct file *f);
// The socket of a socket file, else null with *err -ENOTSOCK.
struct socket *sock_from_file(struct file *file, int *err);
int sock_wake_async(struct socket *sock, int how, int band);
// Sockets in use (the first line of /proc/net/sockstat).
int socket_sockets_in_use(void);

// Receive and send time stamps as control messages.
struct skbuff;
void __sock_recv_timestamp(struct msghdr *msg, struct sock *sk, struct skbuff *skb);
void sock_recv_ts_and_drops(struct msghdr *msg, struct sock *sk, struct skbuff *skb);
int sock_tx_timestamp(struct msghdr *msg, struct sock *sk, u8 *tx_flags);

// Ioctl hooks of loadable modules.
void brioctl_set(int (*hook)(struct net_namespace *, unsigned int, void __user *));
void vlan_ioctl_set(int (*hook)(struct net_namespace *, void __user *));
void dlci_ioctl_set(int (*hook)(unsigned int, void __user *));

// Kernel socket calls.
int sock_sendmsg(struct socket *sock, struct msghdr *msg, size_t len);
int sock_recvmsg(struct socket *sock, struct msghdr *msg, size_t size, int flags);
int kernel_sendmsg(struct socket *sock, struct msghdr *msg, struct kvec *vec, size_t num, size_t len);
int kernel_recvmsg(struct socket *sock, struct msghdr *msg, struct kvec *vec, size_t num, size_t len, int flags);
int kernel_bind(struct socket *sock, struct sockaddr *addr, int addrlen);
int kernel_listen(struct socket *sock, int backlog);
int kernel_accept(struct socket *sock, struct socket **newsock, int flags);
int kernel_connect(struct socket *sock, struct sockaddr *addr, int addrlen, int flags);
int kernel_getsockname(struct socket *sock, struct sockaddr *addr, int *addrlen);
int kernel_getpeername(struct socket *sock, struct sockaddr *addr, int *addrlen);
int kernel_sock_shutdown(struct socket *sock, int how);
int kernel_sock_ioctl(struct socket *sock, int cmd, unsigned long arg);
int kernel_setsockopt(struct socket *sock, int level, int optname, char *optval, unsigned int optlen);
int kernel_getsockopt(struct socket *sock, int level, int optname, char *optval, int *optlen);
int kernel_sendpage(struct socket *sock, struct page *page, int offset, size_t size, int flags);

// System calls 102 and 323 (their table handlers sys_socketcall and
// sys_recvmmsg run these), and the calls of the multiplexer.
long socket_multiplexer_syscall(int call, unsigned long __user *args);
long recvmsg_batch_syscall(int fd, struct user_mmsghdr __user *mmsg, unsigned int vlen, unsigned int flags,
			   struct timespec __user *timeout);
long socket_syscall(int family, int type, int protocol);
long socketpair_syscall(int family, int type, int protocol, int __user *usockvec);
long bind_syscall(int fd, struct sockaddr __user *umyaddr, int addrlen);
long connect_syscall(int fd, struct sockaddr __user *uservaddr, int addrlen);
long listen_syscall(int fd, int backlog);
long accept_flags_syscall(int fd, struct sockaddr __user *upeer_sockaddr, int __user *upeer_addrlen, int flags);
long getsockname_syscall(int fd, struct sockaddr __user *usockaddr, int __user *usockaddr_len);
long getpeername_syscall(int fd, struct sockaddr __user *usockaddr, int __user *usockaddr_len);
long send_syscall(int fd, void __user *buff, size_t len, unsigned int flags);
long sendto_syscall(int fd, void __user *buff, size_t len, unsigned int flags, struct sockaddr __user *addr,
		    int addr_len);
long recv_syscall(int fd, void __user *ubuf, size_t size, unsigned int flags);
long recvfrom_syscall(int fd, void __user *ubuf, size_t size, unsigned int flags, struct sockaddr __user *addr,
		      int __user *addr_len);
long shutdown_syscall(int fd, int how);
long setsockopt_syscall(int fd, int level, int optname, char __user *optval, int optlen);
long getsockopt_syscall(int fd, int level, int optname, char __user *optval, int __user *optlen);
long sendmsg_syscall(int fd, struct user_msghdr __user *msg, unsigned int flags);
long recvmsg_syscall(int fd, struct user_msghdr __user *msg, unsigned int flags);

// Addresses between user space and the kernel's 128-byte buffer.
int move_addr_to_kernel(void __user *uaddr, int ulen, struct sockaddr *kaddr);
int move_addr_to_user(struct sockaddr *kaddr, int klen, void __user *uaddr, int __user *ulen);

// Start-up: sockfs and the buffer limits.
int sock_init(void);

// The table of socket nodes in a filesystem: they cannot be opened.
extern const struct file_operations bad_sock_fops;
// The table every socket file carries.
extern const struct file_operations socket_file_ops;

// The window behind net_ratelimit: interval "message_cost" (ticks), burst
// "message_burst" (net/core/utils.cpp).
extern struct ratelimit_window net_ratelimit_state;
// Whether protocol warnings are printed (net.core "warnings").
extern int net_msg_warn;
// Non-zero when a network warning may be printed.
int net_ratelimit(void);
}
