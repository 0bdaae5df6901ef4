// The driver model over the booted VFS and sysfs: a model bus whose
// drivers match devices by name prefix and record what they are asked to
// do, devices made for a test, and sysfs reads of what they show.
#pragma once
#include "../sysfs/sysfs_fixture.h"
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/device.h>
#include <orvane/devres.h>

extern "C" unsigned host_warn_count;

// What the model drivers and buses saw, in order ("probe:drv:dev", ...).
extern std::vector<std::string> model_log;

// A model driver: binds devices whose names start with its prefix; its
// probe answers the next value of answers (0 once they run out).
struct ModelDriver {
	struct driver_desc drv {};
	std::string name;
	std::string prefix;
	std::vector<int> answers;
	int probes = 0;
	ModelDriver(const char *n, const char *pfx, struct bus_type *bus);
};

// A device the test owns; its release records "release:<name>".
struct ModelDevice {
	struct device dev {};
	std::string name;
	bool released = false;
};

class DeviceTest : public SysfsTest {
protected:
	struct bus_type bus {};
	std::string bus_name;
	void SetUp() override;
	void TearDown() override;
	// A registered device on the model bus (or on none), named name.
	ModelDevice *add_device(const char *name, bool on_bus = true, struct device *parent = nullptr);
	ssize_t write(const std::string &path, const std::string &text);
};
