// Loop devices: the transfer functions, their table, and the status records
// as user space sees them.
#include <orvane/loop.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/highmem.h>
#include <orvane/module.h>
#include <orvane/sched.h>
#include <orvane/string.h>

extern "C" {

// Supplies the transfer functions that move data between a raw page and a loop page, either
// unchanged or XORed with the device key, and the table that maps transfer numbers to them.
// Registration and unregistration change that table under loop_units_mutex, and unregistration
// also walks loop_units to detach the transfer from devices still using it. The remaining helpers
// encode device numbers, work out a device's size in sectors and convert status records between
// the old and 64-bit layouts.
LIST_HEAD(loop_units);
DEFINE_MUTEX(loop_units_mutex);

// Direction is relative to the loop page: LOOP_XFER_READ fills it from the raw page, and other
// commands copy the opposite way. Each offset plus size must stay inside its page, because one
// page is mapped per side.
int loop_copy_plain(struct loop_unit *lo, int cmd, struct page *raw_page, unsigned raw_off, struct page *loop_page,
		    unsigned loop_off, int size, sector_t block)
{
	u8 *raw = (u8 *)kmap(raw_page) + raw_off;
	u8 *loop = (u8 *)kmap(loop_page) + loop_off;
	if (cmd == LOOP_XFER_READ)
		memcpy(loop, raw, (size_t)size);
	else
		memcpy(raw, loop, (size_t)size);
	kunmap(loop_page);
	kunmap(raw_page);
	cond_resched();
	return 0;
}

// XOR is its own inverse, so one loop serves both directions and only the roles of in and out
// swap.
int loop_copy_xor(struct loop_unit *lo, int cmd, struct page *raw_page, unsigned raw_off, struct page *loop_page,
		  unsigned loop_off, int size, sector_t block)
{
	// The setup refuses an empty key; a device never gets here without one.
	if (lo->key_length <= 0 || lo->key_length > LOOP_KEY_SIZE)
		return -EINVAL;
	u8 *raw = (u8 *)kmap(raw_page) + raw_off;
	u8 *loop = (u8 *)kmap(loop_page) + loop_off;
	const u8 *in = cmd == LOOP_XFER_READ ? raw : loop;
	u8 *out = cmd == LOOP_XFER_READ ? loop : raw;
	const unsigned keysize = (unsigned)lo->key_length;
	// The key position restarts every 512 bytes, counted from the start of this call. With a
	// 3-byte key, byte 511 uses key byte 1 and byte 512 uses key byte 0, not 2.
	for (int i = 0; i < size; i++)
		out[i] = in[i] ^ lo->key_bytes[((unsigned)i & 511) % keysize];
	kunmap(loop_page);
	kunmap(raw_page);
	cond_resched();
	return 0;
}

int loop_xor_setup(struct loop_unit *lo, const struct loop_status64 *info)
{
	return info->key_length == 0 ? -EINVAL : 0;
}

static struct loop_transfer_ops xfer_plain = {
	.number = LOOP_XFER_PLAIN,
	.transfer = loop_copy_plain,
	.init = nullptr,
	.release = nullptr,
	.ioctl = nullptr,
	.owner = nullptr,
};

static struct loop_transfer_ops xfer_xor = {
	.number = LOOP_XFER_XOR,
	.transfer = loop_copy_xor,
	.init = loop_xor_setup,
	.release = nullptr,
	.ioctl = nullptr,
	.owner = nullptr,
};

// The index is the transfer number, and a null slot is free.
struct loop_transfer_ops *loop_transfer_table[LOOP_MAX_TRANSFERS] = { &xfer_plain, &xfer_xor };

// The table changes rarely and is read by set-status under a device's
// lo_ctl_mutex; loop_units_mutex orders the two.
int loop_register_transfer(struct loop_transfer_ops *ops)
{
	if (!ops || ops->number < 0 || ops->number >= LOOP_MAX_TRANSFERS)
		return -EINVAL;
	mutex_guard guard(&loop_units_mutex);
	if (loop_transfer_table[ops->number])
		return -EINVAL;
	// The table keeps the caller's pointer, so ops must stay valid until it is unregistered.
	loop_transfer_table[ops->number] = ops;
	return 0;
}
EXPORT_SYMBOL(loop_register_transfer);

int loop_release_xfer(struct loop_unit *lo)
{
	struct loop_transfer_ops *ops = lo->transfer_ops;
	if (!ops)
		return 0;
	// A failing release hook does not stop the detach; its error is returned after the fields are
	// cleared.
	int err = ops->release ? ops->release(lo) : 0;
	lo->transfer = nullptr;
	lo->transfer_ops = nullptr;
	// Dropped last, since ops may live in the module this reference pins.
	module_put(ops->owner);
	return err;
}

int loop_unregister_transfer(int number)
{
	if (number <= 0 || number >= LOOP_MAX_TRANSFERS)
		return -EINVAL;
	mutex_guard guard(&loop_units_mutex);
	struct loop_transfer_ops *ops = loop_transfer_table[number];
	if (!ops)
		return -EINVAL;
	// Emptied before the walk, so a device already visited cannot look the transfer up again.
	loop_transfer_table[number] = nullptr;
	struct loop_unit *lo;
	list_for_each_entry(lo, &loop_units, list_link) {
		// Lock order is loop_units_mutex, then lo_ctl_mutex.
		mutex_guard ctl(&lo->lo_ctl_mutex);
		if (lo->transfer_ops == ops)
			loop_release_xfer(lo);
	}
	return 0;
}
EXPORT_SYMBOL(loop_unregister_transfer);

// The low 8 minor bits stay at the bottom, the major starts at bit 8 and the rest of the minor at
// bit 20. Major 7, minor 300 gives 0x10072c.
u32 loop_encode_dev(u32 dev)
{
	const u32 major = dev >> 20, minor = dev & 0xfffff;
	return (minor & 0xff) | (major << 8) | ((minor & ~0xffu) << 12);
}

sector_t loop_size_sectors(loff_t file_size, s64 data_offset, s64 size_limit)
{
	// An offset past the end leaves nothing, not a wrapped-around size.
	if (data_offset < 0 || data_offset >= file_size)
		return 0;
	s64 size = file_size - data_offset;
	if (size_limit > 0 && size_limit < size)
		size = size_limit;
	// A trailing partial sector is dropped: 10000 bytes at offset 512 leave 9488, or 18 sectors.
	return (sector_t)size >> 9;
}

void loop_status_from_old(const struct loop_status_old *old, struct loop_status64 *info)
{
	memset(info, 0, sizeof(*info));
	info->unit_number = (u32)old->unit_number;
	info->backing_device = old->backing_device;
	info->backing_inode = old->backing_inode;
	info->backing_rdevice = old->backing_rdevice;
	// Widened through s64 so that a negative offset keeps its sign.
	info->data_offset = (u64)(s64)old->data_offset;
	info->transfer_type = (u32)old->transfer_type;
	info->key_length = (u32)old->key_length;
	info->status_flags = (u32)old->status_flags;
	info->init_words[0] = old->init_words[0];
	info->init_words[1] = old->init_words[1];
	// The old record has one name field, so the transfer type decides which 64-bit name it fills.
	u8 *name = old->transfer_type == LOOP_XFER_CRYPTOAPI ? info->cipher_name : info->file_name;
	memcpy(name, old->file_name_old, LOOP_NAME_SIZE);
	memcpy(info->key_bytes, old->key_bytes, LOOP_KEY_SIZE);
}

int loop_status_to_old(const struct loop_status64 *info, struct loop_status_old *old)
{
	memset(old, 0, sizeof(*old));
	old->unit_number = (s32)info->unit_number;
	old->backing_device = (u32)info->backing_device;
	old->backing_inode = (u32)info->backing_inode;
	old->backing_rdevice = (u32)info->backing_rdevice;
	old->data_offset = (s32)info->data_offset;
	old->transfer_type = (s32)info->transfer_type;
	old->key_length = (s32)info->key_length;
	old->status_flags = (s32)info->status_flags;
	old->init_words[0] = (u32)info->init_words[0];
	old->init_words[1] = (u32)info->init_words[1];
	const u8 *name = info->transfer_type == LOOP_XFER_CRYPTOAPI ? info->cipher_name : info->file_name;
	memcpy(old->file_name_old, name, LOOP_NAME_SIZE);
	memcpy(old->key_bytes, info->key_bytes, LOOP_KEY_SIZE);
	// Narrowed fields are compared with their sources after the copy, so old is already filled
	// when -EOVERFLOW is returned. An offset of 2147483648 turns negative in 32 bits and is caught
	// here.
	if (old->backing_device != info->backing_device || old->backing_rdevice != info->backing_rdevice ||
	    old->backing_inode != info->backing_inode || (s64)old->data_offset != (s64)info->data_offset)
		return -EOVERFLOW;
	return 0;
}

}
