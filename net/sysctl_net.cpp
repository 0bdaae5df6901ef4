// Network sysctl registration: tables every namespace has its own copy of,
// seen only from that namespace, and tables shared by all, writable only
// from the initial one.
#include <net/net_namespace.h>
#include <orvane/sysctl.h>
#include <orvane/nsproxy.h>
#include <orvane/capability.h>
#include <orvane/init.h>
#include <orvane/bug.h>
#include <orvane/export.h>

extern "C" {

// The namespace set of the caller; tasks without one live in the boot set.
static struct nsproxy *caller_namespaces(void)
{
	struct nsproxy *ns = current_nsproxy();
	return ns ? ns : &boot_nsproxy;
}

static struct net_namespace *net_of(struct nsproxy *namespaces)
{
	return namespaces && namespaces->net_ns ? namespaces->net_ns : &init_net;
}

// A namespace's sysctl set; no namespace is the initial one's.
static struct sysctl_set *net_sysctls(struct net_namespace *net) { return &(net ? net : &init_net)->sysctls; }

static struct sysctl_set *net_ctl_header_lookup(struct sysctl_root *root, struct nsproxy *namespaces)
{
	return net_sysctls(namespaces ? namespaces->net_ns : nullptr);
}

// A network administrator gets the owner's bits for everyone.
static int net_ctl_permissions(struct sysctl_root *root, struct nsproxy *namespaces, struct sysctl_table *entry)
{
	if (capable(CAP_NET_ADMIN)) {
		u32 owner = (entry->mode >> 6) & 7;
		return (owner << 6) | (owner << 3) | owner;
	}
	return entry->mode;
}

static int net_ctl_ro_permissions(struct sysctl_root *root, struct nsproxy *namespaces, struct sysctl_table *entry)
{
	if (net_eq(net_of(namespaces), &init_net))
		return entry->mode;
	return entry->mode & ~0222;
}

struct sysctl_root netns_sysctl_root = {
	.root_list = LIST_HEAD_INIT(netns_sysctl_root.root_list),
	.default_set = {LIST_HEAD_INIT(netns_sysctl_root.default_set.list), nullptr, nullptr},
	.lookup = net_ctl_header_lookup,
	.permissions = net_ctl_permissions,
};

struct sysctl_root netns_sysctl_shared_root = {
	.root_list = LIST_HEAD_INIT(netns_sysctl_shared_root.root_list),
	.default_set = {LIST_HEAD_INIT(netns_sysctl_shared_root.default_set.list), nullptr, nullptr},
	.lookup = nullptr,
	.permissions = net_ctl_ro_permissions,
};

// A namespace's tables show only to the tasks that live in it.
static int is_seen(struct sysctl_set *set)
{
	return &net_of(caller_namespaces())->sysctls == set;
}

static int sysctl_net_init(struct net_namespace *net)
{
	sysctl_set_init(&net->sysctls, &netns_sysctl_shared_root.default_set, is_seen);
	return 0;
}

static void sysctl_net_exit(struct net_namespace *net) { WARN_ON(!list_empty(&net->sysctls.list)); }

static struct pernet_methods sysctl_pernet_ops = {
	.list = LIST_HEAD_INIT(sysctl_pernet_ops.list),
	.init = sysctl_net_init,
	.exit = sysctl_net_exit,
};

int net_sysctl_init(void)
{
	int ret = register_pernet_subsys(&sysctl_pernet_ops);
	if (ret)
		return ret;
	sysctl_root_add(&netns_sysctl_root);
	sysctl_set_init(&netns_sysctl_shared_root.default_set, nullptr, nullptr);
	sysctl_root_add(&netns_sysctl_shared_root);
	return 0;
}
subsys_initcall(net_sysctl_init);

struct sysctl_table_header *register_net_sysctl_table(struct net_namespace *net, const struct sysctl_path_entry *path,
						      struct sysctl_table *table)
{
	// The set the root's lookup gives for net.
	return sysctl_register_in_set(&netns_sysctl_root, net_sysctls(net), path, table);
}
EXPORT_SYMBOL(register_net_sysctl_table);

struct sysctl_table_header *register_net_sysctl_rotable(const struct sysctl_path_entry *path,
							struct sysctl_table *table)
{
	return sysctl_register_in_root(&netns_sysctl_shared_root, &boot_nsproxy, path, table);
}
EXPORT_SYMBOL(register_net_sysctl_rotable);

void unregister_net_sysctl_table(struct sysctl_table_header *header) { unregister_sysctl_table(header); }
EXPORT_SYMBOL(unregister_net_sysctl_table);
}
