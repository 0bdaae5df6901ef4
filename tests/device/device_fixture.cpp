#include "device_fixture.h"
#include <cstring>
#include "kheaders_prep.h"
#include <orvane/err.h>
#include <orvane/file.h>
#include <orvane/fcntl.h>

std::vector<std::string> model_log;
// Every device made, so none is lost while the driver core may still
// reach it.
static auto *all_devices = new std::vector<ModelDevice *>;

namespace {

ModelDriver *model_of(struct driver_desc *drv) { return container_of(drv, ModelDriver, drv); }

int model_match(struct device *dev, struct driver_desc *drv)
{
	const std::string &p = model_of(drv)->prefix;
	return std::strncmp(dev_name(dev), p.c_str(), p.size()) == 0;
}

int model_probe(struct device *dev)
{
	ModelDriver *m = model_of(dev->driver);
	m->probes++;
	model_log.push_back("probe:" + m->name + ":" + dev_name(dev));
	if (m->answers.empty())
		return 0;
	int r = m->answers.front();
	m->answers.erase(m->answers.begin());
	return r;
}

int model_remove(struct device *dev)
{
	model_log.push_back("remove:" + model_of(dev->driver)->name + ":" + dev_name(dev));
	return 0;
}

void model_release(struct device *dev)
{
	auto *m = container_of(dev, ModelDevice, dev);
	model_log.push_back("release:" + m->name);
	m->released = true;
}

} // namespace

ModelDriver::ModelDriver(const char *n, const char *pfx, struct bus_type *bus) : name(n), prefix(pfx)
{
	drv.name = name.c_str();
	drv.bus = bus;
	drv.probe = model_probe;
	drv.remove = model_remove;
}

void DeviceTest::SetUp()
{
	SysfsTest::SetUp();
	static bool booted;
	if (!booted) {
		driver_model_boot_init();
		booted = true;
	}
	static int n;
	bus_name = "mbus" + std::to_string(++n);
	bus.name = bus_name.c_str();
	bus.match = model_match;
	ASSERT_EQ(bus_register(&bus), 0);
	model_log.clear();
	fake_printk_clear();
}

void DeviceTest::TearDown()
{
	SysfsTest::TearDown();
}

ModelDevice *DeviceTest::add_device(const char *name, bool on_bus, struct device *parent)
{
	// Kept for the life of the test process: a device may outlive its test.
	auto *m = new ModelDevice;
	all_devices->push_back(m);
	m->name = name;
	m->dev.init_name = m->name.c_str();
	m->dev.bus = on_bus ? &bus : nullptr;
	m->dev.parent = parent;
	m->dev.release = model_release;
	EXPECT_EQ(device_register(&m->dev), 0) << name;
	return m;
}

ssize_t DeviceTest::write(const std::string &path, const std::string &text)
{
	struct file *f = open_file(mnt, path.c_str(), O_WRONLY);
	if (IS_ERR(f))
		return PTR_ERR(f);
	ssize_t r = write_text(f, text);
	fput(f);
	return r;
}
