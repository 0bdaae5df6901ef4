// fake_printk.h: what the host printk stand-in has recorded.
#pragma once
#include <cstddef>

extern "C" {
extern char fake_printk_last[512];
extern unsigned fake_printk_count;
extern unsigned fake_dump_stack_count;
// Everything printed since the last fake_printk_clear().
extern char fake_printk_log[16384];
extern size_t fake_printk_len;
void fake_printk_clear(void);

// What cpu_clock() returns; the log's time stamps read it.
extern unsigned long long fake_cpu_clock_ns;
// Reads of the time base since start (each read advances it).
extern unsigned fake_tb_reads;
}

// The exit status of a test process whose kernel restarted the board.
#define FAKE_REBOOT_EXIT 77
