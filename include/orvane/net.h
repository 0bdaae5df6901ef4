// include/orvane/net.h: sockets as files, and the network message rate
// limit.
#pragma once
#include <orvane/types.h>
#include <orvane/ratelimit.h>

extern "C" {
struct file_operations;

// The table of socket nodes in a filesystem: they cannot be opened.
extern const struct file_operations bad_sock_fops;

// The window behind net_ratelimit: interval "message_cost" (ticks), burst
// "message_burst" (net/core/utils.cpp).
extern struct ratelimit_window net_ratelimit_state;
// Whether protocol warnings are printed (net.core "warnings").
extern int net_msg_warn;
// Non-zero when a network warning may be printed.
int net_ratelimit(void);
}
