// drivers/input/input.cpp: the input core: device and handler
// registration, matching, the event filter with its state bitmaps, fuzz
// and autorepeat, delivery to handles, grabs, keycode tables, the
// character major the handlers share, and the core's start-up.
#include "input_priv.h"
#include <orvane/cdev.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/fs.h>
#include <orvane/init.h>
#include <orvane/jiffies.h>
#include <orvane/kernel.h>
#include <orvane/module.h>
#include <orvane/printk.h>
#include <orvane/random.h>
#include <orvane/rcupdate.h>
#include <orvane/slab.h>
#include <orvane/bug.h>
#include <orvane/vsprintf.h>

// Guards the device list, the handler list and input_table, and is held while devices and handlers
// are matched, so each pair meets once whichever side registers last. Below it, a device's own
// mutex covers its handle list, user counts and grab, and event_lock covers key, switch and axis
// state. Event delivery takes neither mutex and relies on RCU. Where both mutexes are needed, this
// one comes first: a connect callback that registers its handle takes the device's mutex inside
// it.
DEFINE_MUTEX(input_mutex);
LIST_HEAD(input_dev_list);
LIST_HEAD(input_handler_list);
// One slot for each block of 32 minors, indexed by minor / 32: a handler whose minor is 64 owns
// slot 2 and so minors 64 to 95.
struct input_handler *input_table[INPUT_HANDLER_SLOTS];

// Absolute codes that carry per-contact values: passed on as they come.
constinit u64 input_abs_bypass;
// Ends at the 0, so code 0 cannot be listed. Every code must be below 64 to have a bit in
// input_abs_bypass.
static constinit const u32 input_abs_bypass_init_data[] = {48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 0};

// Numbers of the devices' names; a failed registration keeps its number.
static constinit atomic_t input_no = {0};

namespace {

// h_list is walked by event delivery without the mutex: a handle is
// published whole, and an unlinked one keeps its forward link until the
// grace period has passed.
void handle_list_add_tail(struct list_head *n, struct list_head *head)
{
	struct list_head *prev = head->prev;
	// Both links of the new node are set before it can be reached. The rcu_assign_pointer below
	// orders these writes ahead of the one that publishes it.
	n->next = head;
	n->prev = prev;
	rcu_assign_pointer(prev->next, n);
	head->prev = n;
}

void handle_list_del(struct list_head *n)
{
	// Delivery follows only next, so the back links can change at once and prev can be poisoned.
	// n->next must stay: a walker standing on n still needs it to reach the end of the list.
	n->next->prev = n->prev;
	WRITE_ONCE(n->prev->next, n->next);
	n->prev = (struct list_head *)LIST_POISON2;
}

// Bit flags: the handlers' bit and the device's bit are tested apart, and INPUT_PASS_TO_ALL is
// both.
enum : unsigned {
	INPUT_IGNORE = 0,
	INPUT_PASS_TO_HANDLERS = 1,
	INPUT_PASS_TO_DEVICE = 2,
	INPUT_PASS_TO_ALL = 3,
};

// The range test comes first so that a wild code never reads past the bitmap.
bool is_event_supported(u32 code, const u32 *bm, u32 max) { return code <= max && input_test_bit(code, bm); }

// Small changes around the last value are noise; larger ones are eased in.
s32 defuzz_abs_event(s32 value, s32 old, s32 fuzz)
{
	if (fuzz) {
		// With fuzz 8 and a last value of 100, 97 to 103 give 100 again. 106 lies within 8 and
		// gives (300 + 106) / 4 = 101; 112 lies within 16 and gives (100 + 112) / 2 = 106; 120 is
		// taken as it is. All bounds are exclusive.
		s32 half = fuzz / 2;
		if (value > old - half && value < old + half)
			return old;
		if (value > old - fuzz && value < old + fuzz)
			return (old * 3 + value) / 4;
		if (value > old - fuzz * 2 && value < old + fuzz * 2)
			return (old + value) / 2;
	}
	return value;
}

void input_start_autorepeat(struct input_dev *dev, u32 code)
{
	// timer.data is set by input_register_device only when the driver left both repeat values at
	// zero. A driver that brings its own values and leaves the timer alone therefore gets no
	// repeats from here.
	if (input_test_bit(EV_REP, dev->evbit) && dev->rep[REP_PERIOD] && dev->rep[REP_DELAY] && dev->timer.data) {
		// There is one repeating key for each device: a newly pressed key takes over from the one
		// before.
		dev->repeat_key = code;
		mod_timer(&dev->timer, jiffies + msecs_to_jiffies((unsigned)dev->rep[REP_DELAY]));
	}
}

// Runs for the release of any key, even if the repeating one is still down. It must not wait for a
// running timer function: the caller holds event_lock, which input_repeat_key takes, so waiting
// would deadlock.
void input_stop_autorepeat(struct input_dev *dev) { del_timer(&dev->timer); }

// Lets go of every key still down, so handlers are not left with stuck keys.
void input_release_keys(struct input_dev *dev)
{
	// The caller holds event_lock, so no press can slip in between the clearing of a key and its
	// release event.
	if (!input_test_bit(EV_KEY, dev->evbit))
		return;
	for (u32 code = 0; code <= KEY_MAX; code++) {
		if (is_event_supported(code, dev->keybit, KEY_MAX) && input_test_bit(code, dev->key)) {
			input_clear_bit(code, dev->key);
			input_pass_event(dev, EV_KEY, code, 0);
		}
	}
	// Sent even if no key was down. These events go straight to input_pass_event, so the filter's
	// sync flag stays as it was.
	input_pass_event(dev, EV_SYN, SYN_REPORT, 1);
}

// Reads an entry of 1 or 2 bytes, or of 4 for any other size. There is no bounds check: callers
// must keep index below keycodemax.
u32 keycode_entry(const struct input_dev *dev, u32 index)
{
	switch (dev->keycodesize) {
	case 1:
		return ((const u8 *)dev->keycode)[index];
	case 2:
		return ((const u16 *)dev->keycode)[index];
	default:
		return ((const u32 *)dev->keycode)[index];
	}
}

bool input_match_bits(const u32 *want, const u32 *have, unsigned words)
{
	// Every wanted bit must be present and extra ones do no harm: want 6 against have 2 fails. An
	// all-zero want matches any device.
	for (unsigned i = 0; i < words; i++)
		if ((want[i] & have[i]) != want[i])
			return false;
	return true;
}

// Called with the device's mutex held.
void __input_release_device(struct input_handle *handle)
{
	struct input_dev *dev = handle->dev;
	// Does nothing for a handle that does not hold the grab, so closing any handle may call this.
	if (dev->grab != handle)
		return;
	rcu_assign_pointer(dev->grab, nullptr);
	// Waits until no delivery that still saw the old grab is running, then gives the other open
	// handles a start call, as they received nothing during the grab.
	synchronize_rcu();
	struct input_handle *h;
	list_for_each_entry(h, &dev->h_list, d_node)
		if (h->open && h->handler->start)
			h->handler->start(h);
}

} // namespace

