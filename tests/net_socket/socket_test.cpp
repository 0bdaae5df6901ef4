// The socket layer and its calls over a recording test family (its
// protocol sockets are the real socket core's): the family registry, the
// creation road, socket files, the address copies, the multiplexer, the
// undo paths of socketpair and accept, the listen backlog clamp, the
// several-messages receive and the receive time stamps.
#include <gtest/gtest.h>
#include "kernel_time_names.h"
#include <cstring>
#include <string>
#include "kheaders_prep.h"
#include <orvane/net.h>
#include <orvane/socket.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/fdtable.h>
#include <orvane/fcntl.h>
#include <orvane/dcache.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/aio.h>
#include <orvane/uio.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/syscalls.h>
#include <orvane/pipe.h>
#include <orvane/skbuff.h>
#include <orvane/abi/time.h>
#include <net/sock.h>
#include <net/net_namespace.h>
#include <asm/host-user.h>
#include "fake_printk.h"
#include "fake_module.h"
#include "../fs_namei/fixture.h"
#include "../../net/socket_internal.h"

namespace {

// Drives the socket layer from its system calls down to a recording protocol family, and checks
// both what the caller gets back and what the family was handed. The t_ operations write to fam
// and take their answers from it, so a test sets an answer, makes a call through mux or a file's
// operations, and then reads fam. The Sockets fixture resets fam and registers the family before a
// test, then closes tracked descriptors and compares the count of sockets in use. Batch adds
// message headers for the several-messages receive, while Stamps works on a protocol socket
// without a socket.
constexpr int TEST_FAMILY = 30;

// What the test family was asked and what it answers.
struct family_log {
	// creates counts failed attempts too. Here and in the other _err fields zero means success,
	// and anything else is returned as it stands.
	int creates, create_err, last_protocol;
	struct net_namespace *last_net;
	int releases;
	// bind_len is recorded as passed, even when it is too large for bind_addr and no bytes are
	// copied.
	int binds, bind_len;
	unsigned char bind_addr[128];
	int connects, connect_flags;
	int pairs, pair_err;
	int accepts, accept_err;
	// A getname_len of 0 makes t_getname report 16, the number of bytes it writes.
	int getnames, getname_err, getname_peer, getname_len;
	int listens, backlog;
	int shutdowns, how;
	int setopts, getopts;
	int sends, recvs;
	size_t send_len;
	unsigned int send_flags;
	unsigned long send_kiocb_flags;
	bool send_msg_kernel;
	int recv_flags;
	// Answers for the first nrecv_results receives, at most 4, picked by the value of recvs. Later
	// receives return the length they were asked for.
	int recv_results[4];
	int nrecv_results;
	unsigned int recv_msg_flags;
	bool recv_no_name;
	int ioctls;
	int ioctl_answer;
};
// Zeroed, it makes the operations succeed. Assigning family_log{} in the middle of a test also
// sends recvs back to the first prepared result.
family_log fam;

// The family keeps no state of its own in a protocol socket, so the object is as large as a plain
// struct sock. socket_boot registers it before a fixture allocates from it.
struct proto test_proto = [] {
	struct proto p {};
	p.obj_size = sizeof(struct sock);
	strcpy(p.name, "SOCKTEST");
	return p;
}();

// A protocol socket of the test protocol, joined to sock when there is one.
struct sock *new_test_sock(struct net_namespace *net, struct socket *sock)
{
	struct sock *sk = sk_alloc(net, TEST_FAMILY, GFP_KERNEL, &test_proto);
	EXPECT_NE(sk, nullptr);
	sock_init_data(sock, sk);
	return sk;
}

// Detaches the protocol socket from its socket first, then gives back the reference that came with
// sk_alloc. The caller must not use sk afterwards.
void drop_test_sock(struct sock *sk)
{
	sock_orphan(sk);
	sock_put(sk);
}

int t_release(struct socket *sock)
{
	fam.releases++;
	// A socket may be released without a protocol socket: t_accept returns accept_err before it
	// makes one.
	if (sock->sk)
		drop_test_sock(sock->sk);
	// Cleared so that the socket does not keep pointing at memory that may be gone after the put.
	sock->sk = nullptr;
	return 0;
}
int t_bind(struct socket *, struct sockaddr *addr, int len)
{
	fam.binds++;
	fam.bind_len = len;
	// Lengths outside 1 to 128 copy nothing, since bind_addr holds 128 bytes. kernel_bind is
	// tested with 200, where the length alone is recorded.
	memcpy(fam.bind_addr, addr, len > 0 && len <= 128 ? len : 0);
	return 0;
}
int t_connect(struct socket *, struct sockaddr *, int, int flags)
{
	fam.connects++;
	fam.connect_flags = flags;
	return 0;
}
int t_socketpair(struct socket *, struct socket *)
{
	fam.pairs++;
	return fam.pair_err;
}
int t_accept(struct socket *, struct socket *newsock, int)
{
	fam.accepts++;
	// On this path newsock gets no protocol socket, so the caller has a half-made socket to clean
	// up.
	if (fam.accept_err)
		return fam.accept_err;
	new_test_sock(&init_net, newsock);
	return 0;
}
int t_getname(struct socket *, struct sockaddr *addr, int *len, int peer)
{
	fam.getnames++;
	fam.getname_peer = peer;
	// An error leaves the address and the length untouched.
	if (fam.getname_err)
		return fam.getname_err;
	// Writes bytes 0xa0 to 0xaf whatever length is reported afterwards. With getname_len at 129
	// the report passes the caller's buffer size, but the writing does not.
	for (int i = 0; i < 16; i++)
		((unsigned char *)addr)[i] = (unsigned char)(0xa0 + i);
	*len = fam.getname_len ? fam.getname_len : 16;
	return 0;
}
unsigned int t_poll(struct file *, struct socket *, struct poll_hook *) { return 0; }
int t_ioctl(struct socket *, unsigned int, io_buf)
{
	fam.ioctls++;
	// With -ENOIOCTLCMD the socket layer goes on to the device layer; other answers end the
	// request here.
	return fam.ioctl_answer;
}
int t_listen(struct socket *, int backlog)
{
	fam.listens++;
	fam.backlog = backlog;
	return 0;
}
int t_shutdown(struct socket *, int how)
{
	fam.shutdowns++;
	fam.how = how;
	return 0;
}
int t_setsockopt(struct socket *, int, int, const_io_buf, unsigned int)
{
	fam.setopts++;
	return 0;
}
int t_getsockopt(struct socket *, int, int, io_buf, io_buf)
{
	fam.getopts++;
	return 0;
}
int t_sendmsg(struct kiocb *iocb, struct socket *, struct msghdr *m, size_t len)
{
	fam.sends++;
	fam.send_kiocb_flags = iocb->ki_flags;
	fam.send_msg_kernel = m->msg_kernel;
	fam.send_len = len;
	fam.send_flags = m->msg_flags;
	// The whole length counts as sent, so a test can read the length that reached the family from
	// the call's result.
	return (int)len;
}
int t_recvmsg(struct kiocb *, struct socket *, struct msghdr *m, size_t len, int flags)
{
	fam.recv_flags = flags;
	// recvs is the index here and goes up afterwards. With results 5, 6, -EFAULT and a count of 3,
	// the third receive returns -EFAULT and a fourth would return len. No payload is written, so
	// the user buffers keep their contents.
	int r = fam.recvs < fam.nrecv_results ? fam.recv_results[fam.recvs] : (int)len;
	fam.recvs++;
	// Callers that want no address pass a null name. recv_no_name stands for a family that leaves
	// both the buffer and the length as it found them.
	if (m->msg_name && !fam.recv_no_name) {
		memset(m->msg_name, 0x5a, 16);
		m->msg_namelen = 16;
	}
	// Assigned, not merged, so the flags a caller sees afterwards come from the test and not from
	// its own request.
	m->msg_flags = fam.recv_msg_flags;
	return r;
}

// Sockets of both registered families share this one table, and the accept tests compare ops with
// its address.
const struct socket_ops test_ops = {
	.family = TEST_FAMILY,
	.owner = nullptr,
	.release = t_release,
	.bind = t_bind,
	.connect = t_connect,
	.socketpair = t_socketpair,
	.accept = t_accept,
	.getname = t_getname,
	.poll = t_poll,
	.ioctl = t_ioctl,
	.listen = t_listen,
	.shutdown = t_shutdown,
	.setsockopt = t_setsockopt,
	.getsockopt = t_getsockopt,
	.sendmsg = t_sendmsg,
	.recvmsg = t_recvmsg,
};

int t_create(struct net_namespace *net, struct socket *sock, int protocol)
{
	fam.creates++;
	fam.last_protocol = protocol;
	fam.last_net = net;
	// Returning before ops is set means that the socket layer's clean-up has no family release to
	// call, so releases stays 0 after a failed create.
	if (fam.create_err)
		return fam.create_err;
	sock->ops = &test_ops;
	new_test_sock(net, sock);
	return 0;
}

const struct net_family_entry test_family = {TEST_FAMILY, t_create, nullptr};
// Fills the AF_PACKET slot for the obsolete PF_INET case. The test that registers it must
// unregister it, as TearDown removes TEST_FAMILY alone.
const struct net_family_entry packet_stand_in = {AF_PACKET, t_create, nullptr};

// The initialiser of the static runs once per process, so both fixtures can call this from each
// SetUp without registering the file systems and the protocol again. The order goes from the file
// system core and the namespaces to pipefs and sockfs, and then to the buffers, the socket core
// and the test protocol.
void socket_boot()
{
	static bool booted = [] {
		namei_vfs_boot();
		net_ns_init();
		EXPECT_EQ(pipefs_init(), 0);
		EXPECT_EQ(sockfs_init(), 0);
		skb_init();
		EXPECT_EQ(sock_core_init(), 0);
		EXPECT_EQ(proto_register(&test_proto, 1), 0);
		return true;
	}();
	(void)booted;
}

// Reads the descriptor table without a lock and takes no reference, which is enough while a single
// test thread uses it. The cast turns -1 into 4294967295, so a failed descriptor gives null like
// one beyond the table.
struct file *fd_file(int fd)
{
	struct fd_table *t = current->files->table;
	return (unsigned)fd < t->size ? t->slots[fd] : nullptr;
}

// Each word holds 32 descriptors: 35 is bit 3 of word 1. There is no range check, so fd must be
// one the table covers.
bool fd_cloexec(int fd) { return (current->files->table->cloexec_bits[fd / 32] >> (fd % 32)) & 1; }

class Sockets : public ::testing::Test {
protected:
	char *user = nullptr; // 64 KiB of user memory
	// The count before the test makes a socket, which TearDown expects to find again.
	int in_use = 0;
	// Descriptors for TearDown to close, unless the test has closed them already.
	std::vector<int> fds;

