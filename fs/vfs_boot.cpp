// Start-up of the dentry cache and the mount tables, in the order the VFS
// start-up gives: the dentry hash early from boot memory, then once the
// slab allocator works the name buffers and dentries, the inode cache, the
// open files, the mount tables with rootfs and the initial namespace, and
// the device tables. The VFS's sysctl entries are registered with the caches.
#include "vfs_boot.h"
#include <orvane/dcache.h>
#include <orvane/fs.h>
#include <orvane/mount.h>
#include <orvane/mnt_namespace.h>
#include <orvane/nsproxy.h>
#include <orvane/fs_struct.h>
#include <orvane/file.h>
#include <orvane/fdtable.h>
#include <orvane/filelock.h>
#include <orvane/binfmts.h>
#include <orvane/blkdev.h>
#include <orvane/cdev.h>
#include <orvane/ramfs.h>
#include <orvane/namei.h>
#include <orvane/bootmem.h>
#include <orvane/shrinker.h>
#include <orvane/sysctl.h>
#include <orvane/kobject.h>
#include <orvane/sysfs.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/mm.h>
#include <orvane/init.h>
#include <orvane/kstrtox.h>
#include <orvane/printk.h>
#include <orvane/kernel.h>
#include <orvane/err.h>
#include <orvane/export.h>

