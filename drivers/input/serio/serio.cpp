// drivers/input/serio/serio.cpp: the serio bus. Ports and drivers meet
// through the device model; registering, rescanning and reconnecting may
// probe a device for seconds, so they are queued and done by "kseriod",
// one event per pass, under serio_mutex.
#include <orvane/serio.h>
#include <orvane/device.h>
#include <orvane/kobject_uevent.h>
#include <orvane/sysfs.h>
#include <orvane/kthread.h>
#include <orvane/sched.h>
#include <orvane/wait.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/printk.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/mm.h>

extern "C" {
// Queues requests about ports and drivers and carries them out later in one thread, so that a
// caller in interrupt context never waits for a device. Registration, rescan and reconnect calls
// go through serio_queue_event; serio_thread takes the events off in order and serio_handle_event
// turns each into device-model calls, which come back through serio_bus to the driver's connect
// and disconnect. Received bytes skip the queue: serio_interrupt hands them straight to the driver
// that serio_open stored in the port. Handlers run with serio_mutex held, so driver callbacks
// reached from them may queue events but must not call functions that take that mutex again.
struct mutex serio_mutex = __MUTEX_INITIALIZER(serio_mutex);
// Guards serio_event_list. It is taken with interrupts off and may nest inside a port's lock, as
// when serio_interrupt queues a rescan, so a port's lock must never be taken while holding it.
spinlock_t serio_event_lock = __SPIN_LOCK_UNLOCKED(serio_event_lock);
// Ports that serio_add_port has added, oldest first; changed and walked under serio_mutex.
LIST_HEAD(serio_list);
struct task_struct *serio_task;
}

