// drivers/watchdog/booke_wdt_internal.h: the watchdog's state, shared by
// the exception report and the device.
#pragma once
#include <orvane/types.h>
#include <orvane/spinlock.h>
#include <orvane/watchdog.h>

extern "C" {
extern unsigned long wdt_in_use;
extern u32 wdt_interrupt_on;
extern u32 wdt_monitored;
extern u32 wdt_missed;
extern u32 wdt_strokes;
extern u32 wdt_period_changes;
extern u64 wdt_last_stroke_syspage, wdt_last_stroke_tb;
extern spinlock_t booke_wdt_lock;
extern struct watchdog_info booke_wdt_info;

u64 booke_wdt_syspage_time(void);
// Clears the expiry state, notes the time and turns the interrupt back on.
void booke_wdt_stroke(void);
// The first open: strokes and writes TCR with the period and reset control.
void booke_wdt_arm(void) REQUIRES(booke_wdt_lock);
}
