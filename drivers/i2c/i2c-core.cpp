// drivers/i2c/i2c-core.cpp: the "i2c" bus: adapters numbered and
// registered as devices, clients created from board records, the tree,
// detection or sysfs, and client drivers bound to them.
#include "i2c-core-internal.h"
#include <orvane/idr.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/init.h>
#include <orvane/export.h>
#include <orvane/module.h>
#include <orvane/bug.h>
#include <orvane/vsprintf.h>
#include <orvane/kobject_uevent.h>
#include <orvane/of_device.h>

extern "C" {

// Numbers adapters, registers them as devices on the same bus as their clients, and binds clients
// to drivers. Registering an adapter creates the clients that board records and the tree name,
// then offers it to the drivers on the bus; registering a driver offers it the existing adapters,
// so either may come first. Clients end up as children of the adapter's device, which is how a
// taken address is found. Clients made by detection or by a sysfs write are also linked through
// their detected field, so removal can find them. i2c_core_init must have registered the bus
// before adapters or drivers are added.
const char i2c_dummy_name[] = "dummy";

// Guards the number map, i2c_sysfs_clients and the drivers' clients lists. It is not recursive and
// is held while detect, attach_adapter and detach_adapter callbacks run, so calling
// i2c_get_adapter from one of those would deadlock.
DEFINE_MUTEX(i2c_core_mutex);
struct idr i2c_adapter_numbers;
LIST_HEAD(i2c_sysfs_clients);
LIST_HEAD(__i2c_board_list);
DECLARE_ANON_RWSEM(__i2c_board_lock);
// One above the highest bus number given to i2c_add_board_records; i2c_add_adapter hands out
// numbers from here up.
int __i2c_first_dynamic_bus_num;

static struct class_compat *i2c_adapter_compat_class;

// --- The bus ---

struct i2c_client *i2c_verify_client(struct device *dev)
{
	// Adapters sit on the same bus as clients, so the kind pointer tells them apart. The bus
	// callbacks go through this check before touching client fields.
	return dev && dev->type == &i2c_client_kind ? to_i2c_client(dev) : nullptr;
}

static bool i2c_is_adapter(struct device *dev) { return dev && dev->type == &i2c_adapter_type; }

static const struct i2c_device_id *i2c_match_id(const struct i2c_device_id *id, const struct i2c_client *client)
{
	// The table ends at an entry with an empty name; a null table counts as no match.
	for (; id && id->name[0]; id++)
		if (!strcmp(client->name, id->name))
			return id;
	return nullptr;
}

static int i2c_device_match(struct device *dev, struct driver_desc *drv)
{
	struct i2c_client *client = i2c_verify_client(dev);
	// Adapters never match, so no client driver is bound to one.
	if (!client)
		return 0;
	if (drv->of_match_table && of_match_device(drv->of_match_table, dev))
		return 1;
	return i2c_match_id(to_i2c_driver(drv)->id_table, client) != nullptr;
}

static int i2c_device_uevent(struct device *dev, struct uevent_env *env)
{
	struct i2c_client *client = i2c_verify_client(dev);
	if (!client)
		return 0;
	return add_uevent_var(env, "MODALIAS=%s%s", "i2c:", client->name) ? -ENOMEM : 0;
}

static int i2c_device_probe(struct device *dev)
{
	struct i2c_client *client = i2c_verify_client(dev);
	if (!client)
		return 0;
	struct i2c_driver *driver = to_i2c_driver(dev->driver);
	// A driver matched through of_match_table still needs an id_table here. If the client's name
	// isn't in it, probe receives a null id.
	if (!driver->probe || !driver->id_table)
		return -ENODEV;
	// Set before probe runs so that code called from it already sees the driver; undone below if
	// probe fails.
	client->driver = driver;
	if (!(dev->power.flags & DEVICE_POWER_CAN_WAKEUP) && (client->flags & I2C_CLIENT_WAKE))
		dev->power.flags |= DEVICE_POWER_CAN_WAKEUP;
	int status = driver->probe(client, i2c_match_id(driver->id_table, client));
	if (status)
		client->driver = nullptr;
	return status;
}

static int i2c_device_remove(struct device *dev)
{
	struct i2c_client *client = i2c_verify_client(dev);
	if (!client || !dev->driver)
		return 0;
	struct i2c_driver *driver = to_i2c_driver(dev->driver);
	int status = 0;
	// With no remove callback the removal counts as a success. A callback that returns an error
	// leaves client->driver set.
	if (driver->remove)
		status = driver->remove(client);
	else
		dev->driver = nullptr;
	if (status == 0)
		client->driver = nullptr;
	return status;
}

static void i2c_device_shutdown(struct device *dev)
{
	struct i2c_client *client = i2c_verify_client(dev);
	if (client && dev->driver) {
		struct i2c_driver *driver = to_i2c_driver(dev->driver);
		if (driver->shutdown)
			driver->shutdown(client);
	}
}

static int i2c_device_suspend(struct device *dev, u32 mesg)
{
	struct i2c_client *client = i2c_verify_client(dev);
	if (!client || !dev->driver)
		return 0;
	struct i2c_driver *driver = to_i2c_driver(dev->driver);
	return driver->suspend ? driver->suspend(client, mesg) : 0;
}

static int i2c_device_resume(struct device *dev)
{
	struct i2c_client *client = i2c_verify_client(dev);
	if (!client || !dev->driver)
		return 0;
	struct i2c_driver *driver = to_i2c_driver(dev->driver);
	return driver->resume ? driver->resume(client) : 0;
}

struct bus_type i2c_bus_type = {
	.name = "i2c",
	.match = i2c_device_match,
	.uevent = i2c_device_uevent,
	.probe = i2c_device_probe,
	.remove = i2c_device_remove,
	.shutdown = i2c_device_shutdown,
	.suspend = i2c_device_suspend,
	.resume = i2c_device_resume,
};

// --- Attributes ---

static ssize_t show_name(struct device *dev, struct device_attribute *, char *buf)
{
	// The name attribute is shared by both device kinds, so the record is picked by kind.
	struct i2c_client *client = i2c_verify_client(dev);
	return snprintf(buf, 4096, "%s\n", client ? client->name : to_i2c_adapter(dev)->name);
}

static ssize_t show_modalias(struct device *dev, struct device_attribute *, char *buf)
{
	return snprintf(buf, 4096, "%s%s\n", "i2c:", to_i2c_client(dev)->name);
}

// An address as "%hi" reads it, followed by nothing but a newline: 0,
// -1 (no number) or -2 (other text after it).
static int parse_address(const char *text, unsigned short *addr)
{
	short value;
	char end;
	// The i conversion takes decimal, 0x hex or leading-zero octal. "0x4c\n" gives n = 2 with end
	// a newline and is accepted; "0x4c 1" gives end a space and returns -2; text without a newline
	// gives n = 1 and is accepted.
	int n = sscanf(text, "%hi%c", &value, &end);
	if (n < 1)
		return -1;
	if (n > 1 && end != '\n')
		return -2;
	*addr = (unsigned short)value;
	return 0;
}

// Expects a name, one space and an address, such as "lm75 0x48": blank - buf is 4, so four bytes
// become the type and the rest is parsed as the address.
static ssize_t new_device_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct i2c_adapter *adap = to_i2c_adapter(dev);
	struct i2c_board_record info {};
	const char *blank = strchr(buf, ' ');
	if (!blank) {
		i2c_dev_log(KERN_ERR, dev, "%s: Missing parameters\n", "new_device");
		return -EINVAL;
	}
	// The limit leaves the last byte of the zeroed type field as the terminator, since memcpy adds
	// none.
	if (blank - buf > I2C_NAME_SIZE - 1) {
		i2c_dev_log(KERN_ERR, dev, "%s: Invalid device name\n", "new_device");
		return -EINVAL;
	}
	memcpy(info.type, buf, (size_t)(blank - buf));
	int res = parse_address(blank + 1, &info.addr);
	if (res == -1) {
		i2c_dev_log(KERN_ERR, dev, "%s: Can't parse I2C address\n", "new_device");
		return -EINVAL;
	}
	if (res == -2) {
		i2c_dev_log(KERN_ERR, dev, "%s: Extra parameters\n", "new_device");
		return -EINVAL;
	}
	// A negative number also ends up here: "-1" becomes 0xffff and is refused as too large.
	if (info.addr < 0x03 || info.addr > 0x77) {
		i2c_dev_log(KERN_ERR, dev, "%s: Invalid I2C address 0x%hx\n", "new_device", info.addr);
		return -EINVAL;
	}
	// A null result carries no reason, so every failure to create the client is reported as
	// -EEXIST.
	struct i2c_client *client = i2c_new_device(adap, &info);
	if (!client)
		return -EEXIST;
	{
		mutex_guard g(&i2c_core_mutex);
		// This list is where delete_device_store and i2c_del_adapter look for clients made through
		// sysfs.
		list_add_tail(&client->detected, &i2c_sysfs_clients);
	}
	i2c_dev_log(KERN_INFO, dev, "%s: Instantiated device %s at 0x%02hx\n", "new_device", info.type, info.addr);
	return (ssize_t)count;
}

