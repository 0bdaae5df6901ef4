// The DS1307-family clock driver over a model chip: the register codecs,
// the repairs made at probe, the time through the RTC class, the RAM file
// and the self-checking byte-wise block access.
#include "i2c_fixture.h"
#include "kheaders_prep.h"
#include <orvane/rtc.h>
#include <orvane/sysfs.h>
#include "../../drivers/rtc/rtc-ds1307.h"

namespace {

rtc_time tm_of(int year, int mon, int mday, int hour, int min, int sec, int wday = 0)
{
	rtc_time t{};
	t.tm_year = year - 1900;
	t.tm_mon = mon - 1;
	t.tm_mday = mday;
	t.tm_hour = hour;
	t.tm_min = min;
	t.tm_sec = sec;
	t.tm_wday = wday;
	return t;
}

TEST(Ds1307Codec, RegistersToTimeAndBack)
{
	struct Case {
		u8 regs[7];
		int year, mon, mday, hour, min, sec, wday;
	} cases[] = {
		{{0x30, 0x59, 0x23, 0x03, 0x31, 0x12, 0x24}, 2024, 12, 31, 23, 59, 30, 2},
		{{0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00}, 2000, 1, 1, 0, 0, 0, 0},
		{{0x59, 0x00, 0x09, 0x07, 0x29, 0x02, 0x99}, 2099, 2, 29, 9, 0, 59, 6},
		// Flag bits around the digits are not part of the time: clock halt,
		// century, a 12-hour flag left set.
		{{0x85, 0x10, 0xc7, 0x02, 0x15, 0x86, 0x10}, 2010, 6, 15, 7, 10, 5, 1},
	};
	for (const Case &c : cases) {
		rtc_time t{};
		ds1307_decode_time(c.regs, &t);
		EXPECT_EQ(t.tm_year, c.year - 1900);
		EXPECT_EQ(t.tm_mon, c.mon - 1);
		EXPECT_EQ(t.tm_mday, c.mday);
		EXPECT_EQ(t.tm_hour, c.hour);
		EXPECT_EQ(t.tm_min, c.min);
		EXPECT_EQ(t.tm_sec, c.sec);
		EXPECT_EQ(t.tm_wday, c.wday);
	}

	u8 regs[7];
	rtc_time t = tm_of(2099, 12, 31, 23, 59, 58, 4);
	ASSERT_EQ(ds1307_encode_time(ds_1307, &t, regs), 0);
	const u8 want[] = {0x58, 0x59, 0x23, 0x05, 0x31, 0x12, 0x99};
	EXPECT_EQ(memcmp(regs, want, 7), 0);
	ASSERT_EQ(ds1307_encode_time(ds_1337, &t, regs), 0);
	EXPECT_EQ(regs[5], 0x92) << "century bit in the month";
	ASSERT_EQ(ds1307_encode_time(ds_1340, &t, regs), 0);
	EXPECT_EQ(regs[2], 0xe3) << "century enable and century in the hours";

	// Times two digits of year cannot hold, and impossible dates, are refused.
	rtc_time bad[] = {tm_of(2100, 1, 1, 0, 0, 0), tm_of(1999, 12, 31, 0, 0, 0), tm_of(2023, 2, 29, 0, 0, 0),
			  tm_of(2023, 1, 1, 24, 0, 0)};
	for (rtc_time &b : bad)
		EXPECT_EQ(ds1307_encode_time(ds_1307, &b, regs), -EINVAL) << b.tm_year << " " << b.tm_mon;

	// A weekday out of range is taken from the date: 2024-02-29 is a Thursday.
	t = tm_of(2024, 2, 29, 0, 0, 0, 9);
	ASSERT_EQ(ds1307_encode_time(ds_1307, &t, regs), 0);
	EXPECT_EQ(regs[3], 0x05);
}

class Ds1307Test : public I2cTest {
protected:
	ModelBus *bus = nullptr;
	ModelChip *chip = nullptr;
	struct i2c_client *client = nullptr;

