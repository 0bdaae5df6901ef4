// drivers/input/ff-core.cpp: force feedback: the effect slots of a
// device and the open files that own them, checks of uploaded effects,
// rumble emulated with a periodic sine, and EV_FF events turned into the
// driver's playback, gain and autocentre calls.
#include <orvane/input.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/string.h>

namespace {

// Which slots a file may touch; without a file any owned slot may be played.
int check_effect_access(struct ff_device *ff, int effect_id, struct file *file)
{
	if (effect_id < 0 || effect_id >= ff->max_effects || !ff->effect_owners[effect_id])
		return -EINVAL;
	if (file && ff->effect_owners[effect_id] != file)
		return -EACCES;
	return 0;
}

bool check_effects_compatible(const struct ff_effect *e1, const struct ff_effect *e2)
{
	return e1->type == e2->type && (e1->type != FF_PERIODIC || e1->u.periodic.waveform == e2->u.periodic.waveform);
}

// Rewrites a rumble effect as the periodic sine the driver can play.
int compat_effect(struct ff_device *ff, struct ff_effect *effect)
{
	if (effect->type != FF_RUMBLE)
		return 0;
	if (!input_test_bit(FF_PERIODIC, ff->ffbit))
		return -EINVAL;
	effect->type = FF_PERIODIC;
	effect->u.periodic.waveform = FF_SINE;
	effect->u.periodic.period = 50;
	effect->u.periodic.magnitude = 0x7fff;
	effect->u.periodic.offset = 0;
	effect->u.periodic.phase = 0;
	effect->u.periodic.envelope.attack_length = 0;
	effect->u.periodic.envelope.attack_level = 0;
	effect->u.periodic.envelope.fade_length = 0;
	effect->u.periodic.envelope.fade_level = 0;
	return 0;
}

// Called with ff->mutex held.
int erase_effect(struct input_dev *dev, int effect_id, struct file *file)
{
	struct ff_device *ff = dev->ff;
	int error = check_effect_access(ff, effect_id, file);
	if (error)
		return error;
	{
		spin_irqsave_guard guard(&dev->event_lock);
		ff->playback(dev, effect_id, 0);
		ff->effect_owners[effect_id] = nullptr;
	}
	if (ff->erase) {
		error = ff->erase(dev, effect_id);
		if (error) {
			spin_irqsave_guard guard(&dev->event_lock);
			ff->effect_owners[effect_id] = file;
		}
	}
	return error;
}

int flush_effects(struct input_dev *dev, struct file *file)
{
	struct ff_device *ff = dev->ff;
	mutex_guard guard(&ff->mutex);
	for (int i = 0; i < ff->max_effects; i++)
		(void)erase_effect(dev, i, file);
	return 0;
}

} // namespace

