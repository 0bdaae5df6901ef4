// include/orvane/abi/socket.h: sockets as user space sees them: address
// families and socket types, socket-level options, message flags, the
// message header with its I/O vector, several-messages entry and control
// messages, passed credentials, and the multiplexer's call numbers.
// Pointers are 32-bit user addresses.
#pragma once
#include <orvane/abi/types.h>
#include <orvane/abi/time.h>

// Address families (also the protocol families).
#define AF_UNSPEC 0
#define AF_UNIX 1
#define AF_LOCAL AF_UNIX
#define AF_INET 2
#define AF_INET6 10
#define AF_NETLINK 16
#define AF_PACKET 17
#define NPROTO 37
#define PF_UNSPEC AF_UNSPEC
#define PF_UNIX AF_UNIX
#define PF_INET AF_INET
#define PF_NETLINK AF_NETLINK
#define PF_PACKET AF_PACKET

// Socket types; the creating calls take the type's low four bits.
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define SOCK_RAW 3
#define SOCK_RDM 4
#define SOCK_SEQPACKET 5
#define SOCK_DCCP 6
#define SOCK_PACKET 10
#define SOCK_MAX (SOCK_PACKET + 1)
#define SOCK_TYPE_MASK 0xf
#define SOCK_CLOEXEC 0x80000
#define SOCK_NONBLOCK 0x800

// Socket-level options (level 1). 35 to 37 are the router's own.
#define SOL_SOCKET 1
#define SO_DEBUG 1
#define SO_REUSEADDR 2
#define SO_TYPE 3
#define SO_ERROR 4
#define SO_DONTROUTE 5
#define SO_BROADCAST 6
#define SO_SNDBUF 7
#define SO_RCVBUF 8
#define SO_KEEPALIVE 9
#define SO_OOBINLINE 10
#define SO_NO_CHECK 11
#define SO_PRIORITY 12
#define SO_LINGER 13
#define SO_BSDCOMPAT 14
#define SO_RCVLOWAT 16
#define SO_SNDLOWAT 17
#define SO_RCVTIMEO 18
#define SO_SNDTIMEO 19
#define SO_PASSCRED 20
#define SO_PEERCRED 21
#define SO_SECURITY_AUTHENTICATION 22
#define SO_SECURITY_ENCRYPTION_TRANSPORT 23
#define SO_SECURITY_ENCRYPTION_NETWORK 24
#define SO_BINDTODEVICE 25
#define SO_ATTACH_FILTER 26
#define SO_DETACH_FILTER 27
#define SO_PEERNAME 28
#define SO_TIMESTAMP 29
#define SO_ACCEPTCONN 30
#define SO_PEERSEC 31
#define SO_SNDBUFFORCE 32
#define SO_RCVBUFFORCE 33
#define SO_PASSSEC 34
#define SO_VRF 35 // the socket's VRF
#define SO_TASK_VRF 36 // the calling task's VRF (set only)
#define SO_VRF_RESERVED 37
#define SO_TIMESTAMPNS 38
#define SO_MARK 39
#define SO_TIMESTAMPING 40
#define SO_PROTOCOL 41
#define SO_DOMAIN 42
#define SO_RXQ_OVFL 43

// Control-message types carrying receive stamps follow the option numbers.
#define SCM_TIMESTAMP SO_TIMESTAMP
#define SCM_TIMESTAMPNS SO_TIMESTAMPNS
#define SCM_TIMESTAMPING SO_TIMESTAMPING

// Time-stamping request bits (SO_TIMESTAMPING).
#define SOF_TIMESTAMPING_TX_HARDWARE 0x01
#define SOF_TIMESTAMPING_TX_SOFTWARE 0x02
#define SOF_TIMESTAMPING_RX_HARDWARE 0x04
#define SOF_TIMESTAMPING_RX_SOFTWARE 0x08
#define SOF_TIMESTAMPING_SOFTWARE 0x10
#define SOF_TIMESTAMPING_SYS_HARDWARE 0x20
#define SOF_TIMESTAMPING_RAW_HARDWARE 0x40
#define SOF_TIMESTAMPING_MASK 0x7f

// Control messages at SOL_SOCKET.
#define SCM_RIGHTS 1
#define SCM_CREDENTIALS 2
#define SCM_MAX_FD 253

// Message flags.
#define MSG_OOB 0x1
#define MSG_PEEK 0x2
#define MSG_DONTROUTE 0x4
#define MSG_CTRUNC 0x8
#define MSG_PROBE 0x10
#define MSG_TRUNC 0x20
#define MSG_DONTWAIT 0x40
#define MSG_EOR 0x80
#define MSG_WAITALL 0x100
#define MSG_FIN 0x200
#define MSG_SYN 0x400
#define MSG_CONFIRM 0x800
#define MSG_RST 0x1000
#define MSG_ERRQUEUE 0x2000
#define MSG_NOSIGNAL 0x4000
#define MSG_MORE 0x8000
#define MSG_WAITFORONE 0x10000
#define MSG_CMSG_CLOEXEC 0x40000000