static ssize_t delete_device_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct i2c_adapter *adap = to_i2c_adapter(dev);
	unsigned short addr = 0;
	int res = parse_address(buf, &addr);
	if (res == -1) {
		i2c_dev_log(KERN_ERR, dev, "%s: Can't parse I2C address\n", "delete_device");
		return -EINVAL;
	}
	if (res == -2) {
		i2c_dev_log(KERN_ERR, dev, "%s: Extra parameters\n", "delete_device");
		return -EINVAL;
	}
	ssize_t ret = -ENOENT;
	{
		mutex_guard g(&i2c_core_mutex);
		struct i2c_client *client, *next;
		// Only clients made by new_device are on this list, so those from board records, the tree
		// or detection can't be deleted here. The adapter is compared too, because the list spans
		// all buses.
		list_for_each_entry_safe(client, next, &i2c_sysfs_clients, detected)
		{
			if (client->addr == addr && client->adapter == adap) {
				i2c_dev_log(KERN_INFO, dev, "%s: Deleting device %s at 0x%02hx\n", "delete_device",
					    client->name, client->addr);
				// Unlink first: unregistering may drop the last reference and free the client,
				// list node included. The message above reads the client for the same reason
				// before it goes.
				list_del(&client->detected);
				i2c_unregister_device(client);
				ret = (ssize_t)count;
				break;
			}
		}
	}
	if (ret < 0)
		i2c_dev_log(KERN_ERR, dev, "%s: Can't find device in list\n", "delete_device");
	return ret;
}