extern "C" {

static unsigned long dhash_entries;
// Large hashes are not spread over memory nodes on this one-node system.
static constexpr bool hashdist = false;
struct kobject *fs_kobj;
EXPORT_SYMBOL(fs_kobj);

static struct shrinker dentry_shrinker = {
	.shrink = dentry_cache_shrink,
	.seeks = 2,
};

int dhash_entries_option(char *val)
{
	if (!val)
		return 0;
	dhash_entries = simple_strtoul(val, &val, 0);
	return 1;
}
__setup("dhash_entries=", dhash_entries_option);

static s32 vfs_cache_pressure_min = 0;
static s32 suid_dumpable_min = SUID_DUMP_DISABLE;
static s32 suid_dumpable_max = SUID_DUMP_ROOT;
struct sysctl_table vfs_fs_table[] = {
	{.name = "file-nr", .data = &open_files_stat, .maxlen = sizeof(open_files_stat), .mode = 0444,
	 .handler = open_files_nr_sysctl},
	{.name = "file-max", .data = &open_files_stat.limit, .maxlen = sizeof(open_files_stat.limit), .mode = 0644,
	 .handler = proc_dointvec},
	{.number = 1, .name = "inode-nr", .data = &inodes_stat, .maxlen = 2 * sizeof(s32), .mode = 0444,
	 .handler = proc_dointvec},
	{.number = 2, .name = "inode-state", .data = &inodes_stat, .maxlen = sizeof(inodes_stat), .mode = 0444,
	 .handler = proc_dointvec},
	{.name = "nr_open", .data = &nr_open, .maxlen = sizeof(nr_open), .mode = 0644, .handler = proc_dointvec_minmax,
	 .extra1 = &nr_open_min, .extra2 = &nr_open_max},
	{.name = "leases-enable", .data = &leases_enable, .maxlen = sizeof(leases_enable), .mode = 0644,
	 .handler = proc_dointvec},
	{.name = "lease-break-time", .data = &lease_break_time, .maxlen = sizeof(lease_break_time), .mode = 0644,
	 .handler = proc_dointvec},
	{.name = "suid_dumpable", .data = &suid_dumpable, .maxlen = sizeof(int), .mode = 0644,
	 .handler = proc_dointvec_minmax, .extra1 = &suid_dumpable_min, .extra2 = &suid_dumpable_max},
	{.name = "dentry-state", .data = &dentry_state, .maxlen = sizeof(dentry_state), .mode = 0444,
	 .handler = proc_dointvec},
	{},
};
static struct sysctl_table dcache_vm_table[] = {
	{.name = "vfs_cache_pressure", .data = &sysctl_vfs_cache_pressure, .maxlen = sizeof(int), .mode = 0644,
	 .handler = proc_dointvec, .extra1 = &vfs_cache_pressure_min},
	{},
};
// One registration per directory: a table holding several directories hangs
// below the top, where the top's own "vm" and "fs" shadow its entries.
static const struct sysctl_path_entry dcache_vm_path[] = {{"vm", 2}, {}};
static const struct sysctl_path_entry vfs_fs_path[] = {{"fs", 5}, {}};

static void dcache_hash_alloc(int flags)
{
	dentry_hash_table = (struct hlist_head *)boot_hash_table_alloc("Dentry cache", sizeof(struct hlist_head),
							       dhash_entries, 13, flags, &dentry_hash_shift,
							       &dentry_hash_mask, 0);
	// The table comes zeroed, and a null first pointer is an empty head:
	// every bucket is empty already.
}

void vfs_boot_hashes_early(void)
{
	if (!hashdist)
		dcache_hash_alloc(HASH_EARLY);
	inode_init_early();
}

void vfs_boot_caches_init(unsigned long pages)
{
	unsigned long free = nr_free_pages();
	u32 reserve = (u32)(pages - free) * 3 / 2;
	if (reserve > (u32)pages - 1)
		reserve = (u32)pages - 1;
	names_cachep = kmem_cache_create("names_cache", PATH_MAX, 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	dentry_cache = kmem_cache_create("dentry", sizeof(struct dentry), 4,
					 SLAB_RECLAIM_ACCOUNT | SLAB_PANIC | SLAB_MEM_SPREAD, nullptr);
	register_shrinker(&dentry_shrinker);
	register_sysctl_paths(dcache_vm_path, dcache_vm_table);
	register_sysctl_paths(vfs_fs_path, vfs_fs_table);
	if (hashdist)
		dcache_hash_alloc(0);
	inode_init();
	open_files_init(pages - reserve);
	mnt_init();
	bdev_cache_boot_init();
	chrdev_boot_init();
}


static void init_mount_tree(void)
{
	struct vfsmount *mnt = do_kern_mount("rootfs", 0, "rootfs", nullptr);
	if (IS_ERR(mnt))
		panic("Can't create rootfs");
	struct mnt_ns *ns = create_mnt_ns(mnt);
	if (IS_ERR(ns))
		panic("Can't allocate initial namespace");
	init_task.namespaces->mnt_ns = ns;
	get_mnt_ns(ns);
	struct path root = {ns->root, ns->root->mnt_root};
	fs_context_set_cwd(current->fs, &root);
	fs_context_set_root(current->fs, &root);
}

void mnt_init(void)
{
	init_anon_rwsem(&mnt_ns_sem);
	ida_init(&mnt_id_ida);
	ida_init(&mnt_group_ida);
	mnt_cache = kmem_cache_create("mnt_cache", sizeof(struct vfsmount), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC,
				      nullptr);
	// One page of heads on the board; two where pointers are wider.
	mount_hashtable = (struct list_head *)__get_free_pages(
		GFP_ATOMIC, MOUNT_HASH_SIZE * sizeof(struct list_head) > PAGE_SIZE ? 1 : 0);
	if (!mount_hashtable)
		panic("Failed to allocate mount hash table\n");
	printk("Mount-cache hash table entries: %lu\n", (unsigned long)MOUNT_HASH_SIZE);
	for (unsigned int u = 0; u < MOUNT_HASH_SIZE; u++)
		INIT_LIST_HEAD(&mount_hashtable[u]);
	int err = sysfs_boot_init();
	if (err)
		printk(KERN_WARNING "%s: sysfs_boot_init error: %d\n", __func__, err);
	fs_kobj = kobject_create_and_add("fs", nullptr);
	if (!fs_kobj)
		printk(KERN_WARNING "%s: kobj create error\n", __func__);
	rootfs_boot_init();
	init_mount_tree();
}


}
