// include/orvane/filelock.h: POSIX locks, flock locks and leases, as far
// as the life of open files meets them.
#pragma once

extern "C" {
struct file;

// Removes the file's flock-style locks and leases at its final release.
void flock_release_on_final_close(struct file *file);
}
