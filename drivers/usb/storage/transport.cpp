// drivers/usb/storage/transport.cpp: moving one SCSI command over USB: the
// single-URB and scatter-gather transfers, the Bulk-only and Control/Bulk
// (/Interrupt) transports, the class and port resets, and the command
// runner with auto-sense, error recovery and the last-sector workaround.
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/string.h>
#include <orvane/timer.h>
#include <orvane/jiffies.h>
#include <orvane/bitops.h>
#include <orvane/blkdev.h>
#include <orvane/genhd.h>
#include <orvane/usb/hcd.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_eh.h>
#include <orvane/scsi/sd.h>
#include <asm/time.h>
#include "usb_storage.h"

// Carries one SCSI command at a time over USB and turns the outcome into a SCSI result.
// usb_stor_run_command calls us->xport; the transports build their stages from the transfer
// functions, whose USB_STOR_XFER codes they fold into USB_STOR_TRANSPORT codes. A failed command
// is followed by a sense request through the same transport, and a transport error or timeout by
// usb_stor_recover. The URB, control request, scatter-gather request and io_buf are shared, so
// transfers must be serialised; an abort only sets run_flags and calls usb_stor_stop_transfers.
constinit const u8 usb_stor_sense_invalidCDB[18] = {0x70, 0, ILLEGAL_REQUEST, 0, 0, 0, 0, 0x0a,
						     0,    0, 0,               0, 0x24, 0, 0, 0, 0, 0};
EXPORT_SYMBOL(usb_stor_sense_invalidCDB);

// Fixed-format sense with additional code 0x14, record not found, which last_sector_hacks hands
// out. Byte 7 is the number of bytes that follow it: 10, for bytes 8 to 17.
static constinit const u8 usb_stor_sense_notfound[18] = {0x70, 0, MEDIUM_ERROR, 0, 0, 0, 0, 0x0a,
							 0,    0, 0,            0, 0x14, 0, 0, 0, 0, 0};

// No new transfer once the command is aborted or the device is going:
// a transfer the device will never answer would hold the thread forever.
static bool usb_stor_stopping(struct usb_stor_data *us)
{
	return test_bit(US_RUN_ABORTING, &us->run_flags) || test_bit(US_RUN_DISCONNECTING, &us->run_flags);
}

static void usb_stor_blocking_completion(struct urb *urb)
{
	complete((struct completion *)urb->context);
}

// Runs us->urb, which the caller has filled in, to its end; a timeout of 0 waits without limit.
// The answer is the submit error or the URB's final status, so a timeout or a signal shows up as
// the status of the killed URB and not as a code of its own.
int usb_stor_submit_and_wait(struct usb_stor_data *us, unsigned long timeout)
{
	if (usb_stor_stopping(us))
		return -EIO;
	struct completion done;
	init_completion(&done);
	struct urb *urb = us->urb;
	urb->context = &done;
	urb->complete = usb_stor_blocking_completion;
	urb->actual_length = 0;
	urb->error_count = 0;
	urb->status = 0;
	urb->transfer_flags = 0;
	// io_buf already has a DMA address, so the host controller layer is told not to map it again.
	if (urb->transfer_buffer == us->io_buf) {
		urb->transfer_flags |= URB_NO_TRANSFER_DMA_MAP;
		urb->transfer_dma = us->io_buf_dma;
	}
	int status = usb_submit_urb(urb, GFP_NOIO);
	if (status)
		return status;
	// From here on usb_stor_stop_transfers can unlink the URB. Whoever clears the bit does the
	// unlinking, so it happens once.
	set_bit(US_RUN_URB_ACTIVE, &us->run_flags);
	// An abort or disconnect that came in before the flag was set could
	// not unlink it.
	if (usb_stor_stopping(us) && test_and_clear_bit(US_RUN_URB_ACTIVE, &us->run_flags))
		usb_unlink_urb(urb);

	long left;
	if (timeout)
		left = wait_for_completion_interruptible_timeout(&done, timeout);
	else
		left = wait_for_completion_interruptible(&done) ? -ERESTARTSYS : 1;
	clear_bit(US_RUN_URB_ACTIVE, &us->run_flags);
	// The completion lives on this stack frame, so the URB must be finished before the function
	// returns; usb_kill_urb waits for that.
	if (left <= 0)
		usb_kill_urb(urb);
	return urb->status;
}