static DEVICE_ATTR(name, 0444, show_name, nullptr);
static DEVICE_ATTR(modalias, 0444, show_modalias, nullptr);
static DEVICE_ATTR(new_device, 0200, nullptr, new_device_store);
static DEVICE_ATTR(delete_device, 0200, nullptr, delete_device_store);

static struct attribute *i2c_client_attrs[] = {&dev_attr_name.attr, &dev_attr_modalias.attr, nullptr};
static const struct attribute_group i2c_client_group = {nullptr, nullptr, i2c_client_attrs};
static const struct attribute_group *i2c_client_groups[] = {&i2c_client_group, nullptr};

static struct attribute *i2c_adapter_attrs[] = {&dev_attr_name.attr, &dev_attr_new_device.attr,
						&dev_attr_delete_device.attr, nullptr};
static const struct attribute_group i2c_adapter_group = {nullptr, nullptr, i2c_adapter_attrs};
static const struct attribute_group *i2c_adapter_groups[] = {&i2c_adapter_group, nullptr};

// Client memory belongs to the device's reference count, so it is freed here and not by whoever
// unregisters it.
static void i2c_client_dev_release(struct device *dev) { kfree(to_i2c_client(dev)); }
// The adapter record is not freed here; the signal tells i2c_del_adapter that the last reference
// is gone.
static void i2c_adapter_dev_release(struct device *dev) { complete(&to_i2c_adapter(dev)->dev_released); }

const struct device_kind i2c_client_kind = {
	.groups = i2c_client_groups,
	.uevent = i2c_device_uevent,
	.release = i2c_client_dev_release,
};
const struct device_kind i2c_adapter_type = {
	.groups = i2c_adapter_groups,
	.release = i2c_adapter_dev_release,
};

// --- Clients ---

static int check_addr_busy(struct device *dev, void *data)
{
	struct i2c_client *client = i2c_verify_client(dev);
	// A non-zero return ends the walk over the children and becomes the result of i2c_check_addr.
	return client && client->addr == *(const u16 *)data ? -EBUSY : 0;
}

static int i2c_check_addr(struct i2c_adapter *adap, u16 addr)
{
	return device_for_each_child(&adap->dev, &addr, check_addr_busy);
}

// Returns the registered client, or null if memory runs out, the address is taken or registration
// fails. The record at info is only read, but platform_data is kept as a pointer and must outlive
// the client.
struct i2c_client *i2c_new_device(struct i2c_adapter *adap, const struct i2c_board_record *info)
{
	auto *client = (struct i2c_client *)kzalloc(sizeof(struct i2c_client), GFP_KERNEL);
	if (!client)
		return nullptr;
	client->adapter = adap;
	client->dev.platform_data = info->platform_data;
	if (info->archdata)
		client->dev.archdata = *info->archdata;
	client->flags = info->flags;
	client->addr = info->addr;
	client->irq = info->irq;
	// Set after the archdata copy, which would otherwise overwrite it.
	client->dev.archdata.of_node = info->of_node;
	strlcpy(client->name, info->type, sizeof(client->name));
	INIT_LIST_HEAD(&client->detected);