extern "C" {

int input_ff_upload(struct input_dev *dev, struct ff_effect *effect, struct file *file)
{
	struct ff_device *ff = dev->ff;
	if (!input_test_bit(EV_FF, dev->evbit) || !ff)
		return -ENOSYS;

	if (effect->type < FF_EFFECT_MIN || effect->type > FF_EFFECT_MAX || !input_test_bit(effect->type, dev->ffbit))
		return -EINVAL;
	if (effect->type == FF_PERIODIC &&
	    (effect->u.periodic.waveform < FF_WAVEFORM_MIN || effect->u.periodic.waveform > FF_WAVEFORM_MAX ||
	     !input_test_bit(effect->u.periodic.waveform, dev->ffbit)))
		return -EINVAL;
	if (!input_test_bit(effect->type, ff->ffbit)) {
		int error = compat_effect(ff, effect);
		if (error)
			return error;
	}

	mutex_guard guard(&ff->mutex);
	struct ff_effect *old;
	if (effect->id == -1) {
		int id = 0;
		while (id < ff->max_effects && ff->effect_owners[id])
			id++;
		if (id >= ff->max_effects)
			return -ENOSPC;
		effect->id = (s16)id;
		old = nullptr;
	} else {
		int error = check_effect_access(ff, effect->id, file);
		if (error)
			return error;
		old = &ff->effects[effect->id];
		if (!check_effects_compatible(effect, old))
			return -EINVAL;
	}

	int error = ff->upload(dev, effect, old);
	if (error)
		return error;

	spin_irqsave_guard lock(&dev->event_lock);
	ff->effects[effect->id] = *effect;
	ff->effect_owners[effect->id] = file;
	return 0;
}
EXPORT_SYMBOL_GPL(input_ff_upload);

int input_ff_erase(struct input_dev *dev, int effect_id, struct file *file)
{
	struct ff_device *ff = dev->ff;
	if (!input_test_bit(EV_FF, dev->evbit) || !ff)
		return -ENOSYS;
	mutex_guard guard(&ff->mutex);
	return erase_effect(dev, effect_id, file);
}
EXPORT_SYMBOL_GPL(input_ff_erase);

int input_ff_event(struct input_dev *dev, u32 type, u32 code, s32 value)
{
	struct ff_device *ff = dev->ff;
	if (type != EV_FF || !ff)
		return 0;
	switch (code) {
	case FF_GAIN:
		if (input_test_bit(FF_GAIN, dev->ffbit) && (u32)value <= 0xffff && ff->set_gain)
			ff->set_gain(dev, (u16)value);
		break;
	case FF_AUTOCENTER:
		if (input_test_bit(FF_AUTOCENTER, dev->ffbit) && (u32)value <= 0xffff && ff->set_autocenter)
			ff->set_autocenter(dev, (u16)value);
		break;
	default:
		if (!check_effect_access(ff, (int)code, nullptr))
			ff->playback(dev, (int)code, value);
		break;
	}
	return 0;
}
EXPORT_SYMBOL_GPL(input_ff_event);

int input_ff_create(struct input_dev *dev, int max_effects)
{
	if (!max_effects) {
		printk(KERN_ERR "ff-core: cannot allocate device without any effects\n");
		return -EINVAL;
	}
	// A count past what a size can hold is no memory.
	if (max_effects < 0 || (size_t)max_effects > (~(size_t)0 - sizeof(struct ff_device)) / sizeof(struct file *))
		return -ENOMEM;
	size_t size = sizeof(struct ff_device) + (size_t)max_effects * sizeof(struct file *);
	struct ff_device *ff = (struct ff_device *)kzalloc(size, GFP_KERNEL);
	if (!ff)
		return -ENOMEM;
	ff->effects = (struct ff_effect *)kcalloc((size_t)max_effects, sizeof(struct ff_effect), GFP_KERNEL);
	if (!ff->effects) {
		kfree(ff);
		return -ENOMEM;
	}

	ff->max_effects = max_effects;
	mutex_init(&ff->mutex, "&ff->mutex");
	dev->ff = ff;
	dev->flush = flush_effects;
	dev->event = input_ff_event;
	input_set_bit(EV_FF, dev->evbit);

	for (u32 i = 0; i <= FF_MAX; i++)
		if (input_test_bit(i, dev->ffbit))
			input_set_bit(i, ff->ffbit);
	if (input_test_bit(FF_PERIODIC, ff->ffbit))
		input_set_bit(FF_RUMBLE, dev->ffbit);
	return 0;
}
EXPORT_SYMBOL_GPL(input_ff_create);

void input_ff_destroy(struct input_dev *dev)
{
	struct ff_device *ff = dev->ff;
	input_clear_bit(EV_FF, dev->evbit);
	if (!ff)
		return;
	if (ff->destroy)
		ff->destroy(ff);
	kfree(ff->private_data);
	kfree(ff->effects);
	kfree(ff);
	dev->ff = nullptr;
}
EXPORT_SYMBOL_GPL(input_ff_destroy);

}
