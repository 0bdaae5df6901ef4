// Stand-in for the namespace sysctl registry, which this program does not
// boot: it records the last registration and keeps every table it was
// given, as the registry would.
#include "xfrm4_test.h"
#include <orvane/sysctl.h>
#include <vector>

namespace x4t {
sysctl_record sysctls;
}
using x4t::sysctls;
// Never destroyed: the tables stay reachable until the program ends.
static std::vector<struct sysctl_table *> &kept_tables = *new std::vector<struct sysctl_table *>;

extern "C" {
struct sysctl_table_header *register_net_sysctl_table(struct net_namespace *net, const struct sysctl_path_entry *path,
						      struct sysctl_table *table)
{
	sysctls.net = net;
	sysctls.path.clear();
	for (; path->name; path++)
		sysctls.path += std::string("/") + path->name;
	sysctls.table = table;
	sysctls.live = true;
	kept_tables.push_back(table);
	return reinterpret_cast<struct sysctl_table_header *>(&sysctls);
}
void unregister_net_sysctl_table(struct sysctl_table_header *header)
{
	if (header == reinterpret_cast<struct sysctl_table_header *>(&sysctls))
		sysctls.live = false;
}
}
