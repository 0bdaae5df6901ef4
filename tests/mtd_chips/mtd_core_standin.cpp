// Until the MTD registry and partitions land on this branch: records what
// the flash map driver registers, so its tests can look.
#include "mtd_core_standin.h"
#include <orvane/mtd/mtd.h>
#include <orvane/mtd/partitions.h>

// Records registry calls in four globals that tests read directly. Adding a device appends to the
// list, and adding partitions replaces the table and its master. Nothing here resets them between
// tests, so a test sees what earlier ones left.
std::vector<struct mtd_device *> standin_devices;
std::vector<struct mtd_partition> standin_parts;
struct mtd_device *standin_part_master;
int standin_parser_calls;

extern "C" {
int add_mtd_device(struct mtd_device *mtd)
{
	standin_devices.push_back(mtd);
	return 0;
}
int del_mtd_device(struct mtd_device *mtd)
{
	for (auto it = standin_devices.begin(); it != standin_devices.end(); ++it)
		if (*it == mtd) {
			standin_devices.erase(it);
			return 0;
		}
	return -1;
}
int add_mtd_partitions(struct mtd_device *master, const struct mtd_partition *parts, int count)
{
	standin_part_master = master;
	// Copies the entries, so the caller's array need not outlive the call. One master is
	// remembered at a time.
	standin_parts.assign(parts, parts + count);
	return 0;
}
int del_mtd_partitions(struct mtd_device *master)
{
	if (master == standin_part_master) {
		standin_parts.clear();
		standin_part_master = nullptr;
	}
	return 0;
}
int parse_mtd_partitions(struct mtd_device *, const char *const *types, struct mtd_partition **, unsigned long)
{
	// Counts names in the null-terminated list, not calls: two names add 2.
	for (; *types; types++)
		standin_parser_calls++;
	return 0;
}
void mtd_erase_callback(struct mtd_erase_request *req)
{
	if (req->callback)
		req->callback(req);
}
}
