// drivers/video/fb_notify.cpp: the chain on which framebuffer clients hear
// what the framebuffer drivers announce; callbacks may sleep.
#include <orvane/fb_notify.h>
#include <orvane/export.h>

extern "C" {
BLOCKING_NOTIFIER_HEAD(fb_notifier_list);

int fb_register_client(struct notifier *nb) { return blocking_notifier_chain_register(&fb_notifier_list, nb); }
EXPORT_SYMBOL(fb_register_client);

int fb_unregister_client(struct notifier *nb) { return blocking_notifier_chain_unregister(&fb_notifier_list, nb); }
EXPORT_SYMBOL(fb_unregister_client);

int fb_notifier_call_chain(unsigned long event, void *data)
{
	return blocking_notifier_call_chain(&fb_notifier_list, event, data);
}
EXPORT_SYMBOL_GPL(fb_notifier_call_chain);
}