	int status = i2c_check_addr(adap, client->addr);
	if (status == 0) {
		client->dev.parent = &adap->dev;
		client->dev.bus = &i2c_bus_type;
		client->dev.type = &i2c_client_kind;
		// Bus 1 with address 0x48 gives the name "1-0048".
		status = dev_set_name(&client->dev, "%d-%04x", adap->nr, client->addr);
		if (status == 0) {
			status = device_register(&client->dev);
			if (status) {
				// The device core owns the record now; its release frees it.
				// The node's reference stays the caller's on failure.
				i2c_dev_log(KERN_ERR, &adap->dev, "Failed to register i2c client %s at 0x%02x (%d)\n",
					    client->name, client->addr, status);
				client->dev.archdata.of_node = nullptr;
				put_device(&client->dev);
				return nullptr;
			}
			return client;
		}
	}
	i2c_dev_log(KERN_ERR, &adap->dev, "Failed to register i2c client %s at 0x%02x (%d)\n", client->name,
		    client->addr, status);
	// Registration was never attempted on this path, so the record is still plain memory and is
	// freed directly.
	kfree(client);
	return nullptr;
}
EXPORT_SYMBOL(i2c_new_device);

// The client may be freed by this call. If it is linked through detected, the caller must unlink
// it first, as the callers in this file do.
void i2c_unregister_device(struct i2c_client *client) { device_unregister(&client->dev); }
EXPORT_SYMBOL(i2c_unregister_device);

// Occupies a further address with a client that the placeholder driver accepts, so nothing else
// can be created there.
struct i2c_client *i2c_new_dummy(struct i2c_adapter *adap, u16 address)
{
	struct i2c_board_record info {};
	strlcpy(info.type, i2c_dummy_name, sizeof(info.type));
	info.addr = address;
	return i2c_new_device(adap, &info);
}
EXPORT_SYMBOL(i2c_new_dummy);

// Takes a reference that i2c_release_client drops; null is passed through as null.
struct i2c_client *i2c_use_client(struct i2c_client *client)
{
	if (client && get_device(&client->dev))
		return client;
	return nullptr;
}
EXPORT_SYMBOL(i2c_use_client);

void i2c_release_client(struct i2c_client *client)
{
	if (client)
		put_device(&client->dev);
}
EXPORT_SYMBOL(i2c_release_client);

// An SMBus probe of one address: read byte for the ranges where a quick
// write could change a chip, or when quick is missing.
static int i2c_probe_address(struct i2c_adapter *adap, u16 addr)
{
	// The byte read is thrown away; the caller looks only at the sign of the result.
	union i2c_smbus_buffer data;
	if ((addr >= 0x30 && addr <= 0x37) || (addr >= 0x50 && addr <= 0x5f) ||
	    !i2c_check_functionality(adap, I2C_FUNC_SMBUS_QUICK))
		return i2c_smbus_xfer(adap, addr, 0, I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &data);
	return i2c_smbus_xfer(adap, addr, 0, I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, nullptr);
}

// Creates a client at the first listed address that is free and answers. The list must end with
// I2C_CLIENT_END, and the address found is written into the caller's info.
struct i2c_client *i2c_new_probed_device(struct i2c_adapter *adap, struct i2c_board_record *info,
					 const u16 *addr_list)
{
	// Byte reads are required even where quick writes work, because i2c_probe_address uses them
	// for 0x30-0x37 and 0x50-0x5f.
	if (!i2c_check_functionality(adap, I2C_FUNC_SMBUS_READ_BYTE)) {
		i2c_dev_log(KERN_ERR, &adap->dev, "Probing not supported\n");
		return nullptr;
	}
	for (int i = 0; addr_list[i] != I2C_CLIENT_END; i++) {
		u16 addr = addr_list[i];
		if (addr < 0x03 || addr > 0x77) {
			i2c_dev_log(KERN_WARNING, &adap->dev, "Invalid 7-bit address 0x%02x\n", addr);
			continue;
		}
		if (i2c_check_addr(adap, addr))
			continue;
		if (i2c_probe_address(adap, addr) >= 0) {
			info->addr = addr;
			// The search ends here even if creation fails; later addresses are not tried.
			return i2c_new_device(adap, info);
		}
	}
	return nullptr;
}
EXPORT_SYMBOL(i2c_new_probed_device);

// --- Detection ---

