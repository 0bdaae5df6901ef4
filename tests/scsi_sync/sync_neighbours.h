// sync_neighbours.h: controls of the stand-ins in neighbours.cpp.
#pragma once
struct blkdev_queue;
struct device_kind;
#include <string>
#include <vector>
struct sync_uevent {
	std::string action, devpath;
	std::vector<std::string> env;
};
extern std::vector<sync_uevent> sync_uevents;
// Records the events the uevent code sends (on), or stops.
void sync_record_uevents(bool on);
