// include/orvane/net.h: sockets as files.
#pragma once
#include <orvane/types.h>

extern "C" {
struct file_operations;

// The table of socket nodes in a filesystem: they cannot be opened.
extern const struct file_operations bad_sock_fops;
}
