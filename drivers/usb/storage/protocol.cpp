// drivers/usb/storage/protocol.cpp: the command-set handlers (transparent,
// padded to 12 bytes, UFI) and the copying of locally built replies into a
// command's scatter-gather buffer.
#include <orvane/export.h>
#include <orvane/kernel.h>
#include <orvane/string.h>
#include <orvane/mm.h>
#include <orvane/highmem.h>
#include <orvane/cacheflush.h>
#include <orvane/scatterlist.h>
#include "usb_storage.h"

// Shapes a SCSI command for the device's command set before it goes to the transport, and copies
// replies built in memory into a command's buffer. The handlers differ only in how they rewrite
// the CDB; each ends in usb_stor_run_command, which runs the command and sets its result.
// fill_inquiry_response writes through usb_stor_set_xfer_buf, which walks the scatter list with
// usb_stor_access_xfer_buf.
void usb_stor_transparent_scsi_command(struct scsi_cmd *srb, struct usb_stor_data *us)
{
	usb_stor_run_command(srb, us);
}
EXPORT_SYMBOL(usb_stor_transparent_scsi_command);

static void usb_stor_pad12(struct scsi_cmd *srb)
{
	// A 6-byte CDB gets bytes 6 to 11 zeroed, so the device never sees leftovers; a 16-byte one is
	// merely cut to 12.
	for (unsigned i = srb->cdb_length; i < 12; i++)
		srb->cdb[i] = 0;
	srb->cdb_length = 12;
}

void usb_stor_pad12_handler(struct scsi_cmd *srb, struct usb_stor_data *us)
{
	usb_stor_pad12(srb);
	usb_stor_run_command(srb, us);
}

void usb_stor_ufi_handler(struct scsi_cmd *srb, struct usb_stor_data *us)
{
	usb_stor_pad12(srb);
	switch (srb->cdb[0]) {
	case 0x03: // REQUEST SENSE: UFI devices answer 18 bytes only
		srb->cdb[4] = 18;
		break;
	case 0x12: // INQUIRY
		srb->cdb[4] = 36;
		break;
	case 0x5a: // MODE SENSE(10): header and one block descriptor
		// Bytes 7 and 8 are the big-endian allocation length, here 8.
		srb->cdb[7] = 0;
		srb->cdb[8] = 8;
		break;
	}
	usb_stor_run_command(srb, us);
}

// Copies up to buflen bytes and leaves *sgptr and *offset where it stopped, so the next call can
// continue; a null *sgptr starts at the head of the list. The count returned is below buflen when
// the list ends first.
unsigned usb_stor_access_xfer_buf(u8 *buffer, unsigned buflen, struct scsi_cmd *srb, struct sg_entry **sgptr,
				  unsigned *offset, enum xfer_buf_dir dir)
{
	struct sg_entry *sg = *sgptr;
	unsigned cnt = 0;
	if (!sg) {
		sg = scsi_sglist(srb);
		*offset = 0;
	}
	while (cnt < buflen && sg) {
		unsigned off = sg->offset + *offset;
		unsigned left = sg->length > *offset ? sg->length - *offset : 0;
		if (left > buflen - cnt)
			left = buflen - cnt;
		if (left) {
			*offset += left;
			// An entry may span pages while kmap maps one: with 4096-byte pages, off 5000 starts
			// in the second page at byte 904.
			struct page *page = nth_page(sg_page(sg), off >> PAGE_SHIFT);
			unsigned poff = off & (PAGE_SIZE - 1);
			unsigned sglen = left;
			while (sglen > 0) {
				unsigned plen = PAGE_SIZE - poff;
				if (plen > sglen)
					plen = sglen;
				u8 *p = (u8 *)kmap(page) + poff;
				if (dir == TO_XFER_BUF) {
					memcpy(p, buffer + cnt, plen);
					flush_dcache_page(page);
				} else {
					memcpy(buffer + cnt, p, plen);
				}
				kunmap(page);
				poff = 0;
				page = nth_page(page, 1);
				cnt += plen;
				sglen -= plen;
			}
		}
		if (*offset >= sg->length) {
			// The last entry stays the position once it is used up.
			struct sg_entry *next = sg_is_last(sg) ? nullptr : sg_next(sg);
			if (!next)
				break;
			sg = next;
			*offset = 0;
		}
	}
	*sgptr = sg;
	return cnt;
}
EXPORT_SYMBOL(usb_stor_access_xfer_buf);

void usb_stor_set_xfer_buf(u8 *buffer, unsigned buflen, struct scsi_cmd *srb)
{
	unsigned offset = 0;
	struct sg_entry *sg = nullptr;
	unsigned len = buflen < scsi_bufflen(srb) ? buflen : scsi_bufflen(srb);
	len = usb_stor_access_xfer_buf(buffer, len, srb, &sg, &offset, TO_XFER_BUF);
	if (len < scsi_bufflen(srb))
		scsi_set_resid(srb, (int)(scsi_bufflen(srb) - len));
}
EXPORT_SYMBOL(usb_stor_set_xfer_buf);

void fill_inquiry_response(struct usb_stor_data *us, u8 *data, unsigned data_len)
{
	if (data_len < 36)
		return;
	memset(data + 8, ' ', 28);
	// With this qualifier bit set no device sits at the LUN, so the text fields stay blank.
	if (!(data[0] & 0x20)) {
		const struct usb_stor_unusual_dev *u = us->unusual;
		if (u && u->vendor_name) {
			size_t n = strlen(u->vendor_name);
			memcpy(data + 8, u->vendor_name, n > 8 ? 8 : n);
		}
		if (u && u->product_name) {
			size_t n = strlen(u->product_name);
			memcpy(data + 16, u->product_name, n > 16 ? 16 : n);
		}
		// Each nibble becomes one character: 0x0110 gives "0110".
		u16 bcd = le16_to_cpu(us->udev->descriptor.bcdDevice);
		for (int i = 0; i < 4; i++)
			data[32 + i] = (u8)(0x30 + ((bcd >> (12 - 4 * i)) & 0xf));
	}
	usb_stor_set_xfer_buf(data, data_len, us->srb);
}
EXPORT_SYMBOL(fill_inquiry_response);
