// Tree devices as the driver model sees them: matching a device's node
// against a driver's table, registration, and the module alias and uevent
// variables built from the node's name, type and compatible list.
#include <orvane/of.h>
#include <orvane/of_device.h>
#include <orvane/kobject_uevent.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/export.h>
#include "of_private.h"

extern "C" {

const struct of_match_entry *of_match_device(const struct of_match_entry *matches, const struct device *dev)
{
	if (!matches || !dev->archdata.of_node)
		return nullptr;
	return of_match_node(matches, dev->archdata.of_node);
}

struct platform_device *of_dev_get(struct platform_device *dev)
{
	if (!dev)
		return nullptr;
	struct device *tmp = get_device(&dev->dev);
	return tmp ? to_platform_device(tmp) : nullptr;
}

void of_dev_put(struct platform_device *dev)
{
	if (dev)
		put_device(&dev->dev);
}

int of_device_register(struct platform_device *ofdev)
{
	BUG_ON(!ofdev->dev.archdata.of_node);
	device_initialize(&ofdev->dev);
	// The record's name is the device's (of_device_alloc made them one);
	// with id -1 the bus adds no suffix.
	ofdev->id = -1;
	return platform_device_add(ofdev);
}

void of_device_unregister(struct platform_device *ofdev) { platform_device_unregister(ofdev); }

ssize_t of_device_modalias(struct device *dev, char *str, ssize_t len)
{
	struct of_node *np = dev->archdata.of_node;
	if (!np || len < 0)
		return -ENODEV;
	ssize_t csize = snprintf(str, (size_t)len, "of:N%sT%s", np->name, np->type);
	int cplen = 0;
	const char *compat = (const char *)of_priv::get_known(np, of_priv::PROP_COMPATIBLE, &cplen);
	if (!compat || cplen <= 0)
		return csize;
	while (cplen > 0 && compat[cplen - 1] == '\0')
		cplen--;
	if (!cplen)
		return csize;
	cplen++; // one terminator for the whole list
	ssize_t tsize = csize + cplen, repend = tsize;
	if (csize >= len)
		return tsize;
	if (tsize >= len) {
		cplen = (int)(len - csize - 1);
		repend = len;
	}
	memcpy(&str[csize + 1], compat, (size_t)cplen);
	for (ssize_t i = csize; i < repend; i++) {
		if (str[i] == '\0')
			str[i] = 'C';
		else if (str[i] == ' ')
			str[i] = '_';
	}
	return tsize;
}

int of_device_uevent_vars(struct device *dev, struct uevent_env *env)
{
	if (!dev || !dev->archdata.of_node)
		return -ENODEV;
	struct of_node *np = dev->archdata.of_node;
	if (add_uevent_var(env, "OF_NAME=%s", np->name) || add_uevent_var(env, "OF_TYPE=%s", np->type))
		return -ENOMEM;
	int cplen = 0;
	const char *compat = (const char *)of_priv::get_known(np, of_priv::PROP_COMPATIBLE, &cplen);
	int seen = 0;
	while (compat && cplen > 0) {
		size_t sl = strnlen(compat, (size_t)cplen);
		if (sl) {
			// A last string without terminator is shown as far as it goes.
			if (add_uevent_var(env, "OF_COMPATIBLE_%d=%.*s", seen, (int)sl, compat))
				return -ENOMEM;
			seen++;
		}
		compat += sl + 1;
		cplen -= (int)sl + 1;
	}
	if (add_uevent_var(env, "OF_COMPATIBLE_N=%d", seen) || add_uevent_var(env, "MODALIAS="))
		return -ENOMEM;
	// The alias goes straight behind "MODALIAS=", over its terminator.
	env->buflen--;
	ssize_t room = (ssize_t)sizeof(env->buf) - env->buflen;
	ssize_t sl = of_device_modalias(dev, &env->buf[env->buflen], room);
	if (sl >= room)
		return -ENOMEM;
	env->buflen += (s32)sl + 1;
	return 0;
}

}

EXPORT_SYMBOL(of_match_device);
EXPORT_SYMBOL(of_dev_get);
EXPORT_SYMBOL(of_dev_put);
EXPORT_SYMBOL(of_device_register);
EXPORT_SYMBOL(of_device_unregister);
EXPORT_SYMBOL(of_device_uevent_vars);
