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

constinit struct net_namespace init_net = {.count = ATOMIC_INIT(1), .vrfid = NET_VRF_NONE};

struct net_namespace *net_ns_clone(unsigned long flags, struct net_namespace *old)
{
	if (!(flags & CLONE_NEWNET))
		return get_net(old);
	auto *net = (struct net_namespace *)kzalloc(sizeof(struct net_namespace), GFP_KERNEL);
	if (!net)
		return (struct net_namespace *)ERR_PTR(-ENOMEM);
	atomic_set(&net->count, 1);
	net->vrfid = NET_VRF_NONE;
	return net;
}

// Nothing lives in a namespace yet, so there is nothing to clean up first.
void __put_net(struct net_namespace *net)
{
	if (net != &init_net)
		kfree(net);
}

static void *netns_get(struct task_struct *task)
{
	struct net_namespace *net = nullptr;
	spin_lock(&task->alloc_lock);
	if (task->namespaces)
		net = get_net(task->namespaces->net_ns);
	spin_unlock(&task->alloc_lock);
	return net;
}

static void netns_put(void *ns) { put_net((struct net_namespace *)ns); }

static int netns_install(struct nsproxy *nsproxy, void *ns)
{
	put_net(nsproxy->net_ns);
	nsproxy->net_ns = get_net((struct net_namespace *)ns);
	return 0;
}

constinit const struct ns_file_ops netns_operations = {3, "net", netns_get, netns_put, netns_install};

}
