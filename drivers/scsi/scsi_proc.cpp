// /proc/scsi: the listing of attached devices with its add and remove
// commands, and the per-host files of drivers that serve one.
#include <orvane/scsi/scsi_host.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/device.h>
#include <orvane/mutex.h>
#include <orvane/mm.h>
#include <orvane/gfp.h>
#include <orvane/io_buf.h>
#include <orvane/kstrtox.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include "scsi_priv.h"

extern "C" {

struct proc_dir_entry *proc_scsi;

// Serialises the making and removal of the per-template directories.
static DEFINE_MUTEX(global_host_template_mutex);

// ---- per-host files ----

// The host files are served by the proc file system's page-at-a-time
// reader, which knows the three ways a driver may hand its bytes over (the
// whole text from the page's start, its bytes at *start, or a position
// token) and asks again until the driver has given less than asked.
static int proc_scsi_host_read(char *page, char **start, off_t offset, int length, int *eof, void *data)
{
	struct scsi_host *shost = (struct scsi_host *)data;
	int n = shost->methods->proc_info(shost, page, start, offset, length, 0);
	if (n < length)
		*eof = 1;
	return n;
}

// The driver's write gets the bytes without a terminator, as many as given.
static int proc_scsi_host_write(struct file *, const_io_buf buf, unsigned long count, void *data)
{
	struct scsi_host *shost = (struct scsi_host *)data;
	if (count > PROC_BLOCK_SIZE)
		return -EOVERFLOW;
	char *page = (char *)__get_free_page(GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	int ret;
	if (copy_from_iobuf(page, buf, count))
		ret = -EFAULT;
	else
		ret = shost->methods->proc_info(shost, page, nullptr, 0, (int)count, 1);
	free_page((unsigned long)page);
	return ret;
}

void scsi_proc_hostdir_add(struct scsi_host_methods *sht)
{
	if (!sht->proc_info)
		return;
	mutex_guard g(&global_host_template_mutex);
	if (!sht->present_count++) {
		sht->proc_dir = proc_mkdir(sht->proc_name, proc_scsi);
		if (!sht->proc_dir)
			printk(KERN_ERR "%s: proc_mkdir failed for %s\n", "scsi_proc_hostdir_add", sht->proc_name);
	}
}

void scsi_proc_hostdir_remove(struct scsi_host_methods *sht)
{
	if (!sht->proc_info)
		return;
	mutex_guard g(&global_host_template_mutex);
	if (!--sht->present_count && sht->proc_dir) {
		remove_proc_entry(sht->proc_name, proc_scsi);
		sht->proc_dir = nullptr;
	}
}

void scsi_proc_host_add(struct scsi_host *shost)
{
	struct scsi_host_methods *sht = shost->methods;
	if (!sht->proc_dir)
		return;
	char name[12];
	snprintf(name, sizeof(name), "%d", shost->host_number);
	struct proc_dir_entry *p = create_proc_entry(name, S_IFREG | 0644, sht->proc_dir);
	if (!p) {
		printk(KERN_ERR "%s: Failed to register host %d in%s\n", "scsi_proc_host_add", shost->host_number,
		       sht->proc_name);
		return;
	}
	p->data = shost;
	p->legacy_read = proc_scsi_host_read;
	p->legacy_write = proc_scsi_host_write;
}

void scsi_proc_host_remove(struct scsi_host *shost)
{
	struct scsi_host_methods *sht = shost->methods;
	if (!sht->proc_dir)
		return;
	char name[12];
	snprintf(name, sizeof(name), "%d", shost->host_number);
	remove_proc_entry(name, sht->proc_dir);
}

// ---- /proc/scsi/scsi ----

// Inquiry text as listed: control bytes become blanks.
static void proc_print_text(struct seq_file *s, const char *text, int len)
{
	for (int i = 0; i < len; i++) {
		char c = text ? text[i] : ' ';
		seq_putc(s, (unsigned char)c < 0x20 ? ' ' : c);
	}
}

static int proc_print_scsidevice(struct device *dev, void *data)
{
	if (!scsi_is_sdev_device(dev))
		return 0;
	struct seq_file *s = (struct seq_file *)data;
	struct scsi_device *sdev = to_scsi_device(dev);
	seq_printf(s, "Host: scsi%d Channel: %02d Id: %02d Lun: %02d\n  Vendor: ", sdev->host->host_number,
		   sdev->channel, sdev->id, sdev->lun);
	proc_print_text(s, sdev->vendor, 8);
	seq_printf(s, " Model: ");
	proc_print_text(s, sdev->model, 16);
	seq_printf(s, " Rev: ");
	proc_print_text(s, sdev->rev, 4);
	seq_printf(s, "\n");
	seq_printf(s, "  Type:   %s ", scsi_device_type(sdev->type));
	seq_printf(s, "               ANSI  SCSI revision: %02x", sdev->scsi_level - (sdev->scsi_level > 1));
	seq_printf(s, sdev->scsi_level == 2 ? " CCS\n" : "\n");
	return 0;
}

static int proc_scsi_show(struct seq_file *s, void *)
{
	seq_printf(s, "Attached devices:\n");
	bus_for_each_dev(&scsi_bus_type, nullptr, s, proc_print_scsidevice);
	return 0;
}

static int proc_scsi_open(struct inode *, struct file *file)
{
	return single_open(file, proc_scsi_show, nullptr);
}

// The next number of a command: read with automatic base from *p, and *p
// moved one past its end, but never past the end of the text.
static unsigned long command_number(const char **p)
{
	char *end;
	unsigned long v = simple_strtoul(*p, &end, 0);
	*p = *end ? end + 1 : end;
	return v;
}

static int scsi_add_single_device(unsigned host, unsigned channel, unsigned id, unsigned lun)
{
	struct scsi_host *shost = scsi_host_lookup((unsigned short)host);
	if (!shost)
		return -ENXIO;
	int err;
	if (shost->transport && shost->transport->user_scan)
		err = shost->transport->user_scan(shost, channel, id, lun);
	else
		err = scsi_scan_host_selected(shost, channel, id, lun, 1);
	scsi_host_put(shost);
	return err;
}

static int scsi_remove_single_device(unsigned host, unsigned channel, unsigned id, unsigned lun)
{
	struct scsi_host *shost = scsi_host_lookup((unsigned short)host);
	if (!shost)
		return -ENXIO;
	int err = -ENXIO;
	struct scsi_device *sdev = scsi_device_lookup(shost, channel, id, lun);
	if (sdev) {
		scsi_remove_device(sdev);
		scsi_device_put(sdev);
		err = 0;
	}
	scsi_host_put(shost);
	return err;
}

static ssize_t proc_scsi_write(struct file *, const_io_buf buf, size_t length, loff_t *)
{
	if (!buf || length > PAGE_SIZE)
		return -EINVAL;
	char *page = (char *)__get_free_page(GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	ssize_t err;
	if (copy_from_iobuf(page, buf, length)) {
		err = -EFAULT;
		goto out;
	}
	if (length < PAGE_SIZE) {
		page[length] = '\0';
	} else if (page[PAGE_SIZE - 1]) {
		err = -EINVAL;
		goto out;
	}

	if (!strncmp("scsi add-single-device", page, 22) || !strncmp("scsi remove-single-device", page, 25)) {
		bool add = page[5] == 'a';
		// The numbers start one past the command's last letter.
		const char *p = page + (add ? 22 : 25);
		if (*p)
			p++;
		unsigned host = (unsigned)command_number(&p);
		unsigned channel = (unsigned)command_number(&p);
		unsigned id = (unsigned)command_number(&p);
		unsigned lun = (unsigned)command_number(&p);
		err = add ? scsi_add_single_device(host, channel, id, lun)
			  : scsi_remove_single_device(host, channel, id, lun);
	} else {
		err = -EINVAL;
	}
	if (!err)
		err = (ssize_t)length;
out:
	free_page((unsigned long)page);
	return err;
}

static constinit const struct file_operations proc_scsi_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = proc_scsi_write,
	.open = proc_scsi_open,
	.release = single_release,
};

int scsi_procfs_init(void)
{
	proc_scsi = proc_mkdir("scsi", nullptr);
	if (!proc_scsi)
		return -ENOMEM;
	if (!proc_create("scsi/scsi", 0, nullptr, &proc_scsi_operations)) {
		remove_proc_entry("scsi", nullptr);
		proc_scsi = nullptr;
		return -ENOMEM;
	}
	return 0;
}

void scsi_procfs_exit(void)
{
	remove_proc_entry("scsi/scsi", nullptr);
	remove_proc_entry("scsi", nullptr);
	proc_scsi = nullptr;
}
}