namespace {

LIST_HEAD(serio_event_list);
DECLARE_WAIT_QUEUE_HEAD(serio_wait);
// Names ports "serio%ld" from 0 on.
atomic_t serio_no = ATOMIC_INIT(0);

// --- Events ---

void serio_free_event(struct serio_event *event)
{
	// Pairs with the try_module_get in serio_queue_event: the owner stays loaded for as long as
	// its event exists.
	module_put(event->owner);
	kfree(event);
}

// Drops every later event of the same object and kind, up to the first of
// that object with another kind: those must keep their order.
void serio_remove_duplicate_events(struct serio_event *event)
{
	// Called after an event has been handled, since the work just done also answers equal requests
	// behind it. Example: after a rescan of A, with rescan A, reconnect B, reconnect A, rescan A
	// still queued, the first goes, B is passed over, and the walk stops at reconnect A, so the
	// last rescan survives.
	spin_irqsave_guard guard(&serio_event_lock);
	struct serio_event *e, *next;
	list_for_each_entry_safe(e, next, &serio_event_list, node) {
		if (e->object != event->object)
			continue;
		if (e->type != event->type)
			break;
		list_del_init(&e->node);
		serio_free_event(e);
	}
}

// Unlinks the oldest event, or returns null when there is none. The caller then owns it and must
// pass it to serio_free_event.
struct serio_event *serio_get_event(void)
{
	spin_irqsave_guard guard(&serio_event_lock);
	if (list_empty(&serio_event_list))
		return nullptr;
	struct serio_event *event = list_first_entry(&serio_event_list, struct serio_event, node);
	list_del_init(&event->node);
	return event;
}

// Must run before a port or driver goes away, because events hold a bare pointer to it that the
// thread would otherwise follow later. The object is compared by address only, whatever the
// event's kind.
void serio_remove_pending_events(void *object)
{
	spin_irqsave_guard guard(&serio_event_lock);
	struct serio_event *e, *next;
	list_for_each_entry_safe(e, next, &serio_event_list, node) {
		if (e->object == object) {
			list_del_init(&e->node);
			serio_free_event(e);
		}
	}
}

// A child of this port whose registration is still queued.
struct serio *serio_get_pending_child(struct serio *parent)
{
	// The port returned outlives this lock because the caller holds serio_mutex, without which the
	// thread cannot take the registration off the queue.
	spin_irqsave_guard guard(&serio_event_lock);
	struct serio_event *e;
	list_for_each_entry(e, &serio_event_list, node) {
		// The type is checked before the cast, since an attach event's object is a driver and not
		// a port.
		if (e->type != SERIO_REGISTER_PORT)
			continue;
		auto *serio = (struct serio *)e->object;
		if (serio->parent == parent)
			return serio;
	}
	return nullptr;
}

bool serio_events_pending(void)
{
	spin_irqsave_guard guard(&serio_event_lock);
	return !list_empty(&serio_event_list);
}

// --- Driver calls, each under the port's drv_mutex ---

int serio_connect_driver(struct serio *serio, struct serio_driver *drv)
{
	// drv_mutex keeps connect, reconnect, disconnect and cleanup of one port from overlapping. A
	// driver without a connect method refuses the port with -ENODEV.
	mutex_guard guard(&serio->drv_mutex);
	return drv->connect ? drv->connect(serio, drv) : -ENODEV;
}

// -1 when there is no driver or it cannot reconnect.
int serio_reconnect_driver(struct serio *serio)
{
	mutex_guard guard(&serio->drv_mutex);
	if (serio->drv && serio->drv->reconnect)
		return serio->drv->reconnect(serio);
	return -1;
}

void serio_disconnect_driver(struct serio *serio, struct serio_driver *drv)
{
	mutex_guard guard(&serio->drv_mutex);
	if (drv && drv->disconnect)
		drv->disconnect(serio);
}

// The receive path reads drv under this same lock, so once this returns no interrupt call is still
// running with the previous driver. Unlocking turns interrupts on, so callers must have them
// enabled.
void serio_set_drv(struct serio *serio, struct serio_driver *drv)
{
	spin_lock_irq(&serio->lock);
	serio->drv = drv;
	spin_unlock_irq(&serio->lock);
}

// An entry matches when each of its four fields is SERIO_ANY or equal to the port's. The table
// ends at the first entry whose type and proto are both zero; id and extra do not keep it going.
bool serio_match_port(const struct serio_device_id *ids, struct serio *serio)
{
	if (!ids)
		return false;
	for (; ids->type || ids->proto; ids++) {
		if ((ids->type == SERIO_ANY || ids->type == serio->id.type) &&
		    (ids->proto == SERIO_ANY || ids->proto == serio->id.proto) &&
		    (ids->extra == SERIO_ANY || ids->extra == serio->id.extra) &&
		    (ids->id == SERIO_ANY || ids->id == serio->id.id))
			return true;
	}
	return false;
}

// --- Ports ---

void serio_find_driver(struct serio *serio)
{
	// A negative result is an error worth a warning; finding no matching driver is not, and the
	// port simply stays unbound.
	int error = device_attach(&serio->dev);
	if (error < 0)
		printk(KERN_WARNING "serio: device_attach() failed for %s (%s), error: %d\n", serio->phys, serio->name,
		       error);
}

ssize_t serio_show_byte(char *buf, u8 value) { return snprintf(buf, PAGE_SIZE, "%02x\n", value); }

ssize_t serio_show_id_type(struct device *dev, struct device_attribute *, char *buf)
{
	return serio_show_byte(buf, to_serio_port(dev)->id.type);
}
ssize_t serio_show_id_proto(struct device *dev, struct device_attribute *, char *buf)
{
	return serio_show_byte(buf, to_serio_port(dev)->id.proto);
}
ssize_t serio_show_id_id(struct device *dev, struct device_attribute *, char *buf)
{
	return serio_show_byte(buf, to_serio_port(dev)->id.id);
}
ssize_t serio_show_id_extra(struct device *dev, struct device_attribute *, char *buf)
{
	return serio_show_byte(buf, to_serio_port(dev)->id.extra);
}

struct device_attribute serio_id_type_attr = {{"type", nullptr, 0444}, serio_show_id_type, nullptr};
struct device_attribute serio_id_proto_attr = {{"proto", nullptr, 0444}, serio_show_id_proto, nullptr};
struct device_attribute serio_id_id_attr = {{"id", nullptr, 0444}, serio_show_id_id, nullptr};
struct device_attribute serio_id_extra_attr = {{"extra", nullptr, 0444}, serio_show_id_extra, nullptr};

struct attribute *serio_device_id_attrs[] = {
	&serio_id_type_attr.attr,
	&serio_id_proto_attr.attr,
	&serio_id_id_attr.attr,
	&serio_id_extra_attr.attr,
	nullptr,
};

const struct attribute_group serio_id_attr_group = {
	.name = "id",
	.attrs = serio_device_id_attrs,
};

// Runs when the last reference is dropped, so ports must come from kmalloc or kzalloc and their
// owner must not free them.
void serio_release_port(struct device *dev) { kfree(to_serio_port(dev)); }

// Runs in the registering caller, before the event is queued, so the device already has a name and
// a reference count when the thread or serio_destroy_port meets it.
void serio_init_port(struct serio *serio)
{
	INIT_LIST_HEAD(&serio->node);
	spin_lock_init(&serio->lock);
	mutex_init(&serio->drv_mutex, "&serio->drv_mutex");
	device_initialize(&serio->dev);
	dev_set_name(&serio->dev, "serio%ld", (long)(atomic_inc_return(&serio_no) - 1));
	serio->dev.bus = &serio_bus;
	serio->dev.release = serio_release_port;
	if (serio->parent) {
		serio->dev.parent = &serio->parent->dev;
		// Nesting level: 0 for a port without a parent, 1 for a pass-through port on it, 2 for one
		// below that.
		serio->depth = serio->parent->depth + 1;
	} else {
		serio->depth = 0;
	}
}

void serio_add_port(struct serio *serio)
{
	struct serio *parent = serio->parent;
	if (parent) {
		// The parent's lock is the one held while its driver's interrupt method runs, so that
		// method sees child change only between bytes.
		spin_lock_irq(&parent->lock);
		parent->child = serio;
		spin_unlock_irq(&parent->lock);
	}
	list_add_tail(&serio->node, &serio_list);
	// Started before device_add, which may probe a matching driver at once; connect then finds a
	// port that is already running.
	if (serio->start)
		serio->start(serio);
	int error = device_add(&serio->dev);
	if (error) {
		printk(KERN_ERR "serio: device_add() failed for %s (%s), error: %d\n", serio->phys, serio->name, error);
		// The port stays on serio_list with registered false, and serio_destroy_port then skips
		// the steps that undo device_add.
		return;
	}
	// From here on a byte arriving without a driver makes serio_interrupt ask for a rescan; before
	// this it is ignored.
	serio->registered = true;
	error = sysfs_create_group(&serio->dev.kobj, &serio_id_attr_group);
	if (error)
		printk(KERN_ERR "serio: sysfs_create_group() failed for %s (%s), error: %d\n", serio->phys, serio->name,
		       error);
}

// The caller holds serio_mutex; the port is freed with its last reference.
void serio_destroy_port(struct serio *serio)
{
	struct serio *child = serio_get_pending_child(serio);
	if (child) {
		// Never added: its registration goes, and so does the port.
		serio_remove_pending_events(child);
		// Drops the reference from device_initialize, which frees the child through
		// serio_release_port. It was never started or linked to the parent, so it needs no stop or
		// unlinking.
		put_device(&child->dev);
	}
	// The hardware side stops first, so that it delivers no more bytes while the port is taken
	// apart.
	if (serio->stop)
		serio->stop(serio);
	if (serio->parent) {
		spin_lock_irq(&serio->parent->lock);
		serio->parent->child = nullptr;
		spin_unlock_irq(&serio->parent->lock);
		serio->parent = nullptr;
	}
	if (serio->registered) {
		sysfs_remove_group(&serio->dev.kobj, &serio_id_attr_group);
		device_del(&serio->dev);
		serio->registered = false;
	}
	list_del_init(&serio->node);
	// Comes after stop and device_del, so that requests queued up to then go too, and before the
	// reference that may free the port is dropped.
	serio_remove_pending_events(serio);
	put_device(&serio->dev);
}

// Pass-through ports below this one go first, deepest first; the port
// itself stays, only without a driver.
void serio_disconnect_port(struct serio *serio)
{
	struct serio *s = serio;
	while (s->child)
		s = s->child;
	while (s != serio) {
		// Read before the port is destroyed, which clears the link and may free s. With A above B
		// above C, C loses its driver and is destroyed, then B, and the loop ends at A, which only
		// loses its driver below.
		struct serio *parent = s->parent;
		device_release_driver(&s->dev);
		serio_destroy_port(s);
		s = parent;
	}
	device_release_driver(&serio->dev);
}

int serio_reconnect_port(struct serio *serio)
{
	int error = serio_reconnect_driver(serio);
	// Any nonzero result, including the -1 for having no driver, means the old binding cannot be
	// kept: the ports below are removed and a driver is searched for afresh. The error is still
	// returned even if one is found.
	if (error) {
		serio_disconnect_port(serio);
		serio_find_driver(serio);
	}
	return error;
}

// Works from the given port downwards, since a child is reached through its parent. A failed
// reconnect ends the walk because it has already destroyed the children, and new ones come through
// their own registration.
void serio_reconnect_chain(struct serio *serio)
{
	do {
		if (serio_reconnect_port(serio))
			break;
		serio = serio->child;
	} while (serio);
}

// "drvctl" naming a driver: bound without the device model's probing.
int serio_bind_driver(struct serio *serio, struct serio_driver *drv)
{
	// A driver whose table does not cover the port is no error: the port stays unbound and the
	// write to drvctl still succeeds.
	if (!serio_match_port(drv->id_table, serio))
		return 0;
	serio->dev.driver = &drv->driver;
	if (serio_connect_driver(serio, drv)) {
		serio->dev.driver = nullptr;
		return -ENODEV;
	}
	// Connect has already succeeded, so this only records the binding in the device model. If that
	// fails, the driver is disconnected again to leave the port as it was.
	int error = device_bind_driver(&serio->dev);
	if (error) {
		printk(KERN_WARNING "serio: device_bind_driver() failed for %s (%s) and %s, error: %d\n", serio->phys,
		       serio->name, drv->description, error);
		serio_disconnect_driver(serio, drv);
		serio->dev.driver = nullptr;
		return error;
	}
	return 0;
}

// --- Port attributes ---

ssize_t serio_show_description(struct device *dev, struct device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%s\n", to_serio_port(dev)->name);
}

ssize_t serio_show_modalias(struct device *dev, struct device_attribute *, char *buf)
{
	struct serio *serio = to_serio_port(dev);
	return snprintf(buf, PAGE_SIZE, "serio:ty%02Xpr%02Xid%02Xex%02X\n", serio->id.type, serio->id.proto,
			serio->id.id, serio->id.extra);
}

// The written text selects a command it is a prefix of; a newline the
// command lacks makes it no command.
bool serio_cmd_is(const char *buf, size_t count, const char *cmd) { return !strncmp(buf, cmd, count); }

// Commands are tried in order, so an ambiguous prefix takes the first: "re" reconnects, while
// "res" rescans. Other text is looked up as a driver name, and an unknown one gives -EINVAL. The
// port is disconnected only after the lookup succeeds, so a mistyped name leaves its driver in
// place.
ssize_t serio_set_drvctl(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct serio *serio = to_serio_port(dev);
	// Interruptible because the thread may hold the mutex through a long probe; a signal ends the
	// write with nothing changed.
	int error = mutex_lock_interruptible(&serio_mutex);
	if (error)
		return error;
	if (serio_cmd_is(buf, count, "none")) {
		serio_disconnect_port(serio);
	} else if (serio_cmd_is(buf, count, "reconnect")) {
		serio_reconnect_chain(serio);
	} else if (serio_cmd_is(buf, count, "rescan")) {
		serio_disconnect_port(serio);
		serio_find_driver(serio);
	} else {
		struct driver_desc *drv = driver_find(buf, &serio_bus);
		if (!drv) {
			error = -EINVAL;
		} else {
			serio_disconnect_port(serio);
			error = serio_bind_driver(serio, to_serio_driver(drv));
			put_driver(drv);
		}
	}
	mutex_unlock(&serio_mutex);
	return error ? error : (ssize_t)count;
}

ssize_t serio_show_bind_mode_of(char *buf, bool manual)
{
	return snprintf(buf, PAGE_SIZE, "%s\n", manual ? "manual" : "auto");
}

// Only stores the flag: a present binding stays as it is, and the new mode counts from the next
// match. Shared by the port and driver attributes.
ssize_t serio_set_bind_mode_of(bool *manual, const char *buf, size_t count)
{
	if (serio_cmd_is(buf, count, "manual"))
		*manual = true;
	else if (serio_cmd_is(buf, count, "auto"))
		*manual = false;
	else
		return -EINVAL;
	return count;
}

ssize_t serio_show_bind_mode(struct device *dev, struct device_attribute *, char *buf)
{
	return serio_show_bind_mode_of(buf, to_serio_port(dev)->manual_bind);
}

ssize_t serio_set_bind_mode(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	return serio_set_bind_mode_of(&to_serio_port(dev)->manual_bind, buf, count);
}

struct device_attribute serio_device_attrs[] = {
	{{"description", nullptr, 0444}, serio_show_description, nullptr},
	{{"modalias", nullptr, 0444}, serio_show_modalias, nullptr},
	{{"drvctl", nullptr, 0200}, nullptr, serio_set_drvctl},
	{{"bind_mode", nullptr, 0644}, serio_show_bind_mode, serio_set_bind_mode},
	{{nullptr, nullptr, 0}, nullptr, nullptr},
};

// --- Driver attributes ---

ssize_t serio_driver_show_description(struct driver_desc *drv, char *buf)
{
	struct serio_driver *driver = to_serio_driver(drv);
	return snprintf(buf, PAGE_SIZE, "%s\n", driver->description ? driver->description : "(none)");
}

ssize_t serio_driver_show_bind_mode(struct driver_desc *drv, char *buf)
{
	return serio_show_bind_mode_of(buf, to_serio_driver(drv)->manual_bind);
}

ssize_t serio_driver_set_bind_mode(struct driver_desc *drv, const char *buf, size_t count)
{
	return serio_set_bind_mode_of(&to_serio_driver(drv)->manual_bind, buf, count);
}

struct driver_attribute serio_driver_attrs[] = {
	{{"description", nullptr, 0444}, serio_driver_show_description, nullptr},
	{{"bind_mode", nullptr, 0644}, serio_driver_show_bind_mode, serio_driver_set_bind_mode},
	{{nullptr, nullptr, 0}, nullptr, nullptr},
};

// --- Bus operations ---

int serio_bus_match(struct device *dev, struct driver_desc *drv)
{
	struct serio *serio = to_serio_port(dev);
	struct serio_driver *serio_drv = to_serio_driver(drv);
	// Manual mode on either side is enough to block automatic matching. Writing the driver's name
	// to drvctl still works, since serio_bind_driver does not come through here.
	if (serio->manual_bind || serio_drv->manual_bind)
		return 0;
	return serio_match_port(serio_drv->id_table, serio);
}

int serio_uevent(struct device *dev, struct uevent_env *env)
{
	struct serio *serio = to_serio_port(dev);
	int error;
	if ((error = add_uevent_var(env, "SERIO_TYPE=%02x", serio->id.type)))
		return error;
	if ((error = add_uevent_var(env, "SERIO_PROTO=%02x", serio->id.proto)))
		return error;
	if ((error = add_uevent_var(env, "SERIO_ID=%02x", serio->id.id)))
		return error;
	if ((error = add_uevent_var(env, "SERIO_EXTRA=%02x", serio->id.extra)))
		return error;
	// Must have the same format as serio_show_modalias, so that both give one alias: type 2, proto
	// 1, id 0 and extra 0 become "serio:ty02pr01id00ex00".
	return add_uevent_var(env, "MODALIAS=serio:ty%02Xpr%02Xid%02Xex%02X", serio->id.type, serio->id.proto,
			      serio->id.id, serio->id.extra);
}

int serio_driver_probe(struct device *dev)
{
	return serio_connect_driver(to_serio_port(dev), to_serio_driver(dev->driver));
}

int serio_driver_remove(struct device *dev)
{
	serio_disconnect_driver(to_serio_port(dev), dev->driver ? to_serio_driver(dev->driver) : nullptr);
	return 0;
}

void serio_shutdown(struct device *dev)
{
	struct serio *serio = to_serio_port(dev);
	mutex_guard guard(&serio->drv_mutex);
	if (serio->drv && serio->drv->cleanup)
		serio->drv->cleanup(serio);
}

// --- The thread ---

int serio_thread(void *)
{
	do {
		serio_handle_event();
		DEFINE_WAIT(wait);
		// The thread goes on the wait queue before the conditions are tested. An event queued
		// between the test and schedule() then makes it runnable again, where the opposite order
		// could lose the wake-up and leave the event lying. With more events pending it does not
		// sleep but goes round for the next one.
		prepare_to_wait(&serio_wait, &wait, TASK_INTERRUPTIBLE);
		if (!kthread_should_stop() && !serio_events_pending() && !signal_pending(get_current()))
			schedule();
		finish_wait(&serio_wait, &wait);
	} while (!kthread_should_stop());
	printk(KERN_DEBUG "serio: kseriod exiting\n");
	return 0;
}

} // namespace