// shutdown(2) directions.
#define SHUT_RD 0
#define SHUT_WR 1
#define SHUT_RDWR 2

// The listen backlog's default maximum (net.core.somaxconn).
#define SOMAXCONN 128

// The largest socket address any family uses.
#define SOCKADDR_MAX_LEN 128

// Calls of the socket multiplexer (system call 102).
#define SYS_SOCKET 1
#define SYS_BIND 2
#define SYS_CONNECT 3
#define SYS_LISTEN 4
#define SYS_ACCEPT 5
#define SYS_GETSOCKNAME 6
#define SYS_GETPEERNAME 7
#define SYS_SOCKETPAIR 8
#define SYS_SEND 9
#define SYS_RECV 10
#define SYS_SENDTO 11
#define SYS_RECVFROM 12
#define SYS_SHUTDOWN 13
#define SYS_SETSOCKOPT 14
#define SYS_GETSOCKOPT 15
#define SYS_SENDMSG 16
#define SYS_RECVMSG 17
#define SYS_ACCEPT4 18
#define SYS_RECVMMSG 19

// Socket ioctls the socket layer answers itself or hands to a module's hook.
#define FIOSETOWN 0x8901
#define SIOCSPGRP 0x8902
#define FIOGETOWN 0x8903
#define SIOCGPGRP 0x8904
// Whether a stream socket's next byte is the urgent mark.
#define SIOCATMARK 0x8905
#define SIOCGIFBR 0x8940
#define SIOCSIFBR 0x8941
#define SIOCADDDLCI 0x8980
#define SIOCDELDLCI 0x8981
#define SIOCGIFVLAN 0x8982
#define SIOCSIFVLAN 0x8983
#define SIOCBRADDBR 0x89a0
#define SIOCBRDELBR 0x89a1
// The last receive time of a socket (struct timeval, struct timespec).
#define SIOCGSTAMP 0x8906
#define SIOCGSTAMPNS 0x8907

typedef abi_u16 sa_family_t;

// A socket address in its generic form: family, then 14 bytes (a hardware
// address starts at sa_data[0]).
struct sockaddr {
	abi_u16 sa_family;
	char sa_data[14];
};
ABI_ASSERT(sizeof(struct sockaddr) == 16);

// Room for any family's address, aligned for the widest field.
struct sockaddr_storage {
	abi_u16 ss_family;
	char __ss_data[SOCKADDR_MAX_LEN - 2];
} __attribute__((aligned(4)));
ABI_ASSERT(sizeof(struct sockaddr_storage) == 128);

// One I/O vector segment.
struct abi_iovec {
	abi_u32 iov_base;
	abi_u32 iov_len;
};
ABI_ASSERT(sizeof(struct abi_iovec) == 8);

// The message header of sendmsg/recvmsg.
struct user_msghdr {
	abi_u32 msg_name;
	abi_s32 msg_namelen;
	abi_u32 msg_iov;
	abi_u32 msg_iovlen;
	abi_u32 msg_control;
	abi_u32 msg_controllen;
	abi_u32 msg_flags;
};
ABI_ASSERT(sizeof(struct user_msghdr) == 28);

// One entry of the several-messages call: a header and its received length.
struct user_mmsghdr {
	struct user_msghdr msg_hdr;
	abi_u32 msg_len;
};
ABI_ASSERT(sizeof(struct user_mmsghdr) == 32);

// A control message: header, then data, each message 4-byte aligned.
struct cmsghdr {
	abi_u32 cmsg_len;
	abi_s32 cmsg_level;
	abi_s32 cmsg_type;
};
ABI_ASSERT(sizeof(struct cmsghdr) == 12);

#define CMSG_ALIGN(len) (((len) + 3u) & ~3u)
#define CMSG_SPACE(len) (sizeof(struct cmsghdr) + CMSG_ALIGN(len))
#define CMSG_LEN(len) (sizeof(struct cmsghdr) + (len))

// Passed credentials (SCM_CREDENTIALS, SO_PEERCRED).
struct ucred {
	abi_s32 pid;
	abi_u32 uid;
	abi_u32 gid;
};
ABI_ASSERT(sizeof(struct ucred) == 12);

// SO_LINGER.
struct linger {
	abi_s32 l_onoff;
	abi_s32 l_linger;
};
ABI_ASSERT(sizeof(struct linger) == 8);

// Time-outs (SO_RCVTIMEO, SO_SNDTIMEO, the several-messages call) and
// receive stamps are the struct timeval and timespec of <orvane/abi/time.h>.
