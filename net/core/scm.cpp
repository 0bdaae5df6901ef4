// Ancillary data at SOL_SOCKET: control messages written into a receiver's
// buffer, the credentials-and-descriptors cookie of a send, installing
// passed descriptors, and releasing descriptor lists without recursing
// when the files released hold lists of their own.
#include <orvane/socket.h>
#include <orvane/net.h>
#include <orvane/file.h>
#include <orvane/fdtable.h>
#include <orvane/fs.h>
#include <orvane/cred.h>
#include <orvane/capability.h>
#include <orvane/pid.h>
#include <orvane/sched.h>
#include <orvane/list.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/abi/fcntl.h>
#include <orvane/abi/capability.h>

extern "C" {

// Carries ancillary data in both directions through one cookie that owns a pid, credentials and a
// list of file references. A send fills the cookie with the caller's own identity, then walks the
// control messages, which may replace that identity or append files. A receive writes the
// credentials out, drops them, installs the files as new descriptors and releases the list. Each
// record written advances msg_control and shrinks msg_controllen, so the next one lands behind it.
// A filled cookie has to end in a receive or a destroy, or its references leak.
int put_cmsg(struct msghdr *msg, int level, int type, int len, void *data)
{
	auto *cm = (char *)msg->msg_control;
	// Having no room for even a header is not an error: the call returns 0 and MSG_CTRUNC is the
	// only sign.
	if (!cm || msg->msg_controllen < sizeof(struct cmsghdr)) {
		msg->msg_flags |= MSG_CTRUNC;
		return 0;
	}
	size_t cmlen = CMSG_LEN((size_t)len);
	// The header will state the shortened length, so the receiver does not read beyond the data
	// that was copied.
	if (msg->msg_controllen < cmlen) {
		msg->msg_flags |= MSG_CTRUNC;
		cmlen = msg->msg_controllen;
	}
	struct cmsghdr hdr = {(u32)cmlen, level, type};
	if (copy_to_iobuf(msg_buf(msg, cm), &hdr, sizeof(hdr)))
		return -EFAULT;
	if (copy_to_iobuf(msg_buf(msg, cm + sizeof(hdr)), data, cmlen - sizeof(hdr)))
		return -EFAULT;
	// The step includes alignment padding; the clamp keeps msg_controllen from wrapping when the
	// buffer ends inside that padding.
	size_t space = CMSG_SPACE((size_t)len);
	if (space > msg->msg_controllen)
		space = msg->msg_controllen;
	msg->msg_control = cm + space;
	msg->msg_controllen -= space;
	return 0;
}
EXPORT_SYMBOL(put_cmsg);

// Puts the list's files, last first, and frees it.
static void scm_fp_list_release(struct scm_fp_list *fpl)
{
	for (int i = fpl->count - 1; i >= 0; i--)
		fput(fpl->fp[i]);
	kfree(fpl);
}

// Putting a file can release a socket whose queued messages hold lists of their own, which leads
// back here. The outermost call publishes a work list in the task; nested calls append to it and
// return, so stack depth does not grow with the chain.
void __scm_destroy(struct scm_cookie *scm)
{
	struct scm_fp_list *fpl = scm->fp;
	if (!fpl)
		return;
	scm->fp = nullptr;
	// A release below us (a socket's queued lists) only queues its list.
	if (current->scm_work_list) {
		list_add_tail(&fpl->list, current->scm_work_list);
		return;
	}
	LIST_HEAD(work);
	current->scm_work_list = &work;
	list_add(&fpl->list, &work);
	// Emptiness is tested again after each release because the release itself may have queued more
	// lists.
	while (!list_empty(&work)) {
		fpl = list_first_entry(&work, struct scm_fp_list, list);
		list_del(&fpl->list);
		scm_fp_list_release(fpl);
	}
	// The list head lives in this stack frame, so the task must not keep pointing at it after the
	// return.
	current->scm_work_list = nullptr;
}
EXPORT_SYMBOL(__scm_destroy);

// The pid and credentials the cookie holds, dropped and cleared.
static void scm_destroy_cred(struct scm_cookie *scm)
{
	if (scm->pid) {
		put_pid(scm->pid);
		scm->pid = nullptr;
	}
	if (scm->cred) {
		put_cred(scm->cred);
		scm->cred = nullptr;
	}
}

void scm_destroy(struct scm_cookie *scm)
{
	scm_destroy_cred(scm);
	__scm_destroy(scm);
}
EXPORT_SYMBOL(scm_destroy);

// Appends the descriptors of one SCM_RIGHTS message to the cookie's list.
static int scm_fp_copy(const struct cmsghdr *cmsg, struct scm_fp_list **fplp)
{
	// The caller has checked that cmsg_len covers the header, so the subtraction cannot wrap. A
	// partial descriptor is ignored: 10 payload bytes give 10 / 4 = 2.
	int num = (int)((cmsg->cmsg_len - sizeof(struct cmsghdr)) / sizeof(int));
	if (num <= 0)
		return 0;
	if (num > SCM_MAX_FD)
		return -EINVAL;
	struct scm_fp_list *fpl = *fplp;
	if (!fpl) {
		fpl = (struct scm_fp_list *)kmalloc(sizeof(*fpl), GFP_KERNEL);
		if (!fpl)
			return -ENOMEM;
		*fplp = fpl;
		// The cookie already points at the list, so a failure further down leaves it for
		// scm_destroy to release.
		fpl->count = 0;
		fpl->max = SCM_MAX_FD;
	}
	// Several SCM_RIGHTS messages share one list, so the limit covers their sum.
	if (fpl->count + num > fpl->max)
		return -EINVAL;
	const int *fdp = (const int *)(cmsg + 1);
	for (int i = 0; i < num; i++) {
		int fd;
		memcpy(&fd, fdp + i, sizeof(fd));
		// The count grows only once a reference is held. When a later descriptor fails, the list
		// names exactly the files to put.
		struct file *file = fd < 0 ? nullptr : fget((u32)fd);
		if (!file)
			return -EBADF;
		fpl->fp[fpl->count++] = file;
	}
	return 0;
}

// Whether id is one of the caller's real, effective or saved ids.
static bool id_is_own(u32 id, u32 real, u32 eff, u32 saved) { return id == real || id == eff || id == saved; }

// Each claimed id must be the caller's own or be covered by its capability. The pid is compared in
// the caller's pid namespace, where the claimed number has its meaning.
static int scm_check_creds(const struct scm_creds *creds)
{
	const struct cred *cred = current->cred;
	struct task_struct *leader = current->thread_group_leader ? current->thread_group_leader : current;
	s32 tgid = pid_number_in_ns(task_pid(leader), task_active_pid_ns(current));
	if (((s32)creds->pid == tgid || capable(CAP_SYS_ADMIN)) &&
	    (id_is_own(creds->uid, cred->uid, cred->euid, cred->suid) || capable(CAP_SETUID)) &&
	    (id_is_own(creds->gid, cred->gid, cred->egid, cred->sgid) || capable(CAP_SETGID)))
		return 0;
	return -EPERM;
}

// Applies one SCM_CREDENTIALS message.
static int scm_creds_take(const struct cmsghdr *cmsg, struct scm_cookie *p)
{
	if (cmsg->cmsg_len != CMSG_LEN(sizeof(struct scm_creds)))
		return -EINVAL;
	memcpy(&p->creds, cmsg + 1, sizeof(struct scm_creds));
	int err = scm_check_creds(&p->creds);
	if (err)
		return err;

	// The new pid is looked up before the old one is put, so -ESRCH leaves the cookie holding a
	// valid reference.
	if (!p->pid || pid_vnr(p->pid) != (s32)p->creds.pid) {
		struct pid *pid = find_get_pid((s32)p->creds.pid);
		if (!pid)
			return -ESRCH;
		if (p->pid)
			put_pid(p->pid);
		p->pid = pid;
	}
	// New ids go into a fresh copy from prepare_creds, since the credentials held may be shared
	// with the running task.
	if (!p->cred || p->cred->euid != p->creds.uid || p->cred->egid != p->creds.gid) {
		struct cred *cred = prepare_creds();
		if (!cred)
			return -ENOMEM;
		cred->uid = cred->euid = p->creds.uid;
		cred->gid = cred->egid = p->creds.gid;
		if (p->cred)
			put_cred(p->cred);
		p->cred = cred;
	}
	return 0;
}

int __scm_send(struct socket *sock, struct msghdr *msg, struct scm_cookie *p)
{
	auto *ctl = (const char *)msg->msg_control;
	size_t total = msg->msg_controllen;
	int err = 0;
	// off never exceeds total, because the step below is checked first; the unsigned difference
	// therefore cannot wrap.
	for (size_t off = 0; total - off >= sizeof(struct cmsghdr);) {
		struct cmsghdr cmsg_hdr;
		memcpy(&cmsg_hdr, ctl + off, sizeof(cmsg_hdr));
		const auto *cmsg = (const struct cmsghdr *)(ctl + off);
		if (cmsg_hdr.cmsg_len < sizeof(struct cmsghdr) || cmsg_hdr.cmsg_len > total - off) {
			err = -EINVAL;
			goto error;
		}
		if (cmsg_hdr.cmsg_level == SOL_SOCKET) {
			switch (cmsg_hdr.cmsg_type) {
			case SCM_RIGHTS:
				if (!sock->ops || sock->ops->family != AF_UNIX) {
					err = -EINVAL;
					goto error;
				}
				err = scm_fp_copy(cmsg, &p->fp);
				break;
			case SCM_CREDENTIALS:
				err = scm_creds_take(cmsg, p);
				break;
			default:
				err = -EINVAL;
				break;
			}
			if (err)
				goto error;
		}
		// A last message may lack its padding: 18 bytes in an 18-byte buffer round up past the
		// end, which ends the walk without error.
		size_t next = CMSG_ALIGN(cmsg_hdr.cmsg_len);
		if (next > total - off)
			break;
		off += next;
	}
	if (p->fp && !p->fp->count) {
		kfree(p->fp);
		p->fp = nullptr;
	}
	return 0;
error:
	// Also drops the identity scm_send stored, so a failed send leaves nothing for the caller to
	// release.
	scm_destroy(p);
	return err;
}
EXPORT_SYMBOL(__scm_send);

void scm_detach_fds(struct msghdr *msg, struct scm_cookie *scm)
{
	auto *cm = (char *)msg->msg_control;
	int fdmax = 0;
	if (msg->msg_controllen > sizeof(struct cmsghdr))
		fdmax = (int)((msg->msg_controllen - sizeof(struct cmsghdr)) / sizeof(int));
	int fdnum = scm->fp->count;
	struct file **fp = scm->fp->fp;
	u32 flags = (msg->msg_flags & MSG_CMSG_CLOEXEC) ? O_CLOEXEC : 0;
	io_buf cmfptr = msg_buf(msg, cm + sizeof(struct cmsghdr));

	int i = 0;
	for (; i < fdmax && i < fdnum; i++) {
		int new_fd = alloc_fd(0, flags);
		if (new_fd < 0)
			break;
		// The number is written out before the file is installed, while the slot can still be
		// given back on a fault.
		if (copy_to_iobuf(cmfptr + i * sizeof(new_fd), &new_fd, sizeof(new_fd))) {
			put_unused_fd((u32)new_fd);
			break;
		}
		fd_install((u32)new_fd, get_file(fp[i]));
	}

	// The header comes last because only now is the number of installed descriptors known.
	if (i > 0) {
		size_t cmlen = CMSG_LEN(i * sizeof(int));
		struct cmsghdr hdr = {(u32)cmlen, SOL_SOCKET, SCM_RIGHTS};
		if (!copy_to_iobuf(msg_buf(msg, cm), &hdr, sizeof(hdr))) {
			size_t space = CMSG_SPACE(i * sizeof(int));
			if (space > msg->msg_controllen)
				space = msg->msg_controllen;
			msg->msg_control = cm + space;
			msg->msg_controllen -= space;
		}
	}
	if (i < fdnum || (fdnum && fdmax <= 0))
		msg->msg_flags |= MSG_CTRUNC;

	// The installed files keep the references taken above.
	__scm_destroy(scm);
}
EXPORT_SYMBOL(scm_detach_fds);

// The copy takes its own reference on each file. Null means either no list or no memory.
struct scm_fp_list *scm_fp_dup(struct scm_fp_list *fpl)
{
	if (!fpl)
		return nullptr;
	auto *new_fpl = (struct scm_fp_list *)kmalloc(sizeof(*fpl), GFP_KERNEL);
	if (!new_fpl)
		return nullptr;
	INIT_LIST_HEAD(&new_fpl->list);
	new_fpl->count = fpl->count;
	// With max equal to count, scm_fp_copy can append nothing to a duplicate.
	new_fpl->max = fpl->count;
	for (int i = 0; i < fpl->count; i++)
		new_fpl->fp[i] = get_file(fpl->fp[i]);
	return new_fpl;
}
EXPORT_SYMBOL(scm_fp_dup);

// Takes the default identity even without control data, so a successful call always leaves
// references in the cookie.
int scm_send(struct socket *sock, struct msghdr *msg, struct scm_cookie *scm)
{
	memset(scm, 0, sizeof(*scm));
	struct task_struct *leader = current->thread_group_leader ? current->thread_group_leader : current;
	scm->pid = get_pid(task_pid(leader));
	scm->cred = get_cred(current->cred);
	scm->creds.pid = (u32)pid_vnr(scm->pid);
	scm->creds.uid = scm->cred->uid;
	scm->creds.gid = scm->cred->gid;
	if (msg->msg_controllen == 0)
		return 0;
	return __scm_send(sock, msg, scm);
}
EXPORT_SYMBOL(scm_send);

void scm_recv(struct socket *sock, struct msghdr *msg, struct scm_cookie *scm, int flags)
{
	bool passcred = (sock->flags >> SOCK_PASSCRED) & 1;
	if (!msg->msg_control) {
		if (passcred || scm->fp)
			msg->msg_flags |= MSG_CTRUNC;
		scm_destroy(scm);
		return;
	}
	if (passcred) {
		struct ucred uc = {(s32)scm->creds.pid, scm->creds.uid, scm->creds.gid};
		// A fault here leaves the message without it, as a short buffer would.
		(void)put_cmsg(msg, SOL_SOCKET, SCM_CREDENTIALS, sizeof(uc), &uc);
	}
	// Credentials are finished with here; the file list, if there is one, is released by
	// scm_detach_fds.
	scm_destroy_cred(scm);
	if (!scm->fp)
		return;
	// The receive's flag asks for close-on-exec descriptors; the message
	// carries it only while they are installed.
	unsigned int had = msg->msg_flags & MSG_CMSG_CLOEXEC;
	msg->msg_flags |= (unsigned int)flags & MSG_CMSG_CLOEXEC;
	scm_detach_fds(msg, scm);
	msg->msg_flags = (msg->msg_flags & ~MSG_CMSG_CLOEXEC) | had;
}
EXPORT_SYMBOL(scm_recv);

}