static int usb_stor_interpret(struct usb_stor_data *us, u32 pipe, int status, unsigned length,
			      unsigned partial)
{
	switch (status) {
	case 0:
		return partial == length ? USB_STOR_XFER_GOOD : USB_STOR_XFER_SHORT;
	case -EREMOTEIO:
		return USB_STOR_XFER_SHORT;
	case -EOVERFLOW:
		return USB_STOR_XFER_LONG;
	case -EPIPE:
		// A control endpoint recovers from a stall with the next setup packet. A bulk or interrupt
		// endpoint stays halted until it is cleared, and if that fails the pipe cannot be used, so
		// the answer is ERROR.
		if (usb_pipecontrol(pipe))
			return USB_STOR_XFER_STALLED;
		return usb_stor_clear_halt(us, pipe) < 0 ? USB_STOR_XFER_ERROR : USB_STOR_XFER_STALLED;
	default:
		return USB_STOR_XFER_ERROR;
	}
}

static void usb_stor_fill_ctrl(struct usb_stor_data *us, u32 pipe, u8 request, u8 requesttype, u16 value,
			       u16 index, void *data, u16 size)
{
	us->ctrl_req->bRequestType = requesttype;
	us->ctrl_req->bRequest = request;
	us->ctrl_req->wValue = cpu_to_le16(value);
	us->ctrl_req->wIndex = cpu_to_le16(index);
	us->ctrl_req->wLength = cpu_to_le16(size);
	usb_fill_control_urb(us->urb, us->udev, pipe, (unsigned char *)us->ctrl_req, data, size, nullptr, nullptr);
}

// Returns the number of bytes moved or a negative errno. The timeout is in milliseconds; 0 or less
// waits without limit.
int usb_stor_control_msg(struct usb_stor_data *us, u32 pipe, u8 request, u8 requesttype, u16 value, u16 index,
			 void *data, u16 size, int timeout)
{
	usb_stor_fill_ctrl(us, pipe, request, requesttype, value, index, data, size);
	int status = usb_stor_submit_and_wait(us, timeout > 0 ? msecs_to_jiffies((unsigned)timeout) : 0);
	return status < 0 ? status : (int)us->urb->actual_length;
}
EXPORT_SYMBOL(usb_stor_control_msg);

int usb_stor_clear_halt(struct usb_stor_data *us, u32 pipe)
{
	// The request needs the endpoint address with its direction bit: IN endpoint 2 becomes 0x82.
	unsigned endp = usb_pipeendpoint(pipe);
	if (usb_pipein(pipe))
		endp |= USB_DIR_IN;
	int result = usb_stor_control_msg(us, us->ctrl_out_pipe, USB_REQ_CLEAR_FEATURE, USB_RECIP_ENDPOINT,
					  USB_ENDPOINT_HALT, (u16)endp, nullptr, 0, US_CLEAR_HALT_TIMEOUT_MS);
	// Clearing the halt restarts the device's data toggle, so the host's toggle has to be reset
	// too; otherwise the two sides would disagree on the next packet.
	if (result >= 0)
		usb_reset_endpoint(us->udev, endp);
	return result;
}
EXPORT_SYMBOL(usb_stor_clear_halt);

// Unlike usb_stor_control_msg this waits without limit and answers with a USB_STOR_XFER code, so a
// stall can be told from other errors.
int usb_stor_ctrl_transfer(struct usb_stor_data *us, u32 pipe, u8 request, u8 requesttype, u16 value,
			   u16 index, void *data, u16 size)
{
	usb_stor_fill_ctrl(us, pipe, request, requesttype, value, index, data, size);
	int status = usb_stor_submit_and_wait(us, 0);
	return usb_stor_interpret(us, pipe, status, size, us->urb->actual_length);
}
EXPORT_SYMBOL(usb_stor_ctrl_transfer);

// An interrupt IN transfer of at most two bytes (the CBI status).
static int usb_stor_intr_transfer(struct usb_stor_data *us, void *buf, unsigned length)
{
	u32 pipe = us->intr_in_pipe;
	unsigned maxp = usb_maxpacket(us->udev, pipe, 0);
	// With a 1-byte endpoint a single byte then counts as GOOD, not SHORT, and the second status
	// byte keeps the 0 that usb_stor_CB_transport stored.
	if (length > maxp)
		length = maxp;
	usb_fill_int_urb(us->urb, us->udev, pipe, buf, (int)length, nullptr, nullptr, us->int_interval);
	int status = usb_stor_submit_and_wait(us, 0);
	return usb_stor_interpret(us, pipe, status, length, us->urb->actual_length);
}

