// include/orvane/fs.h: open files and their operation table. Only what
// the /proc files use so far; the filesystem core adds the rest.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/atomic.h>

extern "C" {
struct inode;
struct module;

struct file_operations;

struct file {
	loff_t f_pos;
	void *private_data; // the sequential file of seq_open
	const struct file_operations *f_op;
	atomic_t f_count;
};

struct file_operations {
	struct module *owner;
	loff_t (*llseek)(struct file *, loff_t, int);
	ssize_t (*read)(struct file *, char __user *, size_t, loff_t *);
	ssize_t (*write)(struct file *, const char __user *, size_t, loff_t *);
	int (*open)(struct inode *, struct file *);
	int (*release)(struct inode *, struct file *);
};

struct trap_frame;
struct super_block;

void vfs_boot_hashes_early(void);
void vfs_boot_caches_init(unsigned long mempages);
void buffer_heads_init(void);
void proc_tree_boot_init(void);
void root_prepare(void);
long open_syscall(const char *path, int flags, int mode);
long access_syscall(const char *path, int mode);
long dup_syscall(unsigned int fd);
int kernel_exec_program(const char *file, const char *const argv[], const char *const envp[]);

char *getname(const char __user *filename);
void putname(const char *name);
int exec_binary_file(char *filename, char __user *__user *argv, char __user *__user *envp,
		     struct trap_frame *regs);
int kernel_execve(const char *filename, char *const argv[], char *const envp[]);

struct file *pipe_write_end_create(int flags);
struct file *pipe_read_end_file(struct file *write_end, int flags);
void pipe_write_end_free(struct file *f);
int umh_install_stdin(struct file *f);

u32 super_block_time_gran(struct super_block *sb);
}

#define O_RDWR 2
