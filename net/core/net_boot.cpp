// The boot-time device table: "netdev=" and "ether=" give the settings of
// devices by name, which their drivers take when they probe.
#include <orvane/netdevice.h>
#include <orvane/kstrtox.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/init.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <net/net_namespace.h>

namespace {

constexpr int NETDEV_BOOT_SETUP_MAX = 8;

// One "netdev=" entry: a name and the settings a driver takes from it.
struct netdev_boot_setup {
	char name[IFNAMSIZ];
	struct ifmap map;
};

struct netdev_boot_setup dev_boot_setup[NETDEV_BOOT_SETUP_MAX];

bool slot_empty(const struct netdev_boot_setup *s) { return s->name[0] == '\0' || s->name[0] == ' '; }

// 1 when a slot was free.
int netdev_boot_setup_add(const char *name, const struct ifmap *map)
{
	for (auto &s : dev_boot_setup) {
		if (!slot_empty(&s))
			continue;
		memset(&s, 0, sizeof(s));
		strlcpy(s.name, name, IFNAMSIZ);
		s.map = *map;
		return 1;
	}
	return 0;
}

// "irq,io,mem_start,mem_end,name": missing numbers are 0; the name is
// what follows the numbers.
int netdev_boot_setup(char *str)
{
	int ints[5];
	str = get_options(str, 5, ints);
	if (!str || !*str)
		return 0;
	struct ifmap map = {};
	if (ints[0] > 0)
		map.irq = (u8)ints[1];
	if (ints[0] > 1)
		map.base_addr = (u16)ints[2];
	if (ints[0] > 2)
		map.mem_start = (u32)ints[3];
	if (ints[0] > 3)
		map.mem_end = (u32)ints[4];
	return netdev_boot_setup_add(str, &map);
}

} // namespace

__setup("netdev=", netdev_boot_setup);
__setup_param("ether=", ether_boot_setup, netdev_boot_setup, 0);

extern "C" {

int netdev_boot_setup_check(struct net_device *dev)
{
	for (const auto &s : dev_boot_setup) {
		if (slot_empty(&s) || strcmp(dev->name, s.name) != 0)
			continue;
		dev->irq = s.map.irq;
		dev->base_addr = s.map.base_addr;
		dev->mem_start = s.map.mem_start;
		dev->mem_end = s.map.mem_end;
		return 1;
	}
	return 0;
}
EXPORT_SYMBOL(netdev_boot_setup_check);

unsigned long netdev_boot_base(const char *prefix, int unit)
{
	// The name "<prefix><unit>", cut to IFNAMSIZ - 1 characters.
	char name[IFNAMSIZ], digits[12];
	size_t n = strlcpy(name, prefix, sizeof(name));
	if (n < sizeof(name) - 1) {
		char *d = digits;
		if (unit < 0)
			*d++ = '-';
		*put_decimal(d, unit < 0 ? 0u - (u32)unit : (u32)unit) = '\0';
		strlcpy(name + n, digits, sizeof(name) - n);
	}
	// A device already registered keeps its settings.
	if (__dev_get_by_name(&init_net, name))
		return 1;
	for (const auto &s : dev_boot_setup)
		if (!slot_empty(&s) && strcmp(name, s.name) == 0)
			return s.map.base_addr;
	return 0;
}
EXPORT_SYMBOL(netdev_boot_base);

} // extern "C"
