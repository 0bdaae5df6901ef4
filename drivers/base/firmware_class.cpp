// The firmware loader: a driver asks for an image by name, a "firmware"
// class device announces the request to user space, and the agent answers
// through its "loading" and "data" files. The image is collected in pages
// and handed over mapped as one range.
#include <orvane/firmware.h>
#include <orvane/bitops.h>
#include <orvane/capability.h>
#include <orvane/completion.h>
#include <orvane/device.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/gfp.h>
#include <orvane/highmem.h>
#include <orvane/init.h>
#include <orvane/jiffies.h>
#include <orvane/kobject_uevent.h>
#include <orvane/kstrtox.h>
#include <orvane/kthread.h>
#include <orvane/module.h>
#include <orvane/mutex.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/timer.h>
#include <orvane/vmalloc.h>
#include <orvane/vsprintf.h>
#include <asm/pgtable.h>

extern "C" {

// Carries one asynchronous request from request_firmware_nowait to its thread. The thread runs the
// same blocking _request_firmware as a direct caller, hands the image to cont, then gives up the
// image, the module reference and this record. On both routes a temporary child device holds the
// firmware_request: writes to its files fill pages under fw_lock, and a completion wakes the
// requester, which takes the image and unregisters the device.
struct firmware_work {
	struct module *module;
	const char *name;
	struct device *device;
	void *context;
	// Gets null when loading failed. The image is released as soon as this returns, so it must
	// copy what it wants to keep.
	void (*cont)(const struct firmware *fw, void *context);
	int uevent;
};

}

namespace {

// Page counts, indexes and offsets below derive from this, so it must equal the size of a page
// from alloc_page.
constexpr size_t fw_page_bytes = 4096;

// Images linked into the kernel; none in this system.
struct builtin_fw {
	const char *name;
	const void *data;
	unsigned long size;
};
const struct builtin_fw *const builtin_fw_table = nullptr;
constexpr int builtin_fw_count = 0;

// Seconds user space has to answer; 0 waits without limit.
int loading_timeout = 60;

// Guards every request's pages, size and firmware.
DEFINE_MUTEX(fw_lock);

struct device_class firmware_class_rec;

struct firmware_request *to_fw_priv(struct device *dev)
{
	return (struct firmware_request *)dev_get_drvdata(dev);
}

void fw_load_abort(struct firmware_request *fw_priv)
{
	// The bit is set before the wake-up, so the requester sees the abort when it looks. fw_lock is
	// not needed here, which lets the timer handler call this too.
	set_bit(FW_STATUS_ABORT, &fw_priv->status);
	complete(&fw_priv->completion);
}

void fw_free_page_array(struct page **pages, int count)
{
	for (int i = 0; i < count; i++)
		__free_page(pages[i]);
	kfree(pages);
}

// Drops everything received and anything committed before.
void fw_discard(struct firmware_request *fw_priv)
{
	struct firmware *fw = fw_priv->fw;
	if (fw->data) {
		vunmap(fw->data);
		fw->data = nullptr;
	}
	if (fw->pages) {
		// The page count is worked out from the size: 5000 bytes give (5000 + 4095) / 4096 = 2
		// pages. That is why size is cleared only at the end.
		fw_free_page_array(fw->pages, (int)((fw->size + fw_page_bytes - 1) / fw_page_bytes));
		fw->pages = nullptr;
	}
	fw_free_page_array(fw_priv->pages, fw_priv->nr_pages);
	fw_priv->pages = nullptr;
	fw_priv->nr_pages = 0;
	fw_priv->page_array_size = 0;
	fw->size = 0;
}

ssize_t timeout_show(struct device_class *, char *buf)
{
	return sprintf(buf, "%d\n", loading_timeout);
}

ssize_t timeout_store(struct device_class *, const char *buf, size_t count)
{
	// Text without a leading number parses as 0, which, like a negative value, turns the limit
	// off.
	long v = simple_strtol(buf, nullptr, 10);
	if (v < 0)
		v = 0;
	// The timer counts ticks in 32 bits: a longer wait is clamped to the
	// longest it can time.
	constexpr long max_timeout = 0x3fffffff / HZ;
	loading_timeout = v > max_timeout ? (int)max_timeout : (int)v;
	return (ssize_t)count;
}

struct class_attribute class_attr_timeout = {{"timeout", nullptr, 0644}, timeout_show, timeout_store};

int firmware_uevent(struct device *dev, struct uevent_env *env)
{
	struct firmware_request *fw_priv = to_fw_priv(dev);
	if (add_uevent_var(env, "FIRMWARE=%s", fw_priv->fw_id))
		return -ENOMEM;
	if (add_uevent_var(env, "TIMEOUT=%i", loading_timeout))
		return -ENOMEM;
	return 0;
}

// The request device's last reference: the record, its leftover pages and
// the device itself.
void fw_dev_release(struct device *dev)
{
	struct firmware_request *fw_priv = to_fw_priv(dev);
	if (fw_priv) {
		fw_free_page_array(fw_priv->pages, fw_priv->nr_pages);
		kfree(fw_priv->fw_id);
		kfree(fw_priv);
	}
	kfree(dev);
}

ssize_t firmware_loading_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct firmware_request *fw_priv = to_fw_priv(dev);
	return sprintf(buf, "%d\n", test_bit(FW_STATUS_LOADING, &fw_priv->status) ? 1 : 0);
}