static int i2c_detect_address(struct i2c_client *temp, int kind, struct i2c_driver *driver)
{
	struct i2c_adapter *adap = temp->adapter;
	u16 addr = temp->addr;
	if (addr < 0x03 || addr > 0x77) {
		i2c_dev_log(KERN_WARNING, &adap->dev, "Invalid probe address 0x%02x\n", addr);
		return -EINVAL;
	}
	if (i2c_check_addr(adap, addr))
		return 0;
	// A kind of zero or more comes from a forces list and skips the bus probe, leaving the
	// decision to detect alone.
	if (kind < 0) {
		union i2c_smbus_buffer data;
		if (addr == 0x73 && (adap->class_bits & I2C_CLASS_HWMON)) {
			if (i2c_smbus_xfer(adap, addr, 0, I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE_DATA, &data) < 0)
				return 0;
		} else {
			if (i2c_smbus_xfer(adap, addr, 0, I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, nullptr) < 0)
				return 0;
			// Some EEPROM-like chips answer a quick write alone; ask twice.
			if (addr >= 0x50 && addr <= 0x5f &&
			    i2c_smbus_xfer(adap, addr, 0, I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, nullptr) < 0)
				return 0;
		}
	}
	struct i2c_board_record info {};
	info.addr = addr;
	int err = driver->detect(temp, kind, &info);
	// -ENODEV is how detect says the chip is not one of its own, so the scan continues; other
	// errors end it.
	if (err)
		return err == -ENODEV ? 0 : err;
	if (!info.type[0]) {
		i2c_dev_log(KERN_ERR, &adap->dev, "%s detection function provided no name for 0x%x\n",
			    driver->driver.name, addr);
		return 0;
	}
	struct i2c_client *client = i2c_new_device(adap, &info);
	if (client)
		list_add_tail(&client->detected, &driver->clients);
	else
		i2c_dev_log(KERN_ERR, &adap->dev, "Failed creating %s at 0x%02x\n", info.type, info.addr);
	return 0;
}

// Lists hold pairs of bus and address: {1, 0x4c} applies on bus 1 only, {I2C_ANY_BUS, 0x4c} on
// every bus.
static bool pair_on_bus(const u16 *pair, int nr) { return pair[0] == I2C_ANY_BUS || pair[0] == (u16)nr; }

// Tries forced pairs first, then the probe pairs, then normal_i2c minus the ignored entries.
// Drivers without detect or address lists are passed over with 0.
static int i2c_detect(struct i2c_adapter *adapter, struct i2c_driver *driver)
{
	const struct i2c_address_lists *lists = driver->address_data;
	if (!driver->detect || !lists)
		return 0;
	// A scratch client for detect to talk through; it is never registered, so it is freed directly
	// at the end.
	auto *temp = (struct i2c_client *)kzalloc(sizeof(struct i2c_client), GFP_KERNEL);
	if (!temp)
		return -ENOMEM;
	temp->adapter = adapter;
	int nr = adapter->nr, err = 0;

	for (int kind = 0; lists->forces && lists->forces[kind] && !err; kind++)
		for (const u16 *p = lists->forces[kind]; p[0] != I2C_CLIENT_END && !err; p += 2)
			if (pair_on_bus(p, nr)) {
				temp->addr = p[1];
				err = i2c_detect_address(temp, kind, driver);
			}
	// Forced addresses are handled regardless of class; the rest is scanned only if adapter and
	// driver share a class bit.
	if (err || !(adapter->class_bits & driver->class_bits))
		goto out;

	if (!i2c_check_functionality(adapter, I2C_FUNC_SMBUS_QUICK)) {
		bool empty = (!lists->probe || lists->probe[0] == I2C_CLIENT_END) &&
			     (!lists->normal_i2c || lists->normal_i2c[0] == I2C_CLIENT_END);
		// Missing quick support is an error only if there was something to probe.
		if (!empty) {
			i2c_dev_log(KERN_WARNING, &adapter->dev, "SMBus Quick command not supported, can't probe for chips\n");
			err = -EOPNOTSUPP;
		}
		goto out;
	}
	for (const u16 *p = lists->probe; p && p[0] != I2C_CLIENT_END && !err; p += 2)
		if (pair_on_bus(p, nr)) {
			temp->addr = p[1];
			err = i2c_detect_address(temp, -1, driver);
		}
	for (const u16 *a = lists->normal_i2c; a && *a != I2C_CLIENT_END && !err; a++) {
		bool ignored = false;
		// Only normal_i2c is filtered this way; a pair in probe is tried even if ignore names it.
		// With {0, 0x4c} in ignore, 0x4c is skipped on bus 0 and still tried on bus 1.
		for (const u16 *p = lists->ignore; p && p[0] != I2C_CLIENT_END; p += 2)
			if (pair_on_bus(p, nr) && p[1] == *a)
				ignored = true;
		if (ignored)
			continue;
		temp->addr = *a;
		err = i2c_detect_address(temp, -1, driver);
	}
out:
	kfree(temp);
	return err;
}

// --- Adapters ---

static int offer_adapter(struct driver_desc *d, void *data)
{
	struct i2c_driver *driver = to_i2c_driver(d);
	auto *adap = (struct i2c_adapter *)data;
	(void)i2c_detect(adap, driver);
	if (driver->attach_adapter)
		(void)driver->attach_adapter(adap);
	// Results are dropped and 0 returned so that one driver's failure doesn't keep the adapter
	// from the others.
	return 0;
}

