// Host stand-in for uevent sending: applies the set's filter as the real
// sender does, marks the object and records the event instead of sending it.
#include "fake_sysfs.h"
#include <cstdlib>
#include "kheaders_prep.h"
#include <orvane/kobject.h>
#include <orvane/errno.h>

std::vector<fake_uevent> fake_uevents;
void fake_uevent_reset() { fake_uevents.clear(); }

extern "C" {

int kobject_uevent_env(struct kobject *kobj, enum kobject_action action, char *envp[])
{
	struct kobject *top = kobj;
	// The first object up the parent chain that has a kset supplies the filter; if none has one,
	// the call fails with -EINVAL and records nothing.
	while (!top->kset && top->parent)
		top = top->parent;
	if (!top->kset)
		return -EINVAL;
	struct kset *kset = top->kset;
	// Suppressed and filtered events return 0 just as recorded ones do, so only fake_uevents and
	// the sent bits tell them apart.
	if (kobj->state & KOBJ_STATE_UEVENT_SUPPRESS)
		return 0;
	if (kset->uevent_ops && kset->uevent_ops->filter && !kset->uevent_ops->filter(kset, kobj))
		return 0;
	char *path = kobject_get_path(kobj, GFP_KERNEL);
	if (!path)
		return -ENOENT;
	fake_uevent ev{kobj, action, path, {}};
	std::free(path);
	// The envp test lets kobject_uevent pass null for no variables.
	for (int i = 0; envp && envp[i]; i++)
		ev.env.push_back(envp[i]);
	// Reached only past the filter; actions other than add and remove leave the state alone.
	if (action == KOBJ_ADD)
		kobj->state |= KOBJ_STATE_ADD_UEVENT_SENT;
	else if (action == KOBJ_REMOVE)
		kobj->state |= KOBJ_STATE_REMOVE_UEVENT_SENT;
	fake_uevents.push_back(ev);
	return 0;
}

int kobject_uevent(struct kobject *kobj, enum kobject_action action)
{
	return kobject_uevent_env(kobj, action, nullptr);
}

void kobject_uevent_run(struct kobject *const *kobjs, size_t n, enum kobject_action action)
{
	for (size_t i = 0; i < n; i++)
		kobject_uevent_env(kobjs[i], action, nullptr);
}

}
