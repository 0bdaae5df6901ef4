// Namespace sets: each task points at one, shared until a clone or unshare
// asks for a new mount or network namespace.
#include <orvane/nsproxy.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/pid.h>
#include <orvane/slab.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/init.h>
#include <orvane/cred.h>
#include <orvane/fs.h>
#include <orvane/fs_struct.h>
#include <orvane/file.h>
#include <orvane/mnt_namespace.h>
#include <orvane/proc_ns.h>
#include <orvane/proc_fs.h>
#include <orvane/utsname.h>
#include <net/net_namespace.h>

extern "C" {

struct kmem_cache *nsproxy_cache;

constinit struct nsproxy boot_nsproxy = {
	.ref_count = ATOMIC_INIT(1),
	.uts_ns = &init_uts_ns,
	.ipc_ns = nullptr,
	.mnt_ns = nullptr, // the mount set-up gives it the first namespace
	.pid_ns = &init_pid_ns,
	.net_ns = &init_net,
};

}

static struct nsproxy *create_nsproxy(void)
{
	auto *ns = (struct nsproxy *)kmem_cache_alloc(nsproxy_cache, GFP_KERNEL);
	if (ns)
		atomic_set(&ns->ref_count, 1);
	return ns;
}

extern "C" struct nsproxy *nsproxy_create_copy(unsigned long flags, struct task_struct *task, struct fs_struct *fs)
{
	struct nsproxy *old = task->namespaces;
	struct nsproxy *n = create_nsproxy();
	if (!n)
		return (struct nsproxy *)ERR_PTR(-ENOMEM);

	struct mnt_ns *mnt = copy_mnt_ns(flags, old->mnt_ns, fs);
	if (IS_ERR(mnt)) {
		kmem_cache_free(nsproxy_cache, n);
		return (struct nsproxy *)mnt;
	}
	n->mnt_ns = mnt;

	// Only mount and network namespaces can be made anew here.
	if (flags & (CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWPID)) {
		put_mnt_ns(mnt);
		kmem_cache_free(nsproxy_cache, n);
		return (struct nsproxy *)ERR_PTR(-EINVAL);
	}
	n->uts_ns = old->uts_ns;
	n->ipc_ns = old->ipc_ns;
	n->pid_ns = old->pid_ns;

	struct net_namespace *net = net_ns_clone(flags, old->net_ns);
	if (IS_ERR(net)) {
		put_mnt_ns(mnt);
		kmem_cache_free(nsproxy_cache, n);
		return (struct nsproxy *)net;
	}
	n->net_ns = net;
	return n;
}

extern "C" int nsproxy_copy_for_fork(unsigned long flags, struct task_struct *tsk)
{
	struct nsproxy *old = tsk->namespaces;
	if (!old)
		return 0;
	get_nsproxy(old);
	if (!(flags & CLONE_NEWNS_ANY))
		return 0;

	int err = 0;
	if (!capable(CAP_SYS_ADMIN)) {
		err = -EPERM;
	} else if ((flags & CLONE_NEWIPC) && (flags & CLONE_SYSVSEM)) {
		// A new IPC namespace cannot share semaphore undo records.
		err = -EINVAL;
	} else {
		struct nsproxy *n = nsproxy_create_copy(flags, tsk, tsk->fs);
		if (IS_ERR(n))
			err = (int)PTR_ERR(n);
		else
			tsk->namespaces = n;
	}
	put_nsproxy(old);
	return err;
}

extern "C" void nsproxy_free(struct nsproxy *ns)
{
	if (ns->mnt_ns)
		put_mnt_ns(ns->mnt_ns);
	if (ns->net_ns)
		put_net(ns->net_ns);
	kmem_cache_free(nsproxy_cache, ns);
}

extern "C" int nsproxy_unshare_prepare(unsigned long flags, struct nsproxy **new_nsp, struct fs_struct *fs)
{
	if (!(flags & CLONE_NEWNS_ANY))
		return 0;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	struct nsproxy *n = nsproxy_create_copy(flags, current, fs ? fs : current->fs);
	if (IS_ERR(n))
		return (int)PTR_ERR(n);
	*new_nsp = n;
	return 0;
}

extern "C" int nsproxy_create_for_current(unsigned long flags, struct nsproxy **new_nsp, struct fs_struct *fs)
{
	struct nsproxy *n = nsproxy_create_copy(flags, current, fs ? fs : current->fs);
	if (IS_ERR(n))
		return (int)PTR_ERR(n);
	*new_nsp = n;
	return 0;
}

extern "C" void nsproxy_switch_task(struct task_struct *p, struct nsproxy *new_nsp)
{
	struct nsproxy *ns = p->namespaces;
	// One processor without kernel preemption: no reader can still be
	// inside the old set once the pointer is replaced.
	rcu_assign_pointer(p->namespaces, new_nsp);
	if (ns)
		put_nsproxy(ns);
}

extern "C" void task_namespaces_exit(struct task_struct *p) { task_namespaces_exit_inline(p); }

extern "C" long sys_join_namespace(u32 kind, int fd)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	struct file *file = proc_ns_file_get((unsigned int)fd);
	if (IS_ERR(file))
		return PTR_ERR(file);

	long err = 0;
	struct proc_inode *ei = PROC_I(file->f_path.dentry->d_inode);
	const struct ns_file_ops *ops = ei->ns_ops;
	if (kind) {
		// The kind name must be the leading bytes of the word as it lies
		// in memory, most significant first; the fourth byte is not compared.
		if (ops->name_len > 3) {
			err = -EINVAL;
		} else {
			for (u32 i = 0; i < ops->name_len; i++)
				if ((char)(kind >> (24 - 8 * i)) != ops->name[i])
					err = -EINVAL;
		}
	}
	if (!err) {
		struct nsproxy *n = nsproxy_create_copy(0, current, current->fs);
		if (IS_ERR(n)) {
			err = PTR_ERR(n);
		} else {
			err = ops->install(n, ei->ns);
			if (err)
				nsproxy_free(n);
			else
				nsproxy_switch_task(current, n);
		}
	}
	fput(file);
	return err;
}

extern "C" int nsproxy_cache_boot_init(void)
{
	nsproxy_cache = kmem_cache_create("nsproxy", sizeof(struct nsproxy), 0, SLAB_PANIC, nullptr);
	return 0;
}
core_initcall(nsproxy_cache_boot_init);