static void i2c_scan_static_board_info(struct i2c_adapter *adap)
{
	rwsem_read_guard g(&__i2c_board_lock);
	struct i2c_board_entry *e;
	list_for_each_entry(e, &__i2c_board_list, list)
	{
		if (e->busnum == adap->nr && !i2c_new_device(adap, &e->info))
			i2c_dev_log(KERN_ERR, &adap->dev, "Can't create device at 0x%02x\n", e->info.addr);
	}
}

static int i2c_register_adapter(struct i2c_adapter *adap)
{
	// The bus's private data is null until bus_register has run, so this refuses adapters that
	// come too early.
	if (WARN_ON(!i2c_bus_type.p))
		return -EAGAIN;
	// Locks, queue and timer must be ready before device_register makes the adapter visible and
	// clients start transfers.
	mutex_init(&adap->bus_lock, "i2c bus_lock");
	spin_lock_init(&adap->q_lock);
	INIT_LIST_HEAD(&adap->op_queue);
	init_completion(&adap->dev_released);
	int res = i2c_queue_timer_init(adap);
	if (res)
		return res;
	if (adap->timeout == 0)
		adap->timeout = 1000;
	adap->dev.bus = &i2c_bus_type;
	adap->dev.type = &i2c_adapter_type;
	res = dev_set_name(&adap->dev, "i2c-%d", adap->nr);
	if (res == 0) {
		res = device_register(&adap->dev);
		if (res) {
			// The name and the node's reference go with the last put; the
			// record is left clear for another try.
			put_device(&adap->dev);
			memset(&adap->dev, 0, sizeof(adap->dev));
		}
	}
	if (res) {
		i2c_queue_timer_remove(adap);
		return res;
	}
	if (i2c_adapter_compat_class &&
	    class_compat_create_link(i2c_adapter_compat_class, &adap->dev, adap->dev.parent))
		i2c_dev_log(KERN_WARNING, &adap->dev, "Failed to create compatibility class link\n");

	// Declared clients are created before drivers are offered the adapter, so detection finds
	// their addresses busy and leaves them alone.
	if (adap->nr < __i2c_first_dynamic_bus_num)
		i2c_scan_static_board_info(adap);
	of_i2c_register_devices(adap);

	mutex_guard g(&i2c_core_mutex);
	(void)bus_for_each_drv(&i2c_bus_type, nullptr, adap, offer_adapter);
	return 0;
}

// A number from the map, lowest free at or above start.
static int i2c_take_number(struct i2c_adapter *adap, int start, int *id)
{
	for (;;) {
		// Preallocation may sleep and is done outside the mutex. Another caller can use up what
		// was set aside, in which case idr_get_new_above returns -EAGAIN and the loop allocates
		// again.
		if (!idr_pre_get(&i2c_adapter_numbers, GFP_KERNEL))
			return -ENOMEM;
		int res;
		{
			mutex_guard g(&i2c_core_mutex);
			res = idr_get_new_above(&i2c_adapter_numbers, adap, start, id);
		}
		if (res != -EAGAIN)
			return res;
	}
}

static void i2c_free_number(int id)
{
	mutex_guard g(&i2c_core_mutex);
	idr_remove(&i2c_adapter_numbers, id);
}

// For adapters that don't care about their number: adap->nr is overwritten with the one assigned.
int i2c_add_adapter(struct i2c_adapter *adap)
{
	int id;
	int res = i2c_take_number(adap, __i2c_first_dynamic_bus_num, &id);
	if (res)
		return res;
	adap->nr = id;
	res = i2c_register_adapter(adap);
	if (res)
		i2c_free_number(id);
	return res;
}
EXPORT_SYMBOL(i2c_add_adapter);

int i2c_add_numbered_adapter(struct i2c_adapter *adap)
{
	if (adap->nr < 0)
		return -EINVAL;
	int id;
	int res = i2c_take_number(adap, adap->nr, &id);
	if (res)
		return res;
	// The map returns the lowest free number at or above the wanted one, so a different number
	// means it was taken. Asking for 2 while 2 is in use may yield 3, which is given back before
	// -EBUSY.
	if (id != adap->nr) {
		i2c_free_number(id);
		return -EBUSY;
	}
	res = i2c_register_adapter(adap);
	if (res)
		i2c_free_number(id);
	return res;
}
EXPORT_SYMBOL(i2c_add_numbered_adapter);

// Passes the adapter into the driver walk and brings the first detach_adapter error back out.
struct detach_walk {
	struct i2c_adapter *adap;
	int result;
};

static int detach_from_adapter(struct driver_desc *d, void *data)
{
	struct i2c_driver *driver = to_i2c_driver(d);
	auto *w = (struct detach_walk *)data;
	struct i2c_client *client, *next;
	// The list holds the driver's detected clients on all buses, so only those of this adapter are
	// taken off.
	list_for_each_entry_safe(client, next, &driver->clients, detected)
	{
		if (client->adapter == w->adap) {
			list_del(&client->detected);
			i2c_unregister_device(client);
		}
	}
	if (driver->detach_adapter) {
		int res = driver->detach_adapter(w->adap);
		if (res) {
			i2c_dev_log(KERN_ERR, &w->adap->dev, "detach_adapter failed (%d) for driver [%s]\n", res,
				    driver->driver.name);
			w->result = res;
			// Non-zero ends the walk, so drivers after the refusing one are not asked.
			return res;
		}
	}
	return 0;
}

