// The device configuration operations for host programs of the device
// ioctls and sysfs, until they land (fake_ndev_config.cpp): every call is
// recorded and, while the answer is 0, applied to the record plainly.
#pragma once
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/netdevice.h>

// Every configuration call, as "name:dev:value" ("mtu:eth0:1500").
extern std::vector<std::string> fake_ndev_calls;
// The answer of the next configuration calls (0: succeed and apply).
extern int fake_ndev_answer;
