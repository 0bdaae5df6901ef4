// Network namespaces as records with a count and a VRF id: CLONE_NEWNET
// makes a new one. Devices, sockets and the "netns" clean-up thread come
// with the network core.
#include <net/net_namespace.h>
#include <orvane/nsproxy.h>
#include <orvane/proc_ns.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/err.h>
#include <orvane/errno.h>

extern "C" {

constinit struct net init_net = {ATOMIC_INIT(1), NET_VRF_NONE};

struct net *net_ns_clone(unsigned long flags, struct net *old)
{
	if (!(flags & CLONE_NEWNET))
		return get_net(old);
	auto *net = (struct net *)kmalloc(sizeof(struct net), GFP_KERNEL);
	if (!net)
		return (struct net *)ERR_PTR(-ENOMEM);
	atomic_set(&net->count, 1);
	net->vrf_id = NET_VRF_NONE;
	return net;
}

// Nothing lives in a namespace yet, so there is nothing to clean up first.
void __put_net(struct net *net)
{
	if (net != &init_net)
		kfree(net);
}

static void *netns_get(struct task_struct *task)
{
	struct net *net = nullptr;
	spin_lock(&task->alloc_lock);
	if (task->namespaces)
		net = get_net(task->namespaces->net_ns);
	spin_unlock(&task->alloc_lock);
	return net;
}

static void netns_put(void *ns) { put_net((struct net *)ns); }

static int netns_install(struct nsproxy *nsproxy, void *ns)
{
	put_net(nsproxy->net_ns);
	nsproxy->net_ns = get_net((struct net *)ns);
	return 0;
}

constinit const struct ns_file_ops netns_operations = {3, "net", netns_get, netns_put, netns_install};

}
