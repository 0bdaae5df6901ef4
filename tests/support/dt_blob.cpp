/*
 * Builds device-tree blobs by running the external dtc program on temporary files, and captures
 * printk output through a console registered for the lifetime of a capture object. Fixture files
 * are read as text and take the same route as inline source. The console, the active pointer and
 * the saved log level are single statics, so captures must not overlap.
 */
#include "ktypes.h"
#include "dt_blob.h"
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <gtest/gtest.h>
#include <orvane/console.h>

std::vector<uint8_t> dtb_from_source(const std::string &dts)
{
	char src[] = "/tmp/orvane-dts-XXXXXX";
	int fd = mkstemp(src);
	EXPECT_GE(fd, 0);
	if (write(fd, dts.data(), dts.size()) != (ssize_t)dts.size())
		ADD_FAILURE() << "writing " << src;
	close(fd);
	std::string out = std::string(src) + ".dtb";
	std::string cmd = "dtc -q -I dts -O dtb -o " + out + " " + src;
	int rc = std::system(cmd.c_str());
	EXPECT_EQ(rc, 0) << dts;
	std::ifstream f(out, std::ios::binary);
	std::vector<uint8_t> blob((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
	unlink(src);
	unlink(out.c_str());
	return blob;
}

std::vector<uint8_t> dtb_from_fixture_in(const std::string &root, const std::string &name)
{
	std::ifstream f(root + "/tests/fixtures/dt/" + name);
	std::stringstream ss;
	ss << f.rdbuf();
	EXPECT_FALSE(ss.str().empty()) << name;
	return dtb_from_source(ss.str());
}

namespace {
printk_capture *active;
void capture_write(struct console *, const char *text, unsigned len)
{
	if (active)
		active->text.append(text, len);
}
struct console capture_console = {
	.name = "capture",
	.write = capture_write,
	.flags = CON_ENABLED | CON_BOOT, // boot consoles may still come after it
	.index = 0,
};
int saved_level;
} // namespace

printk_capture::printk_capture()
{
	active = this;
	saved_level = console_loglevel;
	// Messages print when their level is below this, so 8 admits levels 0 to 7.
	console_loglevel = 8;
	register_console(&capture_console);
	// Drops anything written while the console was being registered.
	text.clear();
}

printk_capture::~printk_capture()
{
	unregister_console(&capture_console);
	console_loglevel = saved_level;
	active = nullptr;
}
