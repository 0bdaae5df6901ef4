// The battery-backed clock of the board type that has one on I2C, behind
// the machine description's clock hooks.
#pragma once
#include <orvane/types.h>

extern "C" {
struct rtc_device;
struct rtc_time;
struct workqueue;
struct work;

// The board type whose clock is "rtc0" on I2C.
#define BOARD_TYPE_I2C_RTC 16

extern struct rtc_device *board_rtc_device;
extern struct workqueue *board_rtc_wq;
extern struct work board_rtc_work;

int board_rtc_init(void);
void vesk_open_rtc(void);
int board_set_rtc_time(struct rtc_time *tm);
int vesk_get_rtc_time(struct rtc_time *tm);
void board_rtc_set_work(struct work *work);
}
