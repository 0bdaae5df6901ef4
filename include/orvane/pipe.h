// include/orvane/pipe.h: pipes and FIFOs.
#pragma once
#include <orvane/types.h>

extern "C" {
struct file_operations;

// The open table of FIFO nodes.
extern const struct file_operations def_fifo_fops;
}