int usb_stor_bulk_transfer_buf(struct usb_stor_data *us, u32 pipe, void *buf, unsigned length,
			       unsigned *act_len)
{
	usb_fill_bulk_urb(us->urb, us->udev, pipe, buf, (int)length, nullptr, nullptr);
	int status = usb_stor_submit_and_wait(us, 0);
	// Read this before usb_stor_interpret runs: on a stall that function reuses the same URB to
	// clear the halt, which overwrites the length.
	unsigned done = us->urb->actual_length;
	if (act_len)
		*act_len = done;
	return usb_stor_interpret(us, pipe, status, length, done);
}
EXPORT_SYMBOL(usb_stor_bulk_transfer_buf);

int usb_stor_bulk_sglist(struct usb_stor_data *us, u32 pipe, struct sg_entry *sg, int num_sg,
			 unsigned length, unsigned *act_len)
{
	if (usb_stor_stopping(us))
		return USB_STOR_XFER_ERROR;
	if (usb_sg_init(&us->sg_req, us->udev, pipe, 0, sg, num_sg, length, GFP_NOIO))
		return USB_STOR_XFER_ERROR;
	// The same handshake as in usb_stor_submit_and_wait: set the flag, then look at the stop flags
	// again. An abort that falls between the first check and this line finds no flag to clear, and
	// the second look catches it.
	set_bit(US_RUN_SG_ACTIVE, &us->run_flags);
	if (usb_stor_stopping(us) && test_and_clear_bit(US_RUN_SG_ACTIVE, &us->run_flags))
		usb_sg_cancel(&us->sg_req);
	usb_sg_wait(&us->sg_req);
	clear_bit(US_RUN_SG_ACTIVE, &us->run_flags);
	unsigned done = (unsigned)us->sg_req.bytes;
	if (act_len)
		*act_len = done;
	return usb_stor_interpret(us, pipe, us->sg_req.status, length, done);
}

int usb_stor_bulk_srb(struct usb_stor_data *us, u32 pipe, struct scsi_cmd *srb)
{
	unsigned partial = 0;
	unsigned length = scsi_bufflen(srb);
	int result = usb_stor_bulk_sglist(us, pipe, scsi_sglist(srb), (int)scsi_sg_count(srb), length, &partial);
	// A device may report more than was asked: never a negative residue.
	scsi_set_resid(srb, partial < length ? (int)(length - partial) : 0);
	return result;
}
EXPORT_SYMBOL(usb_stor_bulk_srb);

// With use_sg non-zero, buf is a scatter list of that many entries; with 0 it is a plain buffer.
int usb_stor_bulk_transfer_sg(struct usb_stor_data *us, u32 pipe, void *buf, unsigned length_left,
			      int use_sg, int *residual)
{
	unsigned partial = 0;
	int result;
	if (use_sg)
		result = usb_stor_bulk_sglist(us, pipe, (struct sg_entry *)buf, use_sg, length_left, &partial);
	else
		result = usb_stor_bulk_transfer_buf(us, pipe, buf, length_left, &partial);
	if (residual)
		*residual = partial < length_left ? (int)(length_left - partial) : 0;
	return result;
}
EXPORT_SYMBOL(usb_stor_bulk_transfer_sg);

// The abort handler calls this with the host lock held, so it must not sleep: it only asks for the
// transfers to end, and the thread waiting on them sees the completion.
void usb_stor_stop_transfers(struct usb_stor_data *us)
{
	if (test_and_clear_bit(US_RUN_URB_ACTIVE, &us->run_flags))
		usb_unlink_urb(us->urb);
	if (test_and_clear_bit(US_RUN_SG_ACTIVE, &us->run_flags))
		usb_sg_cancel(&us->sg_req);
}

int usb_stor_get_max_lun(struct usb_stor_data *us)
{
	us->io_buf[0] = 0;
	int result = usb_stor_control_msg(us, us->ctrl_in_pipe, US_BULK_GET_MAX_LUN,
					  USB_DIR_IN | USB_TYPE_CLASS | USB_RECIP_INTERFACE, 0, us->if_number,
					  us->io_buf, 1, US_MAX_LUN_TIMEOUT_MS);
	// The device answers with its highest LUN, so 0 means a single LUN. A stall, a timeout or an
	// empty answer is taken the same way.
	return result > 0 ? us->io_buf[0] : 0;
}

