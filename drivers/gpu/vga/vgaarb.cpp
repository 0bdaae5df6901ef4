// drivers/gpu/vga/vgaarb.cpp: the VGA arbiter. One record per VGA display
// controller; getting resources for a device first takes them away from
// every other device that could answer the same cycles (switching its
// command bits and the VGA forwarding of the bridges above it), then routes
// them to the requester and counts the lock. User space uses the same
// calls through the "vga_arbiter" text device.
#include <orvane/vgaarb.h>
#include <orvane/abi/poll.h>
#include <orvane/bug.h>
#include <orvane/device.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/fs.h>
#include <orvane/init.h>
#include <orvane/io_buf.h>
#include <orvane/miscdevice.h>
#include <orvane/mutex.h>
#include <orvane/notifier.h>
#include <orvane/pci.h>
#include <orvane/poll.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/wait.h>

extern "C" {

static DEFINE_SPINLOCK(vga_lock);
static LIST_HEAD(vga_list);
static struct pci_dev *vga_default GUARDED_BY(vga_lock);
static int vga_count GUARDED_BY(vga_lock);
static int vga_decode_count GUARDED_BY(vga_lock);
static bool vga_arbiter_used;
static DECLARE_WAIT_QUEUE_HEAD(vga_wait_queue);

static const char *vga_iostate_to_str(unsigned int iostate)
{
	switch (iostate & VGA_RSRC_LEGACY_MASK) {
	case VGA_RSRC_LEGACY_IO | VGA_RSRC_LEGACY_MEM:
		return "io+mem";
	case VGA_RSRC_LEGACY_IO:
		return "io";
	case VGA_RSRC_LEGACY_MEM:
		return "mem";
	}
	return "none";
}

static struct vga_arb_record *vgadev_find(struct pci_dev *pdev) REQUIRES(vga_lock)
{
	struct vga_arb_record *v;
	list_for_each_entry(v, &vga_list, list)
		if (pdev && v->pdev == pdev)
			return v;
	return nullptr;
}

struct pci_dev *vga_default_device(void)
{
	u32 flags;
	spin_lock_irqsave(&vga_lock, flags);
	struct pci_dev *d = vga_default;
	spin_unlock_irqrestore(&vga_lock, flags);
	return d;
}
EXPORT_SYMBOL(vga_default_device);

// The command bits that decode the resources of a mask.
static unsigned int vga_command_bits(unsigned int rsrc)
{
	unsigned int bits = 0;
	if (rsrc & (VGA_RSRC_LEGACY_MEM | VGA_RSRC_NORMAL_MEM))
		bits |= PCI_COMMAND_MEMORY;
	if (rsrc & (VGA_RSRC_LEGACY_IO | VGA_RSRC_NORMAL_IO))
		bits |= PCI_COMMAND_IO;
	return bits;
}

// Answers the device whose lock is in the way, or null once vgadev owns
// and has locked the resources.
static struct vga_arb_record *vga_tryget_locked(struct vga_arb_record *vgadev, unsigned int rsrc)
	REQUIRES(vga_lock)
{
	if ((rsrc & VGA_RSRC_NORMAL_IO) && (vgadev->decodes & VGA_RSRC_LEGACY_IO))
		rsrc |= VGA_RSRC_LEGACY_IO;
	if ((rsrc & VGA_RSRC_NORMAL_MEM) && (vgadev->decodes & VGA_RSRC_LEGACY_MEM))
		rsrc |= VGA_RSRC_LEGACY_MEM;

	unsigned int wants = rsrc & ~vgadev->owns;
	if (wants) {
		unsigned int legacy_wants = wants & VGA_RSRC_LEGACY_MASK;
		if (legacy_wants) {
			struct vga_arb_record *conflict;
			list_for_each_entry(conflict, &vga_list, list) {
				if (conflict == vgadev)
					continue;
				// Behind another bridge the bridges' VGA forwarding is
				// switched, and that forwards both resources at once.
				bool other_bus = conflict->pdev->bus != vgadev->pdev->bus;
				unsigned int match = other_bus ? VGA_RSRC_LEGACY_MASK : legacy_wants;
				if (conflict->locks & match)
					return conflict;
				unsigned int owned = conflict->owns & match;
				if (!owned)
					continue;
				WARN_ON(owned & ~conflict->decodes);
				if (conflict->irq_set_state)
					conflict->irq_set_state(conflict->cookie, false);
				pci_route_vga(conflict->pdev, false, vga_command_bits(owned), other_bus);
				conflict->owns &= ~owned;
				if (owned & VGA_RSRC_LEGACY_MEM)
					conflict->owns &= ~VGA_RSRC_NORMAL_MEM;
				if (owned & VGA_RSRC_LEGACY_IO)
					conflict->owns &= ~VGA_RSRC_NORMAL_IO;
			}
		}
		pci_route_vga(vgadev->pdev, true, vga_command_bits(wants), legacy_wants != 0);
		if (vgadev->irq_set_state)
			vgadev->irq_set_state(vgadev->cookie, true);
		vgadev->owns |= wants & vgadev->decodes;
	}

	vgadev->locks |= rsrc & VGA_RSRC_LEGACY_MASK;
	if (rsrc & VGA_RSRC_LEGACY_IO)
		vgadev->io_lock_cnt++;
	if (rsrc & VGA_RSRC_LEGACY_MEM)
		vgadev->mem_lock_cnt++;
	if (rsrc & VGA_RSRC_NORMAL_IO)
		vgadev->io_norm_cnt++;
	if (rsrc & VGA_RSRC_NORMAL_MEM)
		vgadev->mem_norm_cnt++;
	return nullptr;
}

static void vga_put_locked(struct vga_arb_record *vgadev, unsigned int rsrc) REQUIRES(vga_lock)
{
	unsigned int old_locks = vgadev->locks;
	if ((rsrc & VGA_RSRC_NORMAL_IO) && vgadev->io_norm_cnt > 0) {
		vgadev->io_norm_cnt--;
		if (vgadev->decodes & VGA_RSRC_LEGACY_IO)
			rsrc |= VGA_RSRC_LEGACY_IO;
	}
	if ((rsrc & VGA_RSRC_NORMAL_MEM) && vgadev->mem_norm_cnt > 0) {
		vgadev->mem_norm_cnt--;
		if (vgadev->decodes & VGA_RSRC_LEGACY_MEM)
			rsrc |= VGA_RSRC_LEGACY_MEM;
	}
	if ((rsrc & VGA_RSRC_LEGACY_IO) && vgadev->io_lock_cnt > 0)
		vgadev->io_lock_cnt--;
	if ((rsrc & VGA_RSRC_LEGACY_MEM) && vgadev->mem_lock_cnt > 0)
		vgadev->mem_lock_cnt--;
	if (!vgadev->io_lock_cnt)
		vgadev->locks &= ~VGA_RSRC_LEGACY_IO;
	if (!vgadev->mem_lock_cnt)
		vgadev->locks &= ~VGA_RSRC_LEGACY_MEM;
	if (old_locks != vgadev->locks)
		wake_up_all(&vga_wait_queue);
}

static void vga_update_decodes(struct vga_arb_record *vgadev, unsigned int new_decodes) REQUIRES(vga_lock)
{
	unsigned int old_decodes = vgadev->decodes;
	vgadev->decodes = new_decodes;
	printk("<6>vgaarb: device changed decodes: PCI:%s,olddecodes=%s,decodes=%s:owns=%s\n", pci_name(vgadev->pdev),
	       vga_iostate_to_str(old_decodes), vga_iostate_to_str(new_decodes), vga_iostate_to_str(vgadev->owns));

	unsigned int lost = vgadev->owns & ~new_decodes;
	if (lost && vga_count > 1) {
		vgadev->owns &= ~lost;
		struct vga_arb_record *other;
		list_for_each_entry(other, &vga_list, list) {
			if (other == vgadev || !(other->decodes & VGA_RSRC_LEGACY_MASK))
				continue;
			printk("<6>vgaarb: transferring owner from PCI:%s to PCI:%s\n", pci_name(vgadev->pdev),
			       pci_name(other->pdev));
			// Routed to the new owner without keeping it locked.
			if (!vga_tryget_locked(other, VGA_RSRC_LEGACY_MASK))
				vga_put_locked(other, VGA_RSRC_LEGACY_MASK);
			break;
		}
	}
	// The count is of devices decoding some legacy resource: it moves
	// only when a device starts or stops decoding any.
	bool was = old_decodes & VGA_RSRC_LEGACY_MASK, is = new_decodes & VGA_RSRC_LEGACY_MASK;
	if (!was && is)
		vga_decode_count++;
	else if (was && !is)
		vga_decode_count--;
}

static void vga_arbiter_notify_clients(void)
{
	if (!vga_arbiter_used)
		return;
	u32 flags;
	spin_lock_irqsave(&vga_lock, flags);
	bool single = vga_count < 2;
	struct vga_arb_record *v;
	list_for_each_entry(v, &vga_list, list)
		if (v->set_vga_decode)
			vga_update_decodes(v, v->set_vga_decode(v->cookie, single));
	spin_unlock_irqrestore(&vga_lock, flags);
}

static void vga_first_use(void)
{
	if (vga_arbiter_used)
		return;
	vga_arbiter_used = true;
	vga_arbiter_notify_clients();
}

int vga_get(struct pci_dev *pdev, unsigned int rsrc, int interruptible)
{
	vga_first_use();
	if (!pdev)
		pdev = vga_default_device();
	if (!pdev)
		return 0;
	for (;;) {
		u32 flags;
		spin_lock_irqsave(&vga_lock, flags);
		struct vga_arb_record *vgadev = vgadev_find(pdev);
		if (!vgadev) {
			spin_unlock_irqrestore(&vga_lock, flags);
			return -ENODEV;
		}
		if (!vga_tryget_locked(vgadev, rsrc)) {
			spin_unlock_irqrestore(&vga_lock, flags);
			return 0;
		}
		// On the queue before the lock goes: a put from now on wakes us.
		struct wait_queue_entry wait;
		init_waitqueue_entry(&wait, current);
		add_wait_queue(&vga_wait_queue, &wait);
		set_current_state(interruptible ? TASK_INTERRUPTIBLE : TASK_UNINTERRUPTIBLE);
		spin_unlock_irqrestore(&vga_lock, flags);
		if (interruptible && signal_pending(current)) {
			set_current_state(TASK_RUNNING);
			remove_wait_queue(&vga_wait_queue, &wait);
			return -EINTR;
		}
		schedule();
		remove_wait_queue(&vga_wait_queue, &wait);
	}
}
EXPORT_SYMBOL(vga_get);

int vga_tryget(struct pci_dev *pdev, unsigned int rsrc)
{
	vga_first_use();
	if (!pdev)
		pdev = vga_default_device();
	if (!pdev)
		return 0;
	u32 flags;
	int ret = 0;
	spin_lock_irqsave(&vga_lock, flags);
	struct vga_arb_record *vgadev = vgadev_find(pdev);
	if (!vgadev)
		ret = -ENODEV;
	else if (vga_tryget_locked(vgadev, rsrc))
		ret = -EBUSY;
	spin_unlock_irqrestore(&vga_lock, flags);
	return ret;
}
EXPORT_SYMBOL(vga_tryget);

void vga_put(struct pci_dev *pdev, unsigned int rsrc)
{
	if (!pdev)
		pdev = vga_default_device();
	if (!pdev)
		return;
	u32 flags;
	spin_lock_irqsave(&vga_lock, flags);
	struct vga_arb_record *vgadev = vgadev_find(pdev);
	if (vgadev)
		vga_put_locked(vgadev, rsrc);
	spin_unlock_irqrestore(&vga_lock, flags);
}
EXPORT_SYMBOL(vga_put);

static void vga_set_decoding(struct pci_dev *pdev, unsigned int decodes, bool userspace)
{
	u32 flags;
	spin_lock_irqsave(&vga_lock, flags);
	struct vga_arb_record *vgadev = vgadev_find(pdev);
	// A client that answers decode changes itself knows better than
	// user space.
	if (vgadev && !(userspace && vgadev->set_vga_decode))
		vga_update_decodes(vgadev, decodes & VGA_RSRC_LEGACY_MASK);
	spin_unlock_irqrestore(&vga_lock, flags);
}

void vga_set_legacy_decoding(struct pci_dev *pdev, unsigned int decodes)
{
	vga_set_decoding(pdev, decodes, false);
}
EXPORT_SYMBOL(vga_set_legacy_decoding);

int vga_client_register(struct pci_dev *pdev, void *cookie, void (*irq_set_state)(void *cookie, bool enable),
			unsigned int (*set_vga_decode)(void *cookie, bool single_vga))
{
	int ret = -1;
	u32 flags;
	spin_lock_irqsave(&vga_lock, flags);
	struct vga_arb_record *vgadev = vgadev_find(pdev);
	if (vgadev) {
		vgadev->cookie = cookie;
		vgadev->irq_set_state = irq_set_state;
		vgadev->set_vga_decode = set_vga_decode;
		ret = 0;
	}
	spin_unlock_irqrestore(&vga_lock, flags);
	return ret;
}
EXPORT_SYMBOL(vga_client_register);

// ---- the files of the user device

struct vga_arb_user_card {
	struct pci_dev *pdev;
	unsigned int mem_cnt, io_cnt;
};

// One open file of the user device. Its card pointers hold no reference:
// a removal clears them instead.
struct vga_arb_user {
	struct list_head list;
	// One command at a time: its check, get or put and count go together.
	struct mutex cmd_lock;
	spinlock_t lock; // target and cards
	struct pci_dev *target;
	struct vga_arb_user_card cards[VGA_ARB_MAX_USER_CARDS];
};

// Taken before vga_lock; each file's lock after both.
static DEFINE_SPINLOCK(vga_user_lock);
static LIST_HEAD(vga_user_list);

// Forgets a device whose record is gone in every open file, so that a
// device later found at its address is not taken for it. A file sets a
// card only while the record is there, under vga_lock.
static void vga_user_forget(struct pci_dev *pdev)
{
	u32 flags;
	spin_lock_irqsave(&vga_user_lock, flags);
	struct vga_arb_user *priv;
	list_for_each_entry(priv, &vga_user_list, list) {
		spin_lock(&priv->lock);
		if (priv->target == pdev)
			priv->target = nullptr;
		for (int i = 0; i < VGA_ARB_MAX_USER_CARDS; i++) {
			struct vga_arb_user_card *uc = &priv->cards[i];
			if (uc->pdev == pdev) {
				uc->pdev = nullptr;
				uc->io_cnt = 0;
				uc->mem_cnt = 0;
			}
		}
		spin_unlock(&priv->lock);
	}
	spin_unlock_irqrestore(&vga_user_lock, flags);
}

// ---- devices coming and going

static bool vga_arb_add_device(struct pci_dev *pdev)
{
	if ((pdev->class_code >> 8) != PCI_CLASS_DISPLAY_VGA)
		return false;
	struct vga_arb_record *vgadev = (struct vga_arb_record *)kzalloc(sizeof(*vgadev), GFP_KERNEL);
	if (!vgadev) {
		printk("<3>vgaarb: failed to allocate pci device\n");
		return false;
	}
	vgadev->pdev = pdev;
	u32 flags;
	spin_lock_irqsave(&vga_lock, flags);
	if (vgadev_find(pdev)) {
		// The notifier told of the device twice: keep the first record.
		spin_unlock_irqrestore(&vga_lock, flags);
		WARN_ON(1);
		kfree(vgadev);
		return false;
	}
	vgadev->decodes = VGA_RSRC_LEGACY_IO | VGA_RSRC_LEGACY_MEM | VGA_RSRC_NORMAL_IO | VGA_RSRC_NORMAL_MEM;
	vga_decode_count++;
	u16 cmd = 0;
	pci_read_config_word(pdev, PCI_COMMAND, &cmd);
	if (cmd & PCI_COMMAND_IO)
		vgadev->owns |= VGA_RSRC_LEGACY_IO;
	if (cmd & PCI_COMMAND_MEMORY)
		vgadev->owns |= VGA_RSRC_LEGACY_MEM;
	// The legacy cycles reach the device only if every bridge above
	// forwards them.
	for (struct pci_bus *bus = pdev->bus; bus; bus = bus->parent) {
		struct pci_dev *bridge = bus->self;
		if (!bridge)
			continue;
		u16 ctl = 0;
		pci_read_config_word(bridge, PCI_BRIDGE_CONTROL, &ctl);
		if (!(ctl & PCI_BRIDGE_CTL_VGA)) {
			vgadev->owns = 0;
			break;
		}
	}
	if (!vga_default && (vgadev->owns & VGA_RSRC_LEGACY_MASK) == VGA_RSRC_LEGACY_MASK)
		vga_default = pci_dev_get(pdev);
	list_add(&vgadev->list, &vga_list);
	vga_count++;
	printk("<6>vgaarb: device added: PCI:%s,decodes=%s,owns=%s,locks=%s\n", pci_name(pdev),
	       vga_iostate_to_str(vgadev->decodes), vga_iostate_to_str(vgadev->owns), vga_iostate_to_str(vgadev->locks));
	spin_unlock_irqrestore(&vga_lock, flags);
	return true;
}

static bool vga_arb_del_device(struct pci_dev *pdev)
{
	struct pci_dev *put = nullptr;
	u32 flags;
	spin_lock_irqsave(&vga_lock, flags);
	struct vga_arb_record *vgadev = vgadev_find(pdev);
	if (!vgadev) {
		spin_unlock_irqrestore(&vga_lock, flags);
		return false;
	}
	if (vga_default == pdev) {
		put = vga_default;
		vga_default = nullptr;
	}
	if (vgadev->decodes & VGA_RSRC_LEGACY_MASK)
		vga_decode_count--;
	list_del(&vgadev->list);
	vga_count--;
	// Waiters for its locks must look again.
	wake_up_all(&vga_wait_queue);
	spin_unlock_irqrestore(&vga_lock, flags);
	vga_user_forget(pdev);
	kfree(vgadev);
	if (put)
		pci_dev_put(put);
	return true;
}

static int vga_pci_notify(struct notifier *, unsigned long event, void *data)
{
	struct pci_dev *pdev = to_pci_dev((struct device *)data);
	bool changed = false;
	if (event == BUS_NOTIFY_ADD_DEVICE)
		changed = vga_arb_add_device(pdev);
	else if (event == BUS_NOTIFY_DEL_DEVICE)
		changed = vga_arb_del_device(pdev);
	if (changed)
		vga_arbiter_notify_clients();
	return NOTIFY_OK;
}

static struct notifier vga_pci_notifier = {vga_pci_notify, nullptr, 0};

// ---- the user device

// A state word ends the command: the text may go on only with blanks.
static bool vga_word_ends(const char *p)
{
	while (*p == ' ' || *p == '\t' || *p == '\n')
		p++;
	return *p == '\0';
}

static bool vga_word(const char *p, const char *word)
{
	size_t n = strlen(word);
	return strncmp(p, word, n) == 0 && vga_word_ends(p + n);
}

// "none" is 0; "io", "mem" and "io+mem" all stand for both legacy
// resources (they are routed together). false: not a state.
static bool vga_str_to_iostate(const char *p, unsigned int *state)
{
	if (vga_word(p, "none")) {
		*state = VGA_RSRC_NONE;
		return true;
	}
	if (vga_word(p, "io+mem") || vga_word(p, "io") || vga_word(p, "mem")) {
		*state = VGA_RSRC_LEGACY_MASK;
		return true;
	}
	return false;
}

// One hexadecimal field up to the separator sep ('\0': the end of the
// command); false when it is empty or too large.
static bool vga_hex_field(const char **pp, char sep, unsigned int *val)
{
	const char *p = *pp;
	unsigned long long v = 0;
	int digits = 0;
	for (;; p++, digits++) {
		int d;
		if (*p >= '0' && *p <= '9')
			d = *p - '0';
		else if (*p >= 'a' && *p <= 'f')
			d = *p - 'a' + 10;
		else if (*p >= 'A' && *p <= 'F')
			d = *p - 'A' + 10;
		else
			break;
		v = v * 16 + (unsigned int)d;
		if (v > 0xffffffffull)
			return false;
	}
	if (!digits)
		return false;
	if (sep ? *p != sep : !vga_word_ends(p))
		return false;
	*val = (unsigned int)v;
	*pp = sep ? p + 1 : p;
	return true;
}

// "PCI:domain:bus:device.function"; false unless all four are there.
static bool vga_parse_pci_address(const char *p, unsigned int *domain, unsigned int *bus, unsigned int *dev,
				  unsigned int *fn)
{
	if (strncmp(p, "PCI:", 4) != 0)
		return false;
	p += 4;
	return vga_hex_field(&p, ':', domain) && vga_hex_field(&p, ':', bus) && vga_hex_field(&p, '.', dev) &&
	       vga_hex_field(&p, '\0', fn);
}

static struct vga_arb_user_card *vga_user_card(struct vga_arb_user *priv, struct pci_dev *pdev)
{
	for (int i = 0; i < VGA_ARB_MAX_USER_CARDS; i++)
		if (priv->cards[i].pdev == pdev)
			return &priv->cards[i];
	return nullptr;
}

static void vga_user_count(struct vga_arb_user_card *uc, unsigned int state, int delta)
{
	if (state & VGA_RSRC_LEGACY_IO)
		uc->io_cnt += delta;
	if (state & VGA_RSRC_LEGACY_MEM)
		uc->mem_cnt += delta;
}

static ssize_t vga_arb_read(struct file *file, io_buf buf, size_t count, loff_t *)
{
	struct vga_arb_user *priv = (struct vga_arb_user *)file->private_data;
	char text[128];
	int len;
	u32 flags;
	spin_lock_irqsave(&vga_lock, flags);
	spin_lock(&priv->lock);
	struct vga_arb_record *vgadev = vgadev_find(priv->target);
	spin_unlock(&priv->lock);
	if (!vgadev)
		len = snprintf(text, sizeof(text), "invalid");
	else
		len = snprintf(text, sizeof(text), "count:%d,PCI:%s,decodes=%s,owns=%s,locks=%s(%d:%d)\n",
			       vga_decode_count, pci_name(vgadev->pdev), vga_iostate_to_str(vgadev->decodes),
			       vga_iostate_to_str(vgadev->owns), vga_iostate_to_str(vgadev->locks),
			       (int)vgadev->io_lock_cnt, (int)vgadev->mem_lock_cnt);
	spin_unlock_irqrestore(&vga_lock, flags);
	if (len > (int)sizeof(text) - 1)
		len = sizeof(text) - 1;
	size_t n = (size_t)len < count ? (size_t)len : count;
	if (copy_to_iobuf(buf, text, n))
		return -EFAULT;
	return (ssize_t)n;
}

static ssize_t vga_arb_target(struct vga_arb_user *priv, const char *arg)
{
	struct pci_dev *pdev = nullptr;
	bool want_default = vga_word(arg, "default");
	if (!want_default) {
		unsigned int domain, busnr, slot, fn;
		if (!vga_parse_pci_address(arg, &domain, &busnr, &slot, &fn))
			return -EPROTO;
		struct pci_bus *pbus = pci_find_bus((int)domain, (int)busnr);
		if (!pbus) {
			printk("<3>vgaarb: invalid PCI domain and/or bus address %x:%x\n", domain, busnr);
			return -ENODEV;
		}
		unsigned int devfn = PCI_DEVFN(slot, fn);
		pdev = pci_get_slot(pbus, devfn);
		if (!pdev) {
			printk("<3>vgaarb: invalid PCI address %x:%x\n", busnr, devfn);
			return -ENODEV;
		}
	}
	// Under vga_lock the device cannot go away before the file knows it:
	// its removal clears the file's pointers after this.
	u32 flags;
	ssize_t ret = 0;
	spin_lock_irqsave(&vga_lock, flags);
	if (want_default)
		pdev = pci_dev_get(vga_default);
	bool known = vgadev_find(pdev) != nullptr;
	if (known) {
		spin_lock(&priv->lock);
		priv->target = pdev;
		if (!vga_user_card(priv, pdev)) {
			struct vga_arb_user_card *uc = vga_user_card(priv, nullptr);
			if (uc) {
				uc->pdev = pdev;
				uc->io_cnt = 0;
				uc->mem_cnt = 0;
			} else {
				ret = -ENOMEM;
			}
		}
		spin_unlock(&priv->lock);
	}
	spin_unlock_irqrestore(&vga_lock, flags);
	if (!known) {
		printk("<3>vgaarb: this pci device is not a vga device\n");
		pci_dev_put(pdev);
		return -ENODEV;
	}
	if (ret)
		printk("<3>vgaarb: maximum user cards (%d) number reached!\n", VGA_ARB_MAX_USER_CARDS);
	pci_dev_put(pdev);
	return ret;
}

enum vga_user_op { VGA_USER_LOCK, VGA_USER_UNLOCK, VGA_USER_TRYLOCK };

// "lock", "unlock" and "trylock" on the file's target, counted in its
// card slot so that closing the file gives back what it holds.
static ssize_t vga_user_lock_cmd(struct vga_arb_user *priv, const char *arg, enum vga_user_op op)
{
	unsigned int state;
	if (op == VGA_USER_UNLOCK && vga_word(arg, "all"))
		state = VGA_RSRC_LEGACY_MASK;
	else if (!vga_str_to_iostate(arg, &state) || (op == VGA_USER_LOCK && state == VGA_RSRC_NONE))
		return -EPROTO;
	u32 flags;
	ssize_t err = 0;
	spin_lock_irqsave(&priv->lock, flags);
	struct pci_dev *pdev = priv->target;
	// A lock the file cannot count could never be given back.
	struct vga_arb_user_card *uc = pdev ? vga_user_card(priv, pdev) : nullptr;
	if (!pdev)
		err = -ENODEV;
	else if (!uc)
		err = -EINVAL;
	else if (op == VGA_USER_UNLOCK) {
		if (((state & VGA_RSRC_LEGACY_IO) && !uc->io_cnt) || ((state & VGA_RSRC_LEGACY_MEM) && !uc->mem_cnt))
			err = -EINVAL;
		else
			vga_user_count(uc, state, -1);
	}
	spin_unlock_irqrestore(&priv->lock, flags);
	if (err)
		return err;
	switch (op) {
	case VGA_USER_LOCK:
		// A signal ends the wait: the holder may be this very file,
		// whose unlock waits for this command.
		err = vga_get(pdev, state, 1);
		if (err)
			return err;
		break;
	case VGA_USER_TRYLOCK:
		if (vga_tryget(pdev, state))
			return -EBUSY;
		break;
	case VGA_USER_UNLOCK:
		vga_put(pdev, state);
		return 0;
	}
	// A removal meanwhile took the device's record, and the lock with it.
	spin_lock_irqsave(&priv->lock, flags);
	if (uc->pdev == pdev)
		vga_user_count(uc, state, 1);
	spin_unlock_irqrestore(&priv->lock, flags);
	return 0;
}

// One command; 0 when done (the write then answers its count).
static ssize_t vga_arb_command(struct vga_arb_user *priv, const char *cmd)
{
	static const struct {
		const char *prefix;
		enum vga_user_op op;
	} lock_cmds[] = {
		{"lock ", VGA_USER_LOCK},
		{"unlock ", VGA_USER_UNLOCK},
		{"trylock ", VGA_USER_TRYLOCK},
	};
	for (const auto &c : lock_cmds) {
		size_t n = strlen(c.prefix);
		if (strncmp(cmd, c.prefix, n) == 0)
			return vga_user_lock_cmd(priv, cmd + n, c.op);
	}
	unsigned int state;
	if (strncmp(cmd, "target ", 7) == 0)
		return vga_arb_target(priv, cmd + 7);
	if (strncmp(cmd, "decodes ", 8) == 0) {
		if (!vga_str_to_iostate(cmd + 8, &state))
			return -EPROTO;
		u32 flags;
		spin_lock_irqsave(&priv->lock, flags);
		struct pci_dev *pdev = priv->target;
		spin_unlock_irqrestore(&priv->lock, flags);
		if (!pdev)
			return -ENODEV;
		vga_set_decoding(pdev, state, true);
		return 0;
	}
	return -EPROTO;
}

static ssize_t vga_arb_write(struct file *file, const_io_buf buf, size_t count, loff_t *)
{
	struct vga_arb_user *priv = (struct vga_arb_user *)file->private_data;
	if (count == (size_t)-1)
		return -ENOMEM;
	char *cmd = (char *)kmalloc(count + 1, GFP_KERNEL);
	if (!cmd)
		return -ENOMEM;
	if (copy_from_iobuf(cmd, buf, count)) {
		kfree(cmd);
		return -EFAULT;
	}
	cmd[count] = '\0';
	// A zero byte inside would hide the rest of the command from the
	// parser: such text is no command.
	ssize_t ret = -EPROTO;
	if (strlen(cmd) == count) {
		if (mutex_lock_interruptible(&priv->cmd_lock)) {
			kfree(cmd);
			return -EINTR;
		}
		ret = vga_arb_command(priv, cmd);
		mutex_unlock(&priv->cmd_lock);
	}
	kfree(cmd);
	return ret ? ret : (ssize_t)count;
}

static unsigned int vga_arb_poll(struct file *file, struct poll_hook *wait)
{
	poll_wait(file, &vga_wait_queue, wait);
	return POLLIN;
}

static int vga_arb_open(struct inode *, struct file *file)
{
	struct vga_arb_user *priv = (struct vga_arb_user *)kzalloc(sizeof(*priv), GFP_KERNEL);
	if (!priv)
		return -ENOMEM;
	spin_lock_init(&priv->lock);
	mutex_init(&priv->cmd_lock, "vga_arb_user");
	file->private_data = priv;
	// On the list before the lock goes: a removal of the default device
	// from then on clears it here.
	u32 flags;
	spin_lock_irqsave(&vga_user_lock, flags);
	spin_lock(&vga_lock);
	priv->target = vga_default;
	priv->cards[0].pdev = priv->target;
	spin_unlock(&vga_lock);
	list_add(&priv->list, &vga_user_list);
	spin_unlock_irqrestore(&vga_user_lock, flags);
	return 0;
}

static int vga_arb_release(struct inode *, struct file *file)
{
	struct vga_arb_user *priv = (struct vga_arb_user *)file->private_data;
	if (!priv)
		return -ENODEV;
	// Off the list and the locks given back in one section: a removal
	// either cleared a card first or finds the file gone.
	u32 flags;
	spin_lock_irqsave(&vga_user_lock, flags);
	list_del(&priv->list);
	spin_lock(&vga_lock);
	for (int i = 0; i < VGA_ARB_MAX_USER_CARDS; i++) {
		struct vga_arb_user_card *uc = &priv->cards[i];
		struct vga_arb_record *vgadev = vgadev_find(uc->pdev);
		if (!vgadev)
			continue;
		for (; uc->io_cnt; uc->io_cnt--)
			vga_put_locked(vgadev, VGA_RSRC_LEGACY_IO);
		for (; uc->mem_cnt; uc->mem_cnt--)
			vga_put_locked(vgadev, VGA_RSRC_LEGACY_MEM);
	}
	spin_unlock(&vga_lock);
	spin_unlock_irqrestore(&vga_user_lock, flags);
	file->private_data = nullptr;
	kfree(priv);
	return 0;
}

static const struct file_operations vga_arb_fops = {
	.read = vga_arb_read,
	.write = vga_arb_write,
	.poll = vga_arb_poll,
	.open = vga_arb_open,
	.release = vga_arb_release,
};

static struct misc_dev_entry vga_arb_device = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "vga_arbiter",
	.fops = &vga_arb_fops,
	.list = {},
	.parent = nullptr,
	.this_device = nullptr,
	.nodename = nullptr,
	.mode = 0,
};

static int vga_arb_add_existing(struct device *dev, void *)
{
	vga_arb_add_device(to_pci_dev(dev));
	return 0;
}

int vga_arb_start(void)
{
	int rc = misc_register(&vga_arb_device);
	if (rc < 0)
		printk("<3>vgaarb: error %d registering device\n", rc);
	bus_register_notifier(&pci_bus_type, &vga_pci_notifier);
	bus_for_each_dev(&pci_bus_type, nullptr, nullptr, vga_arb_add_existing);
	printk("<6>vgaarb: loaded\n");
	return rc;
}
subsys_initcall(vga_arb_start);
}