static int unregister_child(struct device *dev, void *data)
{
	struct i2c_client *client = i2c_verify_client(dev);
	// Null data spares clients named "dummy"; i2c_del_adapter walks the children once that way and
	// a second time with non-null data to take the rest.
	bool dummies_too = data != nullptr;
	if (client && (dummies_too || strcmp(client->name, i2c_dummy_name) != 0))
		i2c_unregister_device(client);
	return 0;
}

int i2c_del_adapter(struct i2c_adapter *adap)
{
	{
		mutex_guard g(&i2c_core_mutex);
		// Comparing the map entry with the pointer refuses an adapter that isn't registered, even
		// if its nr matches another one's number.
		if (adap->nr < 0 || idr_find(&i2c_adapter_numbers, adap->nr) != adap)
			return -EINVAL;
		struct detach_walk w = {adap, 0};
		(void)bus_for_each_drv(&i2c_bus_type, nullptr, &w, detach_from_adapter);
		// A refusing driver leaves the adapter registered and its number taken.
		if (w.result)
			return w.result;
		struct i2c_client *client, *next;
		list_for_each_entry_safe(client, next, &i2c_sysfs_clients, detected)
		{
			if (client->adapter == adap) {
				list_del(&client->detected);
				i2c_unregister_device(client);
			}
		}
	}
	// Placeholder clients stand for addresses their real clients still use.
	(void)device_for_each_child(&adap->dev, nullptr, unregister_child);
	(void)device_for_each_child(&adap->dev, (void *)1, unregister_child);

	if (i2c_adapter_compat_class)
		class_compat_remove_link(i2c_adapter_compat_class, &adap->dev, adap->dev.parent);
	i2c_queue_timer_remove(adap);

	// Must be reset before unregistering, because the release callback may complete it during that
	// call. The wait then holds the caller until all references are gone, after which the
	// adapter's memory can be reused.
	init_completion(&adap->dev_released);
	device_unregister(&adap->dev);
	wait_for_completion(&adap->dev_released);

	// Given back only once the old device is gone, so a new adapter can't take the number while
	// "i2c-N" still exists. Clearing dev afterwards lets the same record be added again.
	i2c_free_number(adap->nr);
	memset(&adap->dev, 0, sizeof(adap->dev));
	return 0;
}
EXPORT_SYMBOL(i2c_del_adapter);

struct i2c_adapter *i2c_get_adapter(int nr)
{
	mutex_guard g(&i2c_core_mutex);
	if (nr < 0)
		return nullptr;
	auto *adap = (struct i2c_adapter *)idr_find(&i2c_adapter_numbers, nr);
	// The reference keeps the adapter's module loaded until i2c_put_adapter; if the module is
	// already going away, the caller gets null.
	if (adap && !try_module_get(adap->owner))
		adap = nullptr;
	return adap;
}
EXPORT_SYMBOL(i2c_get_adapter);

void i2c_put_adapter(struct i2c_adapter *adap)
{
	if (adap)
		module_put(adap->owner);
}
EXPORT_SYMBOL(i2c_put_adapter);

// --- Drivers ---

static int attach_to_adapter(struct device *dev, void *data)
{
	// The bus walk also visits clients, which have nothing to detect on.
	if (!i2c_is_adapter(dev))
		return 0;
	auto *driver = (struct i2c_driver *)data;
	struct i2c_adapter *adap = to_i2c_adapter(dev);
	(void)i2c_detect(adap, driver);
	if (driver->attach_adapter)
		(void)driver->attach_adapter(adap);
	return 0;
}

int i2c_register_driver(struct module *owner, struct i2c_driver *driver)
{
	if (WARN_ON(!i2c_bus_type.p))
		return -EAGAIN;
	driver->driver.owner = owner;
	driver->driver.bus = &i2c_bus_type;
	INIT_LIST_HEAD(&driver->clients);
	// Existing clients can be bound during this call; the walk below then looks for new ones on
	// each adapter.
	int res = driver_register(&driver->driver);
	if (res)
		return res;
	mutex_guard g(&i2c_core_mutex);
	(void)bus_for_each_dev(&i2c_bus_type, nullptr, driver, attach_to_adapter);
	return 0;
}
EXPORT_SYMBOL(i2c_register_driver);

