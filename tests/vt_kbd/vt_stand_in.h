// vt_stand_in.h: the console layer around the keyboard and the character
// maps, as far as these programs need it: console records made by the test,
// the switch and scroll requests recorded, and the bytes a terminal
// receives through its flip buffer.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/kbd_kern.h>
#include <orvane/tty.h>
#include <orvane/vt_display.h>
#include <orvane/vt_kern.h>

struct vt_stand_in_log {
	std::vector<int> switches;     // vt_request_switch
	std::vector<int> scrolls;      // vt_scroll_forward (+lines) / back (-lines), 0 lines as +-1000
	int work = 0;                  // vt_schedule_work
	int reboots = 0;               // ctrl_alt_del_request
	int led_updates = 0;           // LED tasklet scheduled
	int dumps = 0;                 // memory summary, task states
	int pushes = 0;                // tty_flip_buffer_push
	std::string bytes;             // what reached the terminal
	std::string flags;             // their flags
	int chars_in_buffer = 0;       // what the terminal reports as unwritten
};
extern vt_stand_in_log stand_in;

// A console record with a terminal, put into its slot (and taken out and
// freed by vt_stand_in_drop).
struct vc_record *vt_stand_in_console(unsigned n);
void vt_stand_in_drop(unsigned n);
