// A serio driver of the test image for the serial-port discipline's guest
// test: it takes RS232 ports of protocol 0x3a, says "hi" on the line when
// it connects, and keeps what arrives in debugfs "serio_rec".
#include <orvane/types.h>
#include <orvane/ktest.h>
#include <orvane/debugfs.h>
#include <orvane/serio.h>
#include <orvane/errno.h>

namespace {
char received[256];
struct debugfs_blob received_blob = {received, 0};

irqreturn_t rec_interrupt(struct serio *, unsigned char data, unsigned int)
{
	// Under the port's lock.
	if (received_blob.size < sizeof(received))
		received[received_blob.size++] = (char)data;
	return IRQ_HANDLED;
}

int rec_connect(struct serio *serio, struct serio_driver *drv)
{
	if (serio_open(serio, drv))
		return -EIO;
	received_blob.size = 0;
	if (serio->write(serio, 'h') || serio->write(serio, 'i')) {
		serio_close(serio);
		return -EIO;
	}
	return 0;
}

void rec_disconnect(struct serio *serio) { serio_close(serio); }

const struct serio_device_id rec_ids[] = {
	{SERIO_RS232, SERIO_ANY, SERIO_ANY, 0x3a},
	{0, 0, 0, 0},
};

struct serio_driver rec_driver = {
	.description = "serio test recorder",
	.id_table = rec_ids,
	.interrupt = rec_interrupt,
	.connect = rec_connect,
	.disconnect = rec_disconnect,
	.driver = {.name = "serio_rec"},
};
} // namespace

extern "C" int serio_rec_start(void)
{
	if (!debugfs_create_blob("serio_rec", 0444, nullptr, &received_blob))
		return -ENOMEM;
	return serio_register_driver(&rec_driver);
}
KTEST_LATE(serio_rec_start);
