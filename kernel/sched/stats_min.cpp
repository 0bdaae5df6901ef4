// The scheduler's statistics files without operations: they read empty.
#include "sched.h"
#include <orvane/fs.h>

extern "C" {
constinit const struct file_operations sched_features_fops = {};
constinit const struct file_operations schedstat_fops = {};
constinit const struct file_operations sched_debug_fops = {};
}
