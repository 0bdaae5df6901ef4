// The test image's ATA host "ata_sim": the register-level SFF channel of
// tests/support/ata_sff_model.cpp as a port of the booted kernel's ATA
// library. With "ata_sim.disks=N" (1 or 2) at boot the channel gets N disks
// of 8192 512-byte sectors; the port is registered (and probed, and its
// disks scanned as SCSI disks) when the guest writes "attach" to debugfs
// "ata_sim", so a guest can fill disk 0 first through debugfs
// "ata_sim_disk" (written and read at the file offset). Reading "ata_sim"
// shows whether the port is attached and how many commands each device
// has taken.
//
// The image's mapped-I/O accessors are wrapped (cmake/target.cmake): the
// model's windows reach the model, every other address the hardware. The
// port polls (PIO only), so the model needs no interrupt line.
#include "../support/ata_sff_model.h"
#include <orvane/debugfs.h>
#include <orvane/device.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/fs.h>
#include <orvane/init.h>
#include <orvane/io_buf.h>
#include <orvane/libata.h>
#include <orvane/moduleparam.h>
#include <orvane/mutex.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/scsi/scsi_host.h>

namespace {

constexpr u64 SIM_SECTORS = 8192;
constexpr int SIM_MAX_DISKS = 2;

int sim_disks;
module_param_named(disks, "ata_sim.disks", sim_disks, int, 0);

struct ata_sff_model *the_model;
struct device *sim_dev;
struct ata_host *sim_host;
DEFINE_MUTEX(sim_mutex);

struct ata_port_ops sim_port_ops = {
	.cable_probe = ata_cable_40wire,
	.parent_ops = &ata_sff_port_ops,
};

const struct ata_port_info sim_port_info = {
	.flags = ATA_PCAP_SLAVE_POSS | ATA_PCAP_PIO_POLLING,
	.pio_mask = 0x1f,
	.port_ops = &sim_port_ops,
};

constinit struct scsi_host_methods sim_sht = ata_sff_host_template("ata_sim");

int sim_attach(void)
{
	const struct ata_port_info *ppi[] = {&sim_port_info, nullptr};

	if (sim_host)
		return -EBUSY;
	struct ata_host *host = ata_host_alloc_pinfo(sim_dev, ppi, 1);
	if (!host)
		return -ENOMEM;
	struct ata_port *ap = host->ports[0];
	ap->io_regs.cmd_base = (void __iomem *)ata_sff_model_cmd_base(the_model);
	ap->io_regs.ctl_reg = (void __iomem *)ata_sff_model_ctl_addr(the_model);
	ap->io_regs.altstatus_reg = ap->io_regs.ctl_reg;
	ata_sff_std_ports(&ap->io_regs);
	int rc = ata_host_activate(host, 0, nullptr, 0, &sim_sht);
	if (rc)
		return rc;
	sim_host = host;
	return 0;
}

ssize_t sim_ctl_read(struct file *, io_buf buf, size_t count, loff_t *ppos)
{
	char text[160];
	int n;
	{
		mutex_guard guard(&sim_mutex);
		n = snprintf(text, sizeof(text), "attached %d\ncommands0 %u\ncommands1 %u\n", sim_host ? 1 : 0,
			     the_model->dev[0].commands, the_model->dev[1].commands);
	}
	if (*ppos < 0 || *ppos >= n)
		return 0;
	size_t len = (size_t)(n - *ppos);
	if (len > count)
		len = count;
	if (copy_to_iobuf(buf, text + *ppos, len))
		return -EFAULT;
	*ppos += (loff_t)len;
	return (ssize_t)len;
}

ssize_t sim_ctl_write(struct file *, const_io_buf buf, size_t count, loff_t *ppos)
{
	char cmd[16] = {};
	if (count >= sizeof(cmd))
		return -EINVAL;
	if (copy_from_iobuf(cmd, buf, count))
		return -EFAULT;
	if (count && cmd[count - 1] == '\n')
		cmd[count - 1] = 0;
	if (strcmp(cmd, "attach"))
		return -EINVAL;
	mutex_guard guard(&sim_mutex);
	int rc = sim_attach();
	return rc ? rc : (ssize_t)count;
}

const struct file_operations sim_ctl_fops = {
	.read = sim_ctl_read,
	.write = sim_ctl_write,
};

// Disk 0's store at the file offset, within the store. The guest fills it
// before the port is attached; afterwards only the port writes it.
bool sim_disk_span(size_t *count, loff_t pos)
{
	struct ata_sff_model_dev *d = &the_model->dev[0];
	u64 bytes = d->store_bytes;
	if (pos < 0 || (u64)pos >= bytes)
		return false;
	if (*count > bytes - (u64)pos)
		*count = (size_t)(bytes - (u64)pos);
	return true;
}

ssize_t sim_disk_read(struct file *, io_buf buf, size_t count, loff_t *ppos)
{
	mutex_guard guard(&sim_mutex);
	if (!sim_disk_span(&count, *ppos))
		return 0;
	if (copy_to_iobuf(buf, the_model->dev[0].media + *ppos, count))
		return -EFAULT;
	*ppos += (loff_t)count;
	return (ssize_t)count;
}

ssize_t sim_disk_write(struct file *, const_io_buf buf, size_t count, loff_t *ppos)
{
	mutex_guard guard(&sim_mutex);
	if (sim_host)
		return -EBUSY;
	if (!sim_disk_span(&count, *ppos))
		return count ? -ENOSPC : 0;
	if (copy_from_iobuf(the_model->dev[0].media + *ppos, buf, count))
		return -EFAULT;
	*ppos += (loff_t)count;
	return (ssize_t)count;
}

const struct file_operations sim_disk_fops = {
	.read = sim_disk_read,
	.write = sim_disk_write,
};

int ata_sim_host_init(void)
{
	if (sim_disks <= 0)
		return 0;
	if (sim_disks > SIM_MAX_DISKS) {
		printk("<3>ata_sim: %d disks asked, at most %d\n", sim_disks, SIM_MAX_DISKS);
		return -EINVAL;
	}
	struct ata_sff_model *m = ata_sff_model_create();
	if (!m)
		return -ENOMEM;
	for (int i = 0; i < sim_disks; i++) {
		if (ata_sff_model_disk(m, (unsigned)i, SIM_SECTORS)) {
			ata_sff_model_destroy(m);
			return -ENOMEM;
		}
		// Settles after a few status reads, as a real drive takes its time.
		m->bsy_reads = 2;
	}
	struct device *dev = root_device_register("ata_sim");
	if (IS_ERR(dev)) {
		ata_sff_model_destroy(m);
		return PTR_ERR(dev);
	}
	sim_dev = dev;
	the_model = m;
	debugfs_create_file("ata_sim", 0600, nullptr, nullptr, &sim_ctl_fops);
	debugfs_create_file("ata_sim_disk", 0600, nullptr, nullptr, &sim_disk_fops);
	return 0;
}
// After the ATA library and the disk driver have started.
late_initcall(ata_sim_host_init);

} // namespace
