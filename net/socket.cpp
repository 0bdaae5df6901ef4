// The BSD socket layer: the family registry, the creation road, sockfs with
// its socket-inode objects, socket files and their operations, SIGIO
// notification and the receive time-stamp control messages.
#include <orvane/net.h>
#include <orvane/socket.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/fdtable.h>
#include <orvane/fcntl.h>
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/namei.h>
#include <orvane/libfs.h>
#include <orvane/splice.h>
#include <orvane/aio.h>
#include <orvane/slab.h>
#include <orvane/mm.h>
#include <orvane/module.h>
#include <orvane/kmod.h>
#include <orvane/mutex.h>
#include <orvane/spinlock.h>
#include <orvane/rcupdate.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/cred.h>
#include <orvane/nsproxy.h>
#include <orvane/signal.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/uaccess.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/timekeeping.h>
#include <orvane/netdevice.h>
#include <orvane/skbuff.h>
#include <orvane/abi/stat.h>
#include <orvane/abi/wireless.h>
#include <orvane/abi/time.h>
#include <net/sock.h>
#include <net/net_namespace.h>
#include "socket_internal.h"

#define SOCKFS_MAGIC 0x534F434B

extern "C" {

// The socket and its inode, one object: the socket first.
struct socket_alloc {
	struct socket socket;
	struct inode vfs_inode;
};

// Steps back from the embedded inode to the start of its socket_alloc. It holds only for inodes
// that came from sock_alloc_inode; on another inode the result points at unrelated memory.
struct socket *SOCKET_I(struct inode *inode)
{
	return (struct socket *)((char *)inode - offsetof(struct socket_alloc, vfs_inode));
}
EXPORT_SYMBOL(SOCKET_I);

// The reverse of SOCKET_I. The plain cast relies on the socket being the first member of
// socket_alloc, so that member must not move.
struct inode *SOCK_INODE(struct socket *socket) { return &((struct socket_alloc *)socket)->vfs_inode; }
EXPORT_SYMBOL(SOCK_INODE);

// Plain counter: one processor, non-preemptive kernel.
static int sockets_in_use;

// A negative count is reported as 0.
int socket_sockets_in_use(void) { return sockets_in_use < 0 ? 0 : sockets_in_use; }
EXPORT_SYMBOL(socket_sockets_in_use);

// --- the family registry ---

static DEFINE_SPINLOCK(net_family_lock);
// Indexed by family number. Writers hold net_family_lock, while __sock_create reads under RCU
// alone.
static const struct net_family_entry *net_families[NPROTO];

// The first registration of a family wins and a second gets -EEXIST. The table keeps the caller's
// pointer, so the entry must stay valid until sock_unregister has returned.
int sock_register(const struct net_family_entry *fam)
{
	if (fam->family < 0 || fam->family >= NPROTO) {
		printk("<2>protocol %d >= NPROTO(%d)\n", fam->family, NPROTO);
		return -ENOBUFS;
	}
	int err;
	spin_lock(&net_family_lock);
	if (net_families[fam->family]) {
		err = -EEXIST;
	} else {
		// Publishes the pointer with the ordering that lets a lockless reader see a fully filled
		// entry.
		rcu_assign_pointer(net_families[fam->family], fam);
		err = 0;
	}
	spin_unlock(&net_family_lock);
	printk("<6>NET: Registered protocol family %d\n", fam->family);
	return err;
}
EXPORT_SYMBOL(sock_register);

void sock_unregister(int family)
{
	BUG_ON(family < 0 || family >= NPROTO);
	spin_lock(&net_family_lock);
	net_families[family] = nullptr;
	spin_unlock(&net_family_lock);
	// No creation that read the old entry is still inside it after this.
	synchronize_rcu();
	printk("<6>NET: Unregistered protocol family %d\n", family);
}
EXPORT_SYMBOL(sock_unregister);

// --- sockfs ---

static struct kmem_cache *sock_inode_cachep;
// Null until sockfs_init has finished; sock_alloc hands out nothing before that.
static struct vfsmount *sock_mnt;

// Sets the socket half on every allocation, because the cache's constructor does not run again
// when a freed object is reused and old values would show through.
static struct inode *sock_alloc_inode(struct superblock *sb)
{
	struct socket_alloc *ei = (struct socket_alloc *)kmem_cache_alloc(sock_inode_cachep, GFP_KERNEL);
	if (!ei)
		return nullptr;
	init_waitqueue_head(&ei->socket.wait);
	ei->socket.fasync_list = nullptr;
	ei->socket.state = SS_UNCONNECTED;
	ei->socket.flags = 0;
	ei->socket.ops = nullptr;
	ei->socket.sk = nullptr;
	ei->socket.file = nullptr;
	ei->socket.type = 0;
	return &ei->vfs_inode;
}

static void sock_destroy_inode(struct inode *inode)
{
	// The inode is embedded, so the enclosing object is what goes back to the cache, and the
	// socket's memory goes with it.
	kmem_cache_free(sock_inode_cachep, container_of(inode, struct socket_alloc, vfs_inode));
}

// Runs when the cache sets up an object, not at each allocation, and so prepares just the inode's
// one-time state.
static void sock_inode_ctor(void *obj) { inode_init_once(&((struct socket_alloc *)obj)->vfs_inode); }

static constinit const struct sb_operations sockfs_ops = {
	.alloc_inode = sock_alloc_inode,
	.destroy_inode = sock_destroy_inode,
	.statfs = simple_statfs,
};

static int sockfs_get_sb(struct fs_type *type, int, const char *, void *, struct vfsmount *mnt)
{
	return get_sb_pseudo(type, "socket:", &sockfs_ops, SOCKFS_MAGIC, mnt);
}

static struct fs_type sock_fs_type = {
	.name = "sockfs",
	.get_sb = sockfs_get_sb,
	.kill_sb = kill_anon_super,
};

// A socket's dentry is never kept once its last user is gone.
static int sockfs_delete_dentry(struct dentry *dentry)
{
	// Puts back the flag that sock_attach_fd cleared by hand.
	dentry->d_flags |= DENTRY_UNHASHED;
	return 0;
}

// Builds the name when someone asks for it, as the dentry itself has an empty one: inode number
// 1234 reads as "socket:[1234]".
static char *sockfs_dname(struct dentry *dentry, char *buf, int buflen)
{
	return dname_format_into(dentry, buf, buflen, "socket:[%lu]", (unsigned long)dentry->d_inode->i_ino);
}

static constinit const struct dentry_ops sockfs_dentry_ops = {
	.d_delete = sockfs_delete_dentry,
	.d_dname = sockfs_dname,
};

// Returns a bare socket with neither ops nor sk. It must be given back through sock_release, which
// also lowers the count raised here.
struct socket *sock_alloc(void)
{
	if (!sock_mnt)
		return nullptr;
	struct inode *inode = new_inode(sock_mnt->mnt_sb);
	if (!inode)
		return nullptr;
	struct socket *sock = SOCKET_I(inode);
	// Dirty from birth, so it never goes on a dirty list.
	inode->i_state = IST_DIRTY;
	inode->i_mode = S_IFSOCK | 0777;
	const struct cred *cred = current->cred;
	inode->i_uid = cred ? cred->fsuid : 0;
	inode->i_gid = cred ? cred->fsgid : 0;
	sockets_in_use++;
	return sock;
}

// Falls back to the initial namespace when the task has no namespace set or that set has no
// network namespace.
struct net_namespace *current_net_ns(void)
{
	struct nsproxy *ns = current->namespaces;
	return ns && ns->net_ns ? ns->net_ns : &init_net;
}

// --- creation and release ---

int __sock_create(struct net_namespace *net, int family, int type, int protocol, struct socket **res, int kern)
{
	(void)kern; // the families check rights themselves
	// The unsigned casts fold two checks into one: a family of -1 becomes 4294967295 and is
	// refused like one that is too large.
	if ((unsigned)family >= NPROTO)
		return -EAFNOSUPPORT;
	if ((unsigned)type >= SOCK_MAX)
		return -EINVAL;

	// The old way to ask for packet sockets is mapped to PF_PACKET before the family is used as an
	// index. The static flag limits the message to the first use.
	if (family == PF_INET && type == SOCK_PACKET) {
		static bool warned;
		if (!warned) {
			warned = true;
			printk("<6>%s uses obsolete (PF_INET,SOCK_PACKET)\n", current->comm);
		}
		family = PF_PACKET;
	}

	struct socket *sock = sock_alloc();
	if (!sock) {
		if (net_ratelimit())
			printk("<4>socket: no more sockets\n");
		return -ENFILE;
	}
	// Must precede the family's create call, which is passed the protocol but not the type and can
	// find it only in the socket.
	sock->type = (short)type;

	// This look only decides whether to load a module, so its result is dropped and the table is
	// read again below. Loading can sleep and therefore stays outside the read section.
	if (!rcu_dereference(net_families[family]))
		request_module("net-pf-%d", family);

	// Read without the family lock: sock_unregister waits for readers.
	rcu_read_lock();
	const struct net_family_entry *pf = rcu_dereference(net_families[family]);
	int err = -EAFNOSUPPORT;
	// The module reference is taken inside the read section, so the family cannot be unloaded
	// between the lookup and the create call, which itself runs after the section has ended.
	if (!pf || !try_module_get(pf->owner)) {
		rcu_read_unlock();
		goto out_release;
	}
	rcu_read_unlock();

	err = pf->create(net, sock, protocol);
	if (err < 0)
		goto out_module_put;

	// The socket keeps this second reference, on the owner of its ops, until sock_release drops
	// it. The family's own reference was needed just for the create call and is dropped next.
	if (!try_module_get(sock->ops ? sock->ops->owner : nullptr)) {
		err = -EAFNOSUPPORT;
		goto out_module_put;
	}
	module_put(pf->owner);
	*res = sock;
	return 0;

out_module_put:
	// With ops cleared, sock_release skips the protocol's release and the module_put that goes
	// with it; no reference on the ops owner is held on this path.
	sock->ops = nullptr;
	module_put(pf->owner);
out_release:
	sock_release(sock);
	return err;
}

// For user requests: the socket belongs to the calling task's network namespace, whereas
// sock_create_kern uses the initial one.
int sock_create(int family, int type, int protocol, struct socket **res)
{
	return __sock_create(current_net_ns(), family, type, protocol, res, 0);
}
EXPORT_SYMBOL(sock_create);

int sock_create_kern(int family, int type, int protocol, struct socket **res)
{
	return __sock_create(&init_net, family, type, protocol, res, 1);
}
EXPORT_SYMBOL(sock_create_kern);

int net_sock_create_kern(struct net_namespace *net, int family, int type, int protocol, struct socket **res)
{
	return __sock_create(net, family, type, protocol, res, 1);
}
EXPORT_SYMBOL(net_sock_create_kern);

// Makes a socket without asking any family: ops and sk stay null for the caller to fill. On
// failure the result is set to null, while __sock_create leaves it untouched.
int sock_create_lite(int family, int type, int protocol, struct socket **res)
{
	(void)family;
	(void)protocol;
	struct socket *sock = sock_alloc();
	if (!sock) {
		*res = nullptr;
		return -ENOMEM;
	}
	sock->type = (short)type;
	*res = sock;
	return 0;
}
EXPORT_SYMBOL(sock_create_lite);

void sock_release(struct socket *sock)
{
	if (sock->ops) {
		// Remembered because ops is cleared before the reference is dropped. The put comes last,
		// since the release method is code of that very module.
		struct module *owner = sock->ops->owner;
		sock->ops->release(sock);
		sock->ops = nullptr;
		module_put(owner);
	}
	if (sock->fasync_list)
		printk("<3>sock_release: fasync list not empty!\n");
	sockets_in_use--;
	// A socket that never got a file still owns its inode reference, and dropping it can free the
	// socket too, so nothing may touch it afterwards.
	if (!sock->file) {
		iput(SOCK_INODE(sock));
		return;
	}
	// The inode goes with the file's dentry.
	sock->file = nullptr;
}
EXPORT_SYMBOL(sock_release);

// --- socket files ---

int sock_alloc_fd(struct file **filep, int flags)
{
	int fd = alloc_fd(0, flags & O_CLOEXEC);
	if (fd < 0)
		return fd;
	struct file *file = get_empty_filp();
	if (!file) {
		put_unused_fd(fd);
		return -ENFILE;
	}
	*filep = file;
	return fd;
}

// Reverses sock_alloc_fd. It is for files that were never opened or installed; later ones go
// through fput.
void sock_unalloc_fd(int fd, struct file *file)
{
	file_put_unopened(file);
	put_unused_fd(fd);
}

// Ties socket, dentry and file together. On success the dentry takes over the socket's inode
// reference; on failure the caller still owns the socket and the file is blank again.
int sock_attach_fd(struct socket *sock, struct file *file, int flags)
{
	struct hashed_name noname = {0, 0, (const unsigned char *)""};
	struct dentry *dentry = d_alloc(sock_mnt->mnt_root, &noname);
	if (!dentry)
		return -ENOMEM;
	dentry->d_op = &sockfs_dentry_ops;
	// Hashed in name only, so /proc/<pid>/fd can print it.
	dentry->d_flags &= ~DENTRY_UNHASHED;
	d_instantiate(dentry, SOCK_INODE(sock));

	int err = init_file(file, sock_mnt, dentry, FM_READ | FM_WRITE, &socket_file_ops);
	// Worked through: the inode count goes from 1 to 2, dput takes the dentry's share and leaves
	// 1, which is the caller's, as before the call.
	if (err) {
		// The dentry holds the inode now: keep the socket's object alive.
		atomic_inc(&SOCK_INODE(sock)->i_count);
		dput(dentry);
		if (file->f_path.mnt)
			mntput(file->f_path.mnt);
		// The fields are emptied so that the following sock_unalloc_fd does not meet the path that
		// was just dropped.
		file->f_path.mnt = nullptr;
		file->f_path.dentry = nullptr;
		file->f_op = nullptr;
		return err;
	}
	SOCK_INODE(sock)->i_fop = &socket_file_ops;
	// Just O_NONBLOCK is carried over from the caller's flags. O_CLOEXEC belongs to the descriptor
	// and was used up in sock_alloc_fd.
	file->f_flags = O_RDWR | (flags & O_NONBLOCK);
	file->f_pos = 0;
	file->private_data = sock;
	// Once this is set, sock_release leaves the inode to the file's dentry instead of dropping it
	// itself.
	sock->file = file;
	return 0;
}

// Gives the socket a descriptor in the current task. If it fails, the socket has no file and the
// caller must still release it.
int sock_map_fd(struct socket *sock, int flags)
{
	struct file *file;
	int fd = sock_alloc_fd(&file, flags);
	if (fd < 0)
		return fd;
	int err = sock_attach_fd(sock, file, flags);
	if (err < 0) {
		sock_unalloc_fd(fd, file);
		return err;
	}
	// Comes last: as soon as the file is installed, another thread may use or close the
	// descriptor.
	fd_install(fd, file);
	return fd;
}
EXPORT_SYMBOL(sock_map_fd);

// A file counts as a socket when its operations table is socket_file_ops, so private_data is
// trusted to be a socket only after that comparison. The error is written only when null is
// returned.
struct socket *sock_from_file(struct file *file, int *err)
{
	if (file->f_op == &socket_file_ops)
		return (struct socket *)file->private_data;
	*err = -ENOTSOCK;
	return nullptr;
}
EXPORT_SYMBOL(sock_from_file);

int is_sock_file(struct file *f) { return f->f_op == &socket_file_ops; }
EXPORT_SYMBOL(is_sock_file);

// On success the file reference taken by fget stays held and keeps the socket alive until
// sockfd_put. A file that is no socket is put back here.
struct socket *sockfd_lookup(int fd, int *err)
{
	struct file *file = fget((u32)fd);
	if (!file) {
		*err = -EBADF;
		return nullptr;
	}
	struct socket *sock = sock_from_file(file, err);
	if (!sock)
		fput(file);
	return sock;
}
EXPORT_SYMBOL(sockfd_lookup);

void sockfd_put(struct socket *sock) { fput(sock->file); }
EXPORT_SYMBOL(sockfd_put);

// Like sockfd_lookup, but a reference may not have been needed. The caller must pass fput_needed
// unchanged to sockfd_put_light, or the file's count goes wrong.
struct socket *sockfd_lookup_light(int fd, int *err, int *fput_needed)
{
	*fput_needed = 0;
	struct file *file = fget_noref((u32)fd, fput_needed);
	if (!file) {
		*err = -EBADF;
		return nullptr;
	}
	struct socket *sock = sock_from_file(file, err);
	// The reference is dropped here and the flag reset, so a caller that sees null has nothing to
	// put back.
	if (!sock && *fput_needed) {
		fput(file);
		*fput_needed = 0;
	}
	return sock;
}

void sockfd_put_light(struct socket *sock, int fput_needed)
{
	if (fput_needed)
		fput(sock->file);
}

// --- file operations ---

// The per-call record of a read or write through the file.
struct sock_iocb {
	struct socket *sock;
	struct msghdr *msg;
	size_t size;
	// Storage for the message that msg points to, so record and message live and die together.
	struct msghdr async_msg;
};

static void sock_aio_dtor(struct kiocb *iocb) { kfree(iocb->private_); }

// A synchronous request is finished before the caller returns, so its stack record will do. An
// asynchronous one may outlive that frame and gets a heap record, freed by sock_aio_dtor.
static struct sock_iocb *alloc_sock_iocb(struct kiocb *iocb, struct sock_iocb *on_stack)
{
	if (is_sync_kiocb(iocb))
		return on_stack;
	struct sock_iocb *si = (struct sock_iocb *)kmalloc(sizeof(*si), GFP_KERNEL);
	if (!si)
		return nullptr;
	iocb->private_ = si;
	iocb->ki_dtor = sock_aio_dtor;
	return si;
}

static size_t iov_total(const struct iovec *iov, unsigned long nr)
{
	size_t size = 0;
	for (unsigned long i = 0; i < nr; i++)
		size += iov[i].iov_len;
	return size;
}

// The message of a read or write over the caller's vector, in the
// request's socket I/O record; null when that cannot be allocated.
static struct msghdr *sock_aio_msg(struct kiocb *iocb, const struct iovec *iov, unsigned long nr_segs,
				   struct sock_iocb *on_stack, size_t size)
{
	struct sock_iocb *si = alloc_sock_iocb(iocb, on_stack);
	if (!si)
		return nullptr;
	struct file *file = iocb->ki_filp;
	struct msghdr *msg = &si->async_msg;
	*msg = {};
	// The caller's vector is referenced, not copied, so it must stay valid for as long as the
	// message is used.
	msg->msg_iov = (struct iovec *)iov;
	msg->msg_iovlen = nr_segs;
	msg->msg_flags = (file->f_flags & O_NONBLOCK) ? MSG_DONTWAIT : 0;
	// A kernel write or read of the file (splice, sendfile) hands kernel segments.
	msg->msg_kernel = iocb->ki_flags & KIF_KERNEL_BUF;
	si->sock = (struct socket *)file->private_data;
	si->msg = msg;
	si->size = size;
	return msg;
}

static ssize_t sock_aio_read(struct kiocb *iocb, const struct iovec *iov, unsigned long nr_segs, loff_t pos)
{
	// A socket has no file position, so positioned reads are refused.
	if (pos != 0)
		return -ESPIPE;
	size_t size = iov_total(iov, nr_segs);
	// An empty read ends here without reaching the protocol. sock_aio_write has no such shortcut
	// and passes a zero-length write on to sendmsg.
	if (size == 0)
		return 0;
	struct sock_iocb on_stack;
	struct msghdr *msg = sock_aio_msg(iocb, iov, nr_segs, &on_stack, size);
	if (!msg)
		return -ENOMEM;
	struct socket *sock = (struct socket *)iocb->ki_filp->private_data;
	return sock->ops->recvmsg(iocb, sock, msg, size, (int)msg->msg_flags);
}

static ssize_t sock_aio_write(struct kiocb *iocb, const struct iovec *iov, unsigned long nr_segs, loff_t pos)
{
	if (pos != 0)
		return -ESPIPE;
	size_t size = iov_total(iov, nr_segs);
	struct sock_iocb on_stack;
	struct msghdr *msg = sock_aio_msg(iocb, iov, nr_segs, &on_stack, size);
	if (!msg)
		return -ENOMEM;
	struct socket *sock = (struct socket *)iocb->ki_filp->private_data;
	// On a record-keeping socket each write ends a record, so a reader can find the boundaries
	// again.
	if (sock->type == SOCK_SEQPACKET)
		msg->msg_flags |= MSG_EOR;
	return sock->ops->sendmsg(iocb, sock, msg, size);
}

static unsigned int sock_poll(struct file *file, struct poll_hook *wait)
{
	struct socket *sock = (struct socket *)file->private_data;
	return sock->ops->poll(file, sock, wait);
}

static int sock_mmap(struct file *file, struct vm_area_struct *vma)
{
	struct socket *sock = (struct socket *)file->private_data;
	return sock->ops->mmap(file, sock, vma);
}

// Socket files are set up by sock_attach_fd, not by open; opening the inode by a path, as through
// /proc/<pid>/fd, fails with this error.
static int sock_no_open(struct inode *inode, struct file *file) { return -ENXIO; }

static int sock_close(struct inode *inode, struct file *file)
{
	if (!inode) {
		printk("<7>sock_close: NULL inode\n");
		return 0;
	}
	// The socket's file pointer is still set at this point, so sock_release shuts the protocol
	// down but leaves the inode to the dentry.
	sock_release(SOCKET_I(inode));
	return 0;
}

// Adds, updates or removes this file's entry in the socket's SIGIO list, keeping at most one entry
// per file. Switching off a file that has no entry succeeds and leaves the list as it is.
static int sock_fasync(int fd, struct file *filp, int on)
{
	struct fasync_struct *fna = nullptr;
	if (on) {
		// Allocated before any lock is taken, because GFP_KERNEL may sleep and the callback lock
		// taken further down does not allow that.
		fna = (struct fasync_struct *)kmalloc(sizeof(*fna), GFP_KERNEL);
		if (!fna)
			return -ENOMEM;
	}
	struct socket *sock = (struct socket *)filp->private_data;
	struct sock *sk = sock->sk;
	if (!sk) {
		kfree(fna);
		return -EINVAL;
	}
	// The socket lock keeps other callers of this function out, so the list can be walked under it
	// alone. The changes also take callback_lock, under which list and SOCK_FASYNC flag change
	// together.
	lock_sock(sk);
	spin_lock(&filp->f_lock);
	if (on)
		filp->f_flags |= O_ASYNC;
	else
		filp->f_flags &= ~O_ASYNC;
	spin_unlock(&filp->f_lock);

	// Here prev is the address of the link that leads to fa, either the list head or the previous
	// entry's next, so removing the first entry needs no special case.
	struct fasync_struct **prev = &sock->fasync_list;
	struct fasync_struct *fa;
	for (fa = *prev; fa; prev = &fa->next, fa = *prev)
		if (fa->notified_file == filp)
			break;
	if (on) {
		// The file is already listed: only its descriptor number is renewed, and the spare entry
		// is freed.
		if (fa) {
			write_lock_bh(&sk->callback_lock);
			fa->fd = fd;
			write_unlock_bh(&sk->callback_lock);
			kfree(fna);
		} else {
			fna->magic = FASYNC_MAGIC;
			fna->fd = fd;
			fna->notified_file = filp;
			write_lock_bh(&sk->callback_lock);
			fna->next = sock->fasync_list;
			sock->fasync_list = fna;
			sock_set_flag(sk, SOCK_FASYNC);
			write_unlock_bh(&sk->callback_lock);
		}
	} else if (fa) {
		write_lock_bh(&sk->callback_lock);
		*prev = fa->next;
		// Other files may still be listening on this socket, so the flag goes only when the last
		// entry has gone.
		if (!sock->fasync_list)
			sock_reset_flag(sk, SOCK_FASYNC);
		write_unlock_bh(&sk->callback_lock);
		kfree(fa);
	}
	release_sock(sk);
	return 0;
}

// Signals the listeners, with how choosing the condition and band passed along to them. It returns
// -1 when there is no socket or nobody listens, and 0 otherwise, even if no signal was sent.
int sock_wake_async(struct socket *sock, int how, int band)
{
	if (!sock || !sock->fasync_list)
		return -1;
	switch (how) {
	case SOCK_WAKE_WAITD:
		// While this bit is set no signal is sent for the event.
		if (test_bit(SOCK_ASYNC_WAITDATA, &sock->flags))
			break;
		kill_fasync(&sock->fasync_list, SIGIO, band);
		break;
	case SOCK_WAKE_SPACE:
		// The bit is cleared by the test itself, so each time it is set leads to at most one
		// signal about free space.
		if (!test_and_clear_bit(SOCK_ASYNC_NOSPACE, &sock->flags))
			break;
		kill_fasync(&sock->fasync_list, SIGIO, band);
		break;
	case SOCK_WAKE_IO:
		kill_fasync(&sock->fasync_list, SIGIO, band);
		break;
	case SOCK_WAKE_URG:
		kill_fasync(&sock->fasync_list, SIGURG, band);
		break;
	}
	return 0;
}
EXPORT_SYMBOL(sock_wake_async);

static ssize_t sock_sendpage(struct file *file, struct page *page, int offset, size_t size, loff_t *ppos,
			     int more)
{
	struct socket *sock = (struct socket *)file->private_data;
	int flags = (file->f_flags & O_NONBLOCK) ? MSG_DONTWAIT : 0;
	// Tells the protocol that further data follows, so it may hold back a partly filled packet.
	if (more)
		flags |= MSG_MORE;
	return kernel_sendpage(sock, page, offset, size, flags);
}

static ssize_t sock_splice_read(struct file *file, loff_t *ppos, struct pipe *pipe, size_t len,
				unsigned int flags)
{
	struct socket *sock = (struct socket *)file->private_data;
	// Not every protocol supplies this method, so it is checked before the call.
	if (!sock->ops->splice_read)
		return -EINVAL;
	return sock->ops->splice_read(sock, ppos, pipe, len, flags);
}

// --- ioctl hooks of loadable modules ---

static DEFINE_MUTEX(br_ioctl_mutex);
// Changed and called under br_ioctl_mutex. Since the mutex is held during the call,
// brioctl_set(nullptr) returns only after a running handler has finished, and the module can then
// go. The other two hooks work the same way.
static int (*br_ioctl_hook)(struct net_namespace *, unsigned int, void __user *);
static DEFINE_MUTEX(vlan_ioctl_mutex);
static int (*vlan_ioctl_hook)(struct net_namespace *, void __user *);
static DEFINE_MUTEX(dlci_ioctl_mutex);
static int (*dlci_ioctl_hook)(unsigned int, void __user *);

void brioctl_set(int (*hook)(struct net_namespace *, unsigned int, void __user *))
{
	mutex_lock(&br_ioctl_mutex);
	br_ioctl_hook = hook;
	mutex_unlock(&br_ioctl_mutex);
}
EXPORT_SYMBOL(brioctl_set);

void vlan_ioctl_set(int (*hook)(struct net_namespace *, void __user *))
{
	mutex_lock(&vlan_ioctl_mutex);
	vlan_ioctl_hook = hook;
	mutex_unlock(&vlan_ioctl_mutex);
}
EXPORT_SYMBOL(vlan_ioctl_set);

void dlci_ioctl_set(int (*hook)(unsigned int, void __user *))
{
	mutex_lock(&dlci_ioctl_mutex);
	dlci_ioctl_hook = hook;
	mutex_unlock(&dlci_ioctl_mutex);
}
EXPORT_SYMBOL(dlci_ioctl_set);

static long sock_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct socket *sock = (struct socket *)file->private_data;
	void __user *argp = (void __user *)arg;
	// The socket's own namespace is preferred over the caller's, so a descriptor passed to a task
	// elsewhere still acts on the network it was created in.
	struct net_namespace *net = sock->sk ? sock_net(sock->sk) : current_net_ns();

	// Private device commands, 16 of them, and the wireless range go straight to the device layer,
	// before the protocol's ioctl method could see them.
	if ((cmd >= SIOCDEVPRIVATE && cmd <= SIOCDEVPRIVATE + 15) || (cmd >= SIOCIWFIRST && cmd <= SIOCIWLAST))
		return netdev_ioctl_dispatch(net, cmd, argp);

	long err;
	switch (cmd) {
	case FIOSETOWN:
	case SIOCSPGRP: {
		s32 pid;
		if (get_user(pid, (s32 __user *)argp))
			return -EFAULT;
		// The value is widened with its sign: -42, which names process group 42, stays -42 instead
		// of turning into 4294967254.
		return f_setown(file, (unsigned long)(long)pid, 1);
	}
	case FIOGETOWN:
	case SIOCGPGRP:
		return put_user(fown_get_owner_pid(file), (s32 __user *)argp) ? -EFAULT : 0;
	case SIOCGIFBR:
	case SIOCSIFBR:
	case SIOCBRADDBR:
	case SIOCBRDELBR:
		// This unlocked look merely decides whether to try loading the module. The hook is read
		// again under the mutex, and if it is still missing the answer is -ENOPKG.
		if (!br_ioctl_hook)
			request_module("bridge");
		mutex_lock(&br_ioctl_mutex);
		err = br_ioctl_hook ? br_ioctl_hook(net, cmd, argp) : -ENOPKG;
		mutex_unlock(&br_ioctl_mutex);
		return err;
	case SIOCGIFVLAN:
	case SIOCSIFVLAN:
		if (!vlan_ioctl_hook)
			request_module("8021q");
		mutex_lock(&vlan_ioctl_mutex);
		err = vlan_ioctl_hook ? vlan_ioctl_hook(net, argp) : -ENOPKG;
		mutex_unlock(&vlan_ioctl_mutex);
		return err;
	case SIOCADDDLCI:
	case SIOCDELDLCI:
		if (!dlci_ioctl_hook)
			request_module("dlci");
		mutex_lock(&dlci_ioctl_mutex);
		err = dlci_ioctl_hook ? dlci_ioctl_hook(cmd, argp) : -ENOPKG;
		mutex_unlock(&dlci_ioctl_mutex);
		return err;
	default:
		err = sock->ops->ioctl(sock, cmd, io_buf::user(argp));
		// The protocol has first say. Only this one error, meaning it does not know the command,
		// passes the request on to the device layer; other errors go back to the caller.
		if (err == -ENOIOCTLCMD)
			err = netdev_ioctl_dispatch(net, cmd, argp);
		return err;
	}
}

