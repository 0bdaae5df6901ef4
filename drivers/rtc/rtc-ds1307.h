// drivers/rtc/rtc-ds1307.h: the DS1307-family driver's record and the
// register codecs its tests drive directly.
#pragma once
#include <orvane/i2c.h>
#include <orvane/rtc.h>
#include <orvane/workqueue.h>

extern "C" {
struct bin_attribute;

enum ds_type { ds_1307, ds_1337, ds_1338, ds_1339, ds_1340, ds_1388, ds_3231, m41t00, rx_8025 };

struct ds1307 {
	u8 offset; // of the time block
	u8 regs[11];
	unsigned long flags;
	int type;
	struct i2c_client *client;
	struct rtc_device *rtc;
	struct work work;
	s32 (*read_block_data)(struct i2c_client *client, u8 command, u8 length, u8 *values);
	s32 (*write_block_data)(struct i2c_client *client, u8 command, u8 length, const u8 *values);
};

// Seven time registers to a broken-down time, and back (-EINVAL for a time
// the registers cannot hold).
void ds1307_decode_time(const u8 *regs, struct rtc_time *t);
int ds1307_encode_time(int type, const struct rtc_time *t, u8 *regs);
s32 ds1307_read_block_data(struct i2c_client *client, u8 command, u8 length, u8 *values);
s32 ds1307_write_block_data(struct i2c_client *client, u8 command, u8 length, const u8 *values);

extern struct i2c_driver ds1307_driver;
// The battery-backed RAM of the chips that have it, as the client's "nvram".
extern struct bin_attribute ds1307_nvram_attr;
int ds1307_init(void);
void ds1307_exit(void);
}
