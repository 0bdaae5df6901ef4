// Socket-option ranges of the packet filter: options of an IPv4 socket
// that IP does not know itself go to the registered range claiming them.
#include <orvane/netfilter.h>
#include <orvane/mutex.h>
#include <orvane/module.h>
#include <orvane/errno.h>
#include <orvane/export.h>

namespace {

constinit DEFINE_MUTEX(nf_sockopt_mutex);
// Newest first.
constinit LIST_HEAD(nf_sockopts);

// Two half-open ranges [a,b) and [c,d).
bool ranges_overlap(int a, int b, int c, int d) { return b > c && a < d; }

bool option_in(int val, int min, int max) { return val >= min && val < max; }

// The entry of pf whose range holds val, with its owner pinned and the
// mutex released; or an error.
struct nf_sockopt_entry *nf_sockopt_find(u8 pf, int val, bool get, int *err)
{
	if (mutex_lock_interruptible(&nf_sockopt_mutex)) {
		*err = -EINTR;
		return nullptr;
	}
	struct nf_sockopt_entry *ops;
	list_for_each_entry (ops, &nf_sockopts, list) {
		if (ops->pf != pf)
			continue;
		if (!try_module_get(ops->owner))
			break;
		if (get ? option_in(val, ops->get_optmin, ops->get_optmax)
			: option_in(val, ops->set_optmin, ops->set_optmax)) {
			mutex_unlock(&nf_sockopt_mutex);
			return ops;
		}
		module_put(ops->owner);
	}
	mutex_unlock(&nf_sockopt_mutex);
	*err = -ENOPROTOOPT;
	return nullptr;
}

} // namespace

extern "C" {

int nf_register_sockopt(struct nf_sockopt_entry *reg)
{
	if (mutex_lock_interruptible(&nf_sockopt_mutex))
		return -EINTR;
	struct nf_sockopt_entry *ops;
	list_for_each_entry (ops, &nf_sockopts, list) {
		if (ops->pf != reg->pf)
			continue;
		if (ranges_overlap(reg->set_optmin, reg->set_optmax, ops->set_optmin, ops->set_optmax) ||
		    ranges_overlap(reg->get_optmin, reg->get_optmax, ops->get_optmin, ops->get_optmax)) {
			mutex_unlock(&nf_sockopt_mutex);
			return -EBUSY;
		}
	}
	list_add(&reg->list, &nf_sockopts);
	mutex_unlock(&nf_sockopt_mutex);
	return 0;
}
EXPORT_SYMBOL(nf_register_sockopt);

void nf_unregister_sockopt(struct nf_sockopt_entry *reg)
{
	mutex_guard g(&nf_sockopt_mutex);
	list_del(&reg->list);
}
EXPORT_SYMBOL(nf_unregister_sockopt);

// The handlers run without the mutex: the owner's pin keeps them.
int nf_setsockopt(struct sock *sk, u8 pf, int optname, const_io_buf optval, unsigned int optlen)
{
	int err;
	struct nf_sockopt_entry *ops = nf_sockopt_find(pf, optname, false, &err);
	if (!ops)
		return err;
	err = ops->set(sk, optname, optval, optlen);
	module_put(ops->owner);
	return err;
}
EXPORT_SYMBOL(nf_setsockopt);

int nf_getsockopt(struct sock *sk, u8 pf, int optname, io_buf optval, int *len)
{
	int err;
	struct nf_sockopt_entry *ops = nf_sockopt_find(pf, optname, true, &err);
	if (!ops)
		return err;
	err = ops->get(sk, optname, optval, len);
	module_put(ops->owner);
	return err;
}
EXPORT_SYMBOL(nf_getsockopt);

}
