// The Control/Bulk and Control/Bulk/Interrupt transports: the command as a
// class request, the data stage, the interrupt status and its meaning for
// UFI and other command sets, and the clearing of a data pipe's halt.
#include <gtest/gtest.h>
#include <cstring>
#include "stor_bench.h"
#include <orvane/errno.h>

using namespace stor;

namespace {

struct cb_device {
	int adsc = 0; // requests seen
	bytes last_cdb;
	int adsc_status = 0; // 0, or -EPIPE to stall the command
	bytes data_in; // queued on 0x81 after the command
	bytes status = {0, 0}; // the interrupt status, queued after the command
};
cb_device cbd;

int cb_control(usb_sim_dev *d, const usb_ctrl_setup &s, u8 *data, unsigned len)
{
	if (s.bRequestType != 0x21 || s.bRequest != US_CBI_ADSC)
		return USB_SIM_PASS;
	cbd.adsc++;
	cbd.last_cdb.assign(data, data + len);
	if (cbd.adsc_status)
		return cbd.adsc_status;
	if (!cbd.data_in.empty())
		usb_sim_ep_queue_in(d, 0x81, cbd.data_in);
	usb_sim_ep_queue_in(d, 0x83, cbd.status);
	return (int)len;
}

struct usb_stor_cb : ::testing::Test {
	struct usb_stor_data *us = nullptr;
	void up(uint8_t sub, uint8_t proto)
	{
		cbd = cb_device();
		stick_up(sub, proto, {{0x81, 2, 512, 0}, {0x02, 2, 512, 0}, {0x83, 3, 8, 1}});
		bench::sdev->on_control = cb_control;
		ASSERT_EQ(stor_probe(&us), 0);
	}
	void TearDown() override
	{
		if (us)
			stor_free(us);
		stick_down();
	}
};

} // namespace

TEST_F(usb_stor_cb, command_data_and_status)
{
	up(US_SC_8070, US_PR_CBI);
	cmd_box b(us, {0x28, 0, 0, 0, 0, 4, 0, 0, 1, 0, 0, 0}, 512);
	cbd.data_in.assign(512, 0x77);
	EXPECT_EQ(usb_stor_CB_transport(&b.cmd, us), USB_STOR_TRANSPORT_GOOD);
	EXPECT_EQ(cbd.adsc, 1);
	ASSERT_EQ(cbd.last_cdb.size(), 12u);
	EXPECT_EQ(cbd.last_cdb[5], 4);
	EXPECT_EQ(b.data[511], 0x77);
	EXPECT_EQ(b.cmd.data.residual, 0);

	// Status bytes of other command sets: byte 0, then byte 1's low bits.
	struct row {
		bytes status;
		int want;
	} rows[] = {
		{{0x00, 0x00}, USB_STOR_TRANSPORT_GOOD},
		{{0x00, 0x01}, USB_STOR_TRANSPORT_FAILED},
		{{0x00, 0x02}, USB_STOR_TRANSPORT_ERROR},
		{{0x00, 0xf0}, USB_STOR_TRANSPORT_GOOD},
		{{0x01, 0x00}, USB_STOR_TRANSPORT_FAILED},
	};
	for (const row &r : rows) {
		cmd_box t(us, {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0);
		cbd.data_in.clear();
		cbd.status = r.status;
		EXPECT_EQ(usb_stor_CB_transport(&t.cmd, us), r.want) << (int)r.status[0] << "," << (int)r.status[1];
	}
}

TEST_F(usb_stor_cb, ufi_status_and_halt_clearing)
{
	up(US_SC_UFI, US_PR_CBI);
	// REQUEST SENSE and INQUIRY are good whatever the status says.
	cmd_box rs(us, {0x03, 0, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0}, 18);
	cbd.data_in.assign(18, 0x70);
	cbd.status = {0x55, 0x01};
	EXPECT_EQ(usb_stor_CB_transport(&rs.cmd, us), USB_STOR_TRANSPORT_GOOD);

	// A non-zero byte 0 after a data stage: that pipe's halt is cleared.
	int clears = bench::count(USB_REQ_CLEAR_FEATURE);
	cmd_box rd(us, {0x28, 0, 0, 0, 0, 4, 0, 0, 1, 0, 0, 0}, 512);
	cbd.data_in.assign(512, 1);
	cbd.status = {0x01, 0x00};
	EXPECT_EQ(usb_stor_CB_transport(&rd.cmd, us), USB_STOR_TRANSPORT_FAILED);
	ASSERT_EQ(bench::count(USB_REQ_CLEAR_FEATURE), clears + 1);
	EXPECT_EQ(bench::log().back().wIndex, 0x81);

	// Without a data stage nothing is cleared.
	cmd_box tur(us, {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0);
	cbd.data_in.clear();
	cbd.status = {0x01, 0x00};
	EXPECT_EQ(usb_stor_CB_transport(&tur.cmd, us), USB_STOR_TRANSPORT_FAILED);
	EXPECT_EQ(bench::count(USB_REQ_CLEAR_FEATURE), clears + 1);
}

TEST_F(usb_stor_cb, stalled_command_and_no_interrupt_stage)
{
	up(US_SC_8070, US_PR_CB);
	cbd.adsc_status = -EPIPE;
	cmd_box b(us, {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0);
	EXPECT_EQ(usb_stor_CB_transport(&b.cmd, us), USB_STOR_TRANSPORT_FAILED);
	cbd.adsc_status = -EPROTO;
	EXPECT_EQ(usb_stor_CB_transport(&b.cmd, us), USB_STOR_TRANSPORT_ERROR);

	// Control/Bulk ends after the data stage; nothing waits on 0x83.
	cbd.adsc_status = 0;
	cbd.status = {0x01, 0x01};
	cmd_box g(us, {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0);
	EXPECT_EQ(usb_stor_CB_transport(&g.cmd, us), USB_STOR_TRANSPORT_GOOD);
}

TEST_F(usb_stor_cb, class_reset_is_send_diagnostic)
{
	up(US_SC_8070, US_PR_CBI);
	EXPECT_EQ(usb_stor_CB_reset(us), 0);
	EXPECT_EQ(cbd.adsc, 1);
	bytes want = {0x1d, 0x04, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	EXPECT_EQ(cbd.last_cdb, want);
}