extern "C" {

struct bus_type serio_bus = {
	.name = "serio",
	.dev_attrs = serio_device_attrs,
	.drv_attrs = serio_driver_attrs,
	.match = serio_bus_match,
	.uevent = serio_uevent,
	.probe = serio_driver_probe,
	.remove = serio_driver_remove,
	.shutdown = serio_shutdown,
};

// Callable from interrupt context. Returns 0 when the event is queued or already covered by a
// waiting one, -ENOMEM or -EINVAL when it is dropped.
int serio_queue_event(void *object, struct module *owner, enum serio_event_type event_type)
{
	spin_irqsave_guard guard(&serio_event_lock);
	// Only the newest event of the object may absorb this one: an older
	// one of the same kind behind another kind must run again after it.
	struct serio_event *event;
	// Walks from the newest end. With rescan A, reconnect A queued, another reconnect A is
	// absorbed, but another rescan A is appended.
	list_for_each_entry_reverse(event, &serio_event_list, node) {
		if (event->object == object) {
			if (event->type == event_type)
				return 0;
			break;
		}
	}
	// GFP_ATOMIC because a spinlock is held and the caller may be an interrupt handler.
	event = (struct serio_event *)kmalloc(sizeof(*event), GFP_ATOMIC);
	if (!event) {
		printk(KERN_ERR "serio: Not enough memory to queue event %d\n", event_type);
		return -ENOMEM;
	}
	if (!try_module_get(owner)) {
		printk(KERN_WARNING "serio: Can't get module reference, dropping event %d\n", event_type);
		kfree(event);
		return -EINVAL;
	}
	event->type = event_type;
	event->object = object;
	event->owner = owner;
	list_add_tail(&event->node, &serio_event_list);
	wake_up(&serio_wait);
	return 0;
}
EXPORT_SYMBOL(serio_queue_event);

void serio_handle_event(void)
{
	// Taken before the event leaves the queue. Otherwise serio_unregister_port could run in
	// between, miss the event in serio_remove_pending_events, and free the port the thread is
	// about to use.
	mutex_guard guard(&serio_mutex);
	struct serio_event *event = serio_get_event();
	if (!event)
		return;
	switch (event->type) {
	case SERIO_REGISTER_PORT:
		serio_add_port((struct serio *)event->object);
		break;
	case SERIO_RECONNECT_PORT:
		serio_reconnect_port((struct serio *)event->object);
		break;
	case SERIO_RESCAN_PORT:
		serio_disconnect_port((struct serio *)event->object);
		serio_find_driver((struct serio *)event->object);
		break;
	case SERIO_RECONNECT_CHAIN:
		serio_reconnect_chain((struct serio *)event->object);
		break;
	case SERIO_ATTACH_DRIVER:
		driver_attach(&((struct serio_driver *)event->object)->driver);
		break;
	}
	// Only the address of the object is compared here; it is not followed again after the handler.
	serio_remove_duplicate_events(event);
	serio_free_event(event);
}

// Returns before the port is started or probed. From here the port belongs to the bus, and it is
// taken back with serio_unregister_port.
void __serio_register_port(struct serio *serio, struct module *owner)
{
	serio_init_port(serio);
	serio_queue_event(serio, owner, SERIO_REGISTER_PORT);
}
EXPORT_SYMBOL(__serio_register_port);

// Waits for the event in progress, then removes the ports below, the driver and the port itself.
// The port may be freed on return, so the caller must not touch it unless it holds its own
// reference.
void serio_unregister_port(struct serio *serio)
{
	mutex_guard guard(&serio_mutex);
	serio_disconnect_port(serio);
	serio_destroy_port(serio);
}
EXPORT_SYMBOL(serio_unregister_port);

void serio_unregister_child_port(struct serio *serio)
{
	mutex_guard guard(&serio_mutex);
	if (serio->child) {
		// The child's own descendants and driver go first, as serio_destroy_port does not release
		// a bound driver.
		serio_disconnect_port(serio->child);
		serio_destroy_port(serio->child);
	}
}
EXPORT_SYMBOL(serio_unregister_child_port);

// Called by port drivers for each received byte; the port's lock is held across the driver's
// interrupt method, which therefore must not sleep.
irqreturn_t serio_interrupt(struct serio *serio, unsigned char data, unsigned int flags)
{
	spin_irqsave_guard guard(&serio->lock);
	if (likely(serio->drv)) {
		if (serio->drv->interrupt)
			return serio->drv->interrupt(serio, data, flags);
		return IRQ_NONE;
	}
	// A byte without error flags on a port nobody drives suggests a device has appeared. A burst
	// of such bytes adds no pile of events, since serio_queue_event absorbs repeats of the newest
	// one.
	if (!flags && serio->registered) {
		serio_rescan(serio);
		return IRQ_HANDLED;
	}
	return IRQ_NONE;
}
EXPORT_SYMBOL(serio_interrupt);

void serio_rescan(struct serio *serio) { serio_queue_event(serio, nullptr, SERIO_RESCAN_PORT); }
EXPORT_SYMBOL(serio_rescan);

void serio_reconnect(struct serio *serio) { serio_queue_event(serio, nullptr, SERIO_RECONNECT_CHAIN); }
EXPORT_SYMBOL(serio_reconnect);

int __serio_register_driver(struct serio_driver *drv, struct module *owner, const char *mod_name)
{
	// The caller's choice is kept aside while the flag is forced on: serio_bus_match then refuses
	// every port during driver_register. A driver that asked for manual mode keeps the flag and
	// gets no attach event.
	bool manual_bind = drv->manual_bind;
	drv->driver.bus = &serio_bus;
	drv->driver.owner = owner;
	drv->driver.mod_name = mod_name;
	// Probing waits for "kseriod": the attach event below, not this call.
	drv->manual_bind = true;
	int error = driver_register(&drv->driver);
	if (error) {
		printk(KERN_ERR "serio: driver_register() failed for %s, error: %d\n", drv->driver.name, error);
		return error;
	}
	if (!manual_bind) {
		drv->manual_bind = false;
		error = serio_queue_event(drv, nullptr, SERIO_ATTACH_DRIVER);
		if (error) {
			driver_unregister(&drv->driver);
			return error;
		}
	}
	return 0;
}
EXPORT_SYMBOL(__serio_register_driver);

void serio_unregister_driver(struct serio_driver *drv)
{
	mutex_guard guard(&serio_mutex);
	drv->manual_bind = true; // no rescan below may pick it again
	// An attach event still queued would otherwise reach the driver after it is gone.
	serio_remove_pending_events(drv);
	// Each disconnect may destroy ports further on: search afresh.
	for (bool found = true; found;) {
		found = false;
		struct serio *serio;
		list_for_each_entry(serio, &serio_list, node) {
			if (serio->dev.driver == &drv->driver) {
				serio_disconnect_port(serio);
				// Offers the port to the remaining drivers. This one no longer matches, so each
				// round leaves one port fewer bound to it and the search ends.
				serio_find_driver(serio);
				found = true;
				break;
			}
		}
	}
	driver_unregister(&drv->driver);
}
EXPORT_SYMBOL(serio_unregister_driver);

int serio_open(struct serio *serio, struct serio_driver *drv)
{
	// The driver is set before the port opens, so that bytes arriving during open already reach
	// its interrupt method; a failed open takes it back.
	serio_set_drv(serio, drv);
	if (serio->open && serio->open(serio)) {
		serio_set_drv(serio, nullptr);
		return -1;
	}
	return 0;
}
EXPORT_SYMBOL(serio_open);

void serio_close(struct serio *serio)
{
	// Reverse order of serio_open: the port is closed while the driver is still set, and only then
	// is the driver cleared.
	if (serio->close)
		serio->close(serio);
	serio_set_drv(serio, nullptr);
}
EXPORT_SYMBOL(serio_close);

int serio_init(void)
{
	int error = bus_register(&serio_bus);
	if (error) {
		printk(KERN_ERR "serio: failed to register serio bus, error: %d\n", error);
		return error;
	}
	// The bus is registered first because the thread's handlers depend on it. The new thread does
	// not run until wake_up_process, by which time serio_task is set.
	struct task_struct *task = kthread_create(serio_thread, nullptr, "kseriod");
	if (IS_ERR(task)) {
		bus_unregister(&serio_bus);
		error = PTR_ERR(task);
		printk(KERN_ERR "serio: Failed to start kseriod, error: %d\n", error);
		return error;
	}
	serio_task = task;
	wake_up_process(task);
	return 0;
}

void serio_exit(void)
{
	bus_unregister(&serio_bus);
	if (serio_task)
		kthread_stop(serio_task);
	serio_task = nullptr;
}

}

// Before the input core and any port driver.
postcore_initcall(serio_init);
