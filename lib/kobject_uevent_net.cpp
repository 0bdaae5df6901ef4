// Uevents over netlink: every network namespace has a kernel socket of
// protocol 15, and each event goes to group 1 of all of them. An object of
// a namespace that is not a VRF reaches only listeners of that namespace.
#include <orvane/kobject.h>
#include <orvane/kobject_uevent.h>
#include <net/netlink.h>
#include <net/net_namespace.h>
#include <net/sock.h>
#include <orvane/skbuff.h>
#include <orvane/mutex.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/init.h>

namespace {

LIST_HEAD(uevent_sock_list);
DEFINE_MUTEX(uevent_sock_mutex);

struct uevent_filter_data {
	struct kobject *kobj;
	struct kset *kset;
};

// Non-zero skips the listener: the object's set decides for objects in
// namespace-tagged directories (the network devices' class compares the
// device's namespace with the listener's).
int kobj_bcast_filter(struct sock *dsk, struct skbuff *, void *data)
{
	auto *fd = (struct uevent_filter_data *)data;
	if (!kobject_namespace_ops(fd->kobj))
		return 0;
	const struct kset_uevent_callbacks *ops = fd->kset->uevent_ops;
	if (ops && ops->class_filter)
		return ops->class_filter(dsk, nullptr, fd->kobj);
	return 0;
}

struct pernet_methods uevent_net_ops = {
	.list = {},
	.init = uevent_net_init,
	.exit = uevent_net_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

} // namespace

extern "C" {

int uevent_net_broadcast(struct kobject *kobj, struct kset *kset, const char *action, const char *devpath,
			 const struct uevent_env *env)
{
	size_t head = strlen(action) + strlen(devpath) + 2;
	struct uevent_filter_data fd = {kobj, kset};
	int retval = 0;
	mutex_guard guard(&uevent_sock_mutex);
	struct uevent_socket *ue_sk;
	list_for_each_entry (ue_sk, &uevent_sock_list, list) {
		struct skbuff *skb = alloc_skb((unsigned)(head + (size_t)env->buflen), GFP_KERNEL);
		if (!skb) {
			retval = -ENOMEM;
			continue;
		}
		auto *scratch = (char *)skb_put(skb, (unsigned)head);
		snprintf(scratch, head, "%s@%s", action, devpath);
		memcpy(skb_put(skb, (unsigned)env->buflen), env->buf, (size_t)env->buflen);
		NETLINK_CB(skb)->dst_group = 1;
		retval = netlink_broadcast_filtered(ue_sk->sk, skb, 0, 1, GFP_KERNEL, kobj_bcast_filter, &fd);
		// Nobody listening, or a listener that is full, is no failure of the event.
		if (retval == -ENOBUFS || retval == -ESRCH)
			retval = 0;
	}
	return retval;
}

// A protocol has one listener bitmap for all its namespaces: its first
// word answers for group 1 of every event socket, without a lock.
bool uevent_net_listened(void) { return netlink_group_listened(NETLINK_KOBJECT_UEVENT, 1); }

int uevent_net_init(struct net_namespace *net)
{
	auto *ue_sk = (struct uevent_socket *)kzalloc(sizeof(struct uevent_socket), GFP_KERNEL);
	if (!ue_sk)
		return -ENOMEM;
	ue_sk->sk = netlink_kernel_create(net, NETLINK_KOBJECT_UEVENT, 1, nullptr, nullptr, nullptr);
	if (!ue_sk->sk) {
		printk(KERN_ERR "kobject_uevent: unable to create netlink socket!\n");
		kfree(ue_sk);
		return -ENODEV;
	}
	net->uevent_sock = ue_sk->sk;
	mutex_guard guard(&uevent_sock_mutex);
	list_add_tail(&ue_sk->list, &uevent_sock_list);
	return 0;
}

void uevent_net_exit(struct net_namespace *net)
{
	struct uevent_socket *ue_sk, *found = nullptr;
	{
		mutex_guard guard(&uevent_sock_mutex);
		list_for_each_entry (ue_sk, &uevent_sock_list, list) {
			if (sock_net(ue_sk->sk) == net) {
				found = ue_sk;
				list_del(&ue_sk->list);
				break;
			}
		}
	}
	if (!found)
		return;
	net->uevent_sock = nullptr;
	netlink_kernel_release(found->sk);
	kfree(found);
}

int uevent_boot_init(void)
{
	netlink_set_nonroot(NETLINK_KOBJECT_UEVENT, NL_NONROOT_RECV);
	return register_pernet_subsys(&uevent_net_ops);
}
postcore_initcall(uevent_boot_init);

}