// The address of this table is also what marks a file as a socket, in sock_from_file and
// is_sock_file, so socket files must all use this one object.
constinit const struct file_operations socket_file_ops = {
	.owner = nullptr,
	.llseek = no_llseek,
	.aio_read = sock_aio_read,
	.aio_write = sock_aio_write,
	.poll = sock_poll,
	.unlocked_ioctl = sock_ioctl,
	.mmap = sock_mmap,
	.open = sock_no_open,
	.release = sock_close,
	.fasync = sock_fasync,
	.sendpage = sock_sendpage,
	.splice_write = generic_splice_sendpage,
	.splice_read = sock_splice_read,
};
EXPORT_SYMBOL(socket_file_ops);

// --- time stamps as control messages ---

static bool ktime_is_zero(ktime_t t) { return t.sec == 0 && t.nsec == 0; }

static struct timespec ktime_to_ts(ktime_t t)
{
	struct timespec ts;
	ts.tv_sec = t.sec;
	ts.tv_nsec = t.nsec;
	return ts;
}

void __sock_recv_timestamp(struct msghdr *msg, struct sock *sk, struct skbuff *skb)
{
	bool need_software_tstamp = sock_flag(sk, SOCK_RCVTSTAMP);
	// A packet that arrived unstamped gets the current time now. It is stored in the packet, so
	// the software slot further down reports the same value.
	if (need_software_tstamp && ktime_is_zero(skb->tstamp))
		skb->tstamp = ktime_get_real();

	if (need_software_tstamp) {
		if (sock_flag(sk, SOCK_RCVTSTAMPNS)) {
			struct timespec ts = ktime_to_ts(skb->tstamp);
			put_cmsg(msg, SOL_SOCKET, SCM_TIMESTAMPNS, sizeof(ts), &ts);
		} else {
			struct timeval tv;
			tv.tv_sec = skb->tstamp.sec;
			// Nanoseconds are cut down to whole microseconds, not rounded: 1999 becomes 1.
			tv.tv_usec = skb->tstamp.nsec / 1000;
			put_cmsg(msg, SOL_SOCKET, SCM_TIMESTAMP, sizeof(tv), &tv);
		}
	}

	// The slots have fixed meanings: 0 for the software stamp, 1 for syststamp, 2 for hwtstamp.
	// Those not requested or not available stay zero, and the message is sent only if at least one
	// is filled.
	struct timespec ts[3];
	memset(ts, 0, sizeof(ts));
	bool empty = true;
	if (!ktime_is_zero(skb->tstamp) && sock_flag(sk, SOCK_TIMESTAMPING_SOFTWARE)) {
		ts[0] = ktime_to_ts(skb->tstamp);
		empty = false;
	}
	struct skb_shared_hwtstamps *shhwtstamps = &skb_shinfo(skb)->hwtstamps;
	if (sock_flag(sk, SOCK_TIMESTAMPING_SYS_HARDWARE) && !ktime_is_zero(shhwtstamps->syststamp)) {
		ts[1] = ktime_to_ts(shhwtstamps->syststamp);
		empty = false;
	}
	if (sock_flag(sk, SOCK_TIMESTAMPING_RAW_HARDWARE) && !ktime_is_zero(shhwtstamps->hwtstamp)) {
		ts[2] = ktime_to_ts(shhwtstamps->hwtstamp);
		empty = false;
	}
	if (!empty)
		put_cmsg(msg, SOL_SOCKET, SCM_TIMESTAMPING, sizeof(ts), ts);
}
EXPORT_SYMBOL(__sock_recv_timestamp);

