// The configuration system calls: one read or write of 1, 2 or 4 bytes of
// a function on domain 0, for the administrator, through the user
// accessors (so they wait while the function is being reset).
#include "pci.h"
#include <orvane/capability.h>
#include <orvane/uaccess.h>
#include <orvane/errno.h>
#include <asm/syscall.h>

namespace {

// The numbers a caller passes are whole registers: anything above the
// 8-bit bus and dev_fn ranges names no function, and an access must lie
// inside the function's configuration space.
struct pci_dev *pci_config_call_dev(unsigned long bus, unsigned long dfn)
{
	if (bus > 0xff || dfn > 0xff)
		return nullptr;
	return pci_get_bus_and_slot((unsigned int)bus, (unsigned int)dfn);
}

bool pci_config_call_in_space(struct pci_dev *dev, unsigned long off, unsigned long len)
{
	return off < (unsigned long)dev->config_size && len <= (unsigned long)dev->config_size - off;
}

template <typename T>
long pci_config_read_one(struct pci_dev *dev, unsigned long off, void __user *buf,
			 int (*read)(struct pci_dev *, int, T *))
{
	T v;
	if (read(dev, (int)off, &v))
		return -EIO;
	return put_user(v, (T __user *)buf);
}

long pci_config_read_len(struct pci_dev *dev, unsigned long off, unsigned long len, void __user *buf)
{
	if (!pci_config_call_in_space(dev, off, len))
		return -EINVAL;
	if (len == 1)
		return pci_config_read_one<u8>(dev, off, buf, pci_user_cfg_read_byte);
	if (len == 2)
		return pci_config_read_one<u16>(dev, off, buf, pci_user_cfg_read_word);
	return pci_config_read_one<u32>(dev, off, buf, pci_user_cfg_read_dword);
}

} // namespace

extern "C" long sys_pciconfig_read(unsigned long bus, unsigned long dfn, unsigned long off, unsigned long len,
				   void __user *buf)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	struct pci_dev *dev = pci_config_call_dev(bus, dfn);
	long err = -ENODEV;
	if (dev) {
		err = (len == 1 || len == 2 || len == 4) ? pci_config_read_len(dev, off, len, buf) : -EINVAL;
		pci_dev_put(dev);
	}
	// A failed read answers all ones, as an absent function does; a
	// failure of that store changes nothing of the answer.
	if (err == -ENODEV || err == -EIO || err == -EINVAL) {
		long ignored = 0;
		if (len == 1)
			ignored = put_user((u8)0xff, (u8 __user *)buf);
		else if (len == 2)
			ignored = put_user((u16)0xffff, (u16 __user *)buf);
		else if (len == 4)
			ignored = put_user((u32)0xffffffff, (u32 __user *)buf);
		(void)ignored;
	}
	return err;
}

extern "C" long sys_pciconfig_write(unsigned long bus, unsigned long dfn, unsigned long off, unsigned long len,
				    void __user *buf)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	struct pci_dev *dev = pci_config_call_dev(bus, dfn);
	if (!dev)
		return -ENODEV;
	long err = 0;
	int status = 0;
	if (len != 1 && len != 2 && len != 4) {
		err = -EINVAL;
	} else if (!pci_config_call_in_space(dev, off, len)) {
		err = -EINVAL;
	} else if (len == 1) {
		u8 v;
		err = get_user(v, (u8 __user *)buf);
		if (!err)
			status = pci_user_cfg_write_byte(dev, (int)off, v);
	} else if (len == 2) {
		u16 v;
		err = get_user(v, (u16 __user *)buf);
		if (!err)
			status = pci_user_cfg_write_word(dev, (int)off, v);
	} else {
		u32 v;
		err = get_user(v, (u32 __user *)buf);
		if (!err)
			status = pci_user_cfg_write_dword(dev, (int)off, v);
	}
	if (!err && status)
		err = -EIO;
	pci_dev_put(dev);
	return err;
}
