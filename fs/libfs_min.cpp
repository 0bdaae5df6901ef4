// Directories whose entries live only in the dentry cache: a name that is
// not cached does not exist.
#include <orvane/libfs.h>
#include <orvane/dcache.h>
#include <orvane/fs.h>

extern "C" {

struct dentry *simple_lookup(struct inode *, struct dentry *dentry, struct lookup_data *)
{
	d_instantiate(dentry, nullptr);
	d_rehash(dentry);
	return nullptr;
}

constinit const struct inode_operations simple_dir_inode_operations = {.lookup = simple_lookup};
constinit const struct file_operations simple_dir_operations = {};
constinit const struct sb_operations simple_super_ops = {};

}
