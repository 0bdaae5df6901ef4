// fake_fsnotify.h: the events the notification stand-in has seen.
#pragma once
#include <orvane/types.h>

extern "C" {
struct inode;
struct fake_fsnotify_event {
	struct inode *inode;
	u32 mask;
};
extern struct fake_fsnotify_event fake_fsnotify_events[16];
extern int fake_fsnotify_count;
void fake_fsnotify_reset(void);
}