// Calls __sock_recv_timestamp only when a flag asks for a stamp the packet has or can still be
// given. Otherwise it just remembers the packet's stamp in the sock, sparing the common receive
// path the control messages.
void sock_recv_ts_and_drops(struct msghdr *msg, struct sock *sk, struct skbuff *skb)
{
	struct skb_shared_hwtstamps *hw = &skb_shinfo(skb)->hwtstamps;
	if (sock_flag(sk, SOCK_RCVTSTAMP) || sock_flag(sk, SOCK_TIMESTAMPING_RX_SOFTWARE) ||
	    (!ktime_is_zero(skb->tstamp) && sock_flag(sk, SOCK_TIMESTAMPING_SOFTWARE)) ||
	    (!ktime_is_zero(hw->hwtstamp) && sock_flag(sk, SOCK_TIMESTAMPING_RAW_HARDWARE)) ||
	    (!ktime_is_zero(hw->syststamp) && sock_flag(sk, SOCK_TIMESTAMPING_SYS_HARDWARE)))
		__sock_recv_timestamp(msg, sk, skb);
	else
		sk->stamp = skb->tstamp;

	// The count goes out only when it is not zero, so no message means no drops were recorded for
	// this packet.
	if (sock_flag(sk, SOCK_RXQ_OVFL) && skb->dropcount) {
		u32 drops = skb->dropcount;
		put_cmsg(msg, SOL_SOCKET, SO_RXQ_OVFL, sizeof(drops), &drops);
	}
}
EXPORT_SYMBOL(sock_recv_ts_and_drops);