// Takes the agent's commands: 1 starts a fresh upload, 0 commits what was written, -1 gives up.
// The normal sequence is 1, data writes, 0. The full count is returned even when a command is
// ignored or fails, so the writer sees no error from here.
ssize_t firmware_loading_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct firmware_request *fw_priv = to_fw_priv(dev);
	int loading = (int)simple_strtol(buf, nullptr, 10);
	mutex_guard g(&fw_lock);
	// Once the requester has stopped waiting the image is its own: a late
	// write must not discard or replace it.
	if (!fw_priv->fw || test_bit(FW_STATUS_DONE, &fw_priv->status))
		return (ssize_t)count;
	switch (loading) {
	case 1:
		fw_discard(fw_priv);
		set_bit(FW_STATUS_LOADING, &fw_priv->status);
		break;
	case 0:
		if (test_bit(FW_STATUS_LOADING, &fw_priv->status)) {
			struct firmware *fw = fw_priv->fw;
			if (fw->data) {
				vunmap(fw->data);
				fw->data = nullptr;
			}
			// With no pages, data stays null and size 0, which _request_firmware turns into
			// -ENOENT.
			if (fw_priv->nr_pages) {
				fw->data = (const u8 *)vmap(fw_priv->pages, (unsigned)fw_priv->nr_pages, 0, PAGE_KERNEL);
				if (!fw->data) {
					printk("<3>%s %s: %s: vmap() failed\n", dev_driver_string(dev), dev_name(dev),
					       "firmware_loading_store");
					fw_load_abort(fw_priv);
					break;
				}
			}
			// Writing 1 released any earlier image, so the firmware holds
			// no pages of its own here.
			fw->pages = fw_priv->pages;
			// The pages now belong to the firmware; clearing the record's fields keeps
			// fw_dev_release from freeing them a second time.
			fw_priv->pages = nullptr;
			fw_priv->nr_pages = 0;
			fw_priv->page_array_size = 0;
			// The woken requester must take fw_lock before it examines the result, so it cannot do
			// so until this handler is finished.
			complete(&fw_priv->completion);
			clear_bit(FW_STATUS_LOADING, &fw_priv->status);
			break;
		}
		// A 0 without a preceding 1 is treated like an unknown command: logged, then aborted.
		[[fallthrough]];
	default:
		printk("<3>%s %s: %s: unexpected value (%d)\n", dev_driver_string(dev), dev_name(dev),
		       "firmware_loading_store", loading);
		[[fallthrough]];
	case -1:
		fw_load_abort(fw_priv);
		break;
	}
	return (ssize_t)count;
}