static int detach_driver_from(struct device *dev, void *data)
{
	if (!i2c_is_adapter(dev))
		return 0;
	auto *driver = (struct i2c_driver *)data;
	struct i2c_adapter *adap = to_i2c_adapter(dev);
	struct i2c_client *client, *next;
	// No adapter check: the first adapter visited empties the whole list, and later visits only
	// call detach_adapter.
	list_for_each_entry_safe(client, next, &driver->clients, detected)
	{
		list_del(&client->detected);
		i2c_unregister_device(client);
	}
	if (driver->detach_adapter && driver->detach_adapter(adap))
		i2c_dev_log(KERN_ERR, &adap->dev, "detach_adapter failed for driver [%s]\n", driver->driver.name);
	return 0;
}

void i2c_del_driver(struct i2c_driver *driver)
{
	{
		mutex_guard g(&i2c_core_mutex);
		(void)bus_for_each_dev(&i2c_bus_type, nullptr, driver, detach_driver_from);
	}
	// Runs after the mutex is released and after the detected clients are gone; clients from other
	// sources are unbound here but stay registered.
	driver_unregister(&driver->driver);
}
EXPORT_SYMBOL(i2c_del_driver);

struct command_walk {
	u32 cmd;
	void *arg;
};

static int client_command(struct device *dev, void *data)
{
	struct i2c_client *client = i2c_verify_client(dev);
	auto *w = (struct command_walk *)data;
	// Clients without a bound driver or a command callback are skipped, and callback results are
	// dropped, so every child is reached.
	if (client && client->driver && client->driver->command)
		(void)client->driver->command(client, w->cmd, w->arg);
	return 0;
}

void i2c_clients_command(struct i2c_adapter *adap, u32 cmd, void *arg)
{
	struct command_walk w = {cmd, arg};
	(void)device_for_each_child(&adap->dev, &w, client_command);
}
EXPORT_SYMBOL(i2c_clients_command);

// --- Board records ---

int i2c_add_board_records(int busnum, const struct i2c_board_record *info, unsigned len)
{
	rwsem_write_guard g(&__i2c_board_lock);
	// Keeps dynamic numbers clear of declared buses: records for bus 3 raise a start of 0 to 4.
	// i2c_register_adapter reads the list once per registration, so records must be added before
	// their adapter.
	if (busnum >= __i2c_first_dynamic_bus_num)
		__i2c_first_dynamic_bus_num = busnum + 1;
	for (unsigned i = 0; i < len; i++) {
		auto *e = (struct i2c_board_entry *)kzalloc(sizeof(struct i2c_board_entry), GFP_KERNEL);
		if (!e)
			return -ENOMEM;
		e->busnum = busnum;
		// Copies the record itself, so the caller's array may go away, but what its pointers refer
		// to must stay valid.
		e->info = info[i];
		list_add_tail(&e->list, &__i2c_board_list);
	}
	return 0;
}

// --- The placeholder driver and start-up ---

static int dummy_probe(struct i2c_client *, const struct i2c_device_id *) { return 0; }
static int dummy_remove(struct i2c_client *) { return 0; }
// Has to match i2c_dummy_name, which i2c_new_dummy puts into the client's type.
static const struct i2c_device_id dummy_id[] = {{"dummy", 0}, {"", 0}};
static struct i2c_driver dummy_driver = {
	.probe = dummy_probe,
	.remove = dummy_remove,
	.driver = {.name = "dummy"},
	.id_table = dummy_id,
};

int i2c_core_init(void)
{
	idr_init(&i2c_adapter_numbers);
	// Comes before the placeholder driver, since i2c_register_driver returns -EAGAIN without a
	// registered bus. Failures further down undo the finished steps in reverse.
	int res = bus_register(&i2c_bus_type);
	if (res)
		return res;
	i2c_adapter_compat_class = class_compat_register("i2c-adapter");
	if (!i2c_adapter_compat_class) {
		bus_unregister(&i2c_bus_type);
		return -ENOMEM;
	}
	res = i2c_add_driver(&dummy_driver);
	if (res) {
		class_compat_unregister(i2c_adapter_compat_class);
		i2c_adapter_compat_class = nullptr;
		bus_unregister(&i2c_bus_type);
	}
	return res;
}
// This initcall level runs ahead of ordinary device initcalls, so the bus exists when built-in
// drivers register.
postcore_initcall(i2c_core_init);

void i2c_core_exit(void)
{
	i2c_del_driver(&dummy_driver);
	class_compat_unregister(i2c_adapter_compat_class);
	// Adapter code tests this pointer before using the compatibility class, so it is cleared once
	// the class is gone.
	i2c_adapter_compat_class = nullptr;
	bus_unregister(&i2c_bus_type);
}

}

EXPORT_SYMBOL(i2c_bus_type);
EXPORT_SYMBOL(i2c_adapter_type);
EXPORT_SYMBOL(i2c_verify_client);