	void SetUp() override
	{
		socket_boot();
		fam = family_log{};
		fake_module_reset();
		fake_printk_clear();
		// The mapping has to lie below 4 GiB, because mux and the message headers store its
		// addresses as 32-bit words.
		user = (char *)host_user_map(64 * 1024);
		ASSERT_EQ(sock_register(&test_family), 0);
		in_use = socket_sockets_in_use();
	}
	void TearDown() override
	{
		// Closing comes before unregistering, while the family and the user memory are still in
		// place. The fd_file check skips descriptors that the test closed itself.
		for (int fd : fds)
			if (fd_file(fd))
				(void)sys_close((unsigned)fd);
		sock_unregister(TEST_FAMILY);
		host_user_unmap();
		// Catches a lost reference as well as a forgotten close: a file that is still held keeps
		// its socket in use.
		EXPECT_EQ(socket_sockets_in_use(), in_use) << "a socket was left behind";
	}
	// Passes errors through unchanged and does not record them, so a call can be wrapped before
	// its result has been checked.
	int track(long fd)
	{
		if (fd >= 0)
			fds.push_back((int)fd);
		return (int)fd;
	}
	// The multiplexer with its argument words in user memory.
	long mux(int call, std::initializer_list<unsigned long> words)
	{
		// The words sit at 60 KiB, above the offsets the tests use for their own data. Each is cut
		// to 32 bits, so a length of -1 arrives as 0xffffffff.
		u32 *w = (u32 *)(user + 60 * 1024);
		int i = 0;
		for (unsigned long x : words)
			w[i++] = (u32)x;
		return socket_multiplexer_syscall(call, (unsigned long __user *)w);
	}
	// A failure comes back as the negative error, since track does not hide it.
	int new_socket(int type = SOCK_DGRAM) { return track(mux(SYS_SOCKET, {TEST_FAMILY, (unsigned)type, 0})); }
	unsigned long uaddr(size_t off) { return (unsigned long)(user + off); }
};

TEST_F(Sockets, registering_a_taken_family_fails_but_says_so_both_times)
{
	// SetUp has already logged one registration; without this the search below could find that
	// line instead.
	fake_printk_clear();
	EXPECT_EQ(sock_register(&test_family), -EEXIST);
	EXPECT_NE(strstr(fake_printk_log, "NET: Registered protocol family 30\n"), nullptr);

	// NPROTO is the first number past the table, so this is the nearest value that must be
	// refused.
	const struct net_family_entry too_big = {NPROTO, t_create, nullptr};
	fake_printk_clear();
	EXPECT_EQ(sock_register(&too_big), -ENOBUFS);
	EXPECT_NE(strstr(fake_printk_log, "protocol 37 >= NPROTO(37)\n"), nullptr);
	EXPECT_EQ(strstr(fake_printk_log, "Registered"), nullptr);
}

TEST_F(Sockets, creation_refuses_bad_families_and_types)
{
	struct case_ {
		int family, type, err;
	} cases[] = {
		{NPROTO, SOCK_DGRAM, -EAFNOSUPPORT},
		{-1, SOCK_DGRAM, -EAFNOSUPPORT},
		{TEST_FAMILY, SOCK_MAX, -EINVAL},
		{TEST_FAMILY, -1, -EINVAL},
		{TEST_FAMILY + 1, SOCK_STREAM, -EAFNOSUPPORT}, // nothing registered there
	};
	// sock starts as null for each case, so the check shows that a refusal hands out no pointer.
	for (const auto &c : cases) {
		struct socket *sock = nullptr;
		EXPECT_EQ(sock_create(c.family, c.type, 0, &sock), c.err) << c.family << "/" << c.type;
		EXPECT_EQ(sock, nullptr);
	}
	EXPECT_EQ(fam.creates, 0);
	// The empty slot was asked of the module loader first.
	ASSERT_EQ(fake_module_request_count, 1);
	// TEST_FAMILY + 1 is 31. A count of one shows that the four cases before it were refused
	// without asking for a module.
	EXPECT_STREQ(fake_module_requests[0], "net-pf-31");
}

TEST_F(Sockets, a_family_loaded_on_request_is_used)
{
	// Registers the family while the request is still running, so sock_create has to look at the
	// slot again afterwards. late is static because the family is used after this function has
	// returned.
	fake_module_on_request = [](const char *name) {
		if (!strcmp(name, "net-pf-31")) {
			static const struct net_family_entry late = {TEST_FAMILY + 1, t_create, nullptr};
			EXPECT_EQ(sock_register(&late), 0);
		}
	};
	struct socket *sock = nullptr;
	ASSERT_EQ(sock_create(TEST_FAMILY + 1, SOCK_DGRAM, 7, &sock), 0);
	EXPECT_EQ(fam.last_protocol, 7);
	sock_release(sock);
	// TearDown does not know about family 31, and a slot left filled would break the test that
	// expects it to be empty.
	sock_unregister(TEST_FAMILY + 1);
	EXPECT_NE(strstr(fake_printk_log, "NET: Unregistered protocol family 31\n"), nullptr);
}

TEST_F(Sockets, obsolete_inet_packet_sockets_become_packet_sockets_with_one_warning)
{
	ASSERT_EQ(sock_register(&packet_stand_in), 0);
	for (int i = 0; i < 2; i++) {
		struct socket *sock = nullptr;
		ASSERT_EQ(sock_create(PF_INET, SOCK_PACKET, 0, &sock), 0);
		// The family is switched but the type is kept.
		EXPECT_EQ(sock->type, SOCK_PACKET);
		sock_release(sock);
	}
	EXPECT_EQ(fam.creates, 2);
	const char *first = strstr(fake_printk_log, " uses obsolete (PF_INET,SOCK_PACKET)\n");
	ASSERT_NE(first, nullptr);
	// first points at the space before "uses", so starting 10 characters on skips this match and
	// finds a second warning if there is one.
	EXPECT_EQ(strstr(first + 10, "uses obsolete"), nullptr);
	sock_unregister(AF_PACKET);
}

TEST_F(Sockets, a_failed_create_gives_its_error_and_leaves_no_socket)
{
	fam.create_err = -EPROTONOSUPPORT;
	struct socket *sock = nullptr;
	EXPECT_EQ(sock_create(TEST_FAMILY, SOCK_DGRAM, 0, &sock), -EPROTONOSUPPORT);
	// The family never finished its part, so its release must not run.
	EXPECT_EQ(fam.releases, 0);
	EXPECT_EQ(socket_sockets_in_use(), in_use);
}

TEST_F(Sockets, kernel_sockets_live_in_the_initial_namespace_and_release_through_the_family)
{
	struct socket *sock = nullptr;
	ASSERT_EQ(sock_create_kern(TEST_FAMILY, SOCK_RAW, 0, &sock), 0);
	EXPECT_EQ(fam.last_net, &init_net);
	EXPECT_EQ(socket_sockets_in_use(), in_use + 1);
	EXPECT_EQ(sock->state, SS_UNCONNECTED);
	// The socket and its inode must lead back to each other, as the file code reaches the socket
	// through the inode.
	EXPECT_EQ(SOCKET_I(SOCK_INODE(sock)), sock);
	// Octal 0140000 marks a socket, and 0777 gives the permissions.
	EXPECT_EQ(SOCK_INODE(sock)->i_mode, 0140777u);
	sock_release(sock);
	EXPECT_EQ(fam.releases, 1);

	ASSERT_EQ(sock_create_lite(TEST_FAMILY, SOCK_STREAM, 0, &sock), 0);
	// The lite call does not go to the family, so there are no operations and the release below
	// leaves the count at 1.
	EXPECT_EQ(sock->ops, nullptr);
	EXPECT_EQ(sock->type, SOCK_STREAM);
	sock_release(sock);
	EXPECT_EQ(fam.releases, 1);
}

TEST_F(Sockets, a_socket_file_carries_its_flags_and_its_name)
{
	// The two flags travel in the type argument. They must be taken out of it again: close-on-exec
	// goes to the descriptor, non-blocking to the file, and the bare type to the socket.
	int fd = track(mux(SYS_SOCKET, {TEST_FAMILY, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0}));
	ASSERT_GE(fd, 0);
	struct file *f = fd_file(fd);
	ASSERT_NE(f, nullptr);
	EXPECT_TRUE(is_sock_file(f));
	EXPECT_TRUE(fd_cloexec(fd));
	EXPECT_EQ(f->f_flags, (u32)(O_RDWR | O_NONBLOCK));
	struct socket *sock = (struct socket *)f->private_data;
	EXPECT_EQ(sock->file, f);
	EXPECT_EQ(sock->type, SOCK_STREAM);

	char buf[64];
	struct dentry *d = f->f_path.dentry;
	char *name = d->d_op->d_dname(d, buf, sizeof(buf));
	// The number is the inode's, so inode 12 would read "socket:[12]".
	EXPECT_EQ(std::string(name), "socket:[" + std::to_string(d->d_inode->i_ino) + "]");

	int fd2 = new_socket();
	EXPECT_FALSE(fd_cloexec(fd2));
	EXPECT_EQ(fd_file(fd2)->f_flags, (u32)O_RDWR);

	// Closing the descriptor releases the socket through the family.
	ASSERT_EQ(sys_close((unsigned)fd), 0);
	// fd2 is still open, so the one release belongs to fd.
	EXPECT_EQ(fam.releases, 1);

	// Unknown type flags.
	EXPECT_EQ(mux(SYS_SOCKET, {TEST_FAMILY, SOCK_DGRAM | 0x100, 0}), -EINVAL);
}

TEST_F(Sockets, lookup_tells_closed_descriptors_from_other_files)
{
	int err = 0;
	// sockfd_lookup reports its error through the pointer and returns null. Descriptor 1000 is not
	// open, while the pipe below is open but is no socket.
	EXPECT_EQ(sockfd_lookup(1000, &err), nullptr);
	EXPECT_EQ(err, -EBADF);

	int pfd[2];
	ASSERT_EQ(sys_pipe2((int __user *)(user + 512), 0), 0);
	memcpy(pfd, user + 512, sizeof(pfd));
	track(pfd[0]);
	track(pfd[1]);
	EXPECT_EQ(sockfd_lookup(pfd[0], &err), nullptr);
	EXPECT_EQ(err, -ENOTSOCK);
	EXPECT_EQ(mux(SYS_LISTEN, {(unsigned)pfd[0], 5}), -ENOTSOCK);
	EXPECT_EQ(mux(SYS_LISTEN, {999, 5}), -EBADF);

	int fd = new_socket();
	struct socket *sock = sockfd_lookup(fd, &err);
	ASSERT_NE(sock, nullptr);
	// One reference belongs to the descriptor table and one to the lookup. Each successful lookup
	// needs its sockfd_put, or the socket would outlive the close.
	EXPECT_EQ(atomic_read(&sock->file->f_count), 2);
	sockfd_put(sock);
	EXPECT_EQ(atomic_read(&sock->file->f_count), 1);
}

TEST_F(Sockets, addresses_in_are_bounded_by_the_largest_address)
{
	int fd = new_socket();
	struct case_ {
		long len;
		int err;
		int binds;
	} cases[] = {
		{129, -EINVAL, 0},
		{-1, -EINVAL, 0},
		{0, 0, 1},
		{128, 0, 1},
		{16, 0, 1},
	};
	// Fills as many bytes as the largest accepted address has, so the byte checked after the loop
	// can only come from user memory.
	memset(user, 0x33, 128);
	for (const auto &c : cases) {
		// Reset for each case, so that a refused length must show 0 and an accepted one exactly 1.
		fam.binds = 0;
		EXPECT_EQ(mux(SYS_BIND, {(unsigned)fd, uaddr(0), (unsigned long)c.len}), c.err) << c.len;
		EXPECT_EQ(fam.binds, c.binds) << c.len;
		if (c.binds) {
			EXPECT_EQ(fam.bind_len, c.len);
		}
	}
	EXPECT_EQ(fam.bind_addr[15], 0x33);

	// An address that is not readable.
	host_user_set_fault(uaddr(8192), 4096, 1);
	// The length is fine here; the copy from user memory fails, and that has to happen before the
	// family is called.
	EXPECT_EQ(mux(SYS_CONNECT, {(unsigned)fd, uaddr(8192), 16}), -EFAULT);
	EXPECT_EQ(fam.connects, 0);
}

TEST_F(Sockets, addresses_out_are_clipped_and_report_their_whole_length)
{
	int fd = new_socket();
	int *ulen = (int *)(user + 1024);
	unsigned char *out = (unsigned char *)user + 2048;
	struct case_ {
		int given, copied, err;
	} cases[] = {
		{4, 4, 0},
		{0, 0, 0},
		{200, 16, 0}, // clipped to what the family has
		{-1, 0, -EINVAL},
	};
	for (const auto &c : cases) {
		memset(out, 0, 32);
		*ulen = c.given;
		EXPECT_EQ(mux(SYS_GETSOCKNAME, {(unsigned)fd, uaddr(2048), uaddr(1024)}), c.err) << c.given;
		// For a given length of 4 the first four bytes are 0xa0 to 0xa3 and the rest stay zero,
		// which shows that nothing is written past the caller's space.
		for (int i = 0; i < 32; i++)
			EXPECT_EQ(out[i], i < c.copied ? 0xa0 + i : 0) << c.given << " byte " << i;
		// On success the word gets 16 even when just 4 bytes were copied, so the caller can tell
		// that the address was cut. On an error it keeps its old value.
		EXPECT_EQ(*ulen, c.err ? c.given : 16) << c.given;
	}
	EXPECT_EQ(fam.getname_peer, 0);
	*ulen = 16;
	EXPECT_EQ(mux(SYS_GETPEERNAME, {(unsigned)fd, uaddr(2048), uaddr(1024)}), 0);
	// The same operation serves both calls: peer is 0 for the socket's own address and 1 for the
	// other end.
	EXPECT_EQ(fam.getname_peer, 1);

	// A family length above the buffer is refused, not copied.
	fam.getname_len = 129;
	*ulen = 200;
	// The caller offers room for 200 bytes, but 129 is more than the 128 the kernel's copy can
	// hold.
	EXPECT_EQ(mux(SYS_GETSOCKNAME, {(unsigned)fd, uaddr(2048), uaddr(1024)}), -EINVAL);
	fam.getname_len = 0;

	// recvfrom hands the address the family left, clipped the same way.
	*ulen = 4;
	memset(out, 0, 32);
	EXPECT_EQ(mux(SYS_RECVFROM, {(unsigned)fd, uaddr(4096), 10, 0, uaddr(2048), uaddr(1024)}), 10);
	EXPECT_EQ(*ulen, 16);
	// t_recvmsg leaves 16 bytes of 0x5a. Byte 3 is the last of the four that fit, and byte 4 must
	// stay clear.
	EXPECT_EQ(out[3], 0x5a);
	EXPECT_EQ(out[4], 0);

	// A family that writes no name leaves the whole buffer's length, and
	// the caller gets zeros, never what the kernel stack held.
	fam.recv_no_name = true;
	*ulen = 32;
	memset(out, 0x77, 32);
	EXPECT_EQ(mux(SYS_RECVFROM, {(unsigned)fd, uaddr(4096), 10, 0, uaddr(2048), uaddr(1024)}), 10);
	// The length starts at 128 and the family does not change it. The caller's 32 bytes go from
	// 0x77 to zero, so they were written from a cleared buffer.
	EXPECT_EQ(*ulen, 128);
	for (int i = 0; i < 32; i++)
		EXPECT_EQ(out[i], 0) << i;
}

TEST_F(Sockets, the_multiplexer_checks_its_call_number_and_arguments)
{
	EXPECT_EQ(mux(0, {}), -EINVAL);
	// Call 19 is the last number, so 0 and 20 are the nearest values outside the range.
	EXPECT_EQ(mux(20, {}), -EINVAL);
	EXPECT_EQ(mux(-1, {}), -EINVAL);
	// The argument words must be readable, as many as the call takes.
	host_user_set_fault(uaddr(8192), 4096, 1);
	// Leaves exactly two readable words before the faulting page. SYS_SOCKET takes three and fails
	// with -EFAULT. SYS_LISTEN takes two, so it gets as far as looking up descriptor 30, the value
	// of TEST_FAMILY, which is not open.
	u32 *w = (u32 *)(user + 8192 - 8);
	w[0] = TEST_FAMILY;
	w[1] = SOCK_DGRAM;
	EXPECT_EQ(socket_multiplexer_syscall(SYS_SOCKET, (unsigned long __user *)w), -EFAULT);
	EXPECT_EQ(socket_multiplexer_syscall(SYS_LISTEN, (unsigned long __user *)w), -EBADF);
	EXPECT_EQ(fam.creates, 0);
}

TEST_F(Sockets, each_call_number_reaches_its_operation)
{
	int fd = new_socket();
	unsigned f = (unsigned)fd;
	*(int *)(user + 1024) = 128;
	EXPECT_EQ(mux(SYS_BIND, {f, uaddr(0), 16}), 0);
	EXPECT_EQ(mux(SYS_CONNECT, {f, uaddr(0), 16}), 0);
	EXPECT_EQ(mux(SYS_LISTEN, {f, 3}), 0);
	EXPECT_EQ(mux(SYS_SHUTDOWN, {f, 7}), 0); // how is the family's to check
	// The send and receive lengths 5, 6 and 7 differ, so each result can be matched to its own
	// call.
	EXPECT_EQ(mux(SYS_SEND, {f, uaddr(4096), 5, 0}), 5);
	EXPECT_EQ(mux(SYS_SENDTO, {f, uaddr(4096), 6, 0, uaddr(0), 16}), 6);
	EXPECT_EQ(mux(SYS_RECV, {f, uaddr(4096), 7, 0}), 7);
	// Socket-level options go to the socket core, the rest to the family.
	*(int *)(user + 512) = 1;
	EXPECT_EQ(mux(SYS_SETSOCKOPT, {f, SOL_SOCKET, SO_KEEPALIVE, uaddr(512), 4}), 0);
	EXPECT_EQ(mux(SYS_SETSOCKOPT, {f, 270, 1, uaddr(0), 4}), 0);
	*(int *)(user + 512) = 0;
	*(int *)(user + 1024) = 4;
	EXPECT_EQ(mux(SYS_GETSOCKOPT, {f, SOL_SOCKET, SO_KEEPALIVE, uaddr(512), uaddr(1024)}), 0);
	// The word was cleared after the option was set, so the 1 must have been read back from the
	// socket core.
	EXPECT_EQ(*(int *)(user + 512), 1);
	*(int *)(user + 1024) = 4;
	EXPECT_EQ(mux(SYS_GETSOCKOPT, {f, SOL_SOCKET, SO_TYPE, uaddr(512), uaddr(1024)}), 0);
	EXPECT_EQ(*(int *)(user + 512), SOCK_DGRAM);
	EXPECT_EQ(mux(SYS_GETSOCKOPT, {f, 270, 1, uaddr(0), uaddr(1024)}), 0);
	// A negative length is refused before the level is acted on, which is why setopts is still 1
	// below.
	EXPECT_EQ(mux(SYS_SETSOCKOPT, {f, 270, 1, uaddr(0), (unsigned long)-1}), -EINVAL);
	EXPECT_EQ(fam.binds, 1);
	EXPECT_EQ(fam.connects, 1);
	EXPECT_EQ(fam.listens, 1);
	EXPECT_EQ(fam.shutdowns, 1);
	EXPECT_EQ(fam.how, 7);
	// Send and sendto both end in the family's sendmsg.
	EXPECT_EQ(fam.sends, 2);
	EXPECT_EQ(fam.recvs, 1);
	EXPECT_EQ(fam.setopts, 1);
	EXPECT_EQ(fam.getopts, 1);
}

TEST_F(Sockets, sends_on_a_non_blocking_file_do_not_wait_and_lengths_are_capped)
{
	int fd = track(mux(SYS_SOCKET, {TEST_FAMILY, SOCK_DGRAM | SOCK_NONBLOCK, 0}));
	EXPECT_EQ(mux(SYS_SEND, {(unsigned)fd, uaddr(0), 3, MSG_OOB}), 3);
	// MSG_DONTWAIT was not passed in; it comes from the file's non-blocking flag, while the
	// caller's own flag is kept.
	EXPECT_EQ(fam.send_flags, (unsigned)(MSG_OOB | MSG_DONTWAIT));
	// The length is cut to the largest int, so the count of bytes sent cannot turn into a negative
	// result.
	EXPECT_EQ(send_syscall(fd, user, (size_t)0xffffffffu, 0), 0x7fffffff);
	EXPECT_EQ(fam.send_len, 0x7fffffffu);
}

TEST_F(Sockets, listen_clamps_the_backlog_to_the_namespace_maximum)
{
	int fd = new_socket();
	init_net.sysctl_somaxconn = 128;
	// -1 ends up as 128 because it counts as a huge unsigned number, while 0 is passed on as it
	// is.
	for (auto [given, used] : {std::pair{5, 5}, {128, 128}, {1000, 128}, {-1, 128}, {0, 0}}) {
		EXPECT_EQ(mux(SYS_LISTEN, {(unsigned)fd, (unsigned long)given}), 0);
		EXPECT_EQ(fam.backlog, used) << given;
	}
}

TEST_F(Sockets, socketpair_undoes_everything_when_the_family_refuses)
{
	int before = socket_sockets_in_use();
	fam.pair_err = -EOPNOTSUPP;
	EXPECT_EQ(mux(SYS_SOCKETPAIR, {TEST_FAMILY, SOCK_STREAM, 0, uaddr(0)}), -EOPNOTSUPP);
	// Both sockets exist before the family is asked to join them, so a refusal has two to release.
	EXPECT_EQ(fam.releases, 2);
	EXPECT_EQ(socket_sockets_in_use(), before);
	EXPECT_EQ(mux(SYS_SOCKETPAIR, {TEST_FAMILY, SOCK_STREAM | 0x40, 0, uaddr(0)}), -EINVAL);

	// The lowest descriptor is free again.
	int fd = new_socket();
	// Had the failed calls kept a descriptor, the new socket would not be followed by an empty
	// slot.
	EXPECT_EQ(fd_file(fd + 1), nullptr);
}

TEST_F(Sockets, socketpair_with_a_bad_array_closes_both_descriptors)
{
	host_user_set_fault(uaddr(8192), 4096, 1);
	// Takes the lowest free descriptor, so the pair made at the end must get the next two numbers.
	int probe = new_socket();
	int files_before = 0;
	// Counts open files among the first 64 descriptors; the same count afterwards shows that
	// neither half of the pair stayed open.
	for (int i = 0; i < 64; i++)
		files_before += fd_file(i) != nullptr;
	// The second slot lies on the faulting page.
	EXPECT_EQ(mux(SYS_SOCKETPAIR, {TEST_FAMILY, SOCK_STREAM, 0, uaddr(8192 - 4)}), -EFAULT);
	int files_after = 0;
	for (int i = 0; i < 64; i++)
		files_after += fd_file(i) != nullptr;
	EXPECT_EQ(files_after, files_before);
	// Closing the two files releases their sockets through the family.
	EXPECT_EQ(fam.releases, 2);

	int *pair = (int *)(user + 512);
	ASSERT_EQ(mux(SYS_SOCKETPAIR, {TEST_FAMILY, SOCK_STREAM | SOCK_CLOEXEC, 0, uaddr(512)}), 0);
	track(pair[0]);
	track(pair[1]);
	// Getting these numbers also shows that the failed call gave its descriptors back.
	EXPECT_EQ(pair[0], probe + 1);
	EXPECT_EQ(pair[1], probe + 2);
	EXPECT_TRUE(fd_cloexec(pair[0]));
	EXPECT_TRUE(fd_cloexec(pair[1]));
}

TEST_F(Sockets, accept_checks_its_flags_and_cleans_up_after_the_family)
{
	int fd = new_socket(SOCK_STREAM);
	unsigned f = (unsigned)fd;
	// The flag word is checked before the family is called, so no connection is taken and then
	// lost.
	EXPECT_EQ(mux(SYS_ACCEPT4, {f, 0, 0, 0x1}), -EINVAL);
	EXPECT_EQ(fam.accepts, 0);

	int before = socket_sockets_in_use();
	fam.accept_err = -EAGAIN;
	EXPECT_EQ(mux(SYS_ACCEPT, {f, 0, 0}), -EAGAIN);
	EXPECT_EQ(socket_sockets_in_use(), before);
	// The next number up must be empty: a descriptor reserved for the new socket has to be given
	// back when the family fails.
	EXPECT_EQ(fd_file(fd + 1), nullptr);
	fam.accept_err = 0;

	fam.getname_err = -ENOTCONN;
	*(int *)(user + 1024) = 16;
	// Here the accept itself succeeds and fetching the peer's address fails. The caller sees
	// -ECONNABORTED, not the family's -ENOTCONN, and the accepted socket is dropped.
	EXPECT_EQ(mux(SYS_ACCEPT, {f, uaddr(2048), uaddr(1024)}), -ECONNABORTED);
	EXPECT_EQ(socket_sockets_in_use(), before);
	EXPECT_EQ(fd_file(fd + 1), nullptr);
	fam.getname_err = 0;

	int nfd = track(mux(SYS_ACCEPT4, {f, uaddr(2048), uaddr(1024), SOCK_CLOEXEC}));
	ASSERT_EQ(nfd, fd + 1);
	// Accept asks for the address with 2, where getpeername uses 1, so a family can tell the two
	// apart.
	EXPECT_EQ(fam.getname_peer, 2);
	EXPECT_EQ(*(int *)(user + 1024), 16);
	EXPECT_TRUE(fd_cloexec(nfd));
	struct socket *ns = (struct socket *)fd_file(nfd)->private_data;
	EXPECT_EQ(ns->ops, &test_ops);
	// The new socket takes its type and operations from the listener.
	EXPECT_EQ(ns->type, SOCK_STREAM);
	EXPECT_EQ(socket_sockets_in_use(), before + 1);
}

TEST_F(Sockets, reads_of_nothing_and_positioned_io_stay_away_from_the_family)
{
	int fd = new_socket();
	struct file *f = fd_file(fd);
	struct iovec iov = {user, 0};
	struct kiocb iocb;
	init_sync_kiocb(&iocb, f);
	// A read with no room returns 0 at once. Passed on, it could wait for or use up a message.
	EXPECT_EQ(f->f_op->aio_read(&iocb, &iov, 1, 0), 0);
	EXPECT_EQ(fam.recvs, 0);
	iov.iov_len = 8;
	// The last argument is the file position. A socket has none, so anything but 0 gives -ESPIPE.
	EXPECT_EQ(f->f_op->aio_read(&iocb, &iov, 1, 5), -ESPIPE);
	EXPECT_EQ(f->f_op->aio_write(&iocb, &iov, 1, 5), -ESPIPE);
	EXPECT_EQ(fam.recvs + fam.sends, 0);
	EXPECT_EQ(f->f_op->aio_write(&iocb, &iov, 1, 0), 8);
	EXPECT_EQ(fam.send_flags, 0u);
	// A socket cannot be opened through its inode, neither with its own operations nor with those
	// of bad_sock_fops.
	EXPECT_EQ(f->f_op->open(f->f_path.dentry->d_inode, f), -ENXIO);
	EXPECT_EQ(bad_sock_fops.open(nullptr, nullptr), -ENXIO);

	int sfd = new_socket(SOCK_SEQPACKET);
	struct file *sf = fd_file(sfd);
	init_sync_kiocb(&iocb, sf);
	EXPECT_EQ(sf->f_op->aio_write(&iocb, &iov, 1, 0), 8);
	// A write on a SOCK_SEQPACKET socket marks the end of a record; the datagram socket above got
	// no flag.
	EXPECT_EQ(fam.send_flags, (unsigned)MSG_EOR);
}

TEST_F(Sockets, ioctls_the_family_does_not_know_reach_the_device_layer)
{
	int fd = new_socket();
	struct file *f = fd_file(fd);
	// A request naming a device that does not exist: the device layer's
	// answer is -ENODEV, the family's own would be -EINVAL.
	strcpy(user + 256, "nodev0");
	fam.ioctl_answer = -ENOIOCTLCMD;
	EXPECT_EQ(f->f_op->unlocked_ioctl(f, 0x8913, uaddr(256)), -ENODEV);
	EXPECT_EQ(fam.ioctls, 1);
	// Device-private and wireless requests skip the family.
	fam.ioctl_answer = -EINVAL;
	// The answer is set to -EINVAL first, so a wrong turn into the family would show in the result
	// as well as in the count.
	EXPECT_EQ(f->f_op->unlocked_ioctl(f, 0x89F5, uaddr(256)), -ENODEV);
	EXPECT_EQ(f->f_op->unlocked_ioctl(f, 0x8B01, uaddr(256)), -ENODEV);
	EXPECT_EQ(fam.ioctls, 1);
	// The request number is the same as in the first call. Now the family gives a real error,
	// which is final.
	EXPECT_EQ(f->f_op->unlocked_ioctl(f, 0x8913, uaddr(256)), -EINVAL);
	EXPECT_EQ(fam.ioctls, 2);
	// Clears earlier module requests, so that the three below are counted from zero.
	fake_module_reset();

	// Hooks a module would set: asked for, then missing.
	EXPECT_EQ(f->f_op->unlocked_ioctl(f, SIOCGIFVLAN, uaddr(0)), -ENOPKG);
	EXPECT_EQ(f->f_op->unlocked_ioctl(f, SIOCBRADDBR, uaddr(0)), -ENOPKG);
	EXPECT_EQ(f->f_op->unlocked_ioctl(f, SIOCADDDLCI, uaddr(0)), -ENOPKG);
	ASSERT_EQ(fake_module_request_count, 3);
	EXPECT_STREQ(fake_module_requests[0], "8021q");
	EXPECT_STREQ(fake_module_requests[1], "bridge");
	EXPECT_STREQ(fake_module_requests[2], "dlci");
	static int vlan_calls;
	// The counter is static so that a lambda without captures, which converts to a plain function
	// pointer, can reach it. The hook's result of 1 is handed to the caller unchanged.
	vlan_ioctl_set([](struct net_namespace *, void __user *) { return ++vlan_calls; });
	EXPECT_EQ(f->f_op->unlocked_ioctl(f, SIOCSIFVLAN, uaddr(0)), 1);
	// The hook is global state; left set, it would stay in place for later tests.
	vlan_ioctl_set(nullptr);

	// Owner: set, then read back.
	*(s32 *)user = (s32)sys_getpid();
	EXPECT_EQ(f->f_op->unlocked_ioctl(f, FIOSETOWN, uaddr(0)), 0);
	*(s32 *)(user + 4) = 0;
	EXPECT_EQ(f->f_op->unlocked_ioctl(f, SIOCGPGRP, uaddr(4)), 0);
	EXPECT_EQ(*(s32 *)(user + 4), (s32)sys_getpid());
	host_user_set_fault(uaddr(8192), 4096, 1);
	// One call fails while writing the owner out and the other while reading it in.
	EXPECT_EQ(f->f_op->unlocked_ioctl(f, FIOGETOWN, uaddr(8192)), -EFAULT);
	EXPECT_EQ(f->f_op->unlocked_ioctl(f, FIOSETOWN, uaddr(8192)), -EFAULT);
}

TEST_F(Sockets, sigio_twice_keeps_one_entry_and_off_clears_the_socket_flag)
{
	int fd = new_socket();
	struct file *f = fd_file(fd);
	struct socket *sock = (struct socket *)f->private_data;
	ASSERT_EQ(f->f_op->fasync(fd, f, 1), 0);
	ASSERT_EQ(f->f_op->fasync(fd + 10, f, 1), 0);
	ASSERT_NE(sock->fasync_list, nullptr);
	// The second call finds the entry for the same file and replaces its descriptor with fd + 10;
	// a second entry would mean two signals for one event.
	EXPECT_EQ(sock->fasync_list->next, nullptr);
	EXPECT_EQ(sock->fasync_list->fd, fd + 10);
	EXPECT_EQ(sock->fasync_list->magic, FASYNC_MAGIC);
	EXPECT_TRUE(sock_flag(sock->sk, SOCK_FASYNC));
	EXPECT_TRUE(f->f_flags & O_ASYNC);
	EXPECT_EQ(sock_wake_async(sock, SOCK_WAKE_SPACE, POLL_OUT), 0);

	ASSERT_EQ(f->f_op->fasync(fd, f, 0), 0);
	EXPECT_EQ(sock->fasync_list, nullptr);
	EXPECT_FALSE(sock_flag(sock->sk, SOCK_FASYNC));
	EXPECT_FALSE(f->f_flags & O_ASYNC);
	// With an empty list there is nobody to signal, so the result is -1, as it is for a null
	// socket.
	EXPECT_EQ(sock_wake_async(sock, SOCK_WAKE_IO, POLL_IN), -1);
	EXPECT_EQ(sock_wake_async(nullptr, SOCK_WAKE_IO, POLL_IN), -1);
	// The calls above must not leave the protocol socket locked.
	EXPECT_FALSE(sock_owned_by_user(sock->sk));

	// No protocol socket: refused.
	struct socket *lite;
	ASSERT_EQ(sock_create_lite(TEST_FAMILY, SOCK_DGRAM, 0, &lite), 0);
	// From here the file owns the socket, so closing the descriptor in TearDown releases it.
	int lfd = track(sock_map_fd(lite, 0));
	ASSERT_GE(lfd, 0);
	EXPECT_EQ(fd_file(lfd)->f_op->fasync(lfd, fd_file(lfd), 1), -EINVAL);
}

TEST_F(Sockets, sendmsg_bounds_its_vector_and_control_data)
{
	int fd = new_socket();
	struct sock *sk = ((struct socket *)fd_file(fd)->private_data)->sk;
	auto *m = (struct user_msghdr *)(user + 1024);
	auto *vec = (struct abi_iovec *)(user + 4096);
	for (int i = 0; i < 16; i++)
		vec[i] = {(u32)uaddr(16384), 5};
	memset(m, 0, sizeof(*m));
	m->msg_iov = (u32)uaddr(4096);
	// One more than the limit of 1024 entries.
	m->msg_iovlen = 1025;
	EXPECT_EQ(mux(SYS_SENDMSG, {(unsigned)fd, uaddr(1024), 0}), -EMSGSIZE);
	EXPECT_EQ(fam.sends, 0);

	// Eight entries stay on the stack; nine come from the socket's option
	// memory, which a small limit shows, and go back to it.
	int saved_optmem = sysctl_optmem_max;
	// Nine entries need at least 72 bytes even at 8 bytes each, which is over 64. Eight succeed
	// under the same limit, so they cannot have come from option memory.
	sysctl_optmem_max = 64;
	m->msg_iovlen = 8;
	EXPECT_EQ(mux(SYS_SENDMSG, {(unsigned)fd, uaddr(1024), 0}), 40);
	m->msg_iovlen = 9;
	EXPECT_EQ(mux(SYS_SENDMSG, {(unsigned)fd, uaddr(1024), 0}), -ENOMEM);
	sysctl_optmem_max = saved_optmem;
	EXPECT_EQ(mux(SYS_SENDMSG, {(unsigned)fd, uaddr(1024), 0}), 45);
	// Nine entries of 5 bytes each.
	EXPECT_EQ(fam.send_len, 45u);
	// Zero means that the option memory was given back, on the failed call as well as on the
	// successful one.
	EXPECT_EQ(atomic_read(&sk->omem_alloc), 0);

	// Control data: a length past 2^31 is refused; up to 32 bytes stay on
	// the stack, more come from option memory.
	m->msg_iovlen = 1;
	m->msg_control = (u32)uaddr(8192);
	// As a signed int this length would be negative, so it has to be refused before it is used as
	// a size.
	m->msg_controllen = 0x80000000u;
	EXPECT_EQ(mux(SYS_SENDMSG, {(unsigned)fd, uaddr(1024), 0}), -ENOBUFS);
	sysctl_optmem_max = 64;
	m->msg_controllen = 32;
	EXPECT_EQ(mux(SYS_SENDMSG, {(unsigned)fd, uaddr(1024), 0}), 5);
	m->msg_controllen = 100;
	// 100 bytes do not fit the limit of 64. The error is -ENOBUFS here, where the vector gave
	// -ENOMEM.
	EXPECT_EQ(mux(SYS_SENDMSG, {(unsigned)fd, uaddr(1024), 0}), -ENOBUFS);
	sysctl_optmem_max = saved_optmem;
	EXPECT_EQ(mux(SYS_SENDMSG, {(unsigned)fd, uaddr(1024), 0}), 5);
	EXPECT_EQ(atomic_read(&sk->omem_alloc), 0);
	host_user_set_fault(uaddr(8192), 4096, 1);
	// The length is still 100, so the option memory is already allocated when the copy fails, and
	// the error path has to free it.
	EXPECT_EQ(mux(SYS_SENDMSG, {(unsigned)fd, uaddr(1024), 0}), -EFAULT);
	EXPECT_EQ(atomic_read(&sk->omem_alloc), 0);
	// An unreadable header.
	EXPECT_EQ(mux(SYS_SENDMSG, {(unsigned)fd, uaddr(8192), 0}), -EFAULT);
}

TEST_F(Sockets, recvmsg_writes_back_flags_control_length_and_address)
{
	int fd = new_socket();
	auto *m = (struct user_msghdr *)(user + 1024);
	auto *vec = (struct abi_iovec *)(user + 4096);
	vec[0] = {(u32)uaddr(16384), 12};
	memset(m, 0, sizeof(*m));
	m->msg_name = (u32)uaddr(2048);
	// Room for half of the 16 bytes the family writes: 8 are copied and 16 is reported.
	m->msg_namelen = 8;
	m->msg_iov = (u32)uaddr(4096);
	m->msg_iovlen = 1;
	m->msg_control = (u32)uaddr(3072);
	m->msg_controllen = 64;
	fam.recv_msg_flags = MSG_TRUNC;
	// Both flags must reach the family, but neither may show up in the flags written back.
	EXPECT_EQ(mux(SYS_RECVMSG, {(unsigned)fd, uaddr(1024), MSG_CMSG_CLOEXEC | MSG_PEEK}), 12);
	EXPECT_EQ(fam.recv_flags, MSG_CMSG_CLOEXEC | MSG_PEEK);
	EXPECT_EQ(m->msg_flags, (u32)MSG_TRUNC);
	EXPECT_EQ(m->msg_controllen, 0u); // nothing was written
	EXPECT_EQ(m->msg_namelen, 16);
	EXPECT_EQ((unsigned char)user[2048 + 7], 0x5a);
	EXPECT_EQ((unsigned char)user[2048 + 8], 0);
}

TEST_F(Sockets, kernel_calls_reach_the_family_without_copies)
{
	struct socket *sock = nullptr;
	ASSERT_EQ(sock_create_kern(TEST_FAMILY, SOCK_STREAM, 0, &sock), 0);
	struct sockaddr_storage addr;
	memset(&addr, 0x44, sizeof(addr));
	// Kernel addresses and no backlog clamp.
	EXPECT_EQ(kernel_bind(sock, (struct sockaddr *)&addr, 200), 0);
	// The bind system call refuses more than 128, while the kernel call passes the length on
	// unchecked. t_bind copies nothing for it, so the 128-byte addr is not overrun.
	EXPECT_EQ(fam.bind_len, 200);
	EXPECT_EQ(kernel_listen(sock, 100000), 0);
	EXPECT_EQ(fam.backlog, 100000);
	int len = 0;
	EXPECT_EQ(kernel_getpeername(sock, (struct sockaddr *)&addr, &len), 0);
	EXPECT_EQ(fam.getname_peer, 1);
	EXPECT_EQ(len, 16);

	// A kernel send says its vector is kernel memory.
	char data[8] = "kernel";
	struct kvec vec = {data, sizeof(data)};
	struct msghdr msg {};
	EXPECT_EQ(kernel_sendmsg(sock, &msg, &vec, 1, sizeof(data)), 8);
	// The mark has to reach the family in both the kiocb and the message, as it tells how the
	// vector's addresses are to be read.
	EXPECT_TRUE(fam.send_kiocb_flags & KIF_KERNEL_BUF);
	EXPECT_TRUE(fam.send_msg_kernel);
	struct iovec uvec = {user, 8};
	// The same message was used for the kernel send, so it is cleared before it describes user
	// memory.
	msg = {};
	msg.msg_iov = &uvec;
	msg.msg_iovlen = 1;
	EXPECT_EQ(sock_sendmsg(sock, &msg, 8), 8);
	EXPECT_FALSE(fam.send_kiocb_flags & KIF_KERNEL_BUF);
	EXPECT_FALSE(fam.send_msg_kernel);

	// Accept: a failure leaves nothing; a success shares the listener's
	// operations.
	int before = socket_sockets_in_use();
	// Starts as a valid pointer, so the null below shows that the failure path wrote it.
	struct socket *newsock = sock;
	fam.accept_err = -EAGAIN;
	EXPECT_EQ(kernel_accept(sock, &newsock, O_NONBLOCK), -EAGAIN);
	EXPECT_EQ(newsock, nullptr);
	EXPECT_EQ(socket_sockets_in_use(), before);
	fam.accept_err = 0;
	ASSERT_EQ(kernel_accept(sock, &newsock, 0), 0);
	EXPECT_EQ(newsock->ops, &test_ops);
	EXPECT_EQ(newsock->type, SOCK_STREAM);
	// A kernel accept makes no file and no descriptor, so the caller must release the socket
	// itself.
	EXPECT_EQ(newsock->file, nullptr);
	sock_release(newsock);
	sock_release(sock);
	// The accepted socket and the listener. The socket of the failed accept was freed without
	// going through the family.
	EXPECT_EQ(fam.releases, 2);
}

// Adds one open socket and four message headers in user memory that share a single vector of 100
// bytes, so a receive without a prepared result returns 100.
class Batch : public Sockets {
protected:
	int fd = -1;
	struct user_mmsghdr *v = nullptr;
	void SetUp() override
	{
		// The base part comes first: it maps the user memory and registers the family that the
		// next lines use.
		Sockets::SetUp();
		fd = new_socket();
		v = (struct user_mmsghdr *)(user + 16384);
		for (int i = 0; i < 4; i++) {
			memset(&v[i], 0, sizeof(v[i]));
			v[i].msg_hdr.msg_iov = (u32)uaddr(4096);
			v[i].msg_hdr.msg_iovlen = 1;
		}
		auto *vec = (struct abi_iovec *)(user + 4096);
		// This buffer starts at the same address as v. That does no harm as long as t_recvmsg
		// writes no payload.
		vec[0] = {(u32)uaddr(16384), 100};
	}
	struct sock *sk() { return ((struct socket *)fd_file(fd)->private_data)->sk; }
	long batch(unsigned n, unsigned flags, struct timespec *t)
	{
		return recvmsg_batch_syscall(fd, v, n, flags, (struct timespec __user *)t);
	}
};

TEST_F(Batch, count_zero_returns_nothing_or_the_pending_error)
{
	EXPECT_EQ(batch(0, 0, nullptr), 0);
	// The pending error is stored as a positive number and returned as a negative one. Reporting
	// it clears it, so it is seen once.
	sk()->err = ECONNRESET;
	EXPECT_EQ(batch(0, 0, nullptr), -ECONNRESET);
	EXPECT_EQ(sk()->err, 0);
	EXPECT_EQ(fam.recvs, 0);
}

TEST_F(Batch, an_error_after_some_messages_is_kept_for_the_next_call)
{
	fam.recv_results[0] = 5;
	fam.recv_results[1] = 6;
	fam.recv_results[2] = -EFAULT;
	fam.nrecv_results = 3;
	// Two messages have already arrived, so the call reports 2 and stores the third receive's
	// error as a positive EFAULT instead of losing either.
	EXPECT_EQ(batch(4, 0, nullptr), 2);
	EXPECT_EQ(v[0].msg_len, 5u);
	EXPECT_EQ(v[1].msg_len, 6u);
	EXPECT_EQ(sk()->err, EFAULT);
	// Cleared so that the next batch does not start with this error.
	sk()->err = 0;

	// Running dry is no error to keep.
	fam = family_log{};
	fam.recv_results[0] = 1;
	fam.recv_results[1] = 2;
	fam.recv_results[2] = -EAGAIN;
	fam.nrecv_results = 3;
	// Also two messages and then an error, but -EAGAIN just means that the queue is empty, so
	// nothing is stored.
	EXPECT_EQ(batch(4, MSG_DONTWAIT, nullptr), 2);
	EXPECT_EQ(sk()->err, 0);

	// An error before any message is the result.
	fam = family_log{};
	fam.recv_results[0] = -EAGAIN;
	fam.nrecv_results = 1;
	EXPECT_EQ(batch(4, MSG_DONTWAIT, nullptr), -EAGAIN);
}

TEST_F(Batch, time_outs_are_checked_after_each_message)
{
	auto *t = (struct timespec *)(user + 512);
	*t = {0, 0};
	// The time is looked at after a receive, so a time-out of zero still brings one message.
	EXPECT_EQ(batch(4, 0, t), 1);
	EXPECT_EQ(t->tv_sec, 0);
	EXPECT_EQ(t->tv_nsec, 0);

	// The nanoseconds must be 0 to 999999999; one billion is the first value too large.
	for (struct timespec bad : {timespec{-1, 0}, timespec{0, 1000000000}, timespec{0, -1}}) {
		*t = bad;
		EXPECT_EQ(batch(4, 0, t), -EINVAL);
	}
	host_user_set_fault(uaddr(8192), 4096, 1);
	EXPECT_EQ(batch(4, 0, (struct timespec *)(user + 8192)), -EFAULT);

	// Out-of-band data ends the batch.
	fam = family_log{};
	fam.recv_msg_flags = MSG_OOB;
	// The family would go on answering, so stopping at one of four comes from the flag.
	EXPECT_EQ(batch(4, 0, nullptr), 1);
	// The multiplexer's call 19 is the same call.
	fam = family_log{};
	EXPECT_EQ(mux(SYS_RECVMMSG, {(unsigned)fd, (unsigned long)v, 3, 0, 0}), 3);
}

} // namespace