// Runs the command, data and status stages. A short or stalled data stage still goes on to the
// status, because that is where the device says what became of the command.
int usb_stor_Bulk_transport(struct scsi_cmd *srb, struct usb_stor_data *us)
{
	auto *cbw = (struct usb_stor_cbw *)us->io_buf;
	unsigned length = scsi_bufflen(srb);
	// BULK32 devices expect a wrapper of 32 bytes, not the standard 31; the extra byte is zero
	// from the memset.
	unsigned cbwlen = (us->quirks & US_FL_BULK32) ? 32 : US_BULK_CB_WRAP_LEN;
	unsigned cdb_len = srb->cdb_length > 16 ? 16 : srb->cdb_length;

	memset(cbw, 0, sizeof(*cbw));
	cbw->signature = cpu_to_le32(US_BULK_CB_SIGN);
	// The device only echoes the tag, so its byte order does not matter. The value is kept in
	// us->cbw_tag because the status will overwrite this wrapper in io_buf.
	cbw->tag = ++us->cbw_tag;
	cbw->data_transfer_length = cpu_to_le32(length);
	cbw->flags = srb->direction == DIR_FROM_DEVICE ? US_BULK_FLAG_IN : 0;
	cbw->lun = (u8)srb->device->lun;
	// The target id goes into the upper four bits: id 1 with LUN 2 gives 0x12.
	if (us->quirks & US_FL_SCM_MULT_TARG)
		cbw->lun |= (u8)(srb->device->id << 4);
	cbw->length = (u8)cdb_len;
	memcpy(cbw->cdb, srb->cdb, cdb_len);
	if (usb_stor_bulk_transfer_buf(us, us->bulk_out_pipe, cbw, cbwlen, nullptr) != USB_STOR_XFER_GOOD)
		return USB_STOR_TRANSPORT_ERROR;

	if (us->quirks & US_FL_GO_SLOW)
		udelay(125);

	bool babbled = false;
	if (length) {
		u32 pipe = srb->direction == DIR_FROM_DEVICE ? us->bulk_in_pipe : us->bulk_out_pipe;
		int r = usb_stor_bulk_srb(us, pipe, srb);
		if (r == USB_STOR_XFER_ERROR)
			return USB_STOR_TRANSPORT_ERROR;
		// The device sent more than was asked for. The status is still read, so that it is not
		// left over for the next command.
		if (r == USB_STOR_XFER_LONG)
			babbled = true;
	}

	auto *csw = (struct usb_stor_csw *)us->io_buf;
	unsigned got = 0;
	int r = usb_stor_bulk_transfer_buf(us, us->bulk_in_pipe, csw, US_BULK_CS_WRAP_LEN, &got);
	// A zero-length packet that ended the data stage.
	if (r == USB_STOR_XFER_SHORT && got == 0)
		r = usb_stor_bulk_transfer_buf(us, us->bulk_in_pipe, csw, US_BULK_CS_WRAP_LEN, &got);
	// usb_stor_interpret has already cleared the halt, so the status is asked for once more; a
	// second failure is final.
	if (r == USB_STOR_XFER_STALLED)
		r = usb_stor_bulk_transfer_buf(us, us->bulk_in_pipe, csw, US_BULK_CS_WRAP_LEN, &got);
	if (r != USB_STOR_XFER_GOOD)
		return USB_STOR_TRANSPORT_ERROR;

	u32 sig = le32_to_cpu(csw->signature);
	unsigned residue = le32_to_cpu(csw->residue);
	// A foreign tag means the status belongs to another command, and a status above phase error is
	// not defined.
	if ((csw->tag != us->cbw_tag && !(us->quirks & US_FL_BULK_IGNORE_TAG)) || csw->status > US_BULK_STAT_PHASE)
		return USB_STOR_TRANSPORT_ERROR;
	// The first signature seen becomes the one expected, so a device with a nonstandard signature
	// works as long as it keeps to it.
	if (!us->csw_sig)
		us->csw_sig = sig;
	else if (sig != us->csw_sig)
		return USB_STOR_TRANSPORT_ERROR;

	if (residue && !(us->quirks & US_FL_IGNORE_RESIDUE)) {
		// Devices that give the whole length back on these two never mean it.
		if (csw->status == US_BULK_STAT_OK && scsi_get_resid(srb) == 0 &&
		    ((srb->cdb[0] == 0x12 && length == 36) || (srb->cdb[0] == 0x25 && length == 8))) {
			// The flag stays in us->quirks, so the device's residues are ignored from this command
			// on.
			us->quirks |= US_FL_IGNORE_RESIDUE;
		} else {
			// The larger residue wins. If all 4096 bytes arrived but the device says 512 of them
			// do not count, the residue becomes 512. The cap keeps a bogus value from exceeding
			// the transfer.
			if (residue > length)
				residue = length;
			if ((int)residue > scsi_get_resid(srb))
				scsi_set_resid(srb, (int)residue);
		}
	}

	switch (csw->status) {
	case US_BULK_STAT_OK:
		// The device reports success but sent too much, so the command is failed as an invalid
		// CDB. NO_SENSE tells usb_stor_run_command that the sense data is already in place.
		if (babbled) {
			memcpy(srb->sense, usb_stor_sense_invalidCDB, sizeof(usb_stor_sense_invalidCDB));
			return USB_STOR_TRANSPORT_NO_SENSE;
		}
		return USB_STOR_TRANSPORT_GOOD;
	case US_BULK_STAT_FAIL:
		return USB_STOR_TRANSPORT_FAILED;
	default:
		return USB_STOR_TRANSPORT_ERROR;
	}
}
EXPORT_SYMBOL(usb_stor_Bulk_transport);

