// The PS/2 library over a scripted port: each byte written pops the next
// reply, given at once from inside the write as a fast device would;
// bytes for later arrive one per tick of virtual time while the caller
// sleeps.
#include <gtest/gtest.h>
#include <cstring>
#include <deque>
#include <vector>
#include "fake_printk.h"
#include "fake_sched.h"
#include "kheaders_prep.h"
#include <orvane/serio.h>
#include <orvane/libps2.h>
#include <orvane/jiffies.h>

namespace {

struct ps2dev dev;
struct serio port;
struct serio_driver drv;
std::deque<std::vector<unsigned char>> replies;
std::deque<unsigned char> later;
std::vector<unsigned char> written, passed_on;

// What a protocol driver's interrupt method does with the library.
irqreturn_t proto_interrupt(struct serio *, unsigned char data, unsigned int)
{
	if ((dev.flags & PS2_FLAG_ACK) && ps2_handle_ack(&dev, data))
		return IRQ_HANDLED;
	if ((dev.flags & PS2_FLAG_CMD) && ps2_handle_response(&dev, data))
		return IRQ_HANDLED;
	passed_on.push_back(data);
	return IRQ_HANDLED;
}

int script_write(struct serio *serio, unsigned char byte)
{
	written.push_back(byte);
	if (replies.empty())
		return 0;
	std::vector<unsigned char> r = replies.front();
	replies.pop_front();
	for (unsigned char b : r)
		serio_interrupt(serio, b, 0);
	return 0;
}

void tick()
{
	jiffies_64 = jiffies_64 + 1;
	jiffies = (u32)jiffies_64;
	if (!later.empty()) {
		unsigned char b = later.front();
		later.pop_front();
		serio_interrupt(&port, b, 0);
	}
}

class Ps2 : public ::testing::Test {
protected:
	void SetUp() override
	{
		port = {};
		spin_lock_init(&port.lock);
		port.write = script_write;
		drv = {};
		drv.interrupt = proto_interrupt;
		port.drv = &drv;
		dev = {};
		ps2_init(&dev, &port);
		replies.clear();
		later.clear();
		written.clear();
		passed_on.clear();
		fake_printk_clear();
		fake_schedule_hook = [] {
			fake_schedules = 0;
			tick();
		};
	}
	void TearDown() override { fake_schedule_hook = nullptr; }
	u32 elapsed_since(u32 start) { return jiffies - start; }
};

TEST_F(Ps2, commands_and_their_answers)
{
	struct {
		const char *what;
		unsigned int command;
		std::vector<std::vector<unsigned char>> replies;
		unsigned char param_in[2];
		int rc;
		unsigned char param_out[2];
	} cases[] = {
		// A mouse answers get-ID with one byte: no wait for a second.
		{"getid mouse", PS2_CMD_GETID, {{0xfa, 0x00}}, {0x11, 0x77}, 0, {0x00, 0x77}},
		{"getid mouse without ack", PS2_CMD_GETID, {{0x03}}, {0x11, 0x77}, 0, {0x03, 0x77}},
		{"getid keyboard", PS2_CMD_GETID, {{0xfa, 0xab, 0x83}}, {0, 0}, 0, {0xab, 0x83}},
		// The reset's second byte may never come.
		{"reset one byte", PS2_CMD_RESET_BAT, {{0xfa, 0xaa}}, {0x11, 0x22}, 0, {0xaa, 0x22}},
		{"reset two bytes", PS2_CMD_RESET_BAT, {{0xfa, 0xaa, 0x00}}, {0, 0}, 0, {0xaa, 0x00}},
		{"reset no byte", PS2_CMD_RESET_BAT, {{0xfa}}, {0x11, 0x22}, -1, {0x11, 0x22}},
		{"nak", PS2_CMD_GETID, {{0xfe}}, {0x11, 0x22}, -1, {0x11, 0x22}},
		{"silent", 0x00f4, {}, {0, 0}, -1, {0, 0}},
		{"set rate with parameter", 0x10f3, {{0xfa}, {0xfa}}, {0x64, 0}, 0, {0x64, 0}},
		{"parameter nakked", 0x10f3, {{0xfa}, {0xfe}}, {0x64, 0}, -1, {0x64, 0}},
		{"keyboard id short", PS2_CMD_GETID, {{0xfa, 0xab}}, {0, 0x55}, -1, {0xab, 0x55}},
	};
	for (auto &c : cases) {
		replies.assign(c.replies.begin(), c.replies.end());
		unsigned char param[2] = {c.param_in[0], c.param_in[1]};
		u32 start = jiffies;
		EXPECT_EQ(ps2_command(&dev, param, c.command), c.rc) << c.what;
		EXPECT_EQ(param[0], c.param_out[0]) << c.what;
		EXPECT_EQ(param[1], c.param_out[1]) << c.what;
		EXPECT_EQ(dev.flags, 0u) << c.what;
		// Never longer than the command's own timeouts.
		EXPECT_LE(elapsed_since(start), 5000u) << c.what;
	}
}

TEST_F(Ps2, waits_are_bounded_as_the_device_answers)
{
	// A mouse's get-ID: done after the first ID byte.
	replies = {{0xfa, 0x00}};
	unsigned char param[2] = {0, 0};
	u32 start = jiffies;
	EXPECT_EQ(ps2_command(&dev, param, PS2_CMD_GETID), 0);
	EXPECT_LE(elapsed_since(start), 1u);

	// After the self-test byte the reset waits 100 ms at most.
	replies = {{0xfa, 0xaa}};
	start = jiffies;
	EXPECT_EQ(ps2_command(&dev, param, PS2_CMD_RESET_BAT), 0);
	EXPECT_LE(elapsed_since(start), 101u);
	EXPECT_GE(elapsed_since(start), 99u);

	// No answer to a byte: 200 ms.
	start = jiffies;
	EXPECT_EQ(ps2_sendbyte(&dev, 0xf4, 200), -1);
	EXPECT_GE(elapsed_since(start), 199u);
	EXPECT_LE(elapsed_since(start), 201u);

	// Response bytes that come late, one per tick, are still collected.
	replies = {{0xfa}};
	later = {0xab, 0x41};
	start = jiffies;
	EXPECT_EQ(ps2_command(&dev, param, PS2_CMD_GETID), 0);
	EXPECT_EQ(param[0], 0xab);
	EXPECT_EQ(param[1], 0x41);
	EXPECT_LE(elapsed_since(start), 3u);
}

TEST_F(Ps2, port_without_write_fails_at_once)
{
	port.write = nullptr;
	unsigned char param[2] = {0, 0};
	u32 start = jiffies;
	EXPECT_EQ(ps2_command(&dev, param, PS2_CMD_GETID), -1);
	EXPECT_EQ(ps2_sendbyte(&dev, 0xed, 200), -1);
	EXPECT_EQ(jiffies, start);
}

TEST_F(Ps2, error_after_nak_and_bad_words)
{
	replies = {{0xfe}, {0xfc}};
	EXPECT_EQ(ps2_sendbyte(&dev, 0xed, 200), -0xfe);
	EXPECT_TRUE(dev.flags & PS2_FLAG_NAK);
	EXPECT_EQ(ps2_sendbyte(&dev, 0xed, 200), -0xfc);
	EXPECT_FALSE(dev.flags & PS2_FLAG_NAK);

	// 0xfc without a NAK before it is no answer to a plain byte.
	replies = {{0xfc}, {0xfa}};
	EXPECT_EQ(ps2_sendbyte(&dev, 0xed, 50), -1);
	EXPECT_EQ(passed_on, std::vector<unsigned char>({0xfc}));

	unsigned char param[8] = {};
	written.clear();
	EXPECT_EQ(ps2_command(&dev, param, 0x07ff), -1); // 7 response bytes
	EXPECT_EQ(ps2_command(&dev, nullptr, 0x10f3), -1); // a parameter but no buffer
	EXPECT_TRUE(written.empty());
}

TEST_F(Ps2, drain_swallows_at_most_six_then_lets_bytes_through)
{
	later = {1, 2, 3, 4, 5, 6, 7, 8};
	ps2_drain(&dev, 8, 100);
	EXPECT_NE(std::strstr(fake_printk_log, "<4>"), nullptr);
	EXPECT_TRUE(passed_on.empty());
	EXPECT_EQ(later.size(), 2u);
	while (!later.empty())
		tick();
	EXPECT_EQ(passed_on, std::vector<unsigned char>({7, 8}));

	// A drain that times out leaves later bytes to the driver.
	passed_on.clear();
	u32 start = jiffies;
	ps2_drain(&dev, 2, 50);
	EXPECT_GE(elapsed_since(start), 49u);
	serio_interrupt(&port, 0x1c, 0);
	EXPECT_EQ(passed_on, std::vector<unsigned char>({0x1c}));
}

TEST(Ps2Ids, keyboard_id_bytes)
{
	for (unsigned b = 0; b < 256; b++) {
		bool kbd = b == 0xab || b == 0xac || b == 0x2b || b == 0x5d || b == 0x60 || b == 0x47;
		EXPECT_EQ(ps2_is_keyboard_id(b), kbd) << b;
	}
}

TEST_F(Ps2, aborted_command_keeps_only_the_nak_flag)
{
	dev.flags = PS2_FLAG_ACK | PS2_FLAG_CMD | PS2_FLAG_NAK | PS2_FLAG_WAITID;
	dev.nak = 0;
	ps2_cmd_aborted(&dev);
	EXPECT_EQ(dev.flags, PS2_FLAG_NAK);
	EXPECT_EQ(dev.nak, 1);
}

} // namespace
