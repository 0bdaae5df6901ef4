// What the two halves of debugfs share: the operations of plain files.
#pragma once
#include <orvane/fs.h>

extern "C" {
// Reads nothing, accepts every write, hands the inode's data to the file.
extern const struct file_operations debugfs_file_operations;
}