struct device_attribute dev_attr_loading = {{"loading", nullptr, 0644}, firmware_loading_show,
					    firmware_loading_store};

// Reads are cut at the current size and return 0 at or past it. -ENODEV means the requester is
// already done with the request.
ssize_t firmware_data_read(struct kobject *kobj, struct bin_attribute *, char *buffer, loff_t offset, size_t count)
{
	struct firmware_request *fw_priv = to_fw_priv(kobj_to_dev(kobj));
	mutex_guard g(&fw_lock);
	struct firmware *fw = fw_priv->fw;
	if (!fw || test_bit(FW_STATUS_DONE, &fw_priv->status))
		return -ENODEV;
	if (offset < 0 || (u64)offset >= fw->size)
		return 0;
	if (count > fw->size - (size_t)offset)
		count = fw->size - (size_t)offset;
	// Committed pages belong to the firmware, those still loading to the record.
	struct page **pages = fw_priv->pages ? fw_priv->pages : fw->pages;
	if (!pages)
		return 0;
	size_t done = 0;
	while (done < count) {
		size_t pos = (size_t)offset + done;
		size_t page_ofs = pos % fw_page_bytes;
		// Each pass stays within one page. Reading 200 bytes at offset 4000 takes 96 from page 0,
		// then 104 from the start of page 1.
		size_t n = fw_page_bytes - page_ofs;
		if (n > count - done)
			n = count - done;
		void *page_data = kmap(pages[pos / fw_page_bytes]);
		memcpy(buffer + done, (char *)page_data + page_ofs, n);
		kunmap(pages[pos / fw_page_bytes]);
		done += n;
	}
	return (ssize_t)count;
}

// Room and pages for `min_size` bytes.
int fw_realloc_buffer(struct firmware_request *fw_priv, size_t min_size)
{
	// Runs under fw_lock, held by firmware_data_write. The division rounds up, so 4097 bytes need
	// 2 pages.
	int pages_needed = (int)((min_size + fw_page_bytes - 1) / fw_page_bytes);
	if (fw_priv->page_array_size < pages_needed) {
		// At least doubling keeps sequential writes from copying the array each time: with room
		// for 4, needing 5 gives 8, while needing 10 gives 10.
		int new_size = pages_needed > fw_priv->page_array_size * 2 ? pages_needed : fw_priv->page_array_size * 2;
		struct page **arr = (struct page **)kmalloc(sizeof(*arr) * (size_t)new_size, GFP_KERNEL);
		if (!arr) {
			fw_load_abort(fw_priv);
			return -ENOMEM;
		}
		if (fw_priv->nr_pages)
			memcpy(arr, fw_priv->pages, sizeof(*arr) * (size_t)fw_priv->nr_pages);
		// Only the pointer array is replaced; the pages it listed carry on in the new one.
		kfree(fw_priv->pages);
		fw_priv->pages = arr;
		fw_priv->page_array_size = new_size;
	}
	while (fw_priv->nr_pages < pages_needed) {
		struct page *page = alloc_page(GFP_KERNEL | __GFP_HIGHMEM);
		if (!page) {
			fw_load_abort(fw_priv);
			return -ENOMEM;
		}
		// A write past the end leaves a hole that must read as zeros.
		memset(kmap(page), 0, fw_page_bytes);
		kunmap(page);
		fw_priv->pages[fw_priv->nr_pages++] = page;
	}
	return 0;
}

