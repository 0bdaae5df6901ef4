// include/orvane/printk_lines.h: lines of one level gathered and stored by
// one printk. The log and the consoles get the text a printk per line
// would give them (each line of a message takes its level), at one call's
// fixed cost. A line that does not end in a newline ends the gathering, as
// the next printk's level would end it; lines carry no level of their own
// and are cut at the buffer's size.
#pragma once
#include <orvane/compiler.h>

extern "C" {
struct printk_lines {
	const char *level; // a KERN_* prefix, or "" for the default level
	unsigned int len;
	char buf[512];
};
void printk_lines_start(struct printk_lines *pl, const char *level);
void printk_lines_add(struct printk_lines *pl, const char *fmt, ...) __printf(2, 3);
void printk_lines_end(struct printk_lines *pl);
}
