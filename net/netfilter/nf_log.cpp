// The packet-logger registry: loggers register per family (or for all),
// each family is bound to at most one of its loggers, and nf_log_packet
// hands a packet to the bound one. The binding shows and changes through
// net.netfilter.nf_log.N; /proc/net/netfilter/nf_log lists the lot.
#include <orvane/netfilter.h>
#include <orvane/mutex.h>
#include <orvane/rcupdate.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/sysctl.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/module.h>
#include <orvane/kernel.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include "nf_internals.h"

namespace {

// Keeps two tables per family: a list of registered loggers, changed and walked under this mutex,
// and one bound logger, changed under the mutex but read under RCU by nf_log_packet. Registering
// for a single family also binds the logger if nothing is bound there yet, while registering for
// family 0 only lists it everywhere. Writing a sysctl entry looks a logger up by name and binds
// it, or unbinds with NONE; unregistering clears the bindings and then waits for packets still
// inside the logger. nf_log_start has to run before the first registration because it initialises
// the lists.
constinit DEFINE_MUTEX(nf_log_mutex);
// Bound loggers, read under RCU on the packet path.
constinit const struct nf_log_backend *nf_loggers[NF_MAX_FAMILIES];
// Registered loggers per family, in registration order, through list[pf].
constinit struct list_head nf_loggers_l[NF_MAX_FAMILIES] = {};

struct nf_log_backend *logger_of(struct list_head *node, u8 pf)
{
	// node is list[pf] of its logger.
	return container_of(node - pf, struct nf_log_backend, list[0]);
}

// The text names a logger when it begins with the logger's name, in any case.
struct nf_log_backend *find_logger(u8 pf, const char *str) REQUIRES(nf_log_mutex)
{
	struct list_head *node;
	list_for_each (node, &nf_loggers_l[pf]) {
		struct nf_log_backend *log = logger_of(node, pf);
		// Comparing only the length of the logger's name lets trailing text such as a newline from
		// a sysctl write pass. Where one name begins another, the logger registered first wins.
		if (!strnicmp(str, log->name, strlen(log->name)))
			return log;
	}
	return nullptr;
}

// ---- /proc/net/netfilter/nf_log: one line per family ----

void *seq_start(struct seq_file *, loff_t *pos) ACQUIRE(nf_log_mutex)
{
	// seq_file calls stop even after start returned null, so the lock is released at the end of
	// the listing as well.
	mutex_lock(&nf_log_mutex);
	return nf_family_seq_at(pos);
}

void seq_stop(struct seq_file *, void *) RELEASE(nf_log_mutex) { mutex_unlock(&nf_log_mutex); }

// Called between seq_start and seq_stop, which hold the mutex.
int seq_show(struct seq_file *m, void *v) NO_THREAD_SAFETY_ANALYSIS
{
	u8 pf = (u8)*(loff_t *)v;
	const struct nf_log_backend *bound = nf_loggers[pf];
	// With loggers A and B registered for family 2 and A bound, the line reads " 2 A (A,B)"; with
	// nothing registered it is " 2 NONE ()".
	seq_printf(m, "%2lld %s (", (long long)pf, bound ? bound->name : "NONE");
	bool first = true;
	struct list_head *node;
	list_for_each (node, &nf_loggers_l[pf]) {
		seq_printf(m, first ? "%s" : ",%s", logger_of(node, pf)->name);
		first = false;
	}
	return seq_puts(m, ")\n");
}

constinit const struct seq_iter_ops nflog_seq_ops = {
	.start = seq_start,
	.stop = seq_stop,
	.next = nf_family_seq_next,
	.show = seq_show,
};

int nflog_open(struct inode *, struct file *file) { return seq_open(file, &nflog_seq_ops); }

constinit const struct file_operations nflog_file_ops = {
	.owner = THIS_MODULE,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = nflog_open,
	.release = seq_release,
};

// ---- net.netfilter.nf_log.N ----

// Each family's entry is named by its number.
constexpr char nf_log_sysctl_fnames[NF_MAX_FAMILIES][3] = {"0", "1", "2", "3", "4", "5", "6",
							      "7", "8", "9", "10", "11", "12"};
static_assert(NF_MAX_FAMILIES == 13, "a name for each family");
// The extra element stays zeroed and ends the table for the sysctl code.
constinit struct sysctl_table nf_log_sysctl_table[NF_MAX_FAMILIES + 1] = {};
constinit const struct sysctl_path_entry nf_log_sysctl_path[] = {
	{"net", 0},
	{"netfilter", 0},
	{"nf_log", 0},
	{nullptr, 0},
};
constinit struct sysctl_table_header *nf_log_dir_header;

int nf_log_proc_dostring(struct sysctl_table *table, int write, io_buf buffer, size_t *lenp, loff_t *ppos)
{
	// The family number travels in extra1 as a plain integer, put there by nf_log_start; it is not
	// a pointer to follow.
	u8 pf = (u8)(unsigned long)table->extra1;
	if (write) {
		// One byte longer than the most that is copied, and zeroed, so the text is terminated
		// whatever its length.
		char buf[NF_LOGGER_NAME_LEN + 1] = {};
		size_t size = min(*lenp, (size_t)NF_LOGGER_NAME_LEN);
		if (copy_from_iobuf(buf, buffer, size))
			return -EFAULT;
		*ppos += *lenp;
		// Handled before the mutex is taken, because nf_log_unbind_pf takes the same mutex and
		// would deadlock under it.
		if (!strcmp(buf, "NONE")) {
			nf_log_unbind_pf(pf);
			return 0;
		}
		mutex_guard g(&nf_log_mutex);
		const struct nf_log_backend *logger = find_logger(pf, buf);
		if (!logger)
			return -ENOENT;
		rcu_assign_pointer(nf_loggers[pf], logger);
		return 0;
	}
	// Held until proc_dostring has copied the name, so that the bound logger cannot finish
	// unregistering while its name is read.
	mutex_guard g(&nf_log_mutex);
	const struct nf_log_backend *bound = nf_loggers[pf];
	const char *name = bound ? bound->name : "NONE";
	// A private copy of the entry points at the current name; the shared entry keeps its null
	// data, and concurrent readers do not disturb each other. For "NONE" maxlen becomes 5,
	// terminator included.
	struct sysctl_table shown = *table;
	shown.data = const_cast<char *>(name);
	shown.maxlen = (s32)strlen(name) + 1;
	return proc_dostring(&shown, 0, buffer, lenp, ppos);
}

} // namespace