ssize_t firmware_data_write(struct kobject *kobj, struct bin_attribute *, char *buffer, loff_t offset, size_t count)
{
	struct firmware_request *fw_priv = to_fw_priv(kobj_to_dev(kobj));
	if (!capable(CAP_SYS_RAWIO))
		return -EPERM;
	mutex_guard g(&fw_lock);
	struct firmware *fw = fw_priv->fw;
	if (!fw || test_bit(FW_STATUS_DONE, &fw_priv->status))
		return -ENODEV;
	if (offset < 0)
		return -EINVAL;
	// Pages up to the end of the write are made before anything is copied, so a failure here
	// leaves the size as it was.
	int error = fw_realloc_buffer(fw_priv, (size_t)offset + count);
	if (error)
		return error;
	size_t done = 0;
	while (done < count) {
		size_t pos = (size_t)offset + done;
		size_t page_ofs = pos % fw_page_bytes;
		size_t n = fw_page_bytes - page_ofs;
		if (n > count - done)
			n = count - done;
		struct page *page = fw_priv->pages[pos / fw_page_bytes];
		void *page_data = kmap(page);
		memcpy((char *)page_data + page_ofs, buffer + done, n);
		kunmap(page);
		done += n;
	}
	// Size follows the furthest byte written, so rewriting an earlier part does not shrink the
	// image: after 5000 bytes, writing 100 at offset 0 leaves 5000.
	if (fw->size < (size_t)offset + count)
		fw->size = (size_t)offset + count;
	return (ssize_t)count;
}

void firmware_class_timeout(unsigned long data)
{
	// Runs from the timer, where sleeping on fw_lock is not allowed; only the status bit and the
	// completion are touched.
	fw_load_abort((struct firmware_request *)data);
}

// Builds the request record and its device and adds the device to the firmware class. Failures
// before device_initialize free both by hand; after it the reference count owns them, and
// put_device leads to fw_dev_release.
int fw_register_device(struct device **dev_p, const char *fw_name, struct device *device)
{
	*dev_p = nullptr;
	struct firmware_request *fw_priv = (struct firmware_request *)kzalloc(sizeof(*fw_priv), GFP_KERNEL);
	struct device *f_dev = (struct device *)kzalloc(sizeof(*f_dev), GFP_KERNEL);
	if (!fw_priv || !f_dev) {
		printk("<3>%s %s: %s: kmalloc failed\n", dev_driver_string(device), dev_name(device), "fw_register_device");
		kfree(fw_priv);
		kfree(f_dev);
		return -ENOMEM;
	}
	init_completion(&fw_priv->completion);
	fw_priv->attr_data.attr.name = "data";
	fw_priv->attr_data.attr.mode = 0644;
	fw_priv->attr_data.size = 0;
	fw_priv->attr_data.read = firmware_data_read;
	fw_priv->attr_data.write = firmware_data_write;
	fw_priv->fw_id = kasprintf(GFP_KERNEL, "%s", fw_name);
	if (!fw_priv->fw_id) {
		printk("<3>%s %s: %s: Firmware name allocation failed\n", dev_driver_string(device), dev_name(device),
		       "fw_register_device");
		kfree(fw_priv);
		kfree(f_dev);
		return -ENOMEM;
	}
	init_timer_key(&fw_priv->timeout, "firmware", nullptr);
	fw_priv->timeout.function = firmware_class_timeout;
	fw_priv->timeout.data = (unsigned long)fw_priv;

	device_initialize(f_dev);
	(void)dev_set_name(f_dev, "%s", dev_name(device));
	f_dev->parent = device;
	f_dev->dev_class = &firmware_class_rec;
	dev_set_drvdata(f_dev, fw_priv);
	// Adding the device would otherwise announce it before its files exist. The event is held back
	// until _request_firmware clears this bit, and stays held back when uevent is 0.
	f_dev->kobj.state |= KOBJ_STATE_UEVENT_SUPPRESS;
	int error = device_add(f_dev);
	if (error) {
		printk("<3>%s %s: %s: device_register failed\n", dev_driver_string(device), dev_name(device),
		       "fw_register_device");
		// The release frees the record with the device.
		put_device(f_dev);
		return error;
	}
	*dev_p = f_dev;
	return 0;
}

