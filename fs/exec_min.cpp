/*
 * Answers kernel_exec_program and exec_binary_file with -ENOENT and umh_install_stdin with -EBADF,
 * ignoring their arguments.
 */
#include <orvane/fs.h>
#include <orvane/errno.h>

extern "C" {

int kernel_exec_program(const char *, const char *const[], const char *const[]) { return -ENOENT; }
int exec_binary_file(char *, char __user *__user *, char __user *__user *, struct trap_frame *) { return -ENOENT; }
int umh_install_stdin(struct file *) { return -EBADF; }

}
