/*
 * Answers kernel_execve with -ENOENT, whatever arguments it is given.
 */
#include <orvane/fs.h>
#include <orvane/errno.h>

extern "C" int kernel_execve(const char *, char *const[], char *const[]) { return -ENOENT; }
