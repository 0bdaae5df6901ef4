// Until the generic socket core lands: the few socket calls the data code
// uses, reduced to what these tests observe (option memory is counted,
// the error is taken once, the lock is not contended).
#include "kheaders_prep.h"
#include <net/sock.h>
#include <orvane/slab.h>
#include <orvane/errno.h>

// The option-memory limit the tests run with (the net.core default).
static const int fake_optmem_max = 10240;

extern "C" {

void *sock_kmalloc(struct sock *sk, int size, gfp_t priority)
{
	if (atomic_read(&sk->omem_alloc) + size > fake_optmem_max)
		return nullptr;
	void *mem = kmalloc(size, priority);
	if (mem)
		atomic_add(size, &sk->omem_alloc);
	return mem;
}

void sock_kfree_s(struct sock *sk, void *mem, int size)
{
	kfree(mem);
	atomic_sub(size, &sk->omem_alloc);
}

int sock_error(struct sock *sk)
{
	int err = sk->err;
	sk->err = 0;
	return -err;
}

int sock_intr_errno(long timeo) { return timeo == MAX_SCHEDULE_TIMEOUT_SOCK ? -ERESTARTSYS : -EINTR; }

void lock_sock_nested(struct sock *sk, int) { sk->lock.owned = 1; }
void release_sock(struct sock *sk) { sk->lock.owned = 0; }

void __sk_mem_reclaim(struct sock *sk) { sk->forward_alloc &= SK_MEM_QUANTUM - 1; }

}
