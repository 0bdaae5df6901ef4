// drivers/scsi/scsi_ioctl.cpp: the control requests every SCSI block or
// character device accepts, and the internal commands behind them.
#include <orvane/types.h>
#include <orvane/errno.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/capability.h>
#include <orvane/uaccess.h>
#include <orvane/device.h>
#include <orvane/blkdev.h>
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_host.h>
#include <orvane/scsi/scsi_eh.h>
#include <orvane/scsi/scsi_dbg.h>
#include <orvane/scsi/scsi_ioctl.h>

// Control-request logging level: bits 27-29 of the logging word.
static bool ioctl_log(unsigned level)
{
	return scsi_log_enabled(SCSI_LOG_IOCTL_SHIFT, level);
}

static constexpr u8 op_allow_medium_removal = 0x1e;
static constexpr u8 op_start_stop = 0x1b;

// Returns the raw result word, not an errno: 0 is success, and a non-zero value passes through
// scsi_ioctl unchanged.
extern "C" int ioctl_internal_command(struct scsi_device *sdev, u8 *cmd, int timeout, int retries)
{
	struct scsi_sense_info sshdr;
	if (ioctl_log(1))
		printk("Trying ioctl with scsi command %d\n", *cmd);
	int result = scsi_execute_req(sdev, cmd, DIR_NONE, nullptr, 0, &sshdr, timeout,
				      retries, nullptr);
	if (ioctl_log(2))
		printk("Ioctl returned  0x%x\n", result);

	// The sense header is used only if the driver byte announces it and it is valid; other
	// failures go back without a message.
	if ((driver_byte(result) & DRV_SENSE) && scsi_sense_valid(&sshdr)) {
		switch (sshdr.sense_key) {
		case ILLEGAL_REQUEST:
			// A drive that refuses the door command loses lockable, so scsi_set_medium_removal no
			// longer sends it one. The failure is still returned this time.
			if (cmd[0] == op_allow_medium_removal)
				sdev->lockable = 0;
			else
				printk("<6>ioctl_internal_command: ILLEGAL REQUEST asc=0x%x ascq=0x%x\n", sshdr.asc,
				       sshdr.ascq);
			break;
		case NOT_READY:
			// No medium in a removable drive is an ordinary answer.
			if (sdev->removable)
				break;
			// A fixed device's NOT_READY fails the test below as well and ends in the default
			// message.
			[[fallthrough]];
		case UNIT_ATTENTION:
			if (sdev->removable && sshdr.sense_key == UNIT_ATTENTION) {
				// The change is kept in media_changed for later users of the device, while the
				// caller of this command sees success.
				sdev->media_changed = 1;
				result = 0;
				break;
			}
			[[fallthrough]];
		default:
			printk("<6>%s %s: ioctl_internal_command return code = %x\n", sdev->host->methods->name,
			       sdev_name(sdev), result);
			scsi_print_sense_hdr("   ", &sshdr);
			break;
		}
	}
	if (ioctl_log(2))
		printk("IOCTL Releasing command\n");
	return result;
}

// A device that is not removable or cannot lock gets no command, and the call counts as success.
extern "C" int scsi_set_medium_removal(struct scsi_device *sdev, char state)
{
	if (!sdev->removable || !sdev->lockable)
		return 0;
	u8 cmd[6] = {op_allow_medium_removal, 0, 0, 0, (u8)state, 0};
	int ret = ioctl_internal_command(sdev, cmd, 10000, 5);
	// locked follows the door only after a command that succeeded; a failed one leaves the old
	// value.
	if (ret == 0)
		sdev->locked = state == SCSI_REMOVAL_PREVENT;
	return ret;
}

// The host's description, or its driver name; copied with the terminator
// when the caller's room allows.
static int ioctl_probe(struct scsi_host *host, void __user *buffer)
{
	if (!buffer)
		return 1;
	unsigned int len;
	// The buffer's first word holds the caller's room and is overwritten by the string, so it must
	// be read first.
	if (get_user(len, (unsigned int __user *)buffer))
		return -EFAULT;
	const char *string = host->methods->info ? host->methods->info(host) : host->methods->name;
	if (string) {
		unsigned int slen = (unsigned int)strlen(string);
		// For a 5-character string, room for 20 copies 6 bytes with the terminator; room for 5
		// copies 5 bytes without it.
		if (len > slen)
			len = slen + 1;
		if (copy_to_user(buffer, string, len))
			return -EFAULT;
	}
	// Success is 1 here, not 0, even with no buffer or no string.
	return 1;
}

static int ioctl_get_idlun(struct scsi_device *sdev, void __user *arg)
{
	struct scsi_id_reply reply;
	// One byte each, lowest first: id, LUN, channel, host. Id 2, LUN 1, channel 0 on host 3 gives
	// 0x03000102; a LUN of 256 would read as 0.
	reply.packed = (sdev->id & 0xffu) | (sdev->lun & 0xffu) << 8 | (sdev->channel & 0xffu) << 16 |
			  (sdev->host->host_number & 0xffu) << 24;
	reply.unique_id = sdev->host->unique_id;
	if (copy_to_user(arg, &reply, sizeof(reply)))
		return -EFAULT;
	return 0;
}

