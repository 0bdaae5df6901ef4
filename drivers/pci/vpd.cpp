// Vital product data through the VPD capability: a 16-bit address register
// whose top bit (F) hands each four-byte transfer between the system and
// the function, and a 32-bit data register.
#include "pci.h"
#include <orvane/slab.h>
#include <orvane/mutex.h>
#include <orvane/sched.h>
#include <orvane/jiffies.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <asm/time.h>

namespace {

// Valid offsets run from 0 to 0x7fff, the 15 bits the address register has left beside F, so an
// address never spills into the flag.
constexpr size_t PCI_VPD_MAX_LEN = 32768;
// 52 ms at 1000 ticks a second.
constexpr u32 PCI_VPD_TIMEOUT_TICKS = 52;

// The accessors answer positive bus status codes; callers of the VPD
// operations expect a byte count or a negative error.
inline int pci_vpd_status(int status) { return status ? -EIO : 0; }

// Polls F until the pending transfer is done. A failure leaves busy set,
// so the next transfer waits for this one again.
int pci_vpd22_wait(struct pci_dev *dev)
{
	struct pci_vpd22 *vpd = dev->vpd;
	if (!vpd->busy)
		return 0;
	u32 start = jiffies;
	for (;;) {
		u16 status;
		int ret = pci_vpd_status(pci_user_cfg_read_word(dev, vpd->cap + PCI_VPD_ADDR, &status));
		if (ret < 0)
			return ret;
		// The flag field holds the F value that means done: set after a read was started, clear
		// after a write, so one loop serves both directions.
		if ((status & PCI_VPD_ADDR_F) == vpd->flag) {
			vpd->busy = false;
			return 0;
		}
		// The signed difference survives a wrap of the tick counter: from 0xfffffff0 to 0x10 it
		// gives 32, still within the 52 allowed.
		if ((s32)(jiffies - start) > (s32)PCI_VPD_TIMEOUT_TICKS)
			return -ETIMEDOUT;
		if (sched_signal_abandons_sleep(get_current(), TASK_KILLABLE))
			return -EINTR;
		if (!cond_resched())
			udelay(10);
	}
}

ssize_t pci_vpd22_read(struct pci_dev *dev, loff_t pos, size_t count, void *arg)
{
	struct pci_vpd22 *vpd = dev->vpd;
	// The subtraction comes after the test that pos is at most len, so it cannot wrap. A pos equal
	// to len passes only with a count of 0.
	if (pos < 0 || (u64)pos > vpd->len || count > vpd->len - (size_t)pos)
		return -EINVAL;
	if (mutex_lock_killable(&vpd->lock))
		return -EINTR;
	u8 *buf = (u8 *)arg;
	loff_t end = pos + (loff_t)count;
	// A transfer that timed out or was interrupted earlier may still be pending; it has to finish
	// before the address register is written again.
	int ret = pci_vpd22_wait(dev);
	while (ret == 0 && pos < end) {
		ret = pci_vpd_status(pci_user_cfg_write_word(dev, vpd->cap + PCI_VPD_ADDR, (u16)(pos & 0xfffc)));
		if (ret < 0)
			break;
		vpd->busy = true;
		vpd->flag = PCI_VPD_ADDR_F;
		ret = pci_vpd22_wait(dev);
		if (ret < 0)
			break;
		u32 val;
		ret = pci_vpd_status(pci_user_cfg_read_dword(dev, vpd->cap + PCI_VPD_DATA, &val));
		if (ret < 0)
			break;
		// Unaligned ends are trimmed here. With pos 6 and count 5, the first pass reads address 4
		// and keeps bytes 2 and 3, the second reads address 8 and keeps bytes 0 to 2.
		for (unsigned int i = (unsigned int)(pos & 3); i < 4 && pos < end; i++, pos++)
			*buf++ = (u8)(val >> (8 * i));
	}
	mutex_unlock(&vpd->lock);
	// An error replaces the count even when earlier words have already reached the buffer.
	return ret ? ret : (ssize_t)count;
}

ssize_t pci_vpd22_write(struct pci_dev *dev, loff_t pos, size_t count, const void *arg)
{
	struct pci_vpd22 *vpd = dev->vpd;
	// Each pass sends four whole bytes, so both pos and count must be multiples of 4.
	if (pos < 0 || (pos & 3) || (count & 3) || (u64)pos > vpd->len || count > vpd->len - (size_t)pos)
		return -EINVAL;
	if (mutex_lock_killable(&vpd->lock))
		return -EINTR;
	const u8 *buf = (const u8 *)arg;
	loff_t end = pos + (loff_t)count;
	int ret = pci_vpd22_wait(dev);
	for (; ret == 0 && pos < end; pos += 4, buf += 4) {
		u32 val = (u32)buf[0] | (u32)buf[1] << 8 | (u32)buf[2] << 16 | (u32)buf[3] << 24;
		// The data register is filled first, because writing the address with F set is what starts
		// the store.
		ret = pci_vpd_status(pci_user_cfg_write_dword(dev, vpd->cap + PCI_VPD_DATA, val));
		if (ret < 0)
			break;
		ret = pci_vpd_status(pci_user_cfg_write_word(dev, vpd->cap + PCI_VPD_ADDR, (u16)(pos | PCI_VPD_ADDR_F)));
		if (ret < 0)
			break;
		vpd->busy = true;
		vpd->flag = 0;
		ret = pci_vpd22_wait(dev);
	}
	mutex_unlock(&vpd->lock);
	return ret ? ret : (ssize_t)count;
}

void pci_vpd22_release(struct pci_dev *dev)
{
	kfree(dev->vpd);
	dev->vpd = nullptr;
}

constinit const struct pci_vpd_ops pci_vpd22_ops = {
	.read = pci_vpd22_read,
	.write = pci_vpd22_write,
	.release = pci_vpd22_release,
};

} // namespace

