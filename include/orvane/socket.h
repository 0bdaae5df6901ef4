// include/orvane/socket.h: the kernel's message header and I/O vector
// copies (net/core/iovec.cpp), control messages and the credentials
// cookie of a send (net/core/scm.cpp).
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/list.h>
#include <orvane/uio.h>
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

// A message as the families see it: name and control buffer in user or
// kernel memory (kernel_sendmsg raises the copy limit), the vector brought
// into the kernel by verify_iovec.
struct msghdr {
	void *msg_name;
	int msg_namelen;
	struct iovec *msg_iov;
	size_t msg_iovlen;
	void *msg_control; // advanced by put_cmsg
	size_t msg_controllen;
	unsigned int msg_flags;
};

// verify_iovec modes.
#define VERIFY_READ 0
#define VERIFY_WRITE 1

// A message's vector into the kernel: the user's name (mode VERIFY_READ)
// copied into address, the vector into iov; the total length, or -EMSGSIZE,
// -EINVAL, -EFAULT.
int verify_iovec(struct msghdr *m, struct iovec *iov, struct sockaddr *address, int mode);
int memcpy_toiovec(struct iovec *v, unsigned char *kdata, int len);
int memcpy_toiovecend(const struct iovec *v, unsigned char *kdata, int offset, int len);
int memcpy_fromiovec(unsigned char *kdata, struct iovec *iov, int len);
int memcpy_fromiovecend(unsigned char *kdata, const struct iovec *iov, int offset, int len);
int csum_partial_copy_fromiovecend(unsigned char *kdata, struct iovec *iov, int offset, unsigned int len,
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