static int ioctl_get_pci(struct scsi_device *sdev, void __user *arg)
{
	struct device *parent = sdev->host->bus_device.parent;
	if (!parent)
		return -ENXIO;
	const char *name = dev_name(parent);
	// The length leaves out the terminator, so a short name is copied without one too.
	size_t n = strlen(name);
	// The record is 20 bytes; a longer name is cut, without terminator.
	if (n > SCSI_PCI_NAME_LEN)
		n = SCSI_PCI_NAME_LEN;
	if (copy_to_user(arg, name, n))
		return -EFAULT;
	return 0;
}

extern "C" int scsi_ioctl(struct scsi_device *sdev, int cmd, void __user *arg)
{
	if (!sdev)
		return -ENXIO;
	// Nothing reaches the device while recovery runs on its host.
	if (!scsi_block_when_processing_errors(sdev))
		return -ENODEV;

	// This switch only warns; the work is done in the next one. Requests 3 and 4 have no case
	// there and go to the driver's own handler, or end in -EINVAL.
	switch (cmd) {
	case SCSI_REQ_SEND_COMMAND:
	case SCSI_REQ_TEST_UNIT_READY:
	case 3:
	case 4:
	case SCSI_REQ_START_UNIT:
	case SCSI_REQ_STOP_UNIT:
		printk("<4>program %s is using a deprecated SCSI ioctl, please convert it to SG_IO\n",
		       get_current()->comm);
		break;
	default:
		break;
	}

	switch (cmd) {
	case SCSI_REQ_GET_IDLUN:
		return ioctl_get_idlun(sdev, arg);
	case SCSI_REQ_GET_BUS_NUMBER: {
		unsigned int nr = sdev->host->host_number;
		return put_user(nr, (unsigned int __user *)arg) ? -EFAULT : 0;
	}
	case SCSI_REQ_PROBE_HOST:
		return ioctl_probe(sdev->host, arg);
	case SCSI_REQ_SEND_COMMAND:
		// The caller supplies the command itself, so both capabilities are required before it goes
		// to the queue.
		if (!capable(CAP_SYS_ADMIN) || !capable(CAP_SYS_RAWIO))
			return -EACCES;
		return sg_scsi_ioctl(sdev->queue, nullptr, 0, (struct scsi_ioctl_command __user *)arg);
	case SCSI_REQ_DOOR_LOCK:
		return scsi_set_medium_removal(sdev, SCSI_REMOVAL_PREVENT);
	case SCSI_REQ_DOOR_UNLOCK:
		return scsi_set_medium_removal(sdev, SCSI_REMOVAL_ALLOW);
	case SCSI_REQ_TEST_UNIT_READY:
		return scsi_test_unit_ready(sdev, 10000, 5, nullptr);
	case SCSI_REQ_START_UNIT: {
		// Bit 0 of byte 4 chooses start (1) or stop (0). Both get a timeout of 60000, against
		// 10000 for the door commands.
		u8 scsi_cmd[6] = {op_start_stop, 0, 0, 0, 1, 0};
		return ioctl_internal_command(sdev, scsi_cmd, 60000, 5);
	}
	case SCSI_REQ_STOP_UNIT: {
		u8 scsi_cmd[6] = {op_start_stop, 0, 0, 0, 0, 0};
		return ioctl_internal_command(sdev, scsi_cmd, 60000, 5);
	}
	case SCSI_REQ_GET_PCI:
		return ioctl_get_pci(sdev, arg);
	default:
		if (sdev->host->methods->ioctl)
			return sdev->host->methods->ioctl(sdev, cmd, arg);
		return -EINVAL;
	}
}

extern "C" int scsi_nonblockable_ioctl(struct scsi_device *sdev, int cmd, void __user *arg, int ndelay)
{
	// With ndelay set, a host in recovery is refused at once; otherwise the call waits for
	// recovery to end and fails only if the device did not come back online.
	if (ndelay) {
		if (scsi_host_in_recovery(sdev->host))
			return -ENODEV;
	} else if (!scsi_block_when_processing_errors(sdev)) {
		return -ENODEV;
	}
	if (cmd != SGREQ_SCSI_RESET)
		return -ENODEV;

	int val;
	if (get_user(val, (int __user *)arg))
		return -EFAULT;
	int kind;
	switch (val) {
	case 0:
		// Returns before the capability check: 0 asks for no reset, so any caller may use it to
		// probe for support.
		return 0;
	case 1:
		kind = RESET_DEVICE;
		break;
	case 2:
		kind = RESET_BUS;
		break;
	case 3:
		kind = RESET_HOST;
		break;
	// The numbers do not rise with reach: 4, the target, was placed after 3, the host.
	case 4:
		kind = RESET_TARGET;
		break;
	default:
		return -EINVAL;
	}
	if (!capable(CAP_SYS_ADMIN) || !capable(CAP_SYS_RAWIO))
		return -EACCES;
	return scsi_reset_provider(sdev, kind) == DISP_SUCCESS ? 0 : -EIO;
}