extern "C" {

int nf_log_register(u8 pf, struct nf_log_backend *logger)
{
	if (pf >= NF_MAX_FAMILIES)
		return -EINVAL;
	// All nodes are made valid empty lists, including those of families not joined, since
	// nf_log_unregister runs list_del on each of them.
	for (struct list_head &l : logger->list)
		INIT_LIST_HEAD(&l);
	mutex_guard g(&nf_log_mutex);
	if (pf == 0) {
		// For every family, bound nowhere until someone binds it.
		for (u8 i = 0; i < NF_MAX_FAMILIES; i++)
			list_add_tail(&logger->list[i], &nf_loggers_l[i]);
	} else {
		list_add_tail(&logger->list[pf], &nf_loggers_l[pf]);
		if (!nf_loggers[pf])
			rcu_assign_pointer(nf_loggers[pf], logger);
	}
	return 0;
}
EXPORT_SYMBOL(nf_log_register);

void nf_log_unregister(struct nf_log_backend *logger)
{
	{
		mutex_guard g(&nf_log_mutex);
		for (u8 i = 0; i < NF_MAX_FAMILIES; i++) {
			if (nf_loggers[i] == logger)
				rcu_assign_pointer(nf_loggers[i], nullptr);
			list_del(&logger->list[i]);
		}
	}
	// Waits outside the mutex until packets that fetched the old pointer have left logfn; after
	// return the caller may free the logger. It sleeps, so it must not be called from an RCU read
	// section.
	synchronize_rcu();
}
EXPORT_SYMBOL(nf_log_unregister);

int nf_log_bind_pf(u8 pf, const struct nf_log_backend *logger)
{
	if (pf >= NF_MAX_FAMILIES)
		return -EINVAL;
	mutex_guard g(&nf_log_mutex);
	// A family without a registered logger of that name keeps its present binding and yields
	// -ENOENT.
	if (!find_logger(pf, logger->name))
		return -ENOENT;
	rcu_assign_pointer(nf_loggers[pf], logger);
	return 0;
}
EXPORT_SYMBOL(nf_log_bind_pf);

void nf_log_unbind_pf(u8 pf)
{
	if (pf >= NF_MAX_FAMILIES)
		return;
	mutex_guard g(&nf_log_mutex);
	// Does not wait for readers: a packet that has already fetched the pointer may still reach the
	// old logger after this returns.
	rcu_assign_pointer(nf_loggers[pf], nullptr);
}
EXPORT_SYMBOL(nf_log_unbind_pf);

void nf_log_packet(u8 pf, unsigned int hooknum, const struct skbuff *skb, const struct net_device *in,
		   const struct net_device *out, const struct nf_log_settings *li, const char *fmt, ...)
{
	if (pf >= NF_MAX_FAMILIES)
		return;
	// Covers the call to logfn too, so the logger cannot vanish under it; in return logfn must not
	// block.
	rcu_read_guard rcu;
	const struct nf_log_backend *logger = rcu_dereference(nf_loggers[pf]);
	if (!logger)
		return;
	// Longer text is cut to fit with its terminator. The buffer lives on this stack, so a logger
	// that needs the prefix later must copy it.
	char prefix[NF_LOG_PREFIXLEN];
	va_list args;
	va_start(args, fmt);
	vsnprintf(prefix, sizeof(prefix), fmt, args);
	va_end(args);
	logger->logfn(pf, hooknum, skb, in, out, li, prefix);
}
EXPORT_SYMBOL(nf_log_packet);

int nf_log_start(void)
{
	if (!proc_create("nf_log", 0444, proc_net_netfilter, &nflog_file_ops))
		return -1;
	for (u8 i = 0; i < NF_MAX_FAMILIES; i++) {
		struct sysctl_table *t = &nf_log_sysctl_table[i];
		t->number = 0;
		t->name = nf_log_sysctl_fnames[i];
		t->data = nullptr;
		t->maxlen = NF_LOGGER_NAME_LEN;
		t->mode = 0644;
		t->handler = nf_log_proc_dostring;
		t->extra1 = (void *)(unsigned long)i;
	}
	nf_log_dir_header = register_sysctl_paths(nf_log_sysctl_path, nf_log_sysctl_table);
	if (!nf_log_dir_header)
		return -ENOMEM;
	for (struct list_head &l : nf_loggers_l)
		INIT_LIST_HEAD(&l);
	return 0;
}

}