	void SetUp() override
	{
		I2cTest::SetUp();
		ASSERT_EQ(ds1307_init(), 0);
		bus = add_bus();
		chip = new ModelChip;
		chip->addr = 0x68;
		const u8 now[] = {0x15, 0x30, 0x12, 0x04, 0x20, 0x06, 0x24};
		memcpy(chip->regs, now, sizeof(now));
		bus->chips.push_back(chip);
	}
	void TearDown() override
	{
		I2cTest::TearDown();
		ds1307_exit();
	}
	struct ds1307 *add(const char *type)
	{
		struct i2c_board_record rec {};
		strcpy(rec.type, type);
		rec.addr = 0x68;
		fake_printk_clear();
		client = i2c_new_device(&bus->adap, &rec);
		EXPECT_NE(client, nullptr);
		return client ? (struct ds1307 *)i2c_get_clientdata(client) : nullptr;
	}
	static unsigned count(const std::string &hay, const std::string &needle)
	{
		unsigned n = 0;
		for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
			n++;
		return n;
	}
};

TEST_F(Ds1307Test, ProbeRestartsAHaltedClock)
{
	chip->regs[0] = 0x80;
	struct ds1307 *ds = add("ds1307");
	ASSERT_NE(ds, nullptr);
	EXPECT_EQ(chip->regs[0], 0x00);
	EXPECT_EQ(count(log(), "SET TIME!"), 1u) << log();
	EXPECT_NE(log().find("56 bytes nvram"), std::string::npos);
	EXPECT_STREQ(dev_name(&ds->rtc->dev), ("rtc" + std::to_string(ds->rtc->id)).c_str());
	EXPECT_EQ(ds->rtc->dev.parent, &client->dev);
}

TEST_F(Ds1307Test, ProbeSwitchesTwelveHourModeOff)
{
	struct Case {
		const char *type;
		u8 hours, want;
	} cases[] = {
		{"ds1307", 0x52, 0x00}, // 12 AM
		{"ds1307", 0x72, 0x12}, // 12 PM
		{"ds1338", 0x69, 0x21}, // 9 PM
		{"ds1337", 0x41, 0x01}, // 1 AM
		{"ds1307", 0x17, 0x17}, // already 24-hour
		{"ds1340", 0x52, 0x52}, // its hours carry the century instead
	};
	for (const Case &c : cases) {
		chip->regs[2] = c.hours;
		ASSERT_NE(add(c.type), nullptr);
		EXPECT_EQ(chip->regs[2], c.want) << c.type << " " << std::hex << (int)c.hours;
		i2c_unregister_device(client);
	}
}

TEST_F(Ds1307Test, ProbeClearsOscillatorStopFlags)
{
	chip->regs[7] = 0x20 | 0x10; // ds1338: stop flag beside another control bit
	ASSERT_NE(add("ds1338"), nullptr);
	EXPECT_EQ(chip->regs[7], 0x10);
	EXPECT_EQ(count(log(), "SET TIME!"), 1u);
	i2c_unregister_device(client);

	chip->regs[0x0e] = 0x80; // ds1337: oscillator disabled, stop flag set
	chip->regs[0x0f] = 0x80 | 0x01;
	ASSERT_NE(add("ds1337"), nullptr);
	EXPECT_EQ(chip->regs[0x0e], 0x00);
	EXPECT_EQ(chip->regs[0x0f], 0x01);
	EXPECT_EQ(count(log(), "SET TIME!"), 1u);
	i2c_unregister_device(client);

	chip->regs[0x09] = 0x80; // ds1340
	ASSERT_NE(add("ds1340"), nullptr);
	EXPECT_EQ(chip->regs[0x09], 0x00);
	EXPECT_EQ(count(log(), "SET TIME!"), 1u);
}

TEST_F(Ds1307Test, TimeThroughTheClockClass)
{
	struct ds1307 *ds = add("ds1338");
	ASSERT_NE(ds, nullptr);
	rtc_time t{};
	ASSERT_EQ(rtc_read_time(ds->rtc, &t), 0);
	EXPECT_EQ(t.tm_year, 124);
	EXPECT_EQ(t.tm_mon, 5);
	EXPECT_EQ(t.tm_mday, 20);
	EXPECT_EQ(t.tm_hour, 12);
	EXPECT_EQ(t.tm_min, 30);
	EXPECT_EQ(t.tm_sec, 15);

	rtc_time set = tm_of(2031, 7, 4, 8, 9, 10, 5);
	ASSERT_EQ(rtc_set_time(ds->rtc, &set), 0);
	const u8 want[] = {0x10, 0x09, 0x08, 0x06, 0x04, 0x07, 0x31};
	EXPECT_EQ(memcmp(chip->regs, want, 7), 0);

	// Refused before the chip is touched.
	rtc_time far = tm_of(2100, 1, 1, 0, 0, 0);
	EXPECT_EQ(rtc_set_time(ds->rtc, &far), -EINVAL);
	EXPECT_EQ(memcmp(chip->regs, want, 7), 0);

	// A chip holding no valid date reads as an error, not a time.
	chip->regs[5] = 0x13;
	EXPECT_EQ(rtc_read_time(ds->rtc, &t), -EINVAL);
	chip->regs[5] = 0x07;
	bus->answer = -EIO;
	EXPECT_EQ(rtc_read_time(ds->rtc, &t), -EIO);
	EXPECT_NE(log().find("read error -5"), std::string::npos) << log();
	bus->answer = 0;
}

TEST_F(Ds1307Test, AlarmOneRegisters)
{
	struct ds1307 *ds = add("ds1337");
	ASSERT_NE(ds, nullptr);
	const struct rtc_methods *ops = ds->rtc->ops;
	struct rtc_wkalrm a {};
	EXPECT_EQ(ops->read_alarm(&client->dev, &a), -EINVAL) << "no interrupt, no alarm";
	EXPECT_EQ(ops->ioctl(&client->dev, RTC_AIE_ON, 0), -ENOTTY);
	EXPECT_EQ(ops->ioctl(&client->dev, RTC_UIE_ON, 0), -ENOIOCTLCMD);

	// As if the probe had its interrupt: the alarm registers are in use.
	ds->flags |= 1u << 1;
	const u8 regs[] = {0xd5, 0xa4, 0x63, 0x71, 0x11, 0x22, 0x33, 0x07, 0x83};
	memcpy(chip->regs + 7, regs, sizeof(regs));
	ASSERT_EQ(ops->read_alarm(&client->dev, &a), 0);
	EXPECT_EQ(a.time.tm_sec, 55);
	EXPECT_EQ(a.time.tm_min, 24);
	EXPECT_EQ(a.time.tm_hour, 23);
	EXPECT_EQ(a.time.tm_mday, 31) << "the day-of-week flag 0x40 is not part of the date";
	EXPECT_EQ(a.time.tm_mon, -1);
	EXPECT_EQ(a.time.tm_year, -1);
	EXPECT_EQ(a.enabled, 1);
	EXPECT_EQ(a.pending, 1);

	// Setting: alarm 1 takes the time, alarm 2 is cleared, one enable and
	// no fired flags are left.
	a = {};
	a.enabled = 1;
	a.time = tm_of(2024, 1, 9, 6, 5, 4);
	ASSERT_EQ(ops->set_alarm(&client->dev, &a), 0);
	const u8 want[] = {0x04, 0x05, 0x06, 0x09, 0x00, 0x00, 0x00, 0x05, 0x80};
	EXPECT_EQ(memcmp(chip->regs + 7, want, sizeof(want)), 0);
	a.enabled = 0;
	ASSERT_EQ(ops->set_alarm(&client->dev, &a), 0);
	EXPECT_EQ(chip->regs[0x0e], 0x04);

	EXPECT_EQ(ops->ioctl(&client->dev, RTC_AIE_ON, 0), 0);
	EXPECT_EQ(chip->regs[0x0e], 0x05);
	EXPECT_EQ(ops->ioctl(&client->dev, RTC_AIE_OFF, 0), 0);
	EXPECT_EQ(chip->regs[0x0e], 0x04);
	ds->flags &= ~(1u << 1);
}

TEST_F(Ds1307Test, BatteryBackedRam)
{
	ASSERT_NE(add("ds1307"), nullptr);
	for (int i = 0; i < 56; i++)
		chip->regs[8 + i] = (u8)i;
	char buf[64] = {};
	struct kobject *k = &client->dev.kobj;
	EXPECT_EQ(ds1307_nvram_attr.read(k, &ds1307_nvram_attr, buf, 50, 10), 6);
	EXPECT_EQ(buf[0], 50);
	EXPECT_EQ(buf[5], 55);
	EXPECT_EQ(ds1307_nvram_attr.read(k, &ds1307_nvram_attr, buf, 56, 4), 0);
	char w[] = {9, 8, 7};
	EXPECT_EQ(ds1307_nvram_attr.write(k, &ds1307_nvram_attr, w, 54, 3), 2);
	EXPECT_EQ(chip->regs[0x3e], 9);
	EXPECT_EQ(chip->regs[0x3f], 8);
	EXPECT_EQ(chip->regs[0x40], 0) << "nothing past the RAM";
	EXPECT_EQ(ds1307_nvram_attr.write(k, &ds1307_nvram_attr, w, 56, 1), -EFBIG);
}

TEST_F(Ds1307Test, ByteWiseBlocksRepeatUntilTheyAgree)
{
	bus->func = I2C_FUNC_SMBUS_BYTE_DATA;
	struct ds1307 *ds = add("ds1307");
	ASSERT_NE(ds, nullptr);
	EXPECT_EQ(ds->read_block_data, ds1307_read_block_data);

	// The seconds tick once, just after the first copy read them: the
	// second copy differs, the third agrees with it.
	int changes = 1;
	chip->on_read = [&](ModelChip &c, u8 reg) {
		if (reg == 1 && changes-- > 0)
			c.regs[0] = 0x16;
	};
	chip->reads = 0;
	rtc_time t{};
	ASSERT_EQ(rtc_read_time(ds->rtc, &t), 0);
	EXPECT_EQ(chip->reads, 3 * 7);
	EXPECT_EQ(t.tm_sec, 16);

	// Never settling: the read gives up.
	chip->on_read = [](ModelChip &c, u8 reg) {
		if (reg == 0)
			c.regs[0] = (u8)(c.regs[0] == 0x16 ? 0x17 : 0x16);
	};
	fake_printk_clear();
	EXPECT_EQ(rtc_read_time(ds->rtc, &t), -EIO);
	EXPECT_NE(log().find("ds1307_read_block_data failed"), std::string::npos);
	chip->on_read = nullptr;

	// A write reads itself back.
	rtc_time set = tm_of(2030, 1, 2, 3, 4, 5, 3);
	ASSERT_EQ(rtc_set_time(ds->rtc, &set), 0);
	EXPECT_EQ(chip->regs[6], 0x30);
}

TEST_F(Ds1307Test, AdapterWithoutByteOrBlockAccessIsRefused)
{
	bus->func = I2C_FUNC_I2C;
	add("ds1307");
	ASSERT_NE(client, nullptr);
	EXPECT_EQ(client->driver, nullptr);
	EXPECT_EQ(i2c_get_clientdata(client), nullptr);
}

} // namespace
