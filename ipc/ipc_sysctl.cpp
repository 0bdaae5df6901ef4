// The IPC limits as sysctls under "kernel", the namespace notifier that
// keeps msgmni in step with memory, and the start-up of the three kinds.
#include <orvane/ipc.h>
#include <orvane/sysctl.h>
#include <orvane/notifier.h>
#include <orvane/uaccess.h>
#include <orvane/errno.h>
#include <orvane/init.h>

namespace {

// Lets each IPC namespace read and set its own limits through one shared sysctl table, and
// recomputes msgmni when memory or the set of namespaces changes. The table points into the
// initial namespace, and the handlers redirect each access to the caller's namespace through a
// temporary copy of the entry. A namespace follows the events while its notifier is on the chain;
// setting msgmni by hand takes it off, and auto_msgmni puts it back or removes it.
BLOCKING_NOTIFIER_HEAD(sysv_ipc_ns_chain);

int sysv_ipc_ns_notifier_cb(struct notifier *nb, unsigned long event, void *)
{
	// The notifier block is embedded in its namespace, so its address leads back to the owner. All
	// three events get the same recomputation, and others are ignored.
	struct sysv_ipc_namespace *ns = container_of(nb, struct sysv_ipc_namespace, ipcns_nb);
	switch (event) {
	case SYSV_IPC_NS_MEMCHANGED:
	case SYSV_IPC_NS_CREATED:
	case SYSV_IPC_NS_REMOVED:
		sysv_msg_recompute_msgmni(ns);
		break;
	}
	return NOTIFY_OK;
}

// The entry with its data moved to the same field of the caller's namespace.
struct sysctl_table entry_for_caller(const struct sysctl_table *entry)
{
	// The table is shared by all namespaces, so only a copy is changed. A field 40 bytes into the
	// initial namespace becomes the one 40 bytes into the caller's; this holds only for data
	// pointing into init_sysv_ipc_namespace. Null data stays null.
	struct sysctl_table copy = *entry;
	if (entry->data) {
		size_t off = (size_t)((char *)entry->data - (char *)&init_sysv_ipc_namespace);
		copy.data = (char *)sysv_ipc_current_ns() + off;
	}
	return copy;
}

} // namespace

extern "C" {

int sysv_ipc_ns_notifier_register(struct sysv_ipc_namespace *ns)
{
	ns->ipcns_nb.notifier_call = sysv_ipc_ns_notifier_cb;
	ns->ipcns_nb.priority = 0;
	int rc = blocking_notifier_chain_register(&sysv_ipc_ns_chain, &ns->ipcns_nb);
	// The flags change only on success, so nb_registered tells whether the block is on the chain.
	if (!rc) {
		ns->auto_msgmni = 1;
		ns->nb_registered = 1;
	}
	return rc;
}

int sysv_ipc_ns_notifier_cond_register(struct sysv_ipc_namespace *ns)
{
	// Keeps the same block from being linked into the chain twice.
	if (ns->nb_registered)
		return 0;
	return sysv_ipc_ns_notifier_register(ns);
}

void sysv_ipc_ns_notifier_unregister(struct sysv_ipc_namespace *ns)
{
	// Calling this for an unregistered namespace just clears the flags again.
	if (ns->nb_registered)
		(void)blocking_notifier_chain_unregister(&sysv_ipc_ns_chain, &ns->ipcns_nb);
	ns->nb_registered = 0;
	ns->auto_msgmni = 0;
}

int sysv_ipc_ns_notify(unsigned long event) { return blocking_notifier_call_chain(&sysv_ipc_ns_chain, event, nullptr); }

int sysv_ipc_sysctl_int(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp, loff_t *ppos)
{
	struct sysctl_table copy = entry_for_caller(entry);
	return proc_dointvec(&copy, write, buffer, lenp, ppos);
}

int sysv_ipc_sysctl_ulong(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp, loff_t *ppos)
{
	struct sysctl_table copy = entry_for_caller(entry);
	return proc_doulongvec_minmax(&copy, write, buffer, lenp, ppos);
}

// A value set by hand stays: automatic recomputation stops.
int sysv_ipc_sysctl_msgmni(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp, loff_t *ppos)
{
	// The proc handler updates *lenp, so the offered length is kept for comparison. Writing
	// "500\n" offers 4 bytes; if all 4 are consumed, automatic mode ends, while a failed or partly
	// consumed write leaves it on.
	size_t offered = *lenp;
	struct sysctl_table copy = entry_for_caller(entry);
	int rc = proc_dointvec(&copy, write, buffer, lenp, ppos);
	if (write && !rc && *lenp == offered)
		sysv_ipc_ns_notifier_unregister(sysv_ipc_current_ns());
	return rc;
}

int sysv_ipc_sysctl_auto_msgmni(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp,
				loff_t *ppos)
{
	struct sysv_ipc_namespace *ns = sysv_ipc_current_ns();
	size_t offered = *lenp;
	// Read first, because the proc handler stores straight into ns->auto_msgmni through the copy.
	int old = ns->auto_msgmni;
	struct sysctl_table copy = entry_for_caller(entry);
	int rc = proc_dointvec_minmax(&copy, write, buffer, lenp, ppos);
	// Reads, errors, partial writes and unchanged values need no switch of mode.
	if (!write || rc || *lenp != offered || ns->auto_msgmni == old)
		return rc;
	if (ns->auto_msgmni) {
		// Recomputes at once rather than waiting for the next event.
		sysv_msg_recompute_msgmni(ns);
		(void)sysv_ipc_ns_notifier_cond_register(ns);
	} else {
		sysv_ipc_ns_notifier_unregister(ns);
	}
	return rc;
}

int sysv_ipc_sysctl_binary(struct sysctl_table *entry, void __user *oldval, u32 __user *oldlenp,
			   void __user *newval, u32 newlen)
{
	if (!entry->data || !entry->maxlen)
		return -ENOTDIR;
	struct sysctl_table copy = entry_for_caller(entry);
	u32 size = (u32)entry->maxlen;
	// The old value goes out before the new one is stored, so one call can do both.
	if (oldval && oldlenp) {
		u32 len;
		if (get_user(len, oldlenp))
			return -EFAULT;
		if (len) {
			// Asking for 16 bytes of a 4-byte limit copies 4 and reports 4 back.
			if (len > size)
				len = size;
			if (copy_to_user(oldval, copy.data, len))
				return -EFAULT;
			if (put_user(len, oldlenp))
				return -EFAULT;
		}
	}
	if (newval && newlen) {
		u32 len = newlen > size ? size : newlen;
		if (copy_from_user(copy.data, newval, len))
			return -EFAULT;
	}
	// A positive result means the access has been completed here.
	return 1;
}

int sysv_ipc_sysctl_binary_msgmni(struct sysctl_table *entry, void __user *oldval, u32 __user *oldlenp,
				  void __user *newval, u32 newlen)
{
	int rc = sysv_ipc_sysctl_binary(entry, oldval, oldlenp, newval, newlen);
	// Only a successful store ends automatic mode.
	if (newval && newlen && rc > 0)
		sysv_ipc_ns_notifier_unregister(sysv_ipc_current_ns());
	return rc;
}

} // extern "C"