// Adds the two files the agent talks through. On failure the device and its record are given up
// here, but fw still belongs to the caller.
int fw_setup_device(struct firmware *fw, struct device **dev_p, const char *fw_name, struct device *device)
{
	struct device *f_dev;
	int error = fw_register_device(&f_dev, fw_name, device);
	if (error)
		return error;
	struct firmware_request *fw_priv = to_fw_priv(f_dev);
	// Set before the files are created, because their handlers treat a null fw as a finished
	// request.
	fw_priv->fw = fw;
	error = sysfs_create_bin_file(&f_dev->kobj, &fw_priv->attr_data);
	if (error) {
		printk("<3>%s %s: %s: sysfs_create_bin_file failed\n", dev_driver_string(device), dev_name(device),
		       "fw_setup_device");
		device_unregister(f_dev);
		return error;
	}
	error = device_create_file(f_dev, &dev_attr_loading);
	if (error) {
		printk("<3>%s %s: %s: device_create_file failed\n", dev_driver_string(device), dev_name(device),
		       "fw_setup_device");
		device_unregister(f_dev);
		return error;
	}
	*dev_p = f_dev;
	return 0;
}

int request_firmware_work_func(void *arg)
{
	struct firmware_work *fw_work = (struct firmware_work *)arg;
	const struct firmware *fw = nullptr;
	int ret = _request_firmware(&fw, fw_work->name, fw_work->device, fw_work->uevent);
	fw_work->cont(ret ? nullptr : fw, fw_work->context);
	release_firmware(fw);
	module_put(fw_work->module);
	kfree(fw_work);
	return ret;
}

} // namespace

