// Mount namespaces as records with a count: CLONE_NEWNS makes a new one.
// The mount tree and its copy come with the filesystem core.
#include <orvane/mnt_namespace.h>
#include <orvane/nsproxy.h>
#include <orvane/proc_ns.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/err.h>
#include <orvane/errno.h>

extern "C" {

constinit struct mnt_namespace init_mnt_ns = {ATOMIC_INIT(2), 0};

struct mnt_namespace *mnt_ns_copy_for_clone(unsigned long flags, struct mnt_namespace *old, struct fs_struct *fs)
{
	if (!(flags & CLONE_NEWNS)) {
		get_mnt_ns(old);
		return old;
	}
	auto *ns = (struct mnt_namespace *)kmalloc(sizeof(struct mnt_namespace), GFP_KERNEL);
	if (!ns)
		return (struct mnt_namespace *)ERR_PTR(-ENOMEM);
	atomic_set(&ns->count, 1);
	ns->event = 0;
	return ns;
}

void put_mnt_ns(struct mnt_namespace *ns)
{
	if (atomic_dec_and_test(&ns->count) && ns != &init_mnt_ns)
		kfree(ns);
}

static void *mntns_get(struct task_struct *task)
{
	struct mnt_namespace *ns = nullptr;
	spin_lock(&task->alloc_lock);
	if (task->namespaces) {
		ns = task->namespaces->mnt_ns;
		get_mnt_ns(ns);
	}
	spin_unlock(&task->alloc_lock);
	return ns;
}

static void mntns_put(void *ns) { put_mnt_ns((struct mnt_namespace *)ns); }

static int mntns_install(struct nsproxy *nsproxy, void *ns)
{
	auto *mnt = (struct mnt_namespace *)ns;
	get_mnt_ns(mnt);
	put_mnt_ns(nsproxy->mnt_ns);
	nsproxy->mnt_ns = mnt;
	return 0;
}

constinit const struct ns_file_ops mntns_operations = {3, "mnt", mntns_get, mntns_put, mntns_install};

}
