// No uevent listeners: an event goes nowhere.
#include <orvane/kobject.h>
#include <orvane/kobject_uevent.h>

extern "C" {
int kobject_uevent_env(struct kobject *, enum kobject_action, char *[]) { return 0; }
int kobject_uevent(struct kobject *kobj, enum kobject_action action) { return kobject_uevent_env(kobj, action, nullptr); }
}
