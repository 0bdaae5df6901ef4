// Network namespaces, the router's VRFs: set-up and destruction through the
// subsystems' pernet operations, the generic slots, cloning, the VRF and
// task lookups, and the moves of a device between namespaces. At start-up
// the initial namespace and five VRF namespaces (ids 1, 2, 4, 8, 16) are
// made; the initial one then gets the id 0.
#include <net/net_namespace.h>
#include <orvane/netdevice.h>
#include <orvane/rtnetlink.h>
#include <orvane/nsproxy.h>
#include <orvane/sched.h>
#include <orvane/pid.h>
#include <orvane/slab.h>
#include <orvane/idr.h>
#include <orvane/workqueue.h>
#include <orvane/vsprintf.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/init.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/fs.h>
#include <net/sch_generic.h>

extern "C" {

// Keeps two lists in step: the namespaces, and the pernet records to be run for each of them. A
// new namespace goes through the records in setup_net, a new record goes through the listed
// namespaces in register_pernet_operations, and net_mutex covers both, so no pair is missed. When
// the last reference goes, __put_net queues the namespace and cleanup_net runs the records' exits
// backwards, then frees their blocks and the namespace. A record finds its own block by its id in
// the namespace's gen array. Device moves rely on RTNL.
constinit struct net_namespace init_net = {
	.count = ATOMIC_INIT(1),
	.list = LIST_HEAD_INIT(init_net.list),
	.cleanup_list = LIST_HEAD_INIT(init_net.cleanup_list),
	.exit_list = LIST_HEAD_INIT(init_net.exit_list),
	.dev_base_head = LIST_HEAD_INIT(init_net.dev_base_head),
	.vrfid = NET_VRF_NONE,
};
EXPORT_SYMBOL(init_net);

// Additions and removals hold both net_mutex and RTNL, so either one is enough to walk the list.
LIST_HEAD(net_namespace_list);
EXPORT_SYMBOL(net_namespace_list);
// Guards pernet_list, first_device, the generic ids and the writes to the gen arrays. It is taken
// before RTNL, so registering a record with RTNL held would invert the order and could deadlock.
DEFINE_MUTEX(net_mutex);

// Subsystem operations come before first_device, device operations from
// it on.
static LIST_HEAD(pernet_list);
// Equals the list head while there is no device record, so adding before it appends. With
// subsystems A, B and device D, a new subsystem C gives A, B, C, D.
static struct list_head *first_device = &pernet_list;
static struct ida net_generic_ids;

static struct kmem_cache *net_cachep;
static struct workqueue *netns_wq;

static LIST_HEAD(cleanup_list);
static DEFINE_SPINLOCK(cleanup_list_lock);

static struct net_generic *net_alloc_generic(u32 len)
{
	auto *ng = (struct net_generic *)kzalloc(sizeof(struct net_generic) + len * sizeof(void *), GFP_KERNEL);
	if (ng)
		ng->len = len;
	return ng;
}

static void net_generic_free_rcu(struct rcu_callback *head)
{
	kfree(container_of(head, struct net_generic, rcu));
}

// Slot id - 1 holds the data. A short array is replaced, not grown in place: with len 3 and id 5,
// a five-slot copy keeps slots 0 to 2, slot 3 is null and slot 4 takes data. On -ENOMEM the old
// array stays and data remains the caller's.
int net_assign_generic(struct net_namespace *net, int id, void *data)
{
	BUG_ON(!mutex_is_locked(&net_mutex));
	BUG_ON(id < 1);
	struct net_generic *old = net->gen;
	if (old->len < (u32)id) {
		struct net_generic *ng = net_alloc_generic(id);
		if (!ng)
			return -ENOMEM;
		memcpy(&ng->ptr, &old->ptr, old->len * sizeof(void *));
		// Published once the copy is complete. Readers in net_generic may still hold the old
		// array, so its memory waits for a grace period.
		rcu_assign_pointer(net->gen, ng);
		call_rcu(&old->rcu, net_generic_free_rcu);
	}
	net->gen->ptr[id - 1] = data;
	return 0;
}
EXPORT_SYMBOL(net_assign_generic);

void *net_generic(const struct net_namespace *net, int id)
{
	struct net_generic *ng = rcu_dereference(net->gen);
	BUG_ON(id < 1 || (u32)id > ng->len);
	return ng->ptr[id - 1];
}
EXPORT_SYMBOL(net_generic);

// A record's block of its own in the namespace, for those that ask for one.
static noinline int ops_generic_init(const struct pernet_methods *ops, struct net_namespace *net)
{
	void *data = kzalloc(ops->size, GFP_KERNEL);
	if (!data)
		return -ENOMEM;
	int err = net_assign_generic(net, *ops->id, data);
	// The pointer was not stored if this failed, so the block is still ours to free.
	if (err)
		kfree(data);
	return err;
}

// In line in the two loops that run it, once per record and namespace;
// few records ask for a block.
static __always_inline int ops_init(const struct pernet_methods *ops, struct net_namespace *net)
{
	// The block exists before init runs, so init may use it. A record with an id but no size gets
	// none here.
	if (ops->id && ops->size) {
		int err = ops_generic_init(ops, net);
		if (err)
			return err;
	}
	if (ops->init)
		return ops->init(net);
	return 0;
}

static void ops_free(const struct pernet_methods *ops, struct net_namespace *net)
{
	if (ops->id && ops->size) {
		int id = *ops->id;
		kfree(net_generic(net, id));
		// A later net_generic then gives null, not a freed block.
		net->gen->ptr[id - 1] = nullptr;
	}
}

static void ops_exit_list(const struct pernet_methods *ops, struct list_head *net_exit_list)
{
	struct net_namespace *net;
	// The exits of all listed namespaces come before the single batch call.
	if (ops->exit)
		list_for_each_entry (net, net_exit_list, exit_list)
			ops->exit(net);
	if (ops->exit_batch)
		ops->exit_batch(net_exit_list);
}

static void ops_free_list(const struct pernet_methods *ops, struct list_head *net_exit_list)
{
	struct net_namespace *net;
	if (ops->size && ops->id)
		list_for_each_entry (net, net_exit_list, exit_list)
			ops_free(ops, net);
}

// Runs every pernet record for a new namespace; undoes those before a
// failing one, newest first.
static int setup_net(struct net_namespace *net)
{
	const struct pernet_methods *ops, *failed = nullptr;
	int error = 0;
	LIST_HEAD(net_exit_list);
	// Set here and not in net_alloc because init_net comes this way too.
	atomic_set(&net->count, 1);
	net->vrfid = NET_VRF_NONE;
	list_for_each_entry (ops, &pernet_list, list) {
		error = ops_init(ops, net);
		if (error < 0) {
			failed = ops;
			goto out_undo;
		}
	}
	return 0;

out_undo:
	// If C fails after A and B, the exits of B and A run, then the blocks of C, B and A are freed.
	// C's own exit is not called, so a failing init must undo its partial work itself. Blocks go
	// in a second pass because an exit may still read another record's block.
	list_add(&net->exit_list, &net_exit_list);
	for (ops = list_entry(failed->list.prev, struct pernet_methods, list); &ops->list != &pernet_list;
	     ops = list_entry(ops->list.prev, struct pernet_methods, list))
		ops_exit_list(ops, &net_exit_list);
	// The failing one may have got its block before its init failed.
	ops_free(failed, net);
	for (ops = list_entry(failed->list.prev, struct pernet_methods, list); &ops->list != &pernet_list;
	     ops = list_entry(ops->list.prev, struct pernet_methods, list))
		ops_free_list(ops, &net_exit_list);
	list_del_init(&net->exit_list);
	// Lets queued callbacks, such as those for replaced slot arrays, finish before the caller
	// frees the namespace.
	rcu_barrier();
	return error;
}

static struct net_namespace *net_alloc(void)
{
	struct net_generic *ng = net_alloc_generic(NET_GENERIC_INITIAL);
	if (!ng)
		return nullptr;
	auto *net = (struct net_namespace *)kmem_cache_alloc(net_cachep, GFP_KERNEL);
	if (!net) {
		kfree(ng);
		return nullptr;
	}
	memset(net, 0, sizeof(*net));
	INIT_LIST_HEAD(&net->list);
	INIT_LIST_HEAD(&net->cleanup_list);
	INIT_LIST_HEAD(&net->exit_list);
	INIT_LIST_HEAD(&net->dev_base_head);
	rcu_assign_pointer(net->gen, ng);
	return net;
}

static void net_free(struct net_namespace *net)
{
	kfree(net->gen);
	kmem_cache_free(net_cachep, net);
}

// Without CLONE_NEWNET the caller shares old and gets one more reference. Failures come back as
// ERR_PTR, so test with IS_ERR, not for null.
struct net_namespace *net_ns_clone(unsigned long flags, struct net_namespace *old)
{
	if (!(flags & CLONE_NEWNET))
		return get_net(old);
	struct net_namespace *net = net_alloc();
	if (!net)
		return (struct net_namespace *)ERR_PTR(-ENOMEM);
	// Held until the namespace is listed. Were it dropped after setup_net, a record registered in
	// between would miss this namespace.
	mutex_lock(&net_mutex);
	int rv = setup_net(net);
	if (rv == 0) {
		rtnl_lock();
		list_add_tail(&net->list, &net_namespace_list);
		rtnl_unlock();
	}
	mutex_unlock(&net_mutex);
	if (rv < 0) {
		net_free(net);
		return (struct net_namespace *)ERR_PTR(rv);
	}
	return net;
}

static void cleanup_net(struct work *work)
{
	const struct pernet_methods *ops;
	struct net_namespace *net, *tmp;
	LIST_HEAD(net_kill_list);
	LIST_HEAD(net_exit_list);
	u32 flags;

	spin_lock_irqsave(&cleanup_list_lock, flags);
	// Takes the whole batch, so one run can serve many __put_net calls with one grace period.
	list_splice_init(&cleanup_list, &net_kill_list);
	spin_unlock_irqrestore(&cleanup_list_lock, flags);

	mutex_lock(&net_mutex);
	rtnl_lock();
	// Unlisted first, so lookups and later registrations no longer meet these namespaces. RTNL is
	// released before the exits because default_device_exit takes it itself.
	list_for_each_entry (net, &net_kill_list, cleanup_list) {
		list_del(&net->list);
		list_add_tail(&net->exit_list, &net_exit_list);
	}
	rtnl_unlock();
	synchronize_rcu();
	// Backwards, so device records exit before subsystems: default_device_exit still needs the
	// hashes that netdev_net_exit frees.
	list_for_each_entry_reverse (ops, &pernet_list, list)
		ops_exit_list(ops, &net_exit_list);
	list_for_each_entry_reverse (ops, &pernet_list, list)
		ops_free_list(ops, &net_exit_list);
	mutex_unlock(&net_mutex);
	// Callbacks queued by the exits may still refer to the namespace, so they must finish before
	// net_free.
	rcu_barrier();
	list_for_each_entry_safe (net, tmp, &net_exit_list, exit_list) {
		list_del_init(&net->exit_list);
		net_free(net);
	}
}
static struct work net_cleanup_work = {0, LIST_HEAD_INIT(net_cleanup_work.entry), cleanup_net};

// The teardown sleeps on mutexes and grace periods, so it is left to the workqueue.
void __put_net(struct net_namespace *net)
{
	u32 flags;
	spin_lock_irqsave(&cleanup_list_lock, flags);
	list_add(&net->cleanup_list, &cleanup_list);
	spin_unlock_irqrestore(&cleanup_list_lock, flags);
	queue_work(netns_wq, &net_cleanup_work);
}
EXPORT_SYMBOL(__put_net);

struct net_namespace *get_net_ns_by_pid(int pid)
{
	// The answer for a missing task and also for one that has no namespaces any more.
	struct net_namespace *net = (struct net_namespace *)ERR_PTR(-ESRCH);
	rcu_read_lock();
	struct task_struct *tsk = find_task_by_vpid(pid);
	if (tsk) {
		spin_lock(&tsk->alloc_lock);
		if (tsk->namespaces && tsk->namespaces->net_ns)
			net = get_net(tsk->namespaces->net_ns);
		spin_unlock(&tsk->alloc_lock);
	}
	rcu_read_unlock();
	return net;
}
EXPORT_SYMBOL(get_net_ns_by_pid);

struct net_namespace *get_net_ns_by_vrfid(u32 vrfid)
{
	struct net_namespace *net, *found = nullptr;
	rtnl_lock();
	for_each_net (net) {
		if (net->vrfid == vrfid) {
			// A namespace stays listed between its last put and cleanup_net. A plain get_net could
			// revive a dying one; this gives null instead.
			found = maybe_get_net(net);
			break;
		}
	}
	rtnl_unlock();
	return found;
}
EXPORT_SYMBOL(get_net_ns_by_vrfid);

// Namespaces already done are gathered on net_exit_list, so a failure undoes exactly those. If the
// third of six fails, the first two get their exits and the third just loses its block.
static int register_pernet_operations(struct list_head *list, struct pernet_methods *ops)
{
	struct net_namespace *net;
	int error = 0;
	LIST_HEAD(net_exit_list);
	list_add_tail(&ops->list, list);
	if (ops->init || (ops->id && ops->size)) {
		for_each_net (net) {
			error = ops_init(ops, net);
			if (error) {
				ops_free(ops, net);
				goto out_undo;
			}
			list_add_tail(&net->exit_list, &net_exit_list);
		}
	}
	return 0;

out_undo:
	list_del(&ops->list);
	ops_exit_list(ops, &net_exit_list);
	ops_free_list(ops, &net_exit_list);
	// The list head is on the stack, so the nodes are unlinked before it goes away.
	while (!list_empty(&net_exit_list))
		list_del_init(net_exit_list.next);
	rcu_barrier();
	return error;
}

static void unregister_pernet_operations(struct pernet_methods *ops)
{
	struct net_namespace *net;
	LIST_HEAD(net_exit_list);
	list_del(&ops->list);
	for_each_net (net)
		list_add_tail(&net->exit_list, &net_exit_list);
	ops_exit_list(ops, &net_exit_list);
	ops_free_list(ops, &net_exit_list);
	while (!list_empty(&net_exit_list))
		list_del_init(net_exit_list.next);
	rcu_barrier();
}

static int pernet_id_get(struct pernet_methods *ops)
{
	if (!ops->id)
		return 0;
	for (;;) {
		// Starting at 1 fits the id - 1 slot index. -EAGAIN means the allocator needs memory
		// preloaded before another try.
		int err = ida_get_new_above(&net_generic_ids, 1, ops->id);
		if (err != -EAGAIN)
			return err;
		if (!ida_pre_get(&net_generic_ids, GFP_KERNEL))
			return -ENOMEM;
	}
}

static int register_pernet(struct list_head *list, struct pernet_methods *ops)
{
	int error = pernet_id_get(ops);
	if (error)
		return error;
	error = register_pernet_operations(list, ops);
	if (error && ops->id)
		ida_remove(&net_generic_ids, *ops->id);
	return error;
}

static void unregister_pernet(struct pernet_methods *ops)
{
	// The exits and block frees still use the id, so it is given back after them.
	unregister_pernet_operations(ops);
	if (ops->id)
		ida_remove(&net_generic_ids, *ops->id);
}

int register_pernet_subsys(struct pernet_methods *ops)
{
	mutex_lock(&net_mutex);
	// Goes in before the first device record, so subsystems are set up earlier and torn down later
	// than devices, whatever the order of registration.
	int error = register_pernet(first_device, ops);
	mutex_unlock(&net_mutex);
	return error;
}
EXPORT_SYMBOL(register_pernet_subsys);

void unregister_pernet_subsys(struct pernet_methods *ops)
{
	mutex_lock(&net_mutex);
	unregister_pernet(ops);
	mutex_unlock(&net_mutex);
}
EXPORT_SYMBOL(unregister_pernet_subsys);

int register_pernet_device(struct pernet_methods *ops)
{
	mutex_lock(&net_mutex);
	int error = register_pernet(&pernet_list, ops);
	if (!error && first_device == &pernet_list)
		first_device = &ops->list;
	mutex_unlock(&net_mutex);
	return error;
}
EXPORT_SYMBOL(register_pernet_device);

void unregister_pernet_device(struct pernet_methods *ops)
{
	mutex_lock(&net_mutex);
	// Moves the mark before the record is unlinked; after the last device record it is the list
	// head again.
	if (&ops->list == first_device)
		first_device = first_device->next;
	unregister_pernet(ops);
	mutex_unlock(&net_mutex);
}
EXPORT_SYMBOL(unregister_pernet_device);

// The steps a device takes out of its namespace before it changes it.
static void dev_leave_namespace(struct net_device *dev)
{
	// Closing stops traffic, unlisting stops new lookups, and synchronize_net waits for running
	// readers. The notifiers run while dev_net is still the old namespace, so listeners can drop
	// their state there.
	dev_close(dev);
	unlist_netdevice(dev);
	synchronize_net();
	netdev_qdiscs_shutdown(dev);
	call_netdevice_notifiers(NETDEV_UNREGISTER, dev);
}

// When the device's name is taken in net, pat supplies another; a null pat makes the clash
// -EEXIST. Refusals all come before dev_leave_namespace, so a failed call leaves the device as it
// was.
int dev_change_net_namespace(struct net_device *dev, struct net_namespace *net, const char *pat)
{
	ASSERT_RTNL();
	if ((dev->features & NETIF_F_NETNS_LOCAL) || dev->reg_state != NETREG_REGISTERED)
		return -EINVAL;
	if (net_eq(dev_net(dev), net))
		return 0;
	char name[IFNAMSIZ];
	strlcpy(name, dev->name, IFNAMSIZ);
	if (__dev_get_by_name(net, dev->name)) {
		if (!pat)
			return -EEXIST;
		int err = dev_get_valid_name(net, pat, name, true);
		if (err < 0)
			return err;
	}

	dev_leave_namespace(dev);
	call_netdevice_notifiers(NETDEV_UNREGISTER_BATCH, dev);
	dev_unicast_flush(dev);
	dev_addr_discard(dev);

	dev_net_set(dev, net);
	strlcpy(dev->name, name, IFNAMSIZ);
	// A device that is its own link stays so: if index 3 is taken and 9 is new, iflink 3 becomes 9
	// too, while an iflink of 2 is kept.
	if (__dev_get_by_index(net, dev->ifindex)) {
		int iflink = dev->iflink == dev->ifindex;
		dev->ifindex = dev_new_index(net);
		if (iflink)
			dev->iflink = dev->ifindex;
	}
	WARN_ON(device_rename(&dev->dev, dev->name));
	// Listed once name and ifindex are settled, because the hashes are keyed by them.
	list_netdevice(dev);
	call_netdevice_notifiers(NETDEV_REGISTER, dev);
	rtnl_link_notify(RTM_NEWLINK, dev, ~0u);
	synchronize_net();
	return 0;
}
EXPORT_SYMBOL(dev_change_net_namespace);

// Unlike dev_change_net_namespace, this keeps the name, the ifindex and the unicast addresses, and
// sends no link message.
int dev_set_vrf_namespace(struct net_device *dev, struct net_namespace *net)
{
	ASSERT_RTNL();
	if ((dev->features & NETIF_F_NETNS_LOCAL) || dev->reg_state != NETREG_REGISTERED)
		return -EINVAL;
	if (net_eq(dev_net(dev), net))
		return 0;
	dev_leave_namespace(dev);
	dev_addr_discard(dev);
	dev_net_set(dev, net);
	list_netdevice(dev);
	call_netdevice_notifiers(NETDEV_REGISTER, dev);
	synchronize_net();
	return 0;
}
EXPORT_SYMBOL(dev_set_vrf_namespace);

// The registry's per-namespace state: the two hashes and the device list.
static int netdev_net_init(struct net_namespace *net)
{
	INIT_LIST_HEAD(&net->dev_base_head);
	net->dev_name_head = (struct hlist_head *)kzalloc(sizeof(struct hlist_head) * NETDEV_HASHENTRIES, GFP_KERNEL);
	if (!net->dev_name_head)
		return -ENOMEM;
	net->dev_index_head = (struct hlist_head *)kzalloc(sizeof(struct hlist_head) * NETDEV_HASHENTRIES, GFP_KERNEL);
	if (!net->dev_index_head) {
		// setup_net does not call the exit of a failing record, so the first table is freed here.
		kfree(net->dev_name_head);
		net->dev_name_head = nullptr;
		return -ENOMEM;
	}
	return 0;
}

static void netdev_net_exit(struct net_namespace *net)
{
	kfree(net->dev_name_head);
	kfree(net->dev_index_head);
	net->dev_name_head = net->dev_index_head = nullptr;
}

struct pernet_methods netdev_net_ops = {
	.list = LIST_HEAD_INIT(netdev_net_ops.list),
	.init = netdev_net_init,
	.exit = netdev_net_exit,
};

// A dying namespace gives its movable devices back to the initial one.
static void default_device_exit(struct net_namespace *net)
{
	struct net_device *dev, *aux;
	rtnl_lock();
	// A move unlinks dev from this list, hence the safe walk. Local devices and those with
	// rtnl_link_ops are left to default_device_exit_batch, which destroys them.
	for_each_netdev_safe (net, dev, aux) {
		if ((dev->features & NETIF_F_NETNS_LOCAL) || dev->rtnl_link_ops)
			continue;
		char fb_name[IFNAMSIZ];
		// A device with index 7 whose name is taken in init_net arrives there as dev7.
		snprintf(fb_name, IFNAMSIZ, "dev%d", dev->ifindex);
		int err = dev_change_net_namespace(dev, &init_net, fb_name);
		if (err) {
			printk("<0>%s: failed to move %s to init_net: %d\n", "default_device_exit", dev->name, err);
			BUG();
		}
	}
	rtnl_unlock();
}

static void default_device_exit_batch(struct list_head *net_list)
{
	struct net_namespace *net;
	struct net_device *dev;
	LIST_HEAD(dev_kill_list);
	rtnl_lock();
	list_for_each_entry (net, net_list, exit_list) {
		for_each_netdev_reverse (net, dev) {
			if (dev->rtnl_link_ops && dev->rtnl_link_ops->dellink)
				dev->rtnl_link_ops->dellink(dev, &dev_kill_list);
			else
				unregister_netdevice_queue(dev, &dev_kill_list);
		}
	}
	// One call for the devices of all dying namespaces, so they share its waits.
	unregister_netdevice_many(&dev_kill_list);
	rtnl_unlock();
}

struct pernet_methods default_device_ops = {
	.list = LIST_HEAD_INIT(default_device_ops.list),
	.exit = default_device_exit,
	.exit_batch = default_device_exit_batch,
};

// /proc/net/vrfid: the VRF of the reader's own namespace, whichever
// namespace's directory it is read through.
static int vrfid_show(struct seq_file *m, void *)
{
	struct nsproxy *ns = current_nsproxy();
	// A task without namespaces counts as being in init_net. The id is printed in hex: VRF 16
	// reads as 10.
	const struct net_namespace *net = ns && ns->net_ns ? ns->net_ns : &init_net;
	seq_printf(m, "%x\n", net->vrfid);
	return 0;
}

static int vrfid_open(struct inode *, struct file *file) { return single_open(file, vrfid_show, nullptr); }

static constinit const struct file_operations vrfid_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = vrfid_open,
	.release = single_release,
};

