// Host stand-in for the network namespace layer, for the task programs:
// a namespace is a counted record; a new one starts alone, outside the
// VRFs, and goes when its last reference does. Without the network no
// namespace has a uevent socket, so an event reaches no listener.
#include "kheaders_prep.h"
#include <net/net_namespace.h>
#include <orvane/slab.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/abi/sched.h>
#include <orvane/kobject_uevent.h>

extern "C" {

struct net_namespace init_net = {.count = ATOMIC_INIT(1), .vrfid = NET_VRF_INIT};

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

void __put_net(struct net_namespace *net)
{
	if (net != &init_net)
		kfree(net);
}

// A test that sets the hook listens on the event sockets.
int (*fake_uevent_broadcast_hook)(struct kobject *kobj, const char *action, const struct uevent_env *env);

bool uevent_net_listened(void) { return fake_uevent_broadcast_hook != nullptr; }

int uevent_net_broadcast(struct kobject *kobj, struct kset *, const char *action, const char *,
			 const struct uevent_env *env)
{
	return fake_uevent_broadcast_hook ? fake_uevent_broadcast_hook(kobj, action, env) : 0;
}

}