namespace {

// Bounds handed over through extra1 and extra2: auto_msgmni accepts 0 or 1 only.
int auto_msgmni_min = 0;
int auto_msgmni_max = 1;

// Must name a field of the initial namespace, since entry_for_caller computes its offset from
// there.
#define IPC_FIELD(f) (&init_sysv_ipc_namespace.f)

// The handler has to match the field's width: the two unsigned long limits use the ulong one.
// "sem" covers four ints in one entry, auto_msgmni has no binary strategy, and the empty entry
// ends the table.
struct sysctl_table sysv_ipc_kern_table[] = {
	{.number = 34, .name = "shmmax", .data = IPC_FIELD(shm_ctlmax), .maxlen = sizeof(unsigned long), .mode = 0644,
	 .handler = sysv_ipc_sysctl_ulong, .strategy = sysv_ipc_sysctl_binary},
	{.number = 41, .name = "shmall", .data = IPC_FIELD(shm_ctlall), .maxlen = sizeof(unsigned long), .mode = 0644,
	 .handler = sysv_ipc_sysctl_ulong, .strategy = sysv_ipc_sysctl_binary},
	{.number = 45, .name = "shmmni", .data = IPC_FIELD(shm_ctlmni), .maxlen = sizeof(int), .mode = 0644,
	 .handler = sysv_ipc_sysctl_int, .strategy = sysv_ipc_sysctl_binary},
	{.number = 35, .name = "msgmax", .data = IPC_FIELD(msg_ctlmax), .maxlen = sizeof(int), .mode = 0644,
	 .handler = sysv_ipc_sysctl_int, .strategy = sysv_ipc_sysctl_binary},
	{.number = 42, .name = "msgmni", .data = IPC_FIELD(msg_ctlmni), .maxlen = sizeof(int), .mode = 0644,
	 .handler = sysv_ipc_sysctl_msgmni, .strategy = sysv_ipc_sysctl_binary_msgmni},
	{.number = 36, .name = "msgmnb", .data = IPC_FIELD(msg_ctlmnb), .maxlen = sizeof(int), .mode = 0644,
	 .handler = sysv_ipc_sysctl_int, .strategy = sysv_ipc_sysctl_binary},
	{.number = 43, .name = "sem", .data = IPC_FIELD(sem_ctls), .maxlen = 4 * sizeof(int), .mode = 0644,
	 .handler = sysv_ipc_sysctl_int, .strategy = sysv_ipc_sysctl_binary},
	{.name = "auto_msgmni", .data = IPC_FIELD(auto_msgmni), .maxlen = sizeof(int), .mode = 0644,
	 .handler = sysv_ipc_sysctl_auto_msgmni, .extra1 = &auto_msgmni_min, .extra2 = &auto_msgmni_max},
	{},
};

const struct sysctl_path_entry sysv_ipc_kern_path[] = {{"kernel", 1}, {nullptr, 0}};

} // namespace

extern "C" {

int sysv_ipc_sysctl_boot_register(void)
{
	// Registration returns null on failure.
	return register_sysctl_paths(sysv_ipc_kern_path, sysv_ipc_kern_table) ? 0 : -ENOMEM;
}

int sysv_ipc_boot_init(void)
{
	// The message limits are set up before the notifier that recomputes them is registered. A
	// failed registration does not stop start-up.
	sysv_sem_boot_init();
	sysv_msg_boot_init();
	sysv_shm_boot_init();
	(void)sysv_ipc_ns_notifier_register(&init_sysv_ipc_namespace);
	return 0;
}

} // extern "C"

// Calls of the same level run in link order, so the limits are set up before the sysctls expose
// them.
device_initcall(sysv_ipc_boot_init);
device_initcall(sysv_ipc_sysctl_boot_register);