int pci_vpd22_init(struct pci_dev *dev)
{
	int cap = pci_find_capability(dev, PCI_CAP_ID_VPD);
	if (!cap)
		return -ENODEV;
	struct pci_vpd22 *vpd = (struct pci_vpd22 *)kzalloc(sizeof(*vpd), GFP_ATOMIC);
	if (!vpd)
		return -ENOMEM;
	vpd->len = PCI_VPD_MAX_LEN;
	vpd->vpd_ops = &pci_vpd22_ops;
	mutex_init(&vpd->lock, "&vpd->lock");
	vpd->cap = (u8)cap;
	vpd->busy = false;
	// Attached last, so the failure returns above leave the device's pointer untouched.
	dev->vpd = vpd;
	return 0;
}

ssize_t pci_read_vpd(struct pci_dev *dev, loff_t pos, size_t count, void *buf)
{
	if (!dev->vpd || !dev->vpd->vpd_ops->read)
		return -ENODEV;
	return dev->vpd->vpd_ops->read(dev, pos, count, buf);
}
EXPORT_SYMBOL(pci_read_vpd);

ssize_t pci_write_vpd(struct pci_dev *dev, loff_t pos, size_t count, const void *buf)
{
	if (!dev->vpd || !dev->vpd->vpd_ops->write)
		return -ENODEV;
	return dev->vpd->vpd_ops->write(dev, pos, count, buf);
}
EXPORT_SYMBOL(pci_write_vpd);

int pci_vpd_truncate(struct pci_dev *dev, size_t size)
{
	if (!dev->vpd || size > dev->vpd->len)
		return -EINVAL;
	// The length can only shrink: after a cut to 1024, reads and writes reaching past 1024 get
	// -EINVAL, and a later call cannot raise it again.
	dev->vpd->len = size;
	if (dev->vpd->attr)
		dev->vpd->attr->size = size;
	return 0;
}
EXPORT_SYMBOL(pci_vpd_truncate);
