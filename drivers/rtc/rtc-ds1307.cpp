// drivers/rtc/rtc-ds1307.cpp: the battery-backed clock chips of the
// DS1307 family on I2C, as RTC class devices: BCD time registers, alarm 1
// on the chips that have one, and the battery-backed RAM of those with it.
#include <orvane/i2c.h>
#include <orvane/rtc.h>
#include <orvane/bcd.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/init.h>
#include <orvane/printk.h>
#include <orvane/interrupt.h>
#include <orvane/workqueue.h>
#include <orvane/sysfs.h>
#include <orvane/export.h>
#include "rtc-ds1307.h"

namespace {

// Drives a family of I2C clock chips behind the RTC class. Probe picks block or byte-wise
// transfers, starts and repairs the chip, and only then registers the clock, whose class calls
// reach the methods here under ops_lock. The time read and the alarm methods share ds->regs as
// their buffer and rely on that lock. An alarm interrupt just masks its line and queues
// ds1307_work, because I2C transfers can sleep. Remove stops the interrupt and the work before it
// takes the clock away.
constexpr unsigned HAS_NVRAM = 0;
// These two are bit numbers in ds->flags, tested as 1u << HAS_ALARM. They record what probe
// actually set up, not what the chip type offers.
constexpr unsigned HAS_ALARM = 1;

constexpr u8 DS1307_CH = 0x80;       // seconds: clock halt (ds1340: oscillator disable)
constexpr u8 DS1307_12H = 0x40;      // hours: 12-hour mode
constexpr u8 DS1307_PM = 0x20;       // hours: afternoon in 12-hour mode
constexpr u8 DS1340_CENTURY = 0xc0;  // hours: century enable and century
constexpr u8 DS1337_CENTURY = 0x80;  // month
constexpr u8 DS1338_OSF = 0x20;      // control (register 7)
constexpr u8 DS1307_NVRAM = 0x08;
constexpr unsigned NVRAM_SIZE = 56;
constexpr u8 DS1337_CONTROL = 0x0e;
constexpr u8 DS1337_EOSC = 0x80;
constexpr u8 DS1337_INTCN = 0x04;
constexpr u8 DS1337_A2IE = 0x02;
constexpr u8 DS1337_A1IE = 0x01;
constexpr u8 DS1337_STATUS = 0x0f;
constexpr u8 DS1337_OSF = 0x80;
constexpr u8 DS1337_A2I = 0x02;
constexpr u8 DS1337_A1I = 0x01;
// Nine bytes from here run up to DS1337_STATUS at 0x0f, so one transfer covers the alarm, control
// and status registers.
constexpr u8 DS1337_ALARM1 = 0x07;
constexpr u8 DS1340_FLAG = 0x09;
constexpr u8 DS1340_OSF = 0x80;
constexpr u8 RX8025_CTRL1 = 0xe8;
constexpr u8 RX8025_CTRL2 = 0xf8;
constexpr u8 RX8025_HOUR = 0x28;
constexpr u8 RX8025_24H = 0x20;
// Reads the other way round from the other fault bits: clear means that the oscillator has
// stopped.
constexpr u8 RX8025_XST = 0x20;
constexpr u8 RX8025_PON = 0x10;
constexpr u8 RX8025_VDET = 0x40;
constexpr int VERIFY_TRIES = 10;

struct chip_desc {
	bool nvram56;
	bool alarm;
	u8 bbsqi; // interrupt bit that keeps working on battery
};

// By chip type, in the order of enum ds_type.
constexpr chip_desc chips[] = {
	{true, false, 0},  // ds1307
	{false, true, 0},  // ds1337
	{true, false, 0},  // ds1338
	{false, true, 0x20}, // ds1339
	{false, false, 0}, // ds1340
	{false, false, 0}, // ds1388
	{false, true, 0x40}, // ds3231
	{false, false, 0}, // m41t00
	{false, false, 0}, // rx8025
};
// Catches a chip type added without a table row, but not rows in the wrong order.
static_assert(sizeof(chips) / sizeof(chips[0]) == rx_8025 + 1);

#define ds_log(level, client, fmt, ...) \
	printk(level "%s %s: " fmt, dev_driver_string(&(client)->dev), dev_name(&(client)->dev), ##__VA_ARGS__)

s32 read_bytes(struct i2c_client *client, u8 command, u8 length, u8 *values)
{
	for (unsigned i = 0; i < length; i++) {
		s32 r = i2c_smbus_read_byte_data(client, (u8)(command + i));
		// On failure values holds only the bytes read so far.
		if (r < 0)
			return r;
		values[i] = (u8)r;
	}
	return length;
}

} // namespace

extern "C" {

// Byte-wise reads and writes check themselves, since a register can change
// between two bytes: a read until two copies agree, a write until it reads
// back as written.
s32 ds1307_read_block_data(struct i2c_client *client, u8 command, u8 length, u8 *values)
{
	// Large enough for any length a u8 can carry.
	u8 old[256];
	s32 r = read_bytes(client, command, length, old);
	if (r < 0)
		return r;
	for (int i = 0; i < VERIFY_TRIES; i++) {
		r = read_bytes(client, command, length, values);
		if (r < 0)
			return r;
		if (!memcmp(old, values, length))
			return length;
		// The newer copy becomes the reference. If 10:59 turns into 11:00 in the middle of the
		// first pass, the second differs from it, and a third that equals the second ends the
		// loop.
		memcpy(old, values, length);
	}
	ds_log(KERN_ERR, client, "ds1307_read_block_data failed\n");
	return -EIO;
}

s32 ds1307_write_block_data(struct i2c_client *client, u8 command, u8 length, const u8 *values)
{
	u8 back[256];
	for (int i = 0; i < VERIFY_TRIES; i++) {
		// A mismatch repeats the whole block, not just the byte that differs, so the registers end
		// up belonging to one time.
		for (unsigned j = 0; j < length; j++) {
			s32 r = i2c_smbus_write_byte_data(client, (u8)(command + j), values[j]);
			if (r < 0)
				return r;
		}
		s32 r = read_bytes(client, command, length, back);
		if (r < 0)
			return r;
		if (!memcmp(back, values, length))
			return length;
	}
	ds_log(KERN_ERR, client, "ds1307_write_block_data failed\n");
	return -EIO;
}

static struct ds1307 *ds_of(struct device *dev) { return (struct ds1307 *)dev_get_drvdata(dev); }

// Expects seven registers in 24-hour form; ds1307_check_clock and ds1307_prepare convert chips
// found in 12-hour mode beforehand.
void ds1307_decode_time(const u8 *regs, struct rtc_time *t)
{
	// Bit 7 is the clock halt flag on some chips and no part of the seconds. In BCD, 0x59 stands
	// for 59.
	t->tm_sec = (int)bcd2bin(regs[0] & 0x7f);
	t->tm_min = (int)bcd2bin(regs[1] & 0x7f);
	t->tm_hour = (int)bcd2bin(regs[2] & 0x3f);
	// The chip counts weekdays from 1 and struct rtc_time from 0.
	t->tm_wday = (int)bcd2bin(regs[3] & 0x07) - 1;
	t->tm_mday = (int)bcd2bin(regs[4] & 0x3f);
	// The mask drops the century bit that ds1307_encode_time sets on some types; months 1 to 12
	// become 0 to 11.
	t->tm_mon = (int)bcd2bin(regs[5] & 0x1f) - 1;
	// The two digits count from 2000 and tm_year from 1900, so 0x24 becomes 124.
	t->tm_year = (int)bcd2bin(regs[6]) + 100;
}

int ds1307_encode_time(int type, const struct rtc_time *t, u8 *regs)
{
	// Two BCD digits of year hold 2000-2099 only; anything else would be
	// stored as some other date.
	struct rtc_time check = *t;
	if (t->tm_year < 100 || t->tm_year > 199 || rtc_valid_tm(&check))
		return -EINVAL;
	int wday = t->tm_wday;
	// Callers may leave the weekday unset, for instance as -1; it is then worked out from the
	// date.
	if (wday < 0 || wday > 6) {
		unsigned long secs;
		(void)rtc_tm_to_time(&check, &secs);
		rtc_time_to_tm(secs, &check);
		wday = check.tm_wday;
	}
	regs[0] = bin2bcd((unsigned)t->tm_sec);
	regs[1] = bin2bcd((unsigned)t->tm_min);
	regs[2] = bin2bcd((unsigned)t->tm_hour);
	regs[3] = bin2bcd((unsigned)wday + 1);
	regs[4] = bin2bcd((unsigned)t->tm_mday);
	regs[5] = bin2bcd((unsigned)t->tm_mon + 1);
	regs[6] = bin2bcd((unsigned)(t->tm_year - 100));
	// Years are limited to 2000-2099, so the century bits are constant for a type, and decoding
	// masks them off again.
	if (type == ds_1337 || type == ds_1339 || type == ds_3231)
		regs[5] |= DS1337_CENTURY;
	else if (type == ds_1340)
		regs[2] |= DS1340_CENTURY;
	return 0;
}

static int ds1307_get_time(struct device *dev, struct rtc_time *t)
{
	struct ds1307 *ds = ds_of(dev);
	s32 n = ds->read_block_data(ds->client, ds->offset, 7, ds->regs);
	// A short transfer counts as a failure too, as the remaining bytes would be stale.
	if (n != 7) {
		ds_log(KERN_ERR, ds->client, "%s error %d\n", "read", (int)n);
		return -EIO;
	}
	ds1307_decode_time(ds->regs, t);
	// Registers holding an impossible date, such as day 0, give an error and not a false time.
	return rtc_valid_tm(t);
}

static int ds1307_set_time(struct device *dev, struct rtc_time *t)
{
	struct ds1307 *ds = ds_of(dev);
	// Encoding goes to a local buffer, so a refused time leaves both the chip and ds->regs
	// untouched.
	u8 regs[7];
	int err = ds1307_encode_time(ds->type, t, regs);
	if (err)
		return err;
	s32 n = ds->write_block_data(ds->client, ds->offset, 7, regs);
	// ds1307_write_block_data returns the length on success, so only a negative result is an
	// error.
	if (n < 0) {
		ds_log(KERN_ERR, ds->client, "%s error %d\n", "write", (int)n);
		return (int)n;
	}
	return 0;
}

// The alarm-1 registers through the control and status registers, into
// ds->regs; what names the caller in the error message.
static int ds1337_alarm_regs(struct ds1307 *ds, const char *what)
{
	// The flag is set once the interrupt has been granted, so an alarm chip without an interrupt
	// line also answers -EINVAL.
	if (!(ds->flags & (1u << HAS_ALARM)))
		return -EINVAL;
	// Afterwards regs[0] to regs[3] hold the time and day of alarm 1, regs[7] control and regs[8]
	// status.
	s32 n = ds->read_block_data(ds->client, DS1337_ALARM1, 9, ds->regs);
	if (n != 9) {
		ds_log(KERN_ERR, ds->client, "%s error %d\n", what, (int)n);
		return -EIO;
	}
	return 0;
}

static int ds1337_read_alarm(struct device *dev, struct rtc_wkalrm *t)
{
	struct ds1307 *ds = ds_of(dev);
	int err = ds1337_alarm_regs(ds, "alarm read");
	if (err)
		return err;
	u8 *buf = ds->regs;
	t->time.tm_sec = (int)bcd2bin(buf[0] & 0x7f);
	t->time.tm_min = (int)bcd2bin(buf[1] & 0x7f);
	t->time.tm_hour = (int)bcd2bin(buf[2] & 0x3f);
	t->time.tm_mday = (int)bcd2bin(buf[3] & 0x3f);
	// There is no register for these; -1 makes rtc_read_alarm fill in the month and year from the
	// current time.
	t->time.tm_mon = -1;
	t->time.tm_year = -1;
	t->time.tm_wday = -1;
	t->time.tm_yday = -1;
	t->time.tm_isdst = -1;
	t->enabled = !!(buf[7] & DS1337_A1IE);
	t->pending = !!(buf[8] & DS1337_A1I);
	return 0;
}

static int ds1337_set_alarm(struct device *dev, struct rtc_wkalrm *t)
{
	struct ds1307 *ds = ds_of(dev);
	int err = ds1337_alarm_regs(ds, "alarm write");
	if (err)
		return err;
	u8 *buf = ds->regs;
	// The old values are needed because the block write below also covers these two registers,
	// whose other bits must survive.
	u8 control = buf[7], status = buf[8];
	buf[0] = bin2bcd((unsigned)t->time.tm_sec);
	buf[1] = bin2bcd((unsigned)t->time.tm_min);
	buf[2] = bin2bcd((unsigned)t->time.tm_hour);
	// Only the day of the month can be stored; the month and year of the request are dropped.
	buf[3] = bin2bcd((unsigned)t->time.tm_mday);
	buf[4] = buf[5] = buf[6] = 0;
	buf[7] = (u8)((control & ~(DS1337_A1IE | DS1337_A2IE)) | (t->enabled ? DS1337_A1IE : 0));
	// Flags from an earlier match are cleared in the same transfer, so they do not raise an
	// interrupt as soon as the alarm is enabled.
	buf[8] = (u8)(status & ~(DS1337_A1I | DS1337_A2I));
	s32 n = ds->write_block_data(ds->client, DS1337_ALARM1, 9, buf);
	if (n < 0) {
		ds_log(KERN_ERR, ds->client, "can't set alarm time\n");
		return (int)n;
	}
	return 0;
}

static int ds1307_ioctl(struct device *dev, unsigned int cmd, unsigned long)
{
	struct ds1307 *ds = ds_of(dev);
	// Other commands go back to the class. The alarm switch has to be handled here, because the
	// method table below has no alarm_irq_enable.
	if (cmd != RTC_AIE_ON && cmd != RTC_AIE_OFF)
		return -ENOIOCTLCMD;
	if (!(ds->flags & (1u << HAS_ALARM)))
		return -ENOTTY;
	// Read first so that the other control bits are written back unchanged.
	s32 r = i2c_smbus_read_byte_data(ds->client, DS1337_CONTROL);
	if (r < 0)
		return r;
	u8 control = (u8)(cmd == RTC_AIE_ON ? (r | DS1337_A1IE) : (r & ~DS1337_A1IE));
	r = i2c_smbus_write_byte_data(ds->client, DS1337_CONTROL, control);
	return r < 0 ? r : 0;
}

static const struct rtc_methods ds13xx_rtc_ops = {
	.ioctl = ds1307_ioctl,
	.read_time = ds1307_get_time,
	.set_time = ds1307_set_time,
	.read_alarm = ds1337_read_alarm,
	.set_alarm = ds1337_set_alarm,
};

static void ds1307_work(struct work *work)
{
	struct ds1307 *ds = container_of(work, struct ds1307, work);
	struct i2c_client *client = ds->client;
	// Keeps the register updates below from mixing with a class call that sets or switches the
	// alarm.
	mutex_guard g(&ds->rtc->ops_lock);
	s32 status = i2c_smbus_read_byte_data(client, DS1337_STATUS);
	// The line may be shared, so the status register decides whether this chip's alarm 1 went off
	// at all.
	if (status >= 0 && (status & DS1337_A1I)) {
		(void)i2c_smbus_write_byte_data(client, DS1337_STATUS, (u8)(status & ~DS1337_A1I));
		// The alarm fires once: without switching it off it would match again, since the chip
		// stores no month or year.
		s32 control = i2c_smbus_read_byte_data(client, DS1337_CONTROL);
		if (control >= 0) {
			(void)i2c_smbus_write_byte_data(client, DS1337_CONTROL, (u8)(control & ~DS1337_A1IE));
			rtc_update_irq(ds->rtc, 1, RTC_AF | RTC_IRQF);
		}
	}
	// Pairs with disable_irq_nosync in ds1307_irq. It is reached after failed transfers as well,
	// or the line would stay masked.
	if (ds->flags & (1u << HAS_ALARM))
		enable_irq((unsigned)client->irq);
}

static irqreturn_t ds1307_irq(int irq, void *cookie)
{
	auto *ds = (struct ds1307 *)cookie;
	// The line has to stay masked until the work has cleared the chip's flag over I2C. The nosync
	// form is needed because disable_irq would wait for this very handler to end.
	disable_irq_nosync((unsigned)irq);
	(void)schedule_work(&ds->work);
	return IRQ_HANDLED;
}

static ssize_t nvram_read(struct kobject *kobj, struct bin_attribute *, char *buf, loff_t off, size_t count)
{
	struct ds1307 *ds = ds_of(kobj_to_dev(kobj));
	if (off < 0)
		return -EINVAL;
	if (off >= NVRAM_SIZE)
		return 0;
	// Cut at the end of the RAM: offset 50 with count 20 leaves 6 bytes.
	if (count > NVRAM_SIZE - (size_t)off)
		count = NVRAM_SIZE - (size_t)off;
	if (count == 0)
		return 0;
	s32 r = ds->read_block_data(ds->client, (u8)(DS1307_NVRAM + off), (u8)count, (u8 *)buf);
	if (r < 0) {
		ds_log(KERN_ERR, ds->client, "%s error %d\n", "nvram read", (int)r);
		return r;
	}
	return r;
}

static ssize_t nvram_write(struct kobject *kobj, struct bin_attribute *, char *buf, loff_t off, size_t count)
{
	struct ds1307 *ds = ds_of(kobj_to_dev(kobj));
	if (off < 0)
		return -EINVAL;
	// Writing past the end is an error, whereas reading there reports end of file with 0.
	if (off >= NVRAM_SIZE)
		return -EFBIG;
	if (count > NVRAM_SIZE - (size_t)off)
		count = NVRAM_SIZE - (size_t)off;
	if (count == 0)
		return 0;
	s32 r = ds->write_block_data(ds->client, (u8)(DS1307_NVRAM + off), (u8)count, (const u8 *)buf);
	if (r < 0) {
		ds_log(KERN_ERR, ds->client, "%s error %d\n", "nvram write", (int)r);
		return r;
	}
	return (ssize_t)count;
}

struct bin_attribute ds1307_nvram_attr = {
	.attr = {"nvram", nullptr, 0644},
	.size = NVRAM_SIZE,
	.read = nvram_read,
	.write = nvram_write,
};

// The chip's bring-up before the time is read: oscillator on, fault flags
// cleared, interrupt routing. 0 or -EIO.
static int ds1307_prepare(struct ds1307 *ds, bool want_irq)
{
	struct i2c_client *client = ds->client;
	u8 *buf = ds->regs;
	const chip_desc &chip = chips[ds->type];
	switch (ds->type) {
	case ds_1337:
	case ds_1339:
	case ds_3231: {
		// buf[0] is the control register and buf[1] the status register after it.
		if (ds->read_block_data(client, DS1337_CONTROL, 2, buf) != 2)
			return -EIO;
		// The oscillator runs when this bit is clear.
		buf[0] &= (u8)~DS1337_EOSC;
		if (want_irq) {
			buf[0] |= (u8)(DS1337_INTCN | chip.bbsqi);
			// Both alarms start switched off, so the interrupt requested later in probe stays
			// quiet until an alarm is set.
			buf[0] &= (u8)~(DS1337_A2IE | DS1337_A1IE);
		}
		(void)i2c_smbus_write_byte_data(client, DS1337_CONTROL, buf[0]);
		// The oscillator had stopped, so the stored time has lost its meaning. The flag is cleared
		// and the user is told to set the clock.
		if (buf[1] & DS1337_OSF) {
			(void)i2c_smbus_write_byte_data(client, DS1337_STATUS, (u8)(buf[1] & ~DS1337_OSF));
			ds_log(KERN_WARNING, client, "SET TIME!\n");
		}
		break;
	}
	case rx_8025: {
		if (ds->read_block_data(client, RX8025_CTRL1, 2, buf) != 2)
			return -EIO;
		if (!(buf[1] & RX8025_XST)) {
			// buf[1] carries the changes along, so a later write in this case does not undo an
			// earlier one.
			buf[1] |= RX8025_XST;
			(void)i2c_smbus_write_byte_data(client, RX8025_CTRL2, buf[1]);
			ds_log(KERN_WARNING, client, "oscillator stop detected - SET TIME!\n");
		}
		if (buf[1] & RX8025_PON) {
			buf[1] &= (u8)~RX8025_PON;
			(void)i2c_smbus_write_byte_data(client, RX8025_CTRL2, buf[1]);
			ds_log(KERN_WARNING, client, "power-on detected\n");
		}
		if (buf[1] & RX8025_VDET) {
			buf[1] &= (u8)~RX8025_VDET;
			(void)i2c_smbus_write_byte_data(client, RX8025_CTRL2, buf[1]);
			ds_log(KERN_WARNING, client, "voltage drop detected\n");
		}
		// Changing the mode does not convert the stored hour, so the hour register is rewritten
		// below.
		if (!(buf[0] & RX8025_24H)) {
			buf[0] |= RX8025_24H;
			(void)i2c_smbus_write_byte_data(client, RX8025_CTRL1, buf[0]);
			if (ds->read_block_data(client, RX8025_CTRL1, 2, buf) != 2)
				return -EIO;
			s32 h = i2c_smbus_read_byte_data(client, RX8025_HOUR);
			if (h < 0)
				return -EIO;
			// In 12-hour form the chip counts 12 AM as 12 and marks PM.
			unsigned hour = bcd2bin((u8)h & 0x1f);
			// 12 AM becomes 0, 12 PM becomes 0 + 12 = 12, and 3 PM becomes 15.
			if (hour == 12)
				hour = 0;
			if (h & DS1307_PM)
				hour += 12;
			(void)i2c_smbus_write_byte_data(client, RX8025_HOUR, bin2bcd(hour));
		}
		break;
	}
	case ds_1388:
		// The time block starts at register 1 on this type. This must be set before
		// ds1307_check_clock reads at ds->offset.
		ds->offset = 1;
		break;
	default:
		break;
	}
	return 0;
}

// Reads the time block and repairs a stopped clock and 12-hour mode.
static int ds1307_check_clock(struct ds1307 *ds)
{
	struct i2c_client *client = ds->client;
	u8 *buf = ds->regs;
	// A repair that sets again is followed by a fresh read, so the hour test after the loop sees
	// the registers as they are now.
	for (;;) {
		// Seven time registers plus the one after them, which is the control register on ds_1338.
		if (ds->read_block_data(client, ds->offset, 8, buf) != 8)
			return -EIO;
		bool again = false;
		switch (ds->type) {
		case ds_1307:
		case m41t00:
			// The halt bit shares a register with the seconds, so writing 0 starts the clock and
			// also sets the seconds to 0.
			if (buf[0] & DS1307_CH) {
				(void)i2c_smbus_write_byte_data(client, ds->offset, 0);
				ds_log(KERN_WARNING, client, "SET TIME!\n");
				again = true;
			}
			break;
		case ds_1338:
			if (buf[0] & DS1307_CH)
				(void)i2c_smbus_write_byte_data(client, ds->offset, 0);
			if (buf[7] & DS1338_OSF) {
				(void)i2c_smbus_write_byte_data(client, (u8)(ds->offset + 7), (u8)(buf[7] & ~DS1338_OSF));
				ds_log(KERN_WARNING, client, "SET TIME!\n");
				again = true;
			}
			break;
		case ds_1340: {
			if (buf[0] & DS1307_CH)
				(void)i2c_smbus_write_byte_data(client, ds->offset, 0);
			// The stop flag of this type lies outside the eight bytes read above and needs its own
			// transfer.
			s32 flag = i2c_smbus_read_byte_data(client, DS1340_FLAG);
			if (flag < 0)
				return -EIO;
			if (flag & DS1340_OSF) {
				(void)i2c_smbus_write_byte_data(client, DS1340_FLAG, 0);
				ds_log(KERN_WARNING, client, "SET TIME!\n");
			}
			break;
		}
		default:
			break;
		}
		if (!again)
			break;
	}
	// On ds_1340 this bit belongs to the century field, and rx_8025 has already been converted in
	// ds1307_prepare.
	if (ds->type != ds_1340 && ds->type != m41t00 && ds->type != rx_8025 && (buf[2] & DS1307_12H)) {
		// 0x71 is 11 PM in 12-hour form: the mask leaves 0x11, which is 11, and adding 12 gives
		// 23. Writing 0x23 also clears the mode bit, so the chip goes on in 24-hour form.
		unsigned hour = bcd2bin(buf[2] & 0x1f);
		if (hour == 12)
			hour = 0;
		if (buf[2] & DS1307_PM)
			hour += 12;
		(void)i2c_smbus_write_byte_data(client, (u8)(ds->offset + 2), bin2bcd(hour));
	}
	return 0;
}

static int ds1307_probe(struct i2c_client *client, const struct i2c_device_id *id)
{
	struct i2c_adapter *adap = client->adapter;
	bool blocks = i2c_check_functionality(adap, I2C_FUNC_SMBUS_I2C_BLOCK);
	if (!id || (!i2c_check_functionality(adap, I2C_FUNC_SMBUS_BYTE_DATA) && !blocks))
		return -EIO;
	// Zeroed memory gives offset 0 and empty flags, the right start for all types but ds_1388.
	auto *ds = (struct ds1307 *)kzalloc(sizeof(struct ds1307), GFP_KERNEL);
	if (!ds)
		return -ENOMEM;
	ds->client = client;
	ds->type = (int)id->driver_data;
	i2c_set_clientdata(client, ds);
	INIT_WORK(&ds->work, ds1307_work);
	// Block transfers are preferred; the byte-wise pair has the same signatures, so the rest of
	// the driver need not know which is in use.
	if (blocks) {
		ds->read_block_data = i2c_smbus_read_i2c_block_data;
		ds->write_block_data = i2c_smbus_write_i2c_block_data;
	} else {
		ds->read_block_data = ds1307_read_block_data;
		ds->write_block_data = ds1307_write_block_data;
	}
	const chip_desc &chip = chips[ds->type];
	bool want_irq = client->irq > 0 && chip.alarm;

	int err = ds1307_prepare(ds, want_irq);
	if (err == 0)
		err = ds1307_check_clock(ds);
	if (err)
		goto fail;

	// Registered only after the checks, as class users may read the time from this moment on.
	ds->rtc = rtc_device_register(client->name, &client->dev, &ds13xx_rtc_ops, nullptr);
	if (IS_ERR(ds->rtc)) {
		err = (int)PTR_ERR(ds->rtc);
		ds_log(KERN_ERR, client, "unable to register the class device\n");
		goto fail;
	}
	if (want_irq) {
		// Requested after registration, because ds1307_work locks and reports through ds->rtc.
		err = request_irq((unsigned)client->irq, ds1307_irq, IRQF_SHARED_LINE, ds->rtc->name, ds);
		if (err) {
			ds_log(KERN_ERR, client, "unable to request IRQ!\n");
			rtc_device_unregister(ds->rtc);
			goto fail;
		}
		// Opens the alarm methods and tells ds1307_remove that there is an interrupt to free.
		ds->flags |= 1u << HAS_ALARM;
	}
	// The RAM file is optional: if it cannot be created, the clock still works and the flag stays
	// clear.
	if (chip.nvram56 && device_create_bin_file(&client->dev, &ds1307_nvram_attr) == 0) {
		ds->flags |= 1u << HAS_NVRAM;
		ds_log(KERN_INFO, client, "56 bytes nvram\n");
	}
	return 0;
fail:
	i2c_set_clientdata(client, nullptr);
	kfree(ds);
	return err;
}

static int ds1307_remove(struct i2c_client *client)
{
	struct ds1307 *ds = (struct ds1307 *)i2c_get_clientdata(client);
	if (ds->flags & (1u << HAS_ALARM)) {
		// Freeing the interrupt first means no new work can be queued; the cancel then waits for
		// work already running. Both come before the unregister, since the work uses ds->rtc.
		free_irq((unsigned)client->irq, ds);
		(void)cancel_work_sync(&ds->work);
	}
	// The file's handlers reach ds through the device, so the file goes before ds is freed.
	if (ds->flags & (1u << HAS_NVRAM))
		device_remove_bin_file(&client->dev, &ds1307_nvram_attr);
	rtc_device_unregister(ds->rtc);
	i2c_set_clientdata(client, nullptr);
	kfree(ds);
	return 0;
}

// The number beside a name becomes ds->type in probe and indexes chips, so a new type needs a row
// in both tables.
static const struct i2c_device_id ds1307_id[] = {
	{"ds1307", ds_1307}, {"ds1337", ds_1337}, {"ds1338", ds_1338}, {"ds1339", ds_1339}, {"ds1340", ds_1340},
	{"ds1388", ds_1388}, {"ds3231", ds_3231}, {"m41t00", m41t00},   {"rx8025", rx_8025}, {"", 0},
};

struct i2c_driver ds1307_driver = {
	.probe = ds1307_probe,
	.remove = ds1307_remove,
	.driver = {.name = "rtc-ds1307"},
	.id_table = ds1307_id,
};

int ds1307_init(void) { return i2c_add_driver(&ds1307_driver); }
module_init(ds1307_init);

void ds1307_exit(void) { i2c_del_driver(&ds1307_driver); }

}
