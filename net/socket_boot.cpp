// Start-up of the socket layer: the socket-buffer caches, the buffer limits
// scaled to memory, then sockfs; and the first line of /proc/net/sockstat in
// every namespace. The protocols' start-up calls at this level follow it
// (the net sources link with this file first).
#include <orvane/net.h>
#include <orvane/skbuff.h>
#include <orvane/mm.h>
#include <orvane/init.h>
#include <orvane/fs.h>
#include <orvane/seq_file.h>
#include <orvane/proc_fs.h>
#include <orvane/errno.h>
#include <net/sock.h>
#include <net/net_namespace.h>
#include "socket_internal.h"

extern "C" {

void sock_buffer_limits_scale(unsigned long pages)
{
	if (pages <= 4096) {
		sysctl_wmem_max = 32767;
		sysctl_rmem_max = 32767;
		sysctl_wmem_default = 32767;
		sysctl_rmem_default = 32767;
	} else if (pages >= 131072) {
		sysctl_wmem_max = 131071;
		sysctl_rmem_max = 131071;
	}
}

int sock_init(void)
{
	skb_init();
	sock_buffer_limits_scale(totalram_pages);
	return sockfs_init();
}
core_initcall(sock_init);

// The protocols add their lines after this one.
static int sockstat_seq_show(struct seq_file *seq, void *v)
{
	seq_printf(seq, "sockets: used %d\n", socket_sockets_in_use());
	return 0;
}

static int sockstat_seq_open(struct inode *inode, struct file *file)
{
	return single_open(file, sockstat_seq_show, nullptr);
}

static constinit const struct file_operations sockstat_seq_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = sockstat_seq_open,
	.release = single_release,
};

static int sockstat_net_init(struct net_namespace *net)
{
	return proc_net_fops_create(net, "sockstat", 0444, &sockstat_seq_fops) ? 0 : -ENOMEM;
}

static void sockstat_net_exit(struct net_namespace *net) { proc_net_remove(net, "sockstat"); }

static constinit struct pernet_methods sockstat_net_ops = {
	.list = {},
	.init = sockstat_net_init,
	.exit = sockstat_net_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

// With the other /proc/net files of the core.
static int sockstat_proc_init(void) { return register_pernet_subsys(&sockstat_net_ops); }
subsys_initcall(sockstat_proc_init);

}