// Sends the CDB as the data of a class control request, moves the data over a bulk pipe and, for
// CBI only, reads two status bytes from the interrupt pipe. Without that last stage GOOD says no
// more than that the transfers went through, which is why usb_stor_run_command may still ask for
// sense.
int usb_stor_CB_transport(struct scsi_cmd *srb, struct usb_stor_data *us)
{
	unsigned length = scsi_bufflen(srb);
	u32 pipe = 0;
	int r = usb_stor_ctrl_transfer(us, us->ctrl_out_pipe, US_CBI_ADSC, USB_TYPE_CLASS | USB_RECIP_INTERFACE, 0,
				       us->if_number, srb->cdb, srb->cdb_length);
	if (r == USB_STOR_XFER_STALLED)
		return USB_STOR_TRANSPORT_FAILED;
	if (r != USB_STOR_XFER_GOOD)
		return USB_STOR_TRANSPORT_ERROR;

	if (length) {
		pipe = srb->direction == DIR_FROM_DEVICE ? us->bulk_in_pipe : us->bulk_out_pipe;
		r = usb_stor_bulk_srb(us, pipe, srb);
		if (r == USB_STOR_XFER_STALLED)
			return USB_STOR_TRANSPORT_FAILED;
		// This relies on the numeric order of the USB_STOR_XFER codes; keep it in mind when
		// changing them.
		if (r > USB_STOR_XFER_STALLED)
			return USB_STOR_TRANSPORT_ERROR;
	}
	if (us->if_protocol != US_PR_CBI)
		return USB_STOR_TRANSPORT_GOOD;

	us->io_buf[0] = us->io_buf[1] = 0;
	if (usb_stor_intr_transfer(us, us->io_buf, 2) != USB_STOR_XFER_GOOD)
		return USB_STOR_TRANSPORT_ERROR;

	int result;
	// For UFI the first byte is an additional sense code, so any value but 0 means failure.
	// REQUEST SENSE and INQUIRY do not update it, so for them it would describe an earlier
	// command.
	if (us->if_subclass == US_SC_UFI) {
		if (srb->cdb[0] == 0x03 || srb->cdb[0] == 0x12)
			return USB_STOR_TRANSPORT_GOOD;
		result = us->io_buf[0] ? USB_STOR_TRANSPORT_FAILED : USB_STOR_TRANSPORT_GOOD;
	} else if (us->io_buf[0]) {
		result = USB_STOR_TRANSPORT_FAILED;
	} else {
		// The low four bits hold the result: 0 passed, 1 failed. Other values need a reset, not a
		// sense request.
		switch (us->io_buf[1] & 0x0f) {
		case 0: result = USB_STOR_TRANSPORT_GOOD; break;
		case 1: result = USB_STOR_TRANSPORT_FAILED; break;
		default: result = USB_STOR_TRANSPORT_ERROR; break;
		}
	}
	// pipe is still 0 when there was no data stage, and then there is no halt to clear.
	if (result == USB_STOR_TRANSPORT_FAILED && pipe)
		usb_stor_clear_halt(us, pipe);
	return result;
}
EXPORT_SYMBOL(usb_stor_CB_transport);