extern "C" {

void input_pass_event(struct input_dev *dev, u32 type, u32 code, s32 value)
{
	// The read section spans the handler's callback. That is what lets synchronize_rcu elsewhere
	// promise that no callback is still using a handle.
	rcu_read_guard rcu;
	// A grab takes the event alone: the list is not walked at all, and the holder's open count is
	// not looked at.
	struct input_handle *handle = rcu_dereference(dev->grab);
	if (handle) {
		handle->handler->event(handle, type, code, value);
		return;
	}
	for (struct list_head *n = rcu_dereference(dev->h_list.next); n != &dev->h_list; n = rcu_dereference(n->next)) {
		handle = container_of(n, struct input_handle, d_node);
		// Registered but unopened handles are skipped. Zeroing open is also how
		// input_unregister_device cuts off delivery.
		if (handle->open)
			handle->handler->event(handle, type, code, value);
	}
}

// Called with event_lock held.
void input_handle_event(struct input_dev *dev, u32 type, u32 code, s32 value)
{
	// Whatever no case accepts, such as an unsupported code or an unchanged state, keeps this
	// value and goes nowhere.
	unsigned disposition = INPUT_IGNORE;

	switch (type) {
	case EV_SYN:
		switch (code) {
		case SYN_CONFIG:
			disposition = INPUT_PASS_TO_ALL;
			break;
		case SYN_REPORT:
			// sync is 1 when nothing has passed since the last report, so a second SYN_REPORT in a
			// row is dropped.
			if (!dev->sync) {
				dev->sync = 1;
				disposition = INPUT_PASS_TO_HANDLERS;
			}
			break;
		case SYN_MT_REPORT:
			// Cleared here because the general rule below leaves out EV_SYN. Otherwise a report
			// made up only of these markers would be taken for an empty one.
			dev->sync = 0;
			disposition = INPUT_PASS_TO_HANDLERS;
			break;
		}
		break;

	case EV_KEY:
		if (is_event_supported(code, dev->keybit, KEY_MAX) && (s32)input_test_bit(code, dev->key) != value) {
			// The state bit is 0 or 1, so a press of a key already down is dropped, while the
			// repeat value 2 always differs and passes. A repeat must leave the bit and the timer
			// alone.
			if (value != 2) {
				// Flipping is enough, as the test above showed that the bit differs from the new
				// value. Code 37 is bit 5 of word 1.
				dev->key[code / 32] ^= 1u << (code % 32);
				if (value)
					input_start_autorepeat(dev, code);
				else
					input_stop_autorepeat(dev);
			}
			disposition = INPUT_PASS_TO_HANDLERS;
		}
		break;

	case EV_SW:
		if (is_event_supported(code, dev->swbit, SW_MAX) && (s32)input_test_bit(code, dev->sw) != value) {
			dev->sw[code / 32] ^= 1u << (code % 32);
			disposition = INPUT_PASS_TO_HANDLERS;
		}
		break;

	case EV_ABS:
		if (is_event_supported(code, dev->absbit, ABS_MAX)) {
			// Tested before any filtering: dev->abs holds one value per code and would mix up
			// contacts. It is not updated for these codes, and equal values in a row all pass.
			if (input_abs_bypass & (1ull << code)) {
				disposition = INPUT_PASS_TO_HANDLERS;
				break;
			}
			value = defuzz_abs_event(value, dev->abs[code], dev->absfuzz[code]);
			// The smoothed value is stored and sent on, and the next one is measured against it.
			// Noise comes back as the old value and so ends here.
			if (dev->abs[code] != value) {
				dev->abs[code] = value;
				disposition = INPUT_PASS_TO_HANDLERS;
			}
		}
		break;

	case EV_REL:
		// Relative codes keep no state; a movement of 0 carries nothing and is dropped.
		if (is_event_supported(code, dev->relbit, REL_MAX) && value)
			disposition = INPUT_PASS_TO_HANDLERS;
		break;

	case EV_MSC:
		if (is_event_supported(code, dev->mscbit, MSC_MAX))
			disposition = INPUT_PASS_TO_ALL;
		break;

	case EV_LED:
		// Only a real change reaches the driver and the handlers.
		if (is_event_supported(code, dev->ledbit, LED_MAX) && (s32)input_test_bit(code, dev->led) != value) {
			dev->led[code / 32] ^= 1u << (code % 32);
			disposition = INPUT_PASS_TO_ALL;
		}
		break;

	case EV_SND:
		if (is_event_supported(code, dev->sndbit, SND_MAX)) {
			// The bit only notes on or off, so a value such as 440 counts as 1. The event itself
			// passes even when the bit is unchanged, as the value may differ.
			if (input_test_bit(code, dev->snd) != !!value)
				dev->snd[code / 32] ^= 1u << (code % 32);
			disposition = INPUT_PASS_TO_ALL;
		}
		break;

	case EV_REP:
		// The stored value takes effect when the repeat timer is next armed.
		if (code <= REP_MAX && value >= 0 && dev->rep[code] != value) {
			dev->rep[code] = value;
			disposition = INPUT_PASS_TO_ALL;
		}
		break;

	case EV_FF:
		if (value >= 0)
			disposition = INPUT_PASS_TO_ALL;
		break;

	case EV_PWR:
		disposition = INPUT_PASS_TO_ALL;
		break;
	}

	// Marks the packet as open before delivery, so that the next SYN_REPORT is let through.
	if (disposition != INPUT_IGNORE && type != EV_SYN)
		dev->sync = 0;
	// The driver's hook runs under event_lock with interrupts off and must not sleep.
	if ((disposition & INPUT_PASS_TO_DEVICE) && dev->event)
		dev->event(dev, type, code, value);
	if (disposition & INPUT_PASS_TO_HANDLERS)
		input_pass_event(dev, type, code, value);
}

const struct input_device_id *input_match_device(const struct input_device_id *id, struct input_dev *dev)
{
	// The table ends at an entry where both flags and driver_info are zero. An entry without flags
	// but with driver_info still counts and is matched by its bitmaps alone. The first match wins,
	// so order matters.
	for (; id->flags || id->driver_info; id++) {
		if ((id->flags & INPUT_DEVICE_ID_MATCH_BUS) && id->bustype != dev->id.bustype)
			continue;
		if ((id->flags & INPUT_DEVICE_ID_MATCH_VENDOR) && id->vendor != dev->id.vendor)
			continue;
		if ((id->flags & INPUT_DEVICE_ID_MATCH_PRODUCT) && id->product != dev->id.product)
			continue;
		if ((id->flags & INPUT_DEVICE_ID_MATCH_VERSION) && id->version != dev->id.version)
			continue;
		// The bitmaps are compared whatever the flags say; a table leaves one at zero to ask for
		// nothing.
		if (input_match_bits(id->evbit, dev->evbit, INPUT_EV_WORDS) &&
		    input_match_bits(id->keybit, dev->keybit, INPUT_KEY_WORDS) &&
		    input_match_bits(id->relbit, dev->relbit, INPUT_REL_WORDS) &&
		    input_match_bits(id->absbit, dev->absbit, INPUT_ABS_WORDS) &&
		    input_match_bits(id->mscbit, dev->mscbit, INPUT_MSC_WORDS) &&
		    input_match_bits(id->ledbit, dev->ledbit, INPUT_LED_WORDS) &&
		    input_match_bits(id->sndbit, dev->sndbit, INPUT_SND_WORDS) &&
		    input_match_bits(id->ffbit, dev->ffbit, INPUT_FF_WORDS) &&
		    input_match_bits(id->swbit, dev->swbit, INPUT_SW_WORDS))
			return id;
	}
	return nullptr;
}

int input_attach_handler(struct input_dev *dev, struct input_handler *handler)
{
	// The blacklist is asked first and wins over any match in id_table.
	if (handler->blacklist && input_match_device(handler->blacklist, dev))
		return -ENODEV;
	const struct input_device_id *id = input_match_device(handler->id_table, dev);
	if (!id)
		return -ENODEV;
	int error = handler->connect(handler, dev, id);
	// -ENODEV from connect means that the handler declines this device, which is normal and not
	// logged. The registration loops ignore the result, so one failure does not stop the other
	// pairs.
	if (error && error != -ENODEV)
		printk(KERN_ERR "input: failed to attach handler %s to device %s, error: %d\n", handler->name,
		       dev_name(&dev->dev), error);
	return error;
}

void input_event(struct input_dev *dev, u32 type, u32 code, s32 value)
{
	// The range test protects the read of evbit. An undeclared type is dropped before the lock is
	// taken.
	if (type > EV_MAX || !input_test_bit(type, dev->evbit))
		return;
	// Interrupts are saved and disabled, so drivers may report from an interrupt handler as well
	// as from a task.
	spin_irqsave_guard guard(&dev->event_lock);
	// Comes before the filter, so events dropped there as unchanged are fed in too.
	add_input_randomness(type, code, (u32)value);
	input_handle_event(dev, type, code, value);
}
EXPORT_SYMBOL(input_event);

void input_inject_event(struct input_handle *handle, u32 type, u32 code, s32 value)
{
	struct input_dev *dev = handle->dev;
	if (type > EV_MAX || !input_test_bit(type, dev->evbit))
		return;
	spin_irqsave_guard guard(&dev->event_lock);
	rcu_read_guard rcu;
	struct input_handle *grab = rcu_dereference(dev->grab);
	// While another handle holds the grab, an injected event is dropped without notice to the
	// caller.
	if (!grab || grab == handle)
		input_handle_event(dev, type, code, value);
}
EXPORT_SYMBOL(input_inject_event);

void input_repeat_key(unsigned long data)
{
	struct input_dev *dev = (struct input_dev *)data;
	spin_irqsave_guard guard(&dev->event_lock);
	// The key may have been released or remapped while this function waited for the lock, so both
	// bitmaps are checked again. If either fails, the timer is not armed again.
	if (input_test_bit(dev->repeat_key, dev->key) && is_event_supported(dev->repeat_key, dev->keybit, KEY_MAX)) {
		input_pass_event(dev, EV_KEY, dev->repeat_key, 2);
		// A report of its own is added only between packets. If the driver is in the middle of
		// one, its own SYN_REPORT will close the repeat as well.
		if (dev->sync)
			input_pass_event(dev, EV_SYN, SYN_REPORT, 1);
		// The delay applies only to the first repeat. With the default values it comes after 250
		// ms and the next ones 33 ms apart; a period set to 0 ends the series.
		if (dev->rep[REP_PERIOD])
			mod_timer(&dev->timer, jiffies + msecs_to_jiffies((unsigned)dev->rep[REP_PERIOD]));
	}
}
EXPORT_SYMBOL(input_repeat_key);

void input_set_capability(struct input_dev *dev, u32 type, u32 code)
{
	u32 *bm, max;
	switch (type) {
	case EV_KEY: bm = dev->keybit; max = KEY_MAX; break;
	case EV_REL: bm = dev->relbit; max = REL_MAX; break;
	case EV_ABS: bm = dev->absbit; max = ABS_MAX; break;
	case EV_MSC: bm = dev->mscbit; max = MSC_MAX; break;
	case EV_SW: bm = dev->swbit; max = SW_MAX; break;
	case EV_LED: bm = dev->ledbit; max = LED_MAX; break;
	case EV_SND: bm = dev->sndbit; max = SND_MAX; break;
	case EV_FF: bm = dev->ffbit; max = FF_MAX; break;
	// This type has no code bitmap, so code is ignored and only the type bit is set.
	case EV_PWR: bm = nullptr; max = 0; break;
	default:
		printk(KERN_ERR "input_set_capability: unknown type %u (code %u)\n", type, code);
		dump_stack();
		return;
	}
	// A code past the bitmap would write beyond it.
	if (bm) {
		if (code > max) {
			printk(KERN_ERR "input_set_capability: code %u out of range for type %u\n", code, type);
			return;
		}
		input_set_bit(code, bm);
	}
	// Reached only once the code was accepted, so a refused call leaves the device unchanged.
	input_set_bit(type, dev->evbit);
}
EXPORT_SYMBOL(input_set_capability);

int input_default_getkeycode(struct input_dev *dev, int scancode, int *keycode)
{
	// The cast turns a negative scancode into a huge number, which fails the same test. An entry
	// size of 0 means there is no table.
	if (!dev->keycodesize || (u32)scancode >= dev->keycodemax)
		return -EINVAL;
	*keycode = (int)keycode_entry(dev, (u32)scancode);
	return 0;
}
EXPORT_SYMBOL(input_default_getkeycode);

int input_default_setkeycode(struct input_dev *dev, int scancode, int keycode)
{
	if ((u32)scancode >= dev->keycodemax || !dev->keycodesize)
		return -EINVAL;
	// Refuses a keycode that would be cut on storing: 300 in a 1-byte table leaves 300 >> 8 = 1.
	// The size test comes first because shifting a 32-bit value by 32 is undefined.
	if (dev->keycodesize < sizeof(keycode) && ((u32)keycode >> (dev->keycodesize * 8)))
		return -EINVAL;

	u32 old_keycode;
	u32 index = (u32)scancode;
	switch (dev->keycodesize) {
	case 1: {
		u8 *k = (u8 *)dev->keycode;
		old_keycode = k[index];
		k[index] = (u8)keycode;
		break;
	}
	case 2: {
		u16 *k = (u16 *)dev->keycode;
		old_keycode = k[index];
		k[index] = (u16)keycode;
		break;
	}
	default: {
		u32 *k = (u32 *)dev->keycode;
		old_keycode = k[index];
		k[index] = (u32)keycode;
		break;
	}
	}

	// keybit must list exactly the codes the table can give. If two scancodes give 30 and one is
	// changed to 48, bit 30 is cleared here, bit 48 is set, and the scan below finds the other
	// entry and sets 30 again.
	if (old_keycode <= KEY_MAX)
		input_clear_bit(old_keycode, dev->keybit);
	if ((u32)keycode <= KEY_MAX)
		input_set_bit((u32)keycode, dev->keybit);
	// Another scancode may still give the old code.
	for (u32 i = 0; i < dev->keycodemax; i++) {
		if (old_keycode <= KEY_MAX && keycode_entry(dev, i) == old_keycode) {
			input_set_bit(old_keycode, dev->keybit);
			break;
		}
	}
	return 0;
}
EXPORT_SYMBOL(input_default_setkeycode);

int input_get_keycode(struct input_dev *dev, int scancode, int *keycode)
{
	if (scancode < 0)
		return -EINVAL;
	return dev->getkeycode(dev, scancode, keycode);
}
EXPORT_SYMBOL(input_get_keycode);

int input_set_keycode(struct input_dev *dev, int scancode, int keycode)
{
	if (scancode < 0 || keycode < 0 || keycode > KEY_MAX)
		return -EINVAL;

	// Held across both callbacks, so no event is filtered while table and keybit disagree. The
	// driver's versions must not sleep or take event_lock themselves.
	spin_irqsave_guard guard(&dev->event_lock);
	int old_keycode;
	// Read before the change, because afterwards the old code can no longer be looked up.
	int error = dev->getkeycode(dev, scancode, &old_keycode);
	if (error)
		return error;
	error = dev->setkeycode(dev, scancode, keycode);
	if (error)
		return error;

	// A key that lost its last scancode while held is released here: no
	// later release could name it.
	if (input_test_bit(EV_KEY, dev->evbit) && old_keycode >= 0 && old_keycode <= KEY_MAX &&
	    !input_test_bit((u32)old_keycode, dev->keybit) && input_test_bit((u32)old_keycode, dev->key)) {
		input_clear_bit((u32)old_keycode, dev->key);
		input_pass_event(dev, EV_KEY, (u32)old_keycode, 0);
		if (dev->sync)
			input_pass_event(dev, EV_SYN, SYN_REPORT, 1);
	}
	return 0;
}
EXPORT_SYMBOL(input_set_keycode);

// --- Devices ---

void input_dev_release(struct device *device)
{
	// Runs when the last reference is dropped. The force feedback part needs the device, so it
	// goes before the memory.
	struct input_dev *dev = to_input_dev(device);
	input_ff_destroy(dev);
	kfree(dev);
}

struct input_dev *input_allocate_device(void)
{
	struct input_dev *dev = (struct input_dev *)kzalloc(sizeof(*dev), GFP_KERNEL);
	if (!dev)
		return nullptr;
	// The type brings the release function, so from device_initialize on the device must be given
	// up through its reference count and not with kfree.
	dev->dev.type = &input_dev_type;
	dev->dev.dev_class = &input_class;
	device_initialize(&dev->dev);
	mutex_init(&dev->mutex, "&dev->mutex");
	spin_lock_init(&dev->event_lock);
	INIT_LIST_HEAD(&dev->h_list);
	INIT_LIST_HEAD(&dev->node);
	return dev;
}
EXPORT_SYMBOL(input_allocate_device);

void input_free_device(struct input_dev *dev)
{
	// For a device that was never registered or whose registration failed. input_unregister_device
	// drops the reference itself, so the two must not both be called. Null is allowed.
	if (dev)
		put_device(&dev->dev);
}
EXPORT_SYMBOL(input_free_device);

int input_register_device(struct input_dev *dev)
{
	// Every device may send EV_SYN; without this bit input_event would drop its reports.
	input_set_bit(EV_SYN, dev->evbit);
	init_timer(&dev->timer);
	// Both values at zero mean that the driver leaves repeating to the core.
	if (!dev->rep[REP_DELAY] && !dev->rep[REP_PERIOD]) {
		dev->timer.data = (unsigned long)dev;
		dev->timer.function = input_repeat_key;
		dev->rep[REP_DELAY] = 250;
		dev->rep[REP_PERIOD] = 33;
	}
	if (!dev->getkeycode)
		dev->getkeycode = input_default_getkeycode;
	if (!dev->setkeycode)
		dev->setkeycode = input_default_setkeycode;

	// The counter is raised first and 1 taken off, so the first device is input0.
	int error = dev_set_name(&dev->dev, "input%ld", (long)(atomic_inc_return(&input_no) - 1));
	// From here on sysfs and uevents show the device, so names, ids and bitmaps must be filled in
	// before registration.
	if (!error)
		error = device_add(&dev->dev);
	if (error)
		return error;

	char *path = kobject_get_path(&dev->dev.kobj, GFP_KERNEL);
	printk(KERN_INFO "input: %s as %s\n", dev->name ? dev->name : "Unspecified device", path ? path : "N/A");
	kfree(path);

	error = mutex_lock_interruptible(&input_mutex);
	if (error) {
		// Undoes device_add only. The reference stays with the caller, who still has to call
		// input_free_device, as after the earlier failures.
		device_del(&dev->dev);
		return error;
	}
	list_add_tail(&dev->node, &input_dev_list);
	struct input_handler *handler;
	list_for_each_entry(handler, &input_handler_list, node)
		input_attach_handler(dev, handler);
	input_wakeup_procfs_readers();
	mutex_unlock(&input_mutex);
	return 0;
}
EXPORT_SYMBOL(input_register_device);

void input_unregister_device(struct input_dev *dev)
{
	mutex_lock(&dev->mutex);
	// Set under the mutex that input_open_device holds for its check, so every later open gets
	// -ENODEV.
	dev->going_away = true;
	mutex_unlock(&dev->mutex);

	{
		spin_irqsave_guard guard(&dev->event_lock);
		// Must precede the loop below: once open is 0, the handles would miss the releases.
		input_release_keys(dev);
		struct input_handle *handle;
		list_for_each_entry(handle, &dev->h_list, d_node)
			handle->open = 0;
	}

	mutex_lock(&input_mutex);
	struct input_handle *handle, *next;
	// disconnect is expected to unlink the handle, hence the walk that fetches the next one
	// beforehand.
	list_for_each_entry_safe(handle, next, &dev->h_list, d_node)
		handle->handler->disconnect(handle);
	WARN_ON(!list_empty(&dev->h_list));
	// Waits for a running repeat to finish, as it uses the device. event_lock must not be held
	// here, since that function takes it.
	del_timer_sync(&dev->timer);
	list_del_init(&dev->node);
	input_wakeup_procfs_readers();
	mutex_unlock(&input_mutex);

	// Drops the driver's reference, which may free the device at once; the caller must not touch
	// it afterwards.
	device_unregister(&dev->dev);
}
EXPORT_SYMBOL(input_unregister_device);

// --- Handlers and handles ---

int input_register_handler(struct input_handler *handler)
{
	int error = mutex_lock_interruptible(&input_mutex);
	if (error)
		return error;
	INIT_LIST_HEAD(&handler->h_list);
	if (handler->fops) {
		// The slot index comes from the handler: keep it inside the table.
		if (handler->minor < 0 || handler->minor >= INPUT_MINORS) {
			mutex_unlock(&input_mutex);
			return -EINVAL;
		}
		// A block of 32 minors has one owner, even if two handlers ask for different minors within
		// it.
		if (input_table[handler->minor / 32]) {
			mutex_unlock(&input_mutex);
			return -EBUSY;
		}
		input_table[handler->minor / 32] = handler;
	}
	list_add_tail(&handler->node, &input_handler_list);
	struct input_dev *dev;
	list_for_each_entry(dev, &input_dev_list, node)
		input_attach_handler(dev, handler);
	input_wakeup_procfs_readers();
	mutex_unlock(&input_mutex);
	return 0;
}
EXPORT_SYMBOL(input_register_handler);

void input_unregister_handler(struct input_handler *handler)
{
	mutex_lock(&input_mutex);
	struct input_handle *handle, *next;
	list_for_each_entry_safe(handle, next, &handler->h_list, h_node)
		handler->disconnect(handle);
	WARN_ON(!list_empty(&handler->h_list));
	list_del_init(&handler->node);
	// Clears the slot only if it is this handler's own. input_open_file reads it under the same
	// mutex and so cannot pick up a handler that has gone.
	if (handler->fops && handler->minor >= 0 && handler->minor < INPUT_MINORS &&
	    input_table[handler->minor / 32] == handler)
		input_table[handler->minor / 32] = nullptr;
	input_wakeup_procfs_readers();
	mutex_unlock(&input_mutex);
}
EXPORT_SYMBOL(input_unregister_handler);

int input_register_handle(struct input_handle *handle)
{
	struct input_dev *dev = handle->dev;
	int error = mutex_lock_interruptible(&dev->mutex);
	if (error)
		return error;
	// Delivery can find the handle from this moment, so its dev and handler must already be set.
	handle_list_add_tail(&handle->d_node, &dev->h_list);
	mutex_unlock(&dev->mutex);

	// A handler's connect and disconnect never overlap: no lock needed.
	list_add_tail(&handle->h_node, &handle->handler->h_list);
	if (handle->handler->start)
		handle->handler->start(handle);
	return 0;
}
EXPORT_SYMBOL(input_register_handle);

void input_unregister_handle(struct input_handle *handle)
{
	struct input_dev *dev = handle->dev;
	list_del_init(&handle->h_node);
	mutex_lock(&dev->mutex);
	handle_list_del(&handle->d_node);
	mutex_unlock(&dev->mutex);
	// Once this returns, no delivery can still hold the handle and its owner may free it. It
	// sleeps, so it must not be called under event_lock or from an event callback.
	synchronize_rcu();
}
EXPORT_SYMBOL(input_unregister_handle);

int input_open_device(struct input_handle *handle)
{
	struct input_dev *dev = handle->dev;
	int error = mutex_lock_interruptible(&dev->mutex);
	if (error)
		return error;
	if (dev->going_away) {
		mutex_unlock(&dev->mutex);
		return -ENODEV;
	}
	// Raised before the driver's open hook, so events sent from within it already reach this
	// handle.
	handle->open++;
	// Only the first user starts the hardware; with users at 1 already, a second open just counts.
	if (!dev->users++ && dev->open)
		error = dev->open(dev);
	if (error) {
		dev->users--;
		// Nobody may still be delivering to a handle that was never open.
		if (!--handle->open)
			synchronize_rcu();
	}
	mutex_unlock(&dev->mutex);
	return error;
}
EXPORT_SYMBOL(input_open_device);

void input_close_device(struct input_handle *handle)
{
	struct input_dev *dev = handle->dev;
	mutex_lock(&dev->mutex);
	// The grab goes first, or the other handles would stay cut off by a closed one.
	__input_release_device(handle);
	if (!--dev->users && dev->close)
		dev->close(dev);
	// When the count reaches 0, this waits for deliveries that still saw the handle open.
	if (!--handle->open)
		synchronize_rcu();
	mutex_unlock(&dev->mutex);
}
EXPORT_SYMBOL(input_close_device);

int input_grab_device(struct input_handle *handle)
{
	struct input_dev *dev = handle->dev;
	int error = mutex_lock_interruptible(&dev->mutex);
	if (error)
		return error;
	// The holder itself also gets -EBUSY when it asks again.
	if (dev->grab) {
		error = -EBUSY;
	} else {
		rcu_assign_pointer(dev->grab, handle);
		// On return no delivery to the other handles is still under way.
		synchronize_rcu();
	}
	mutex_unlock(&dev->mutex);
	return error;
}
EXPORT_SYMBOL(input_grab_device);

void input_release_device(struct input_handle *handle)
{
	struct input_dev *dev = handle->dev;
	mutex_lock(&dev->mutex);
	__input_release_device(handle);
	mutex_unlock(&dev->mutex);
}
EXPORT_SYMBOL(input_release_device);

int input_flush_device(struct input_handle *handle, struct file *file)
{
	struct input_dev *dev = handle->dev;
	int error = mutex_lock_interruptible(&dev->mutex);
	if (error)
		return error;
	if (dev->flush)
		error = dev->flush(dev, file);
	mutex_unlock(&dev->mutex);
	return error;
}
EXPORT_SYMBOL(input_flush_device);

// --- The character major ---

int input_open_file(struct inode *inode, struct file *file)
{
	const struct file_operations *new_fops = nullptr;
	mutex_lock(&input_mutex);
	struct input_handler *handler = input_table[MINOR(inode->i_rdev) / 32];
	// The module reference is taken under input_mutex, so the handler cannot unregister between
	// the lookup and the use of its fops.
	if (handler && handler->fops && try_module_get(handler->fops->owner))
		new_fops = handler->fops;
	mutex_unlock(&input_mutex);
	if (!new_fops)
		return -ENODEV;
	if (!new_fops->open) {
		module_put(new_fops->owner);
		return -ENODEV;
	}

	const struct file_operations *old_fops = file->f_op;
	// Replaced before the call, so the handler's open already sees its own operations in the file.
	file->f_op = new_fops;
	int error = new_fops->open(inode, file);
	if (error) {
		// Puts the old operations back and takes a new reference on them, because the common path
		// below drops one either way.
		module_put(new_fops->owner);
		file->f_op = old_fops;
		(void)try_module_get(old_fops ? old_fops->owner : nullptr);
	}
	if (old_fops)
		module_put(old_fops->owner);
	return error;
}

static const struct file_operations input_fops = {
	.owner = nullptr,
	.open = input_open_file,
};

// Gives a path such as "input/event0" in memory that the caller has to free.
static char *input_devnode(struct device *dev, u32 *) { return kasprintf(GFP_KERNEL, "input/%s", dev_name(dev)); }

struct device_class input_class = {
	.name = "input",
	.devnode = input_devnode,
};
EXPORT_SYMBOL(input_class);

int input_init(void)
{
	// The mask is filled before anything is registered, so the filter never runs with it empty.
	for (const u32 *code = input_abs_bypass_init_data; *code; code++)
		input_abs_bypass |= 1ull << *code;

	// Each failure below undoes the earlier steps in reverse order.
	int error = class_register(&input_class);
	if (error) {
		printk(KERN_ERR "input: unable to register input_dev class\n");
		return error;
	}
	error = input_proc_init();
	if (error) {
		class_unregister(&input_class);
		return error;
	}
	error = __register_chrdev(INPUT_MAJOR, 0, INPUT_MINORS, "input", &input_fops);
	if (error < 0) {
		printk(KERN_ERR "input: unable to register char major %d", INPUT_MAJOR);
		input_proc_exit();
		class_unregister(&input_class);
		return error;
	}
	return 0;
}
// Subsystem calls run ahead of ordinary device initcalls, so built-in drivers and handlers find
// the class ready.
subsys_initcall(input_init);

void input_exit(void)
{
	input_proc_exit();
	__unregister_chrdev(INPUT_MAJOR, 0, INPUT_MINORS, "input");
	class_unregister(&input_class);
}

}
