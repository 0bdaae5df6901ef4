// include/net/sock.h: the protocol socket (`sock`), the transport-protocol
// record (`proto`), the socket lock with its backlog, buffer ownership and
// memory accounting, and the generic `socket_ops` stubs
// (net/core/sock.cpp; socket-level options in net/core/sock_opt.cpp).
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/list_nulls.h>
#include <orvane/atomic.h>
#include <orvane/spinlock_types.h>
#include <orvane/wait.h>
#include <orvane/timer.h>
#include <orvane/skbuff.h>
#include <orvane/io_buf.h>
#include <orvane/abi/socket.h>

extern "C" {
struct sock;
struct socket;
struct proto;
struct net_namespace;
struct dst;
struct cred;
struct pid;
struct kmem_cache;
struct module;
struct kiocb;
struct msghdr;
struct page;
struct socket_filter_prog;
struct xfrm_policy;
struct poll_hook;
struct file;
struct vm_area_struct;
struct seq_file;

// The TCP state numbers every family uses for its `state`.
enum {
	TCP_ESTABLISHED = 1,
	TCP_SYN_SENT = 2,
	TCP_SYN_RECV = 3,
	TCP_FIN_WAIT1 = 4,
	TCP_FIN_WAIT2 = 5,
	TCP_TIME_WAIT = 6,
	TCP_CLOSE = 7,
	TCP_CLOSE_WAIT = 8,
	TCP_LAST_ACK = 9,
	TCP_LISTEN = 10,
	TCP_CLOSING = 11,
};

// `shutdown` bits.
#define RCV_SHUTDOWN 1
#define SEND_SHUTDOWN 2
#define SHUTDOWN_MASK 3

// `userlocks` bits.
#define SOCK_SNDBUF_LOCK 1
#define SOCK_RCVBUF_LOCK 2
#define SOCK_BINDADDR_LOCK 4
#define SOCK_BINDPORT_LOCK 8

// Bits of `sock::flags`.
enum sock_flags {
	SOCK_DEAD = 0,
	SOCK_DONE = 1,
	SOCK_URGINLINE = 2,
	SOCK_KEEPOPEN = 3,
	SOCK_LINGER = 4,
	SOCK_QUEUE_SHRUNK = 5, // acknowledged data left the send queue; writers may wake
	SOCK_BROADCAST = 6,
	SOCK_TIMESTAMP = 7,
	SOCK_ZAPPED = 8,
	SOCK_USE_WRITE_QUEUE = 9,
	SOCK_DBG = 10,
	SOCK_RCVTSTAMP = 11,
	SOCK_RCVTSTAMPNS = 12,
	SOCK_LOCALROUTE = 13,
	SOCK_TIMESTAMPING_TX_HARDWARE = 15,
	SOCK_TIMESTAMPING_TX_SOFTWARE = 16,
	SOCK_TIMESTAMPING_RX_HARDWARE = 17,
	SOCK_TIMESTAMPING_RX_SOFTWARE = 18,
	SOCK_TIMESTAMPING_SOFTWARE = 19,
	SOCK_TIMESTAMPING_RAW_HARDWARE = 20,
	SOCK_TIMESTAMPING_SYS_HARDWARE = 21,
	SOCK_FASYNC = 22,
	SOCK_RXQ_OVFL = 23,
};

// Memory accounting.
#define SK_MEM_QUANTUM 4096
#define SOCK_MIN_SNDBUF 2048
#define SOCK_MIN_RCVBUF 256
#define SK_MEM_SEND 0
#define SK_MEM_RECV 1
// A time-out that never runs out (ticks).
#define MAX_SCHEDULE_TIMEOUT_SOCK 2147483647L
// In-use counter slots per namespace; the last means "none".
#define PROTO_INUSE_NR 64

// Connection-request and TIME-WAIT cache descriptions of a protocol.
struct request_sock;
struct request_sock_ops {
	int family;
	unsigned int obj_size;
	struct kmem_cache *slab;
	char *slab_name;
	int (*rtx_syn_ack)(struct sock *sk, struct request_sock *req);
	void (*send_ack)(struct skbuff *skb, struct request_sock *req);
	void (*send_reset)(struct sock *sk, struct skbuff *skb);
	// Releases what the request holds before it goes back to the cache.
	void (*destructor)(struct request_sock *req);
};
struct tw_sock;
struct timewait_sock_ops {
	struct kmem_cache *twsk_slab;
	char *twsk_slab_name;
	unsigned int twsk_obj_size;
	// Whether a connect of sk may take over tw's identity (1 yes, taking a
	// reference on tw for the caller); reuse_check: tw was found for a new
	// port, not for the socket's own bound one.
	int (*twsk_unique)(struct sock *sk, struct tw_sock *tw, int reuse_check);
	// Releases the protocol's part of a record before it is freed.
	void (*twsk_destructor)(struct tw_sock *tw);
};

// One transport protocol: its operations and accounting.
struct proto {
	void (*close)(struct sock *sk, long timeout);
	int (*connect)(struct sock *sk, struct sockaddr *uaddr, int addr_len);
	int (*disconnect)(struct sock *sk, int flags);
	struct sock *(*accept)(struct sock *sk, int flags, int *err);
	int (*ioctl)(struct sock *sk, int cmd, unsigned long arg);
	int (*init)(struct sock *sk);
	void (*destroy)(struct sock *sk);
	void (*shutdown)(struct sock *sk, int how);
	int (*setsockopt)(struct sock *sk, int level, int optname, const_io_buf optval, unsigned int optlen);
	int (*getsockopt)(struct sock *sk, int level, int optname, io_buf optval, io_buf optlen);
	int (*sendmsg)(struct kiocb *iocb, struct sock *sk, struct msghdr *msg, size_t len);
	int (*recvmsg)(struct kiocb *iocb, struct sock *sk, struct msghdr *msg, size_t len, int noblock, int flags,
		       int *addr_len);
	int (*sendpage)(struct sock *sk, struct page *page, int offset, size_t size, int flags);
	int (*bind)(struct sock *sk, struct sockaddr *uaddr, int addr_len);
	int (*backlog_rcv)(struct sock *sk, struct skbuff *skb);
	void (*hash)(struct sock *sk);
	void (*unhash)(struct sock *sk);
	int (*get_port)(struct sock *sk, unsigned short snum);
	int inuse_idx;
	void (*enter_memory_pressure)(struct sock *sk);
	atomic_t *memory_allocated; // pages; null: no accounting
	atomic_t *sockets_allocated;
	int *memory_pressure;
	int *sysctl_mem;  // pages: low, pressure, high
	int *sysctl_wmem; // bytes: minimum, default, maximum
	int *sysctl_rmem;
	int max_header;
	struct kmem_cache *slab;
	unsigned int obj_size;
	unsigned long slab_flags;
	atomic_t *orphan_count;
	struct request_sock_ops *rsk_prot;
	struct timewait_sock_ops *twsk_prot;
	void *h; // the protocol's lookup tables
	struct module *owner;
	char name[32];
	struct list_head node;
};

// The socket lock: a spinlock for softirq receivers, and `owned` for a
// process that holds the socket across sleeps.
struct socket_lock {
	spinlock_t slock;
	int owned;
	struct waitqueue_head wq;
};

// Packets that arrived while a process owned the socket.
struct sock_backlog {
	struct skbuff *head;
	struct skbuff *tail;
	int len; // total truesize
};

// A protocol socket; the protocol's record starts with it.
struct sock {
	// The protocol's lookup chains (UDP and TCP chains end in markers); next
	// is never cleared on allocation, so a lock-free reader standing on a
	// freed and reused socket still finds its way along.
	union {
		struct hlist_node node;
		struct hlist_nulls_node nulls_node;
	};
	atomic_t refcnt;
	u32 hash;
	u16 family;
	volatile u8 state;
	u8 reuse;
	int bound_dev_if;
	struct hlist_node bind_node;
	struct proto *prot;
	struct net_namespace *net;
	unsigned int shutdown : 2, no_check : 2, userlocks : 4, protocol : 8, type : 16;
	int rcvbuf;
	struct socket_lock lock;
	struct sock_backlog backlog;
	struct waitqueue_head *sleep; // the socket's wait queue; null for an orphan
	struct dst *dst_cache;
	struct xfrm_policy *policy[2];
	rwlock_t dst_lock;
	atomic_t rmem_alloc;
	atomic_t wmem_alloc; // plus 1 for the socket itself
	atomic_t omem_alloc;
	int sndbuf;
	struct skbuff_head receive_queue;
	struct skbuff_head write_queue;
	int wmem_queued;
	int forward_alloc;
	gfp_t allocation;
	int route_caps;
	int gso_type;
	unsigned int gso_max_size;
	u16 gso_max_segs;
	int rcvlowat;
	unsigned long flags;
	unsigned long lingertime;
	struct skbuff_head error_queue;
	struct proto *prot_creator;
	rwlock_t callback_lock;
	int err;
	int err_soft;
	atomic_t drops;
	u16 ack_backlog;
	u16 max_ack_backlog;
	u32 priority;
	struct pid *peer_pid;
	const struct cred *peer_cred;
	long rcvtimeo;
	long sndtimeo;
	struct socket_filter_prog *filter;
	void *protinfo;
	struct timer timer;
	ktime_t stamp; // seconds -1 until a packet arrives
	struct socket *socket;
	void *user_data;
	struct page *sndmsg_page;
	u32 sndmsg_off;
	struct skbuff *send_head;
	int write_pending;
	u32 mark;
	void (*state_change)(struct sock *sk);
	void (*data_ready)(struct sock *sk, int bytes);
	void (*write_space)(struct sock *sk);
	void (*error_report)(struct sock *sk);
	int (*backlog_rcv)(struct sock *sk, struct skbuff *skb);
	void (*destruct)(struct sock *sk);
};

// Socket buffer limits (net.core).
extern int sysctl_wmem_max;
extern int sysctl_rmem_max;
extern int sysctl_wmem_default;
extern int sysctl_rmem_default;
extern int sysctl_optmem_max;

static inline bool sock_flag(const struct sock *sk, enum sock_flags flag)
{
	return (sk->flags >> flag) & 1;
}
static inline void sock_set_flag(struct sock *sk, enum sock_flags flag) { sk->flags |= 1ul << flag; }
static inline void sock_reset_flag(struct sock *sk, enum sock_flags flag) { sk->flags &= ~(1ul << flag); }
static inline void sock_valbool_flag(struct sock *sk, enum sock_flags flag, int on)
{
	if (on)
		sock_set_flag(sk, flag);
	else
		sock_reset_flag(sk, flag);
}

static inline struct net_namespace *sock_net(const struct sock *sk) { return sk->net; }

// Protocol registry and /proc/net/protocols.
int proto_register(struct proto *prot, int alloc_slab);
void proto_unregister(struct proto *prot);

// Socket life.
struct sock *sk_alloc(struct net_namespace *net, int family, gfp_t priority, struct proto *prot);
void sock_init_data(struct socket *sock, struct sock *sk);
struct sock *sk_clone(const struct sock *sk, const gfp_t priority);
void sk_free(struct sock *sk);
void sk_common_release(struct sock *sk);
void sk_release_kernel(struct sock *sk);
void sock_hold(struct sock *sk);
// Drops a reference; the last one frees the socket through sk_free.
void sock_put(struct sock *sk);
// Drops a reference known not to be the last.
void __sock_put(struct sock *sk);
// Detaches the socket from its BSD socket under callback_lock and marks it dead.
void sock_orphan(struct sock *sk);
// Links a protocol socket to its BSD socket.
void sock_graft(struct sock *sk, struct socket *parent);

// Routes.
void sk_setup_caps(struct sock *sk, struct dst *dst);
struct dst *__sk_dst_check(struct sock *sk, u32 cookie);
struct dst *sk_dst_check(struct sock *sk, u32 cookie);
void sk_dst_reset(struct sock *sk);

// Timers, signals and owner.
void sk_reset_timer(struct sock *sk, struct timer *timer, unsigned long expires);
void sk_stop_timer(struct sock *sk, struct timer *timer);
void sk_send_sigurg(struct sock *sk);
int sock_i_uid(struct sock *sk);
unsigned long sock_i_ino(struct sock *sk);

// The socket lock.
void lock_sock_nested(struct sock *sk, int subclass);
static inline void lock_sock(struct sock *sk) { lock_sock_nested(sk, 0); }
void release_sock(struct sock *sk);
// The spinlock alone, for softirq receivers (and a new clone, which comes locked).
void bh_lock_sock(struct sock *sk) ACQUIRE(&sk->lock.slock);
void bh_unlock_sock(struct sock *sk) RELEASE(&sk->lock.slock);
static inline bool sock_owned_by_user(const struct sock *sk) { return sk->lock.owned != 0; }
// Appends skb to the backlog; the caller holds the spinlock.
void sk_add_backlog(struct sock *sk, struct skbuff *skb);
int sk_receive_skb(struct sock *sk, struct skbuff *skb, const int nested);
int sk_wait_data(struct sock *sk, long *timeo);

// Buffers and memory.
void skb_set_owner_w(struct skbuff *skb, struct sock *sk);
void skb_set_owner_r(struct skbuff *skb, struct sock *sk);
struct skbuff *sock_wmalloc(struct sock *sk, unsigned long size, int force, gfp_t priority);
struct skbuff *sock_rmalloc(struct sock *sk, unsigned long size, int force, gfp_t priority);
void sock_wfree(struct skbuff *skb);
void sock_rfree(struct skbuff *skb);
struct skbuff *sock_alloc_send_pskb(struct sock *sk, unsigned long header_len, unsigned long data_len,
				    int noblock, int *errcode);
struct skbuff *sock_alloc_send_skb(struct sock *sk, unsigned long size, int noblock, int *errcode);
void *sock_kmalloc(struct sock *sk, int size, gfp_t priority);
void sock_kfree_s(struct sock *sk, void *mem, int size);
int __sk_mem_schedule(struct sock *sk, int size, int kind);
void __sk_mem_reclaim(struct sock *sk);
// Whether the protocol accounts its sockets' memory at all.
bool sk_has_account(const struct sock *sk);
// Room for size more bytes of receive or send memory: from the forward
// allocation, else from the protocol's accounting.
bool sk_rmem_schedule(struct sock *sk, int size);
bool sk_wmem_schedule(struct sock *sk, int size);
// Takes size bytes of the forward allocation for a queued packet.
void sk_mem_charge(struct sock *sk, int size);
// Whole quanta of unused forward allocation go back to the protocol.
void sk_mem_reclaim(struct sock *sk);
int sock_queue_rcv_skb(struct sock *sk, struct skbuff *skb);
void sock_prot_inuse_add(struct net_namespace *net, struct proto *prot, int val);
int sock_prot_inuse_get(struct net_namespace *net, struct proto *prot);
// Bytes of send buffer still free.
static inline int sock_wspace_left(const struct sock *sk) { return sk->sndbuf - atomic_read(&sk->wmem_alloc); }
// Whether a writer may queue more (a third of the send buffer free).
static inline bool sock_writeable(const struct sock *sk)
{
	return atomic_read(&sk->wmem_alloc) < (sk->sndbuf >> 1);
}
static inline long sock_rcvtimeo(const struct sock *sk, int noblock) { return noblock ? 0 : sk->rcvtimeo; }
static inline long sock_sndtimeo(const struct sock *sk, int noblock) { return noblock ? 0 : sk->sndtimeo; }
static inline int sock_rcvlowat(const struct sock *sk, int waitall, int len)
{
	int low = waitall ? len : sk->rcvlowat;
	return low < len ? (low ? low : 1) : len;
}
// The pending error, taken and cleared (a negative number, or 0).
int sock_error(struct sock *sk);
// The error a wait that stopped with timeo left ends with.
int sock_intr_errno(long timeo);

// Default wake-ups.
void sock_def_wakeup(struct sock *sk);
void sock_def_readable(struct sock *sk, int len);
void sock_def_write_space(struct sock *sk);
void sock_def_error_report(struct sock *sk);
void sock_def_destruct(struct sock *sk);
// Sets or clears a flag bit of the BSD socket (SOCK_NOSPACE and the like);
// nothing for an orphan.
void sk_socket_set_bit(struct sock *sk, int nr);
void sk_socket_clear_bit(struct sock *sk, int nr);
// Wakes SIGIO waiters of the BSD socket (how: SOCK_WAKE_*).
void sk_wake_async(struct sock *sk, int how, int band);

// Time stamps.
int sock_get_timestamp(struct sock *sk, io_buf stamp);
int sock_get_timestampns(struct sock *sk, io_buf stamp);
void sock_enable_timestamp(struct sock *sk, int flag);
void sock_disable_timestamp(struct sock *sk, int flag);

// Socket-level options (level SOL_SOCKET).
int sock_setsockopt(struct socket *sock, int level, int optname, const_io_buf optval, unsigned int optlen);
int sock_getsockopt(struct socket *sock, int level, int optname, io_buf optval, io_buf optlen);
struct ucred;
void cred_to_ucred(struct pid *pid, const struct cred *cred, struct ucred *ucred);

// Stubs and pass-throughs for socket_ops tables.
int sock_no_bind(struct socket *sock, struct sockaddr *saddr, int len);
int sock_no_connect(struct socket *sock, struct sockaddr *saddr, int len, int flags);
int sock_no_socketpair(struct socket *sock1, struct socket *sock2);
int sock_no_accept(struct socket *sock, struct socket *newsock, int flags);
int sock_no_getname(struct socket *sock, struct sockaddr *saddr, int *len, int peer);
unsigned int sock_no_poll(struct file *file, struct socket *sock, struct poll_hook *pt);
int sock_no_ioctl(struct socket *sock, unsigned int cmd, io_buf arg);
int sock_no_listen(struct socket *sock, int backlog);
int sock_no_shutdown(struct socket *sock, int how);
int sock_no_setsockopt(struct socket *sock, int level, int optname, const_io_buf optval, unsigned int optlen);
int sock_no_getsockopt(struct socket *sock, int level, int optname, io_buf optval, io_buf optlen);
int sock_no_sendmsg(struct kiocb *iocb, struct socket *sock, struct msghdr *m, size_t len);
int sock_no_recvmsg(struct kiocb *iocb, struct socket *sock, struct msghdr *m, size_t len, int flags);
int sock_no_mmap(struct file *file, struct socket *sock, struct vm_area_struct *vma);
ssize_t sock_no_sendpage(struct socket *sock, struct page *page, int offset, size_t size, int flags);
int sock_common_setsockopt(struct socket *sock, int level, int optname, const_io_buf optval, unsigned int optlen);
int sock_common_getsockopt(struct socket *sock, int level, int optname, io_buf optval, io_buf optlen);
int sock_common_recvmsg(struct kiocb *iocb, struct socket *sock, struct msghdr *msg, size_t size, int flags);

// Stream-socket waits and wake-ups (net/core/stream.cpp); the caller holds
// the socket lock.
int sk_stream_wait_connect(struct sock *sk, long *timeo_p);
int sk_stream_wait_memory(struct sock *sk, long *timeo_p);
void sk_stream_wait_close(struct sock *sk, long timeout);
void sk_stream_write_space(struct sock *sk);
int sk_stream_error(struct sock *sk, int flags, int err);
void sk_stream_kill_queues(struct sock *sk);

// Start-up: the in-use counters of every namespace (core level), and
// /proc/net/protocols in every namespace (subsystem level).
int sock_core_init(void);
int proto_proc_init(void);
}

// The wait pattern of the socket calls: with the socket lock held and a
// wait entry prepared, let the lock go, sleep out *timeo unless cond
// already holds, take the lock back and test cond again.
#define sk_wait_event(sk, timeo, cond)                                                                          \
	({                                                                                                      \
		int __rc;                                                                                       \
		release_sock(sk);                                                                               \
		__rc = (cond);                                                                                  \
		if (!__rc)                                                                                      \
			*(timeo) = schedule_timeout(*(timeo));                                                  \
		lock_sock(sk);                                                                                  \
		__rc = (cond);                                                                                  \
		__rc;                                                                                           \
	})