// Sends a class reset, lets the device settle and clears both bulk halts. ABORTING must be clear
// on entry, or usb_stor_submit_and_wait refuses the request.
static int usb_stor_reset_common(struct usb_stor_data *us, u8 request, u8 requesttype, u16 value, u16 index,
				 void *data, u16 size)
{
	if (test_bit(US_RUN_DISCONNECTING, &us->run_flags))
		return -EIO;
	int result = usb_stor_control_msg(us, us->ctrl_out_pipe, request, requesttype, value, index, data, size,
					  US_RESET_TIMEOUT_MS);
	if (result < 0)
		return result;
	usb_stor_settle_wait(us, US_RESET_SETTLE_MS, US_RUN_DISCONNECTING);
	// The device may have gone during the wait, so the flag is read again.
	if (test_bit(US_RUN_DISCONNECTING, &us->run_flags))
		return -EIO;
	// The second pipe is cleared even if the first one fails; the first error is the one returned.
	int r1 = usb_stor_clear_halt(us, us->bulk_in_pipe);
	int r2 = usb_stor_clear_halt(us, us->bulk_out_pipe);
	return r1 < 0 ? r1 : r2;
}

int usb_stor_Bulk_reset(struct usb_stor_data *us)
{
	return usb_stor_reset_common(us, US_BULK_RESET_REQUEST, USB_TYPE_CLASS | USB_RECIP_INTERFACE, 0,
				     us->if_number, nullptr, 0);
}
EXPORT_SYMBOL(usb_stor_Bulk_reset);

int usb_stor_CB_reset(struct usb_stor_data *us)
{
	// SEND DIAGNOSTIC with the self-test bit: the CB class's soft reset.
	u8 *cmd = us->io_buf;
	memset(cmd, 0xff, 12);
	cmd[0] = 0x1d;
	cmd[1] = 0x04;
	return usb_stor_reset_common(us, US_CBI_ADSC, USB_TYPE_CLASS | USB_RECIP_INTERFACE, 0, us->if_number, cmd,
				     12);
}
EXPORT_SYMBOL(usb_stor_CB_reset);

// usb_lock_device_for_reset takes the device lock, which the analysis
// cannot see.
int usb_stor_reset_port(struct usb_stor_data *us) NO_THREAD_SAFETY_ANALYSIS
{
	// The error makes usb_stor_recover fall back to the transport's own reset.
	if (us->udev->quirks & USB_QUIRK_CHANGES_ON_RESET)
		return -EPERM;
	int result = usb_lock_device_for_reset(us->udev, us->intf);
	if (result < 0)
		return result;
	if (test_bit(US_RUN_DISCONNECTING, &us->run_flags))
		result = -EIO;
	else
		result = usb_reset_device(us->udev);
	usb_unlock_device(us->udev);
	return result;
}

// The disk's size in blocks, when the command goes to a disk sd knows.
static bool usb_stor_disk_capacity(struct scsi_cmd *srb, u64 *capacity)
{
	if (!srb->request || !srb->request->rq_disk || srb->device->type != TYPE_DISK)
		return false;
	auto *sdkp = (struct scsi_disk *)srb->request->rq_disk->private_data;
	// private_data counts as sd's record only if it points back to this very device.
	if (!sdkp || sdkp->device != srb->device)
		return false;
	*capacity = sdkp->capacity;
	return true;
}

// Keeps a disk that cannot access its last sector in a single command from causing endless resets
// and retries. Two failures are left to the normal retry; the third gets record-not-found sense in
// place of the host error. One full success shows that the disk copes, and turns the check off for
// good.
static void last_sector_hacks(struct usb_stor_data *us, struct scsi_cmd *srb)
{
	if (!us->ls_hacks)
		return;
	u8 op = srb->cdb[0];
	u64 capacity;
	if ((op == 0x28 || op == 0x2a) && usb_stor_disk_capacity(srb, &capacity)) {
		u32 lba = (u32)srb->cdb[2] << 24 | (u32)srb->cdb[3] << 16 | (u32)srb->cdb[4] << 8 | srb->cdb[5];
		// The start of the transfer is compared: with a capacity of 1000 blocks, LBA 999 matches.
		// Widening to 64 bits keeps 0xffffffff + 1 from wrapping to 0.
		if ((u64)lba + 1 == capacity) {
			if (srb->result == SAM_STAT_GOOD && scsi_get_resid(srb) == 0) {
				us->ls_hacks = 0;
			} else {
				if (++us->ls_retries < 3)
					return;
				srb->result = SAM_STAT_CHECK_CONDITION;
				memcpy(srb->sense, usb_stor_sense_notfound, sizeof(usb_stor_sense_notfound));
				return;
			}
		}
	}
	// TEST UNIT READY leaves the count alone: error handling sends it between two attempts at the
	// same sector, and clearing the count there would keep it from reaching 3.
	if (op != 0x00)
		us->ls_retries = 0;
}