int sock_tx_timestamp(struct msghdr *msg, struct sock *sk, u8 *tx_flags)
{
	(void)msg;
	*tx_flags = 0;
	// The two requests set separate bits, so a socket that asks for both gets 0xC0. The result is
	// cleared first, whatever the caller had in it.
	if (sock_flag(sk, SOCK_TIMESTAMPING_TX_HARDWARE))
		*tx_flags |= 0x80;
	if (sock_flag(sk, SOCK_TIMESTAMPING_TX_SOFTWARE))
		*tx_flags |= 0x40;
	return 0;
}
EXPORT_SYMBOL(sock_tx_timestamp);

// --- start-up ---

int sockfs_init(void)
{
	// A second call finds the mount in place and reports success without registering anything
	// again.
	if (sock_mnt)
		return 0;
	// The cache must exist before the mount below, since inodes of this filesystem are allocated
	// from it.
	sock_inode_cachep = kmem_cache_create("sock_inode_cache", sizeof(struct socket_alloc), 0,
					      SLAB_HWCACHE_ALIGN | SLAB_RECLAIM_ACCOUNT | SLAB_MEM_SPREAD,
					      sock_inode_ctor);
	if (!sock_inode_cachep)
		return -ENOMEM;
	int err = register_filesystem(&sock_fs_type);
	if (err)
		return err;
	struct vfsmount *m = kern_mount_data(&sock_fs_type, nullptr);
	if (IS_ERR(m)) {
		unregister_filesystem(&sock_fs_type);
		return (int)PTR_ERR(m);
	}
	// Set last, because a non-null mount is what sock_alloc takes as the sign that sockets can be
	// made.
	sock_mnt = m;
	return 0;
}

}