namespace {

// Receive time stamps and drop counts as control messages.
class Stamps : public ::testing::Test {
protected:
	struct sock *sk = nullptr;
	struct skbuff *skb = nullptr;
	// msg_control moves forward as messages are written. parse relies on this to know where they
	// end.
	struct msghdr msg {};
	char *user = nullptr;
	struct cmsg {
		int level, type, len;
		// Points into the user mapping, so it is valid until TearDown unmaps it.
		const unsigned char *data;
	};
	std::vector<cmsg> cmsgs;

	void SetUp() override
	{
		socket_boot();
		user = (char *)host_user_map(4096);
		msg.msg_control = user;
		msg.msg_controllen = 256;
		// There is no socket behind this one, so TearDown drops it directly instead of through
		// t_release.
		sk = new_test_sock(&init_net, nullptr);
		skb = __alloc_skb(64, GFP_KERNEL, 0, -1);
		ASSERT_NE(skb, nullptr);
		skb->tstamp = ktime_set(5, 123456789);
	}
	void TearDown() override
	{
		kfree_skb(skb);
		drop_test_sock(sk);
		host_user_unmap();
	}
	// The messages written so far.
	void parse()
	{
		// The walk restarts at the beginning of the buffer, so messages from earlier calls in the
		// same test are listed again, in order.
		cmsgs.clear();
		for (char *p = user; p < (char *)msg.msg_control;) {
			auto *h = (struct cmsghdr *)p;
			cmsgs.push_back({h->cmsg_level, h->cmsg_type, (int)(h->cmsg_len - sizeof(*h)),
					 (const unsigned char *)(h + 1)});
			// Steps over the header, the data and the padding that aligns the next header.
			p += CMSG_SPACE(h->cmsg_len - sizeof(*h));
		}
	}
	// Copies the bytes out, so the data need not be aligned for T. T must be no larger than the
	// message's data.
	template <typename T> T data(int i)
	{
		T v;
		memcpy(&v, cmsgs[i].data, sizeof(v));
		return v;
	}
};

TEST_F(Stamps, microseconds_unless_nanoseconds_were_asked_for)
{
	sock_set_flag(sk, SOCK_RCVTSTAMP);
	sock_recv_ts_and_drops(&msg, sk, skb);
	parse();
	ASSERT_EQ(cmsgs.size(), 1u);
	EXPECT_EQ(cmsgs[0].level, SOL_SOCKET);
	EXPECT_EQ(cmsgs[0].type, 29);
	EXPECT_EQ(cmsgs[0].len, 8);
	EXPECT_EQ(data<struct timeval>(0).tv_sec, 5);
	// 123456789 nanoseconds divided by 1000, with the rest cut off.
	EXPECT_EQ(data<struct timeval>(0).tv_usec, 123456);

	// The first flag stays set as well, and the nanosecond form takes its place instead of being
	// added: two calls give two messages in all.
	sock_set_flag(sk, SOCK_RCVTSTAMPNS);
	sock_recv_ts_and_drops(&msg, sk, skb);
	parse();
	ASSERT_EQ(cmsgs.size(), 2u);
	EXPECT_EQ(cmsgs[1].type, 38);
	EXPECT_EQ(data<struct timespec>(1).tv_nsec, 123456789);
}

TEST_F(Stamps, a_packet_is_only_remembered_unless_stamps_were_asked_for)
{
	sock_recv_ts_and_drops(&msg, sk, skb);
	parse();
	EXPECT_EQ(cmsgs.size(), 0u);
	// The time is kept in the protocol socket, so it is not lost when no message is written.
	EXPECT_EQ(sk->stamp.sec, 5);
	EXPECT_EQ(sk->stamp.nsec, 123456789);

	// Asked for, an unstamped packet still gets its message (the host's
	// wall clock stand-in reads zero, so the stamp itself is not seen).
	skb->tstamp = ktime_set(0, 0);
	sock_set_flag(sk, SOCK_RCVTSTAMP);
	sock_recv_ts_and_drops(&msg, sk, skb);
	parse();
	ASSERT_EQ(cmsgs.size(), 1u);
	EXPECT_EQ(cmsgs[0].type, 29);
}

TEST_F(Stamps, the_three_stamps_and_the_drop_count)
{
	sock_set_flag(sk, SOCK_TIMESTAMPING_SOFTWARE);
	sock_set_flag(sk, SOCK_TIMESTAMPING_RAW_HARDWARE);
	skb_shinfo(skb)->hwtstamps.hwtstamp = ktime_set(9, 9);
	sock_set_flag(sk, SOCK_RXQ_OVFL);
	skb->dropcount = 7;
	sock_recv_ts_and_drops(&msg, sk, skb);
	parse();
	ASSERT_EQ(cmsgs.size(), 2u);
	EXPECT_EQ(cmsgs[0].type, 40);
	// Three stamps of 8 bytes each, and slots without a stamp stay zero. The reader can therefore
	// tell the kinds apart by position: software first, raw hardware last.
	EXPECT_EQ(cmsgs[0].len, 24);
	struct timespec ts[3];
	memcpy(ts, cmsgs[0].data, sizeof(ts));
	EXPECT_EQ(ts[0].tv_sec, 5);
	EXPECT_EQ(ts[1].tv_sec, 0); // no converted hardware stamp asked for
	EXPECT_EQ(ts[2].tv_sec, 9);
	EXPECT_EQ(cmsgs[1].type, 43);
	// The drop count follows the stamps as a message of its own.
	EXPECT_EQ(data<u32>(1), 7u);

	// Starts with all bits set, so the 0x40 below shows that old flags are replaced and not added
	// to.
	u8 tx = 0xff;
	sock_set_flag(sk, SOCK_TIMESTAMPING_TX_SOFTWARE);
	EXPECT_EQ(sock_tx_timestamp(&msg, sk, &tx), 0);
	EXPECT_EQ(tx, 0x40);
	sock_set_flag(sk, SOCK_TIMESTAMPING_TX_HARDWARE);
	EXPECT_EQ(sock_tx_timestamp(&msg, sk, &tx), 0);
	// The software flag is still set, so the hardware bit joins it: 0x40 + 0x80 = 0xc0.
	EXPECT_EQ(tx, 0xc0);
}

} // namespace
