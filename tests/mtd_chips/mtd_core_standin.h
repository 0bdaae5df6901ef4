// mtd_core_standin.h: what the stand-in registry recorded.
#pragma once
#include <vector>
#include <orvane/mtd/partitions.h>

struct mtd_device;
extern std::vector<struct mtd_device *> standin_devices;
extern std::vector<struct mtd_partition> standin_parts;
extern struct mtd_device *standin_part_master;
extern int standin_parser_calls;
