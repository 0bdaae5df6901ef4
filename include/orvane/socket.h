// include/orvane/socket.h: the kernel's message header and I/O vector
// copies (net/core/iovec.cpp), control messages and the credentials
// cookie of a send (net/core/scm.cpp).
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/list.h>
#include <orvane/uio.h>
#include <orvane/io_buf.h>
#include <orvane/abi/socket.h>

extern "C" {
struct socket;
struct file;
struct pid;
struct cred;

// A kernel vector segment.
struct kvec {
	void *iov_base;
	size_t iov_len;
};

// A message as the families see it: the name in kernel memory, the vector
// itself brought into the kernel by verify_iovec. Its segments and, on a
// receive, its control buffer are in the space msg_kernel names: user
// memory for a system call, kernel memory for kernel_sendmsg and
// kernel_recvmsg (and a socket file written or read with kernel buffers).
struct msghdr {
	void *msg_name;
	int msg_namelen;
	struct iovec *msg_iov;
	size_t msg_iovlen;
	void *msg_control; // advanced by put_cmsg
	size_t msg_controllen;
	unsigned int msg_flags;
	bool msg_kernel;
};

}

// A segment or control buffer of the message as a buffer of the space the
// message names: every copy to or from one goes through copy_to_iobuf or
// copy_from_iobuf, which pick memcpy or the checked user copy.
inline io_buf msg_buf(const struct msghdr *msg, void *p)
{
	return msg->msg_kernel ? io_buf::kernel(p) : io_buf::user((void __user *)p);
}

extern "C" {
// verify_iovec modes.
#define VERIFY_READ 0
#define VERIFY_WRITE 1

// A message's vector into the kernel: the user's name (mode VERIFY_READ)
// copied into address, the vector into iov; the total length, or -EMSGSIZE,
// -EINVAL, -EFAULT.
int verify_iovec(struct msghdr *m, struct iovec *iov, struct sockaddr *address, int mode);
// Copies between the message's vector and kernel data, in the message's
// space: the plain forms consume the vector, the -end forms start offset
// bytes into it and leave it alone; 0 or -EFAULT.
int memcpy_toiovec(struct msghdr *msg, const unsigned char *kdata, int len);
int memcpy_toiovecend(const struct msghdr *msg, const unsigned char *kdata, int offset, int len);
int memcpy_fromiovec(unsigned char *kdata, struct msghdr *msg, int len);
int memcpy_fromiovecend(unsigned char *kdata, const struct msghdr *msg, int offset, int len);
int csum_partial_copy_fromiovecend(unsigned char *kdata, const struct msghdr *msg, int offset, unsigned int len,
				   __wsum *csump);

// Control messages at SOL_SOCKET, as a send leaves them.
struct scm_creds {
	u32 pid;
	u32 uid;
	u32 gid;
};
struct scm_fp_list {
	struct list_head list; // used only while releasing
	short count;
	short max;
	struct file *fp[SCM_MAX_FD];
};
struct scm_cookie {
	struct pid *pid;
	const struct cred *cred;
	struct scm_fp_list *fp;
	struct scm_creds creds;
};

int put_cmsg(struct msghdr *msg, int level, int type, int len, void *data);
int __scm_send(struct socket *sock, struct msghdr *msg, struct scm_cookie *scm);
void scm_detach_fds(struct msghdr *msg, struct scm_cookie *scm);
struct scm_fp_list *scm_fp_dup(struct scm_fp_list *fpl);
void __scm_destroy(struct scm_cookie *scm);
// A send's cookie: the sender's pid and credentials, then its control data.
int scm_send(struct socket *sock, struct msghdr *msg, struct scm_cookie *scm);
// A receive's control data from the cookie (credentials when asked for,
// then descriptors); consumes the cookie.
void scm_recv(struct socket *sock, struct msghdr *msg, struct scm_cookie *scm, int flags);
void scm_destroy(struct scm_cookie *scm);
}
