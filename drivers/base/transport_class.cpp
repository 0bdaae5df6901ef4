// Transport classes: the five steps a bus layer runs for each of its
// devices (setup, add, configure, remove, destroy) over the attribute
// containers, and anonymous classes that only see the trigger calls.
#include <orvane/transport_class.h>
#include <orvane/bug.h>
#include <orvane/export.h>

namespace {

// The setup and remove hooks of an anonymous class; also how one is told.
int anon_transport_dummy_function(struct transport_class *, struct device *, struct device *) { return 0; }

// Works only for containers whose cls points at the class inside a transport_class, as
// anon_transport_class_register arranges.
struct transport_class *container_tclass(struct attribute_container *cont)
{
	return class_to_transport_class(cont->cls);
}

bool tclass_is_anon(struct transport_class *tclass)
{
	// The address of the dummy remove hook is the only mark of an anonymous class; replacing that
	// hook would make the remove and destroy steps treat it as one with companions.
	return tclass->remove == anon_transport_dummy_function;
}

int transport_setup_classdev(struct attribute_container *cont, struct device *dev, struct device *classdev)
{
	// The hook's result is dropped, so a failing setup does not stop the later steps.
	struct transport_class *tclass = container_tclass(cont);
	if (tclass->setup)
		(void)tclass->setup(tclass, dev, classdev);
	return 0;
}

int transport_add_classdev(struct attribute_container *cont, struct device *, struct device *classdev)
{
	// An anonymous class's container triggers with no companion.
	if (!classdev)
		return 0;
	// Goes first because the attributes and the statistics group are created in the companion's
	// sysfs directory, which exists only once the device is added.
	int error = device_add(classdev);
	if (error)
		return error;
	error = attribute_container_add_attrs(classdev);
	if (error)
		return error;
	struct transport_container *tcont = attribute_container_to_transport_container(cont);
	if (tcont->statistics)
		error = sysfs_create_group(&classdev->kobj, tcont->statistics);
	return error;
}

int transport_configure_classdev(struct attribute_container *cont, struct device *dev, struct device *classdev)
{
	struct transport_class *tclass = container_tclass(cont);
	if (tclass->configure)
		(void)tclass->configure(tclass, dev, classdev);
	return 0;
}

int transport_remove_classdev(struct attribute_container *cont, struct device *dev, struct device *classdev)
{
	struct transport_class *tclass = container_tclass(cont);
	// The hook runs while the companion and its files are still present. What follows takes down
	// the add step in reverse: statistics group, attributes, then the device.
	if (tclass->remove)
		(void)tclass->remove(tclass, dev, classdev);
	// Anonymous classes have no companion, so their part ends with the hook.
	if (!tclass_is_anon(tclass)) {
		struct transport_container *tcont = attribute_container_to_transport_container(cont);
		if (tcont->statistics)
			sysfs_remove_group(&classdev->kobj, tcont->statistics);
		attribute_container_remove_attrs(classdev);
		device_del(classdev);
	}
	return 0;
}

// Drops the companion's reference, the last step of its life; device_del in the remove step took
// it out of the system but left its memory valid until this put.
int transport_destroy_classdev(struct attribute_container *cont, struct device *, struct device *classdev)
{
	if (!tclass_is_anon(container_tclass(cont)))
		put_device(classdev);
	return 0;
}

} // namespace

extern "C" {

int transport_class_register(struct transport_class *tc)
{
	return class_register(&tc->cls);
}
EXPORT_SYMBOL_GPL(transport_class_register);

void transport_class_unregister(struct transport_class *tc)
{
	class_unregister(&tc->cls);
}
EXPORT_SYMBOL_GPL(transport_class_unregister);

int anon_transport_class_register(struct anon_transport_class *atc)
{
	// The class pointer and the no-companion flag must be in place before the container is
	// registered, since from then on it can take part in triggers.
	atc->container.cls = &atc->tclass.cls;
	atc->container.flags |= ATTRIBUTE_CONTAINER_NO_CLASSDEVS;
	int error = attribute_container_register(&atc->container);
	if (error)
		return error;
	// Overwrites any setup and remove hooks the caller supplied; configure is left as it was, so
	// that is the step where an anonymous class does its work.
	atc->tclass.setup = anon_transport_dummy_function;
	atc->tclass.remove = anon_transport_dummy_function;
	return 0;
}
EXPORT_SYMBOL_GPL(anon_transport_class_register);

void anon_transport_class_unregister(struct anon_transport_class *atc)
{
	// Companions left behind would outlive their class.
	BUG_ON(attribute_container_unregister(&atc->container) != 0);
}
EXPORT_SYMBOL_GPL(anon_transport_class_unregister);

void transport_setup_device(struct device *dev)
{
	// First of the five steps, and the one that adds companions; the next three only trigger on
	// what is there, and destroy removes it.
	container_companions_add(dev, transport_setup_classdev);
}
EXPORT_SYMBOL_GPL(transport_setup_device);

void transport_add_device(struct device *dev)
{
	container_companions_trigger(dev, transport_add_classdev);
}
EXPORT_SYMBOL_GPL(transport_add_device);

void transport_configure_device(struct device *dev)
{
	container_companions_trigger(dev, transport_configure_classdev);
}
EXPORT_SYMBOL_GPL(transport_configure_device);

void transport_remove_device(struct device *dev)
{
	container_companions_trigger(dev, transport_remove_classdev);
}
EXPORT_SYMBOL_GPL(transport_remove_device);

void transport_destroy_device(struct device *dev)
{
	container_companions_remove(dev, transport_destroy_classdev);
}
EXPORT_SYMBOL_GPL(transport_destroy_device);

}
