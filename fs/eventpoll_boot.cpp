// The start-up call of epoll: the watch limit follows the low memory the
// boot found, and becomes the tunable fs/epoll/max_user_watches.
#include <orvane/eventpoll.h>
#include <orvane/sysctl.h>
#include <orvane/mm.h>
#include <orvane/init.h>
#include <orvane/errno.h>

extern "C" {

static int max_user_watches_min = 0;

static struct sysctl_table epoll_watch_sysctls[] = {
	{.name = "max_user_watches", .data = &max_user_watches, .maxlen = sizeof(int), .mode = 0644,
	 .handler = proc_dointvec_minmax, .extra1 = &max_user_watches_min},
	{},
};

static const struct sysctl_path_entry epoll_sysctl_path[] = {{"fs", 5}, {"epoll", 0}, {}};

int epoll_boot_init(void)
{
	int err = epoll_boot_setup(totalram_pages - totalhigh_pages);
	if (!err && !register_sysctl_paths(epoll_sysctl_path, epoll_watch_sysctls))
		err = -ENOMEM;
	return err;
}
fs_initcall(epoll_boot_init);

}
