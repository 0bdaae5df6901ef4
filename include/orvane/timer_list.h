// include/orvane/timer_list.h: the report of queued high-resolution timers
// and the tick (/proc/timer_list, or the console).
#pragma once

extern "C" {
struct seq_file;
struct inode;
struct file;

int timer_list_show(struct seq_file *m, void *v);
void timer_list_dump_console(void);
void timer_list_print_symbol(struct seq_file *m, unsigned long addr);
int timer_list_open(struct inode *inode, struct file *file);
int timer_list_proc_init(void);
}
