// The device configuration operations, multicast lists and ethtool entry
// for programs without them: each call is recorded
// and, while fake_ndev_answer is 0, applied to the record in the plainest
// way. Temporary: goes when the configuration and Ethernet files are linked.
#include "fake_ndev.h"
#include <cstdio>
#include <cstring>
#include <orvane/ethtool.h>
#include <orvane/slab.h>

// Operations append a string to one shared list before they look at the answer, so refused calls
// are listed too. The answer is not used up by a call: it holds until the test sets another. At 0,
// flags, MTU, name and alias change the device record; MAC, multicast and ethtool calls are only
// recorded.
std::vector<std::string> fake_ndev_calls;
int fake_ndev_answer;

static void note(const char *what, const struct net_device *dev, const std::string &value)
{
	fake_ndev_calls.push_back(std::string(what) + ":" + dev->name + ":" + value);
}

static std::string hex(const void *p, int len)
{
	std::string s;
	char b[4];
	for (int i = 0; i < len; i++) {
		std::snprintf(b, sizeof(b), "%02x", ((const unsigned char *)p)[i]);
		s += b;
	}
	return s;
}

extern "C" {
int dev_change_flags(struct net_device *dev, u32 flags)
{
	// Recorded as signed: flags 0xffff8000 appear as -32768.
	note("flags", dev, std::to_string((s32)flags));
	if (!fake_ndev_answer)
		dev->flags = flags;
	return fake_ndev_answer;
}

int dev_set_mtu(struct net_device *dev, int new_mtu)
{
	note("mtu", dev, std::to_string(new_mtu));
	if (!fake_ndev_answer)
		dev->mtu = (u32)new_mtu;
	return fake_ndev_answer;
}

int dev_change_name(struct net_device *dev, const char *newname)
{
	// Noted before the rename, so the entry carries the old name: "name:eth0:lan0".
	note("name", dev, newname);
	if (!fake_ndev_answer)
		std::snprintf(dev->name, IFNAMSIZ, "%s", newname);
	return fake_ndev_answer;
}

int dev_set_mac_address(struct net_device *dev, struct sockaddr *sa)
{
	note("mac", dev, hex(sa->sa_data, dev->addr_len));
	return fake_ndev_answer;
}

int dev_set_alias(struct net_device *dev, const char *alias, size_t len)
{
	note("alias", dev, std::string(alias, len));
	if (fake_ndev_answer)
		return fake_ndev_answer;
	// The old alias is freed first, and a zero length stops there, leaving the device without one.
	kfree(dev->ifalias);
	dev->ifalias = nullptr;
	if (len) {
		dev->ifalias = (char *)kmalloc(len + 1, GFP_KERNEL);
		std::memcpy(dev->ifalias, alias, len);
		dev->ifalias[len] = '\0';
	}
	// Success returns the length, not 0.
	return (int)len;
}

void dev_load(struct net_namespace *, const char *name) { fake_ndev_calls.push_back(std::string("load:") + name); }

int dev_mc_add(struct net_device *dev, void *addr, int alen, int glbl)
{
	// For example "mc_add:eth0:01005e000001/1", with glbl after the slash.
	note("mc_add", dev, hex(addr, alen) + "/" + std::to_string(glbl));
	return fake_ndev_answer;
}

int dev_mc_delete(struct net_device *dev, void *addr, int alen, int glbl)
{
	note("mc_del", dev, hex(addr, alen) + "/" + std::to_string(glbl));
	return fake_ndev_answer;
}

int dev_ethtool(struct net_namespace *net, struct ifreq *ifr)
{
	fake_ndev_calls.push_back(std::string("ethtool:") + ifr->ifr_name);
	return fake_ndev_answer;
}

}
