// The mass-storage bench: the stick, the record and the Bulk-only model.
#include "stor_bench.h"
#include <gtest/gtest.h>
#include <cstring>
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/mm.h>
#include "fake_sched.h"

namespace stor {

// Plays the device side of the Bulk-only protocol: stick_up resets the one global model and
// installs on_out, which turns each transfer on endpoint 0x02 into answers queued on 0x81. Replies
// leave bot.replies from the front, so a test fills it after stick_up and before it sends a
// command. stor_probe builds the driver record over the plugged interface and cmd_box wraps one
// SCSI command for it. stor_free still uses the record's device and interface, so it belongs
// before stick_down.
bot_model bot;

static void put32(bytes &b, uint32_t v)
{
	// Least significant byte first: 0x12345678 goes out as 78 56 34 12.
	for (int i = 0; i < 4; i++)
		b.push_back((uint8_t)(v >> (8 * i)));
}

static void queue_csw(usb_sim_dev *d, const bot_reply &r, uint32_t tag)
{
	if (r.zlp)
		usb_sim_ep_queue_in(d, 0x81, {});
	// Queued ahead of the real status block, so a driver that reads the status again after the
	// stall finds it.
	if (r.csw_stall)
		usb_sim_ep_queue_in(d, 0x81, {}, -EPIPE);
	bytes csw;
	put32(csw, r.sig);
	put32(csw, tag + (uint32_t)r.tag_delta);
	put32(csw, r.residue);
	csw.push_back(r.status);
	usb_sim_ep_queue_in(d, 0x81, csw);
}

// Host-order tag as the driver wrote it (it is only echoed).
static uint32_t tag_of(const uint8_t *cbw)
{
	uint32_t t;
	memcpy(&t, cbw + 4, 4);
	return t;
}

static void on_out(usb_sim_dev *d, u8 ep, const u8 *data, unsigned len)
{
	if (ep != 0x02)
		return;
	// While OUT data is owed, a transfer is data and not a command block: 1024 bytes in two
	// transfers of 512 take out_left to 512, then 0, and only then is the status queued.
	if (bot.out_left) {
		bot.out.insert(bot.out.end(), data, data + len);
		bot.out_left = len >= bot.out_left ? 0 : bot.out_left - len;
		if (!bot.out_left)
			queue_csw(d, bot.pending, tag_of(bot.cbws.back().data()));
		return;
	}
	bot.cbws.emplace_back(data, data + len);
	bot_reply r;
	// With no scripted reply the default one serves: status 0, no residue, an empty data stage for
	// an IN command.
	if (!bot.replies.empty()) {
		r = bot.replies.front();
		bot.replies.pop_front();
	}
	// Bytes 8 to 11 hold the data length, low byte first; bit 7 of byte 12 set means IN.
	uint32_t dlen = data[8] | data[9] << 8 | data[10] << 16 | (uint32_t)data[11] << 24;
	if (dlen && !(data[12] & 0x80) && !r.no_data) {
		bot.out_left = dlen;
		bot.pending = r;
		return;
	}
	if (dlen && (data[12] & 0x80) && !r.no_data)
		usb_sim_ep_queue_in(d, 0x81, r.data, r.data_status);
	queue_csw(d, r, tag_of(data));
}

void stick_up(uint8_t subclass, uint8_t protocol, std::vector<bench::ep_spec> eps, uint16_t vendor,
	      uint16_t product, enum usb_device_speed speed)
{
	bot = bot_model();
	bench::alt_spec a = {0, 0, 8, subclass, protocol, eps};
	bench::options o;
	o.keep_configuration = true;
	o.vendor = vendor;
	o.product = product;
	o.speed = speed;
	bench::device_up({{1, 50, {{a}}, 0, {}}}, o);
	bench::sdev->on_out = on_out;
	// Scatter-gather requests submit under the lock their completions
	// take: answers wait for the "interrupt", which a sleep delivers; a
	// sleep with nothing to deliver lets time pass (reset delays).
	bench::sim->defer = true;
	fake_schedule_hook = [] {
		if (!usb_sim_deliver(bench::sim))
			usb_sim_run_timers(1000);
	};
}

struct usb_interface *stick_intf() { return usb_ifnum_to_if(bench::udev, 0); }

int stor_probe(struct usb_stor_data **out, unsigned long driver_info, const struct usb_stor_unusual_dev *unusual,
	       const struct usb_id_entry *id)
{
	// Static because the record keeps a pointer to its unusual entry after this function returns.
	static struct usb_stor_unusual_dev own;
	static struct usb_id_entry own_id;
	struct usb_interface *intf = stick_intf();
	if (!unusual) {
		own = {nullptr, nullptr, US_USE_INTERFACE, US_USE_INTERFACE, nullptr};
		unusual = &own;
	}
	if (!id) {
		own_id = {};
		own_id.match_flags = USB_MATCH_INT_INFO;
		own_id.bInterfaceClass = 8;
		own_id.driver_info = driver_info;
		id = &own_id;
	}
	struct usb_stor_data *us = nullptr;
	int err = usb_stor_probe1(&us, intf, id, unusual);
	if (err)
		return err;
	err = usb_stor_find_endpoints(us);
	if (!err) {
		us->urb = usb_alloc_urb(0, GFP_KERNEL);
		if (!us->urb)
			err = -ENOMEM;
	}
	if (err) {
		stor_free(us);
		return err;
	}
	*out = us;
	return 0;
}

void stor_free(struct usb_stor_data *us)
{
	// The host goes last, since the lines before it still read the record.
	usb_free_urb(us->urb);
	kfree(us->ctrl_req);
	usb_free_coherent(us->udev, US_IOBUF_SIZE, us->io_buf, us->io_buf_dma);
	usb_set_intfdata(us->intf, nullptr);
	scsi_host_put(us_to_host(us));
}

void stick_down() { bench::device_down(); }

cmd_box::cmd_box(struct usb_stor_data *us, std::initializer_list<uint8_t> c, unsigned len,
		 enum scsi_data_direction dir, unsigned lun, unsigned id)
	: dev(*(struct scsi_device *)kzalloc(sizeof(struct scsi_device), GFP_KERNEL))
{
	memset(data, 0, sizeof(data));
	memset(sense, 0, sizeof(sense));
	memset(cdb, 0, sizeof(cdb));
	memset(&cmd, 0, sizeof(cmd));
	dev.host = us_to_host(us);
	dev.lun = lun;
	dev.id = id;
	unsigned i = 0;
	for (uint8_t b : c)
		cdb[i++] = b;
	cmd.device = &dev;
	cmd.cdb = cdb;
	cmd.cdb_length = (u16)i;
	cmd.sense = sense;
	// A command without data gets DIR_NONE whatever the caller passed.
	cmd.direction = len ? dir : DIR_NONE;
	if (len) {
		sg_init_table(sg, 1);
		sg_set_page(&sg[0], virt_to_page(data), len, 0);
		cmd.data.sg_table.sgl = sg;
		cmd.data.sg_table.nents = cmd.data.sg_table.orig_nents = 1;
		cmd.data.length = len;
	}
}

cmd_box::~cmd_box() { kfree(&dev); }

} // namespace stor
