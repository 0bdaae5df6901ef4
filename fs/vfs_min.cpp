#include <orvane/fs.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/slab.h>
#include <orvane/uaccess.h>
#include <orvane/time.h>

#define NAME_MAX_COPY 4096

extern "C" {

void vfs_boot_hashes_early(void) {}
void vfs_boot_caches_init(unsigned long) {}
void buffer_heads_init(void) {}
void proc_tree_boot_init(void) {}
void root_prepare(void) {}
long open_syscall(const char *, int, int) { return -ENOENT; }
long access_syscall(const char *, int) { return -ENOENT; }
long dup_syscall(unsigned int) { return -EBADF; }

char *getname(const char __user *filename)
{
	char *name = (char *)kmalloc(NAME_MAX_COPY, GFP_KERNEL);
	if (!name)
		return (char *)ERR_PTR(-ENOMEM);
	long n = strncpy_from_user(name, filename, NAME_MAX_COPY);
	long err = n < 0 ? n : n == 0 ? -ENOENT : n == NAME_MAX_COPY ? -ENAMETOOLONG : 0;
	if (err) {
		kfree(name);
		return (char *)ERR_PTR(err);
	}
	return name;
}

void putname(const char *name) { kfree(name); }

u32 super_block_time_gran(struct super_block *) { return (u32)NSEC_PER_SEC; }

}
