// include/orvane/fb_notify.h: the framebuffer client notifier. Event numbers
// and their data belong to the framebuffer drivers and their clients.
#pragma once
#include <orvane/notifier.h>

extern "C" {
extern struct blocking_notifier_chain fb_notifier_list;
int fb_register_client(struct notifier *nb);
int fb_unregister_client(struct notifier *nb);
int fb_notifier_call_chain(unsigned long event, void *data);
}
