// Stand-ins for the socket layer's neighbours that are still being built
// (the generic socket core, the I/O vector and control-message code): each
// records its call, so the tests see what the socket layer hands on.
#include "neighbours.h"
#include <cstring>
#include "kheaders_prep.h"
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/uaccess.h>

struct neighbour_log nb;

void neighbours_reset() { nb = neighbour_log{}; }

extern "C" {
void lock_sock_nested(struct sock *sk, int) { nb.locks++; sk->lock.owned = 1; }
void release_sock(struct sock *sk) { nb.unlocks++; sk->lock.owned = 0; }

int put_cmsg(struct msghdr *, int level, int type, int len, void *data)
{
	auto &c = nb.cmsgs[nb.ncmsgs++ % 4];
	c.level = level;
	c.type = type;
	c.len = len;
	memcpy(c.data, data, len < (int)sizeof(c.data) ? len : sizeof(c.data));
	return 0;
}

int sock_setsockopt(struct socket *, int level, int optname, char __user *, unsigned int)
{
	nb.sock_opts++;
	return optname == 99 ? -ENOPROTOOPT : 0;
}
int sock_getsockopt(struct socket *, int, int, char __user *, int __user *)
{
	nb.sock_opts++;
	return 0;
}

void *sock_kmalloc(struct sock *, int size, gfp_t priority)
{
	nb.opt_allocs++;
	return kmalloc(size, priority);
}
void sock_kfree_s(struct sock *, void *mem, int)
{
	nb.opt_frees++;
	kfree(mem);
}

int verify_iovec(struct msghdr *m, struct iovec *iov, struct sockaddr *address, int mode)
{
	nb.verify_calls++;
	nb.verify_iovlen = m->msg_iovlen;
	if (m->msg_namelen) {
		if (mode == VERIFY_READ && copy_from_user(address, (void __user *)m->msg_name, m->msg_namelen))
			return -EFAULT;
		m->msg_name = address;
	} else {
		m->msg_name = nullptr;
	}
	m->msg_iov = iov;
	return nb.verify_result;
}

ssize_t sock_no_sendpage(struct socket *, struct page *, int, size_t size, int flags)
{
	nb.no_sendpage_flags = flags;
	return (ssize_t)size;
}

}
