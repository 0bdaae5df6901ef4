// include/orvane/filelock.h: POSIX locks, flock locks and leases, as far
// as the life of open files, opening and truncation meet them.
#pragma once
#include <orvane/types.h>

extern "C" {
struct file;
struct inode;

// Removes the file's flock-style locks and leases at its final release.
void flock_release_on_final_close(struct file *file);
// Breaks the leases that conflict with an open of the given mode; 0 or
// an error (an interrupted wait included).
int __break_lease(struct inode *inode, u32 mode);
// -EAGAIN when a POSIX lock of another owner is held on the inode.
int mandatory_lock_conflict_check(struct inode *inode);
// 0, or -EAGAIN (-ERESTARTSYS after a wait) when a POSIX lock of another
// owner covers [offset, offset + count - 1] for the access (2: write).
int locks_mandatory_area(int read_write, struct inode *inode, struct file *file, loff_t offset, size_t count);
// Removes the POSIX locks that owner holds on the file (at each close).
void locks_remove_posix(struct file *file, void *owner);
}
