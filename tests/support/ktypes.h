// ktypes.h: the kernel's scalar types and small helpers for a host test.
// The host's own headers are read first (host_prelude.h is included ahead
// of every test file); the kernel's limits and attributes defer to them.
#pragma once
#include <orvane/kernel.h>