extern "C" {

// Blocks until the image is committed, aborted or timed out, so the caller must be able to sleep.
// On success the caller owns *firmware_p and gives it back through release_firmware; on failure
// *firmware_p is set to null.
int _request_firmware(const struct firmware **firmware_p, const char *name, struct device *device, int uevent)
{
	if (!firmware_p)
		return -EINVAL;
	struct firmware *firmware = (struct firmware *)kzalloc(sizeof(*firmware), GFP_KERNEL);
	*firmware_p = firmware;
	if (!firmware) {
		printk("<3>%s %s: %s: kmalloc(struct firmware) failed\n", dev_driver_string(device), dev_name(device),
		       "_request_firmware");
		return -ENOMEM;
	}
	for (int i = 0; i < builtin_fw_count; i++) {
		if (strcmp(name, builtin_fw_table[i].name))
			continue;
		printk("<6>%s %s: firmware: using built-in firmware %s\n", dev_driver_string(device), dev_name(device),
		       name);
		firmware->size = builtin_fw_table[i].size;
		firmware->data = (const u8 *)builtin_fw_table[i].data;
		return 0;
	}
	if (uevent)
		printk("<6>%s %s: firmware: requesting %s\n", dev_driver_string(device), dev_name(device), name);

	struct device *f_dev;
	int retval = fw_setup_device(firmware, &f_dev, name, device);
	if (retval) {
		kfree(firmware);
		*firmware_p = nullptr;
		return retval;
	}
	struct firmware_request *fw_priv = to_fw_priv(f_dev);
	if (uevent) {
		f_dev->kobj.state &= ~KOBJ_STATE_UEVENT_SUPPRESS;
		if (loading_timeout > 0)
			(void)mod_timer(&fw_priv->timeout, jiffies + (u32)loading_timeout * HZ);
		kobject_uevent(&f_dev->kobj, KOBJ_ADD);
		wait_for_completion(&fw_priv->completion);
		// From here on the file handlers leave the image alone. The timer is then stopped
		// synchronously, since its handler uses the record that goes away with the device.
		set_bit(FW_STATUS_DONE, &fw_priv->status);
		(void)del_timer_sync(&fw_priv->timeout);
	} else {
		// No event and no timer on this path: the wait lasts until someone writes to the files
		// unprompted.
		wait_for_completion(&fw_priv->completion);
	}

	{
		mutex_guard g(&fw_lock);
		// An empty image counts as not found, even when it was committed normally.
		if (!fw_priv->fw->size || test_bit(FW_STATUS_ABORT, &fw_priv->status)) {
			retval = -ENOENT;
			// A partly loaded image goes with it.
			fw_discard(fw_priv);
			// fw_discard has already cleared data and pages, so this frees only the struct.
			release_firmware(fw_priv->fw);
			*firmware_p = nullptr;
		}
		// The image is now the caller's or gone. A data read, data write or loading write that
		// arrives late finds null here and backs off.
		fw_priv->fw = nullptr;
	}
	device_unregister(f_dev);
	return retval;
}
EXPORT_SYMBOL(_request_firmware);

int request_firmware(const struct firmware **firmware_p, const char *name, struct device *device)
{
	return _request_firmware(firmware_p, name, device, 1);
}
EXPORT_SYMBOL(request_firmware);

void release_firmware(const struct firmware *fw)
{
	if (!fw)
		return;
	for (int i = 0; i < builtin_fw_count; i++) {
		if (fw->data == builtin_fw_table[i].data) {
			kfree(fw);
			return;
		}
	}
	// The mapping is removed before the pages behind it are freed.
	if (fw->data)
		vunmap(fw->data);
	if (fw->pages)
		fw_free_page_array(fw->pages, (int)((fw->size + fw_page_bytes - 1) / fw_page_bytes));
	kfree(fw);
}
EXPORT_SYMBOL(release_firmware);

// Returns without waiting for the image; the result arrives through cont on a new thread. Only
// pointers are stored, so the name string, device and context must last until then. If the thread
// cannot be created, cont is still called with null before the error is returned.
int request_firmware_nowait(struct module *module, int uevent, const char *name, struct device *device,
			    void *context, void (*cont)(const struct firmware *fw, void *context))
{
	struct firmware_work *fw_work = (struct firmware_work *)kzalloc(sizeof(*fw_work), GFP_ATOMIC);
	if (!fw_work)
		return -ENOMEM;
	// The reference keeps the module's code loaded until cont has returned.
	if (module && !try_module_get(module)) {
		kfree(fw_work);
		return -EFAULT;
	}
	fw_work->module = module;
	fw_work->name = name;
	fw_work->device = device;
	fw_work->context = context;
	fw_work->cont = cont;
	fw_work->uevent = uevent;
	struct task_struct *task = kthread_create(request_firmware_work_func, fw_work, "firmware/%s", name);
	if (IS_ERR(task)) {
		fw_work->cont(nullptr, fw_work->context);
		module_put(fw_work->module);
		kfree(fw_work);
		return (int)PTR_ERR(task);
	}
	// kthread_create leaves the thread stopped. Once woken it owns fw_work and frees it.
	wake_up_process(task);
	return 0;
}
EXPORT_SYMBOL(request_firmware_nowait);

int firmware_class_init(void)
{
	firmware_class_rec.name = "firmware";
	firmware_class_rec.dev_uevent = firmware_uevent;
	firmware_class_rec.dev_release = fw_dev_release;
	int error = class_register(&firmware_class_rec);
	if (error) {
		printk("<3>%s: class_register failed\n", "firmware_class_init");
		return error;
	}
	error = class_create_file(&firmware_class_rec, &class_attr_timeout);
	if (error) {
		printk("<3>%s: class_create_file failed\n", "firmware_class_init");
		// Without its timeout file the class is taken back, so start-up either completes or leaves
		// no class behind.
		class_unregister(&firmware_class_rec);
	}
	return error;
}
subsys_initcall(firmware_class_init);

void firmware_class_exit(void)
{
	class_unregister(&firmware_class_rec);
}

}
