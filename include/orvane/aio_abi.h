// include/orvane/aio_abi.h: the records of the asynchronous-I/O calls as
// user space lays them out.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/syscalls.h>

#include <orvane/abi/aio.h>

extern "C" {

struct timespec;
}

