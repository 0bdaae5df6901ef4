// drivers/input/input-compat.cpp: event and effect records between user
// memory and the kernel, for the handlers that hand devices to user space.
#include <orvane/input.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/uaccess.h>

extern "C" {

int input_event_from_user(const char __user *buffer, struct input_event_record *event)
{
	if (copy_from_user(event, buffer, sizeof(*event)))
		return -EFAULT;
	return 0;
}
EXPORT_SYMBOL_GPL(input_event_from_user);

int input_event_to_user(char __user *buffer, const struct input_event_record *event)
{
	if (copy_to_user(buffer, event, sizeof(*event)))
		return -EFAULT;
	return 0;
}
EXPORT_SYMBOL_GPL(input_event_to_user);

int input_ff_effect_from_user(const char __user *buffer, size_t size, struct ff_effect *effect)
{
	if (size != sizeof(*effect))
		return -EINVAL;
	if (copy_from_user(effect, buffer, sizeof(*effect)))
		return -EFAULT;
	return 0;
}
EXPORT_SYMBOL_GPL(input_ff_effect_from_user);

}
