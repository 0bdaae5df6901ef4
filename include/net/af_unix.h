// include/net/af_unix.h: Unix-domain sockets: the protocol socket
// (`unix_sock`), the shared name record, the table of bound and unbound
// sockets (net/unix/af_unix.cpp), what rides on each queued packet
// (net/unix/unix_data.cpp), and the accounting of sockets in flight with
// the cycle collector (net/unix/garbage.cpp).
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/atomic.h>
#include <orvane/mutex.h>
#include <orvane/spinlock.h>
#include <orvane/wait.h>
#include <orvane/abi/un.h>
#include <net/sock.h>

extern "C" {
struct dentry;
struct vfsmount;
struct file;
struct pid;
struct cred;
struct scm_cookie;
struct scm_fp_list;

// Lists 0..255 of the table hold bound sockets; list 256 the unbound.
#define UNIX_HASH_SIZE 256
#define UNIX_UNBOUND_LIST UNIX_HASH_SIZE
// The hash of a filesystem name (it is listed by inode number instead).
#define UNIX_FS_NAME_HASH UNIX_HASH_SIZE

// A socket's name, shared by a listener and its connections.
struct unix_name {
	atomic_t refcnt;
	int len;       // bytes of name used
	unsigned hash; // abstract: 0..255; filesystem: UNIX_FS_NAME_HASH
	union {
		struct sockaddr_un name;
		// A full 108-byte path keeps the terminator the kernel added.
		char bytes[sizeof(struct sockaddr_un) + 1];
	};
};

struct unix_sock {
	struct sock sk;
	struct unix_name *addr;
	struct dentry *dentry; // a filesystem name's node
	struct vfsmount *mnt;
	struct mutex readlock;   // a reader's whole receive; bind and autobind
	struct sock *peer;       // with a reference; guarded by lock
	struct sock *other;      // not used
	struct list_head link;   // in flight: the collector's lists
	atomic_t inflight;       // queued packets holding this socket's file
	unsigned gc_candidate : 1, gc_maybe_cycle : 1;
	u8 recursion_level;      // deepest nesting of sockets passed to this one
	spinlock_t lock;         // peer, shutdown bits, state, name
	struct waitqueue_head peer_wait; // senders waiting for room here
};

static inline struct unix_sock *unix_sk(struct sock *sk) { return (struct unix_sock *)sk; }
static inline struct sock *unix_peer(struct sock *sk) { return unix_sk(sk)->peer; }

// What a queued packet carries beside its bytes.
struct unix_skb_parms {
	struct pid *pid;          // the sender's process id (a reference)
	const struct cred *cred;  // the sender's credentials (a reference)
	struct scm_fp_list *fp;   // passed files, or none
};
static_assert(sizeof(struct unix_skb_parms) <= SKB_CB_SIZE);
static inline struct unix_skb_parms *UNIXCB(struct skbuff *skb) { return (struct unix_skb_parms *)skb->cb; }

// ---- names and the table ----

// Nesting of passed Unix sockets that a send may still add to.
#define UNIX_MAX_RECURSION 4
// In-flight references above which a send runs the collector first.
#define UNIX_INFLIGHT_TRIGGER_GC 16000

extern struct hlist_head unix_sock_table[UNIX_HASH_SIZE + 1];
extern spinlock_t unix_table_lock;
// Unix sockets in the system.
extern atomic_t unix_nr_socks;

// Checks a Unix address of len bytes (the kernel copy has room for one
// byte past len): the used length, with *hashp the name's hash (abstract)
// or UNIX_FS_NAME_HASH (filesystem, then NUL-terminated in place); -EINVAL.
int unix_mkname(struct sockaddr_un *sunaddr, int len, unsigned *hashp);
// The 8-bit list of an abstract name: a one's-complement sum of its bytes,
// folded.
unsigned unix_name_hash(const void *addr, int len);

struct unix_name *unix_name_alloc(const struct sockaddr_un *sunaddr, int len, unsigned hash);
void unix_name_put(struct unix_name *addr);

// The connected peer with a reference, or null.
struct sock *unix_peer_get(struct sock *sk);
// Finds the socket bound to a name; a reference, or null with *error.
struct sock *unix_find_other(struct net_namespace *net, struct sockaddr_un *sunname, int len, int type,
			     unsigned hash, int *error);
// Gives an unbound socket an automatic abstract name ("\0" and five hex
// digits): 0, -ENOMEM or -ENOSPC.
int unix_autobind(struct socket *sock);
// A datagram socket lost its peer: its queue goes, waking its senders.
void unix_dgram_disconnected(struct sock *sk, struct sock *other);

// The state locks are taken in pairs by address and across calls, which
// the analysis cannot name; these carry no annotation.
static inline void unix_state_lock(struct sock *sk) NO_THREAD_SAFETY_ANALYSIS // see above
{
	spin_lock(&unix_sk(sk)->lock);
}
static inline void unix_state_unlock(struct sock *sk) NO_THREAD_SAFETY_ANALYSIS // see above
{
	spin_unlock(&unix_sk(sk)->lock);
}

// Start-up: the protocol, the family and the per-namespace state.
int af_unix_init(void);

// ---- data transfer ----

void unix_write_space(struct sock *sk);
// Whether a sender may queue more: charged send memory times four fits
// the send buffer.
static inline bool unix_writable(const struct sock *sk) { return (atomic_read(&sk->wmem_alloc) << 2) <= sk->sndbuf; }

// ---- sockets in flight and the collector ----

// In-flight references over all sockets.
extern unsigned int unix_tot_inflight;

// The Unix socket behind a file, or null.
struct sock *unix_get_socket(struct file *filp);
void unix_inflight(struct file *fp);
void unix_notinflight(struct file *fp);
// Gives skb a copy of the send's files, marking Unix sockets among them
// in flight: the deepest recursion level among them, -ETOOMANYREFS or
// -ENOMEM.
int unix_attach_fds(struct scm_cookie *scm, struct skbuff *skb);
// Moves skb's files into the receive's cookie, ending their time in flight.
void unix_detach_fds(struct scm_cookie *scm, struct skbuff *skb);
void unix_gc(void);
// Start of every send: runs the collector when too much is in flight, then
// waits for a run to end.
void wait_for_unix_gc(void);
}
