// The boot-time memory map after boot: debugfs "memblock/memory" and
// "memblock/reserved" list the entries of each list.
#include <orvane/memblock.h>
#include <orvane/debugfs.h>
#include <orvane/errno.h>
#include <orvane/fs.h>
#include <orvane/init.h>
#include <orvane/seq_file.h>

namespace {

int memblock_list_show(struct seq_file *m, void *)
{
	auto *type = (struct memblock_type *)m->private_data;
	for (u32 i = 0; i < type->cnt; i++) {
		const struct memblock_region *r = &type->regions[i];
		// An empty list keeps one entry of size 0: it holds nothing.
		if (!r->size)
			continue;
		seq_printf(m, "%4d: ", (int)i);
		seq_printf(m, "0x%016llx..0x%016llx\n", (unsigned long long)r->base,
			   (unsigned long long)(r->base + r->size - 1));
	}
	return 0;
}

int memblock_list_open(struct inode *inode, struct file *file)
{
	return single_open(file, memblock_list_show, inode->i_private);
}

const struct file_operations memblock_list_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = memblock_list_open,
	.release = single_release,
};

} // namespace

extern "C" int memblock_debugfs_init(void)
{
	struct dentry *root = debugfs_create_dir("memblock", nullptr);
	if (!root)
		return -ENXIO;
	debugfs_create_file("memory", 0444, root, &memblock.memory, &memblock_list_fops);
	debugfs_create_file("reserved", 0444, root, &memblock.reserved, &memblock_list_fops);
	return 0;
}
device_initcall(memblock_debugfs_init);
