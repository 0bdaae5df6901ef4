// fs/proc/tty_tree.h: the directory the terminal drivers' own files go in.
#pragma once

extern "C" {
struct proc_dir_entry;
// "tty/driver", made by the tree's start-up.
extern struct proc_dir_entry *proc_tty_driver;
}
