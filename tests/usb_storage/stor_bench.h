// stor_bench.h: a mass-storage interface on the usb_msg bench's scripted
// device, its driver record made by the first probe stage (no threads, no
// SCSI host added), a Bulk-only device model answering command blocks on
// endpoints 0x02/0x81, and SCSI commands with their own buffers.
#pragma once
#include <deque>
#include <vector>
#include "../usb_msg/bench.h"
#include <orvane/scatterlist.h>
#include <orvane/scsi/scsi_device.h>
#include "../../drivers/usb/storage/usb_storage.h"

namespace stor {

using bytes = std::vector<uint8_t>;

// What the Bulk-only model answers to the next command block.
struct bot_reply {
	bytes data; // the data stage (IN); OUT data is taken whatever its size
	int data_status = 0; // of the data transfer (e.g. -EPIPE: a stall)
	bool no_data = false; // no data stage at all, even for an IN command
	bool zlp = false; // a zero-length packet before the status block
	bool csw_stall = false; // the first status read stalls
	uint32_t residue = 0;
	uint8_t status = 0;
	int tag_delta = 0; // added to the echoed tag
	uint32_t sig = US_BULK_CS_SIGN;
};

struct bot_model {
	std::deque<bot_reply> replies;
	std::vector<bytes> cbws; // every command block, as sent
	bytes out; // the data OUT stages, appended
	unsigned out_left = 0;
	bot_reply pending; // waits for the OUT data
};
extern bot_model bot;

// The stick: interface 0 of class 8 with these endpoints (default: bulk IN
// 0x81 and OUT 0x02 of 512 bytes), the model answering on them.
void stick_up(uint8_t subclass, uint8_t protocol,
	      std::vector<bench::ep_spec> eps = {{0x81, 2, 512, 0}, {0x02, 2, 512, 0}},
	      uint16_t vendor = 0x1234, uint16_t product = 0x5678,
	      enum usb_device_speed speed = USB_SPEED_HIGH);
struct usb_interface *stick_intf();
// The first probe stage with this id entry's flags and this unusual entry
// (default: the interface's own codes), then the pipes and the URB as the
// second stage makes them. 0 or the probe's error, us set on success.
int stor_probe(struct usb_stor_data **us, unsigned long driver_info = 1ul << 24,
	       const struct usb_stor_unusual_dev *unusual = nullptr, const struct usb_id_entry *id = nullptr);
// What the release does, without the threads.
void stor_free(struct usb_stor_data *us);
void stick_down();

// One command on a device record of its own, its data in one page-aligned
// buffer.
struct cmd_box {
	alignas(4096) uint8_t data[8192];
	uint8_t sense[96];
	uint8_t cdb[16];
	struct sg_entry sg[2];
	struct scsi_cmd cmd;
	struct scsi_device &dev; // allocated: the record ends in a flexible array

	cmd_box(struct usb_stor_data *us, std::initializer_list<uint8_t> c, unsigned len,
		enum scsi_data_direction dir = DIR_FROM_DEVICE, unsigned lun = 0, unsigned id = 0);
	~cmd_box();
	cmd_box(const cmd_box &) = delete;
};

} // namespace stor