// Filemark, end-of-medium and length-indicator bits of the sense data.
static u8 usb_stor_sense_fm_ili(const u8 *sense, const struct scsi_sense_info *si)
{
	if (si->response_code >= 0x72) {
		// Response codes from 0x72 use descriptors, where these bits sit in byte 3 of the stream
		// descriptor, type 4. The mask 0xa0 keeps bit 7, the filemark, and bit 5, the
		// incorrect-length indicator.
		const u8 *d = scsi_sense_desc_find(sense, SCSI_SENSE_BUFFERSIZE, 4);
		return d ? d[3] & 0xa0 : 0;
	}
	return sense[2] & 0xa0;
}

// Entered and left with dev_mutex held; it is dropped around the port reset.
static void usb_stor_recover(struct scsi_cmd *srb, struct usb_stor_data *us) NO_THREAD_SAFETY_ANALYSIS
{
	struct scsi_host *host = us_to_host(us);
	u32 flags;
	spin_lock_irqsave(host->host_lock, flags);
	// Both flags change under the lock that the abort handler takes. RESETTING stops it from
	// setting ABORTING again, and ABORTING has to go because it would block the transfers of the
	// reset.
	set_bit(US_RUN_RESETTING, &us->run_flags);
	clear_bit(US_RUN_ABORTING, &us->run_flags);
	spin_unlock_irqrestore(host->host_lock, flags);
	// usb_stor_reset_port takes the USB device lock, which is thus not waited for with dev_mutex
	// held.
	mutex_unlock(&us->dev_mutex);
	int result = usb_stor_reset_port(us);
	mutex_lock(&us->dev_mutex);
	// Without a port reset the transport's own reset is tried. Telling SCSI needs the host lock,
	// while the reset sleeps and so has to follow the unlock.
	if (result < 0) {
		spin_lock_irqsave(host->host_lock, flags);
		usb_stor_tell_device_reset(us);
		spin_unlock_irqrestore(host->host_lock, flags);
		us->xport_reset(us);
	}
	clear_bit(US_RUN_RESETTING, &us->run_flags);
	last_sector_hacks(us, srb);
}

