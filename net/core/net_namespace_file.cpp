// The "net" namespace file of /proc/<pid>/ns: get, put and join.
#include <net/net_namespace.h>
#include <orvane/nsproxy.h>
#include <orvane/proc_ns.h>
#include <orvane/sched.h>

extern "C" {

// Passes a network namespace to the namespace-file code as a counted, untyped pointer. netns_get
// takes the reference under the task's lock, or gives null; netns_put drops it; netns_install
// gives the joining nsproxy its own.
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
