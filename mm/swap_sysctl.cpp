// vm.scan_unevictable_pages: registered by the LRU code itself, so the
// common sysctl tables do not pull the page lists into every program that
// links them.
#include <orvane/swap.h>
#include <orvane/sysctl.h>
#include <orvane/init.h>
#include <orvane/errno.h>

static struct sysctl_table lru_vm_table[] = {
	{.name = "scan_unevictable_pages", .data = &scan_unevictable_pages, .maxlen = sizeof(scan_unevictable_pages),
	 .mode = 0644, .handler = scan_unevictable_handler},
	{},
};
static const struct sysctl_path_entry lru_vm_path[] = {{"vm", 2}, {nullptr, 0}};

static int lru_sysctl_init(void)
{
	return register_sysctl_paths(lru_vm_path, lru_vm_table) ? 0 : -ENOMEM;
}
late_initcall(lru_sysctl_init);