// Runs one command to its final srb->result. The caller holds dev_mutex, since usb_stor_recover
// unlocks and retakes it.
void usb_stor_run_command(struct scsi_cmd *srb, struct usb_stor_data *us)
{
	// The transport compares its residue with the one in srb, and a command without data never
	// sets it, so it has to start at 0.
	scsi_set_resid(srb, 0);
	int result = us->xport(srb, us);

	// This is checked before the transport's answer, because an aborted transfer also looks like a
	// transport error and must be reported as an abort.
	if (test_bit(US_RUN_TIMED_OUT, &us->run_flags)) {
		srb->result = HOST_ABORT << 16;
		return usb_stor_recover(srb, us);
	}
	if (result == USB_STOR_TRANSPORT_ERROR) {
		srb->result = HOST_ERROR << 16;
		return usb_stor_recover(srb, us);
	}
	if (result == USB_STOR_TRANSPORT_NO_SENSE) {
		srb->result = SAM_STAT_CHECK_CONDITION;
		return last_sector_hacks(us, srb);
	}
	srb->result = SAM_STAT_GOOD;

	// CB and DPCM_USB have no status stage, so a command that did not read data is followed by a
	// sense request even if it seemed to work. A failed read shows itself by a stall on the data
	// pipe.
	bool need_auto_sense = result == USB_STOR_TRANSPORT_FAILED ||
			       ((us->if_protocol == US_PR_CB || us->if_protocol == US_PR_DPCM_USB) &&
				srb->direction != DIR_FROM_DEVICE);

	// 0x85 and 0xa1 are the ATA pass-through commands. A device that carries one out is taken to
	// handle long sense data; with bit 0x20 of byte 2 set the command itself asks for sense, so
	// that case is left out.
	if ((srb->cdb[0] == 0x85 || srb->cdb[0] == 0xa1) && result == USB_STOR_TRANSPORT_GOOD &&
	    !(us->quirks & (US_FL_SANE_SENSE | US_FL_BAD_SENSE)) && !(srb->cdb[2] & 0x20))
		us->quirks |= US_FL_SANE_SENSE;

	if (need_auto_sense) {
		unsigned sense_size = (us->quirks & US_FL_SANE_SENSE) ? 96 : 18;
		int temp;
		for (;;) {
			struct scsi_eh_saved_state ses;
			// This turns srb into a REQUEST SENSE that reads into its own sense buffer. The
			// original CDB, buffer and length come back with scsi_eh_restore_cmnd, which must run
			// before any of the exits below.
			scsi_eh_prep_cmnd(srb, &ses, nullptr, 0, sense_size);
			if (us->if_subclass == US_SC_RBC || us->if_subclass == US_SC_SCSI ||
			    us->if_subclass == US_SC_ISD200)
				srb->cdb_length = 6;
			else
				srb->cdb_length = 12;
			scsi_set_resid(srb, 0);
			temp = us->xport(srb, us);
			scsi_eh_restore_cmnd(srb, &ses);

			if (test_bit(US_RUN_TIMED_OUT, &us->run_flags)) {
				srb->result = HOST_ABORT << 16;
				// A timeout on the 96-byte request is blamed on its size. BAD_SENSE keeps later
				// commands at 18 bytes and stops the tests in this function from setting
				// SANE_SENSE again.
				if (sense_size != 18) {
					us->quirks &= ~US_FL_SANE_SENSE;
					us->quirks |= US_FL_BAD_SENSE;
				}
				return usb_stor_recover(srb, us);
			}
			// The device refused the long request, so it is asked again for 18 bytes. With
			// sense_size now 18 this branch cannot be taken twice, and the loop ends.
			if (temp == USB_STOR_TRANSPORT_FAILED && sense_size != 18) {
				us->quirks &= ~US_FL_SANE_SENSE;
				us->quirks |= US_FL_BAD_SENSE;
				sense_size = 18;
				continue;
			}
			break;
		}
		if (temp != USB_STOR_TRANSPORT_GOOD) {
			srb->result = HOST_ERROR << 16;
			// Several targets share this device, so a failed sense request for one of them does
			// not reset them all.
			if (us->quirks & US_FL_SCM_MULT_TARG)
				return;
			return usb_stor_recover(srb, us);
		}
		u8 *sense = srb->sense;
		// Byte 7 counts the bytes after the first 8, so more than 10 means that 18 bytes did not
		// hold everything. Later requests ask for 96; for this one the count is cut to what was
		// fetched.
		if (sense[7] > 10 && !(us->quirks & (US_FL_SANE_SENSE | US_FL_BAD_SENSE)) && (sense[0] & 0x7c) == 0x70) {
			us->quirks |= US_FL_SANE_SENSE;
			sense[7] = 10;
		}
		srb->result = SAM_STAT_CHECK_CONDITION;
		struct scsi_sense_info si = {};
		scsi_normalize_sense(sense, SCSI_SENSE_BUFFERSIZE, &si);
		u8 fm_ili = usb_stor_sense_fm_ili(sense, &si);
		// The sense data reports nothing wrong. If the request was only a precaution, the command
		// did succeed, and clearing byte 0 hides the sense from the upper layers. If the command
		// had failed, the failure must not get lost, so it becomes a host error with a
		// hardware-error key.
		if (!si.sense_key && !si.asc && !si.ascq && !fm_ili) {
			if (result == USB_STOR_TRANSPORT_GOOD) {
				srb->result = SAM_STAT_GOOD;
				sense[0] = 0;
			} else {
				srb->result = HOST_ERROR << 16;
				// The key is in byte 1 for descriptor format and in byte 2 for fixed format: 0x72
				// and 0x73 pass this mask, 0x70 and 0x71 do not.
				if ((si.response_code & 0x72) == 0x72)
					sense[1] = HARDWARE_ERROR;
				else
					sense[2] = HARDWARE_ERROR;
			}
		}
	}

	// A command that moved less than its minimum is an error even with good status: 4096 bytes
	// asked for and a residue of 3584 leave 512, too few for an underflow limit of 4096.
	if ((srb->result == SAM_STAT_GOOD || srb->sense[2] == 0) &&
	    scsi_bufflen(srb) - (unsigned)scsi_get_resid(srb) < srb->underflow)
		srb->result = HOST_ERROR << 16;
	last_sector_hacks(us, srb);
}