static int vrfid_net_init(struct net_namespace *net)
{
	return proc_net_fops_create(net, "vrfid", 0444, &vrfid_fops) ? 0 : -ENOMEM;
}

static void vrfid_net_exit(struct net_namespace *net) { proc_net_remove(net, "vrfid"); }

static constinit struct pernet_methods vrfid_net_ops = {
	.list = {},
	.init = vrfid_net_init,
	.exit = vrfid_net_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

void net_ns_init(void)
{
	net_cachep = kmem_cache_create("net_namespace", sizeof(struct net_namespace), 0,
				       SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	// With one thread, two runs of cleanup_net do not overlap.
	netns_wq = create_singlethread_workqueue("netns");
	if (!netns_wq)
		panic("Could not create netns workq");
	ida_init(&net_generic_ids);
	// First of the network records, so every namespace below gets the file.
	if (register_pernet_subsys(&vrfid_net_ops))
		panic("Could not register netns subsys");
	struct net_generic *ng = net_alloc_generic(NET_GENERIC_INITIAL);
	if (!ng)
		panic("Could not allocate generic netns");
	// net_assign_generic reads the length of the present array, so init_net needs one before
	// setup_net.
	rcu_assign_pointer(init_net.gen, ng);

	static const u32 vrf_ids[] = {1, 2, 4, 8, 16};
	mutex_lock(&net_mutex);
	if (setup_net(&init_net))
		panic("Could not setup the initial network namespace");
	rtnl_lock();
	list_add_tail(&init_net.list, &net_namespace_list);
	rtnl_unlock();
	mutex_unlock(&net_mutex);
	for (u32 id : vrf_ids) {
		struct net_namespace *net = net_ns_clone(CLONE_NEWNET, &init_net);
		if (IS_ERR(net))
			panic("Could not setup the initial network namespace");
		// Set after the clone, so the pernet inits run while the id is still NET_VRF_NONE.
		net->vrfid = id;
	}
	init_net.vrfid = NET_VRF_INIT;
}

extern "C" int net_ns_boot_init(void)
{
	net_ns_init();
	return 0;
}
// Runs before net_dev_init, a subsys_initcall, whose records are then run for the six namespaces
// made here.
pure_initcall(net_ns_boot_init);

}
