// Control messages: put_cmsg's truncation, the send cookie's limits and
// credential checks, installing received descriptors into too little room,
// copying lists, and releases that nest.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include <functional>
#include "data_fixture.h"
#include <orvane/socket.h>
#include <orvane/net.h>
#include <orvane/pipe.h>
#include <orvane/file.h>
#include <orvane/fdtable.h>
#include <orvane/fs.h>
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/pid.h>
#include <orvane/anon_inodes.h>
#include <orvane/slab.h>
#include <orvane/err.h>
#include <orvane/abi/capability.h>
#include <asm/host-user.h>
#include "../fs_pipe/pipe_boot.h"
#include "../fs_namei/fixture.h"

namespace {

// Running out of control space is reported through MSG_CTRUNC with a return of 0; an error is
// returned only when the user memory itself cannot be written.
TEST(put_cmsg, writes_aligned_messages_and_truncates)
{
	UserMem u(2);
	struct msghdr m = {};
	int data[2] = {0x11223344, 0x55667788};

	EXPECT_EQ(put_cmsg(&m, SOL_SOCKET, 9, 8, data), 0); // no buffer
	EXPECT_TRUE(m.msg_flags & MSG_CTRUNC);

	memset(u.base, 0xee, 64);
	m = {};
	m.msg_control = u.base;
	// One byte less than the 12-byte header. With no room for a header nothing is written and no
	// space is taken, which the 0xee fill and the unchanged length show.
	m.msg_controllen = 11;
	EXPECT_EQ(put_cmsg(&m, SOL_SOCKET, 9, 8, data), 0);
	EXPECT_TRUE(m.msg_flags & MSG_CTRUNC);
	EXPECT_EQ(m.msg_controllen, 11u);
	EXPECT_EQ(u.base[0], 0xee);

	// A 3-byte payload: 15 bytes written, 16 taken.
	m = {};
	m.msg_control = u.base;
	m.msg_controllen = 40;
	EXPECT_EQ(put_cmsg(&m, 7, 9, 3, data), 0);
	EXPECT_FALSE(m.msg_flags & MSG_CTRUNC);
	struct cmsghdr h;
	memcpy(&h, u.base, sizeof(h));
	// cmsg_len counts the header and the real payload, 12 + 3, without padding. The buffer
	// advances by the padded 16, so the next header starts aligned, and 40 - 16 = 24 bytes remain.
	EXPECT_EQ(h.cmsg_len, 15u);
	EXPECT_EQ(h.cmsg_level, 7);
	EXPECT_EQ(h.cmsg_type, 9);
	EXPECT_EQ(memcmp(u.base + 12, data, 3), 0);
	EXPECT_EQ(m.msg_control, u.base + 16);
	EXPECT_EQ(m.msg_controllen, 24u);

	// Room for the header and 2 of 8 data bytes.
	m.msg_controllen = 14;
	memset(u.base + 16, 0xee, 32);
	EXPECT_EQ(put_cmsg(&m, SOL_SOCKET, 9, 8, data), 0);
	EXPECT_TRUE(m.msg_flags & MSG_CTRUNC);
	memcpy(&h, u.base + 16, sizeof(h));
	// The header reports the cut length, 12 + 2, and not the 20 bytes the full message would need.
	EXPECT_EQ(h.cmsg_len, 14u);
	EXPECT_EQ(memcmp(u.base + 28, data, 2), 0);
	EXPECT_EQ(u.base[30], 0xee);
	// The space taken is capped at what was left. Subtracting the full 20 from 14 would wrap the
	// unsigned length; instead it ends at 0 and the pointer moves on by 14, from 16 to 30.
	EXPECT_EQ(m.msg_controllen, 0u);
	EXPECT_EQ(m.msg_control, u.base + 30);

	m = {};
	// The header starts 4 bytes before the end of the two user pages, so writing it runs off the
	// mapped memory although msg_controllen claims enough room.
	m.msg_control = u.base + 2 * HOST_USER_PAGE - 4;
	m.msg_controllen = 20;
	EXPECT_EQ(put_cmsg(&m, SOL_SOCKET, 9, 8, data), -EFAULT);
}

// A Unix socket as far as the control parsing looks, and a kernel control
// buffer built message by message.
struct ScmEnv {
	struct socket_ops ops {};
	struct socket sock {};
	std::vector<unsigned char> ctl;
	int fds[2];
	// Borrowed from the descriptor table without taking a reference, so refs() is not raised by
	// the fixture itself. The pointer is good as long as fds[0] stays open.
	struct file *rf;
	ScmEnv(int family = AF_UNIX)
	{
		data_boot();
		// The family is the one operation field filled in; tests pass another value to see
		// descriptor passing refused.
		ops.family = family;
		sock.ops = &ops;
		EXPECT_EQ(pipe_create_pair(fds, 0), 0);
		rf = current->files->table->slots[fds[0]];
	}
	~ScmEnv()
	{
		close_fd(fds[0]);
		close_fd(fds[1]);
	}
	// Appends one control message. A non-zero cmsg_len replaces only the length stored in the
	// header, while the buffer is still sized from len, which is how the tests build headers that
	// lie about their size.
	void add(int level, int type, const void *data, size_t len, size_t cmsg_len = 0)
	{
		size_t at = ctl.size();
		// Resizing zero-fills the padding up to the next message's aligned start.
		ctl.resize(at + CMSG_SPACE(len));
		struct cmsghdr h = {(u32)(cmsg_len ? cmsg_len : CMSG_LEN(len)), level, type};
		memcpy(&ctl[at], &h, sizeof(h));
		// An empty descriptor list has no data to copy, and its vector may hand over a null
		// pointer.
		if (len)
			memcpy(&ctl[at + sizeof(h)], data, len);
	}
	void add_fds(int n, int fd)
	{
		// The same descriptor is repeated n times, so the whole list shows up as n extra
		// references on one file.
		std::vector<int> v(n, fd);
		add(SOL_SOCKET, SCM_RIGHTS, v.data(), v.size() * sizeof(int));
	}
	int send(struct scm_cookie *scm)
	{
		// The message header is built anew on each call and ctl is left as it is, so a test can
		// send the same buffer twice.
		struct msghdr m = {};
		m.msg_control = ctl.data();
		m.msg_controllen = ctl.size();
		return scm_send(&sock, &m, scm);
	}
	int refs() const { return atomic_read(&rf->f_count); }
};

// A cookie carries at most 253 descriptors, counted over all SCM_RIGHTS messages of one send: 200
// + 53 is accepted and 200 + 54 is not. Every accepted descriptor holds its own file reference,
// which must be given back on both success and failure.
TEST(scm_send, descriptor_limits)
{
	ScmEnv env;
	const int base = env.refs();
	struct scm_cookie scm;

	env.add_fds(253, env.fds[0]);
	ASSERT_EQ(env.send(&scm), 0);
	ASSERT_NE(scm.fp, nullptr);
	EXPECT_EQ(scm.fp->count, 253);
	EXPECT_EQ(env.refs(), base + 253);
	scm_destroy(&scm);
	EXPECT_EQ(scm.fp, nullptr);
	EXPECT_EQ(env.refs(), base);

	struct Case {
		const char *what;
		std::vector<int> counts; // one SCM_RIGHTS message each
		int expect;
	};
	const Case cases[] = {
		{"254 in one message", {254}, -EINVAL},
		{"two messages adding up to 253", {200, 53}, 0},
		{"two messages adding up to 254", {200, 54}, -EINVAL},
		{"an empty message adds nothing", {0}, 0},
	};
	for (const Case &c : cases) {
		env.ctl.clear();
		for (int n : c.counts)
			env.add_fds(n, env.fds[0]);
		EXPECT_EQ(env.send(&scm), c.expect) << c.what;
		if (c.expect == 0) {
			int total = 0;
			for (int n : c.counts)
				total += n;
			// A send without descriptors may leave no list at all, so a null fp counts as 0.
			EXPECT_EQ(scm.fp ? scm.fp->count : 0, total) << c.what;
			scm_destroy(&scm);
		} else {
			// A failed send cleans up after itself: the cookie holds nothing, so it is not
			// destroyed here and can be reused for the next case.
			EXPECT_EQ(scm.fp, nullptr) << c.what;
			EXPECT_EQ(scm.pid, nullptr) << c.what;
			EXPECT_EQ(scm.cred, nullptr) << c.what;
		}
		EXPECT_EQ(env.refs(), base) << c.what;
	}
}

TEST(scm_send, malformed_and_refused_messages)
{
	ScmEnv env;
	const int base = env.refs();
	struct scm_cookie scm;
	int closed = 200, neg = -1, one = 1;
	struct Case {
		const char *what;
		std::function<void(ScmEnv &)> build;
		int expect;
	};
	// The closed-descriptor case first queues two good ones, so the failure must also drop
	// references already taken. With a 12-byte header and 4 bytes of data the message is 16 long:
	// 11 does not cover the header and 17 reaches past the buffer.
	const Case cases[] = {
		{"closed descriptor", [&](ScmEnv &e) { e.add_fds(2, e.fds[0]); e.add(SOL_SOCKET, SCM_RIGHTS, &closed, 4); }, -EBADF},
		{"negative descriptor", [&](ScmEnv &e) { e.add(SOL_SOCKET, SCM_RIGHTS, &neg, 4); }, -EBADF},
		{"length below the header", [&](ScmEnv &e) { e.add(SOL_SOCKET, SCM_RIGHTS, &one, 4, 11); }, -EINVAL},
		{"length past the buffer", [&](ScmEnv &e) { e.add(SOL_SOCKET, SCM_RIGHTS, &one, 4, 17); }, -EINVAL},
		{"unknown type", [&](ScmEnv &e) { e.add(SOL_SOCKET, 3, &one, 4); }, -EINVAL},
		{"other levels are skipped", [&](ScmEnv &e) { e.add(0, 99, &one, 4); }, 0},
		{"short credentials", [&](ScmEnv &e) { e.add(SOL_SOCKET, SCM_CREDENTIALS, &one, 4); }, -EINVAL},
	};
	for (const Case &c : cases) {
		env.ctl.clear();
		c.build(env);
		EXPECT_EQ(env.send(&scm), c.expect) << c.what;
		if (c.expect == 0)
			scm_destroy(&scm);
		EXPECT_EQ(scm.fp, nullptr) << c.what;
		EXPECT_EQ(env.refs(), base) << c.what;
	}

	ScmEnv inet(2);
	inet.add_fds(1, inet.fds[0]);
	EXPECT_EQ(inet.send(&scm), -EINVAL);
	// The count is compared with the other fixture's base because both files are freshly opened
	// pipe ends with the same starting count.
	EXPECT_EQ(inet.refs(), base);
}

TEST(scm_send, credentials_checks)
{
	ScmEnv env;
	struct scm_cookie scm;
	TestCred me(1000, 100);
	struct Case {
		const char *what;
		struct scm_creds creds;
		std::initializer_list<int> caps;
		int expect;
	};
	// The caller is the boot task, number 0; no pid 4242 exists.
	struct pid *saved_pid = current->pid_links[PIDTYPE_PID].pid;
	// The pid check compares against the task's own pid, so the boot task is given boot_pid for
	// the test and its old link is put back at the end.
	current->pid_links[PIDTYPE_PID].pid = &boot_pid;
	// The credentials are in the order pid, uid, gid, and the sender is 1000/100. A foreign value
	// needs the matching capability. The admin case passes the permission check and then fails the
	// lookup, hence -ESRCH in place of -EPERM.
	const Case cases[] = {
		{"own ids", {0, 1000, 100}, {}, 0},
		{"another pid", {4242, 1000, 100}, {}, -EPERM},
		{"another pid as admin, not found", {4242, 1000, 100}, {CAP_SYS_ADMIN}, -ESRCH},
		{"another uid", {0, 0, 100}, {}, -EPERM},
		{"another uid with setuid", {0, 0, 100}, {CAP_SETUID}, 0},
		{"another gid", {0, 1000, 5}, {}, -EPERM},
		{"another gid with setgid", {0, 1000, 5}, {CAP_SETGID}, 0},
	};
	for (const Case &c : cases) {
		// Declared inside the loop so each case has its own capabilities. It must outlive the
		// cookie, which can point straight at who.c.
		TestCred who(1000, 100, c.caps);
		env.ctl.clear();
		env.add(SOL_SOCKET, SCM_CREDENTIALS, &c.creds, sizeof(c.creds));
		EXPECT_EQ(env.send(&scm), c.expect) << c.what;
		if (c.expect)
			continue;
		EXPECT_EQ(scm.creds.uid, c.creds.uid) << c.what;
		EXPECT_EQ(scm.creds.gid, c.creds.gid) << c.what;
		ASSERT_NE(scm.cred, nullptr);
		// Both the real and the effective ids of the cookie's credentials follow the claimed ones,
		// so a receiver sees the same identity whichever it reads.
		EXPECT_EQ(scm.cred->euid, c.creds.uid) << c.what;
		EXPECT_EQ(scm.cred->uid, c.creds.uid) << c.what;
		EXPECT_EQ(scm.cred->egid, c.creds.gid) << c.what;
		EXPECT_EQ(scm.cred->gid, c.creds.gid) << c.what;
		// When the claimed ids are the sender's own, the cookie shares the sender's credentials; a
		// different uid or gid needs a set of its own.
		if (c.creds.uid == 1000 && c.creds.gid == 100) {
			EXPECT_EQ(scm.cred, &who.c) << "no copy needed: " << c.what;
		}
		scm_destroy(&scm);
	}
	current->pid_links[PIDTYPE_PID].pid = saved_pid;
}

TEST(scm_detach_fds, too_little_room_installs_what_fits)
{
	ScmEnv env;
	const int base = env.refs();
	struct scm_cookie scm;
	env.add_fds(3, env.fds[0]);
	ASSERT_EQ(env.send(&scm), 0);
	EXPECT_EQ(env.refs(), base + 3);

	UserMem u(2);
	struct msghdr m = {};
	m.msg_control = u.base;
	// 12 + 8 + 2 = 22 bytes: two descriptors fit and the 2 spare bytes cannot hold a third.
	m.msg_controllen = CMSG_LEN(2 * sizeof(int)) + 2;
	// Detaching consumes the list however little fits. Installed descriptors keep their references
	// through the table, and the rest are dropped.
	scm_detach_fds(&m, &scm);
	EXPECT_TRUE(m.msg_flags & MSG_CTRUNC);
	EXPECT_EQ(scm.fp, nullptr);
	EXPECT_EQ(env.refs(), base + 2); // the third reference went with the list
	struct cmsghdr h;
	memcpy(&h, u.base, sizeof(h));
	EXPECT_EQ(h.cmsg_len, CMSG_LEN(8));
	EXPECT_EQ(h.cmsg_level, SOL_SOCKET);
	EXPECT_EQ(h.cmsg_type, SCM_RIGHTS);
	int got[2];
	memcpy(got, u.base + 12, sizeof(got));
	struct fd_table *t = current->files->table;
	for (int fd : got) {
		EXPECT_EQ(t->slots[fd], env.rf);
		EXPECT_FALSE(fd_bit_test(t->cloexec_bits, fd));
		close_fd(fd);
	}
	// The message took 20 of the 22 bytes.
	EXPECT_EQ(m.msg_controllen, 2u);
	EXPECT_EQ(env.refs(), base);

	// No room at all, close-on-exec asked for.
	ASSERT_EQ(env.send(&scm), 0);
	m = {};
	m.msg_control = u.base;
	// Exactly a header and no descriptor. Nothing is installed, yet all three references must
	// still be released.
	m.msg_controllen = 12;
	scm_detach_fds(&m, &scm);
	EXPECT_TRUE(m.msg_flags & MSG_CTRUNC);
	EXPECT_EQ(env.refs(), base);

	env.ctl.clear();
	env.add_fds(1, env.fds[0]);
	ASSERT_EQ(env.send(&scm), 0);
	m = {};
	m.msg_control = u.base;
	m.msg_controllen = 64;
	// The receiver asks for close-on-exec through msg_flags, and the installed descriptor must
	// carry the bit.
	m.msg_flags = MSG_CMSG_CLOEXEC;
	scm_detach_fds(&m, &scm);
	EXPECT_FALSE(m.msg_flags & MSG_CTRUNC);
	EXPECT_EQ(m.msg_controllen, 64u - 16);
	memcpy(got, u.base + 12, sizeof(int));
	EXPECT_TRUE(fd_bit_test(t->cloexec_bits, got[0]));
	close_fd(got[0]);
	EXPECT_EQ(env.refs(), base);
}

TEST(scm_fp_dup, copies_share_the_files)
{
	ScmEnv env;
	const int base = env.refs();
	struct scm_cookie scm;
	env.add_fds(4, env.fds[0]);
	ASSERT_EQ(env.send(&scm), 0);
	struct scm_fp_list *dup = scm_fp_dup(scm.fp);
	ASSERT_NE(dup, nullptr);
	EXPECT_EQ(dup->count, 4);
	// The copy's capacity equals its count, so it has no room for further descriptors.
	EXPECT_EQ(dup->max, 4);
	EXPECT_EQ(dup->fp[3], env.rf);
	EXPECT_EQ(env.refs(), base + 8);
	EXPECT_EQ(scm_fp_dup(nullptr), nullptr);
	// Original and copy hold four references each. Releasing the original must leave the copy's
	// files alive for the second release.
	scm_destroy(&scm);
	struct scm_cookie other = {};
	other.fp = dup;
	__scm_destroy(&other);
	EXPECT_EQ(env.refs(), base);
}

// A file whose release drops a further cookie, as a Unix socket holding
// queued descriptors does.
struct scm_cookie nested_cookie;
struct file *nested_pipe_file;
// The -1 start value tells a release that never ran from a real count.
int nested_refs_inside = -1;
bool nested_saw_work_list;
// Runs when the holder's last reference goes, in the middle of the outer destroy. The inner
// destroy finds a work list on the task and queues its list instead of recursing, so the count
// read straight afterwards still includes the two queued references.
int nested_release(struct inode *, struct file *)
{
	nested_saw_work_list = current->scm_work_list != nullptr;
	__scm_destroy(&nested_cookie);
	nested_refs_inside = atomic_read(&nested_pipe_file->f_count);
	return 0;
}
const struct file_operations nested_fops = {.release = nested_release};

TEST(scm_destroy, nested_releases_run_after_the_outer_one)
{
	ScmEnv env;
	const int base = env.refs();
	// A static initializer runs the inode setup once per process, however often the test is
	// repeated.
	static bool anon_ready = (anon_inode_boot_init(), true);
	(void)anon_ready;
	struct file *holder = anon_inode_getfile("[scmtest]", &nested_fops, nullptr, 0);
	ASSERT_FALSE(IS_ERR(holder));

	// The inner cookie holds two references to the pipe.
	env.add_fds(2, env.fds[0]);
	ASSERT_EQ(env.send(&nested_cookie), 0);
	nested_pipe_file = env.rf;
	EXPECT_EQ(env.refs(), base + 2);

	// The outer list holds the only reference to the holder file.
	struct scm_cookie outer = {};
	// kmalloc does not clear the memory, so count, max and the used slot are set by hand. The list
	// takes over the test's reference to holder, and the destroy below gives up both.
	outer.fp = (struct scm_fp_list *)kmalloc(sizeof(struct scm_fp_list), GFP_KERNEL);
	outer.fp->count = 1;
	outer.fp->max = SCM_MAX_FD;
	outer.fp->fp[0] = holder;
	__scm_destroy(&outer);

	EXPECT_TRUE(nested_saw_work_list);
	EXPECT_EQ(nested_refs_inside, base + 2); // only queued while the outer release ran
	// The outer call works through the queue before it returns, so the inner references are gone
	// by now and the task's work list is null again.
	EXPECT_EQ(env.refs(), base);
	EXPECT_EQ(current->scm_work_list, nullptr);
	// This cookie was filled by scm_send, which sets credentials as well as the list, so it ends
	// with the full destroy.
	scm_destroy(&nested_cookie);
}

} // namespace
