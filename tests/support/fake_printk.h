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
}
