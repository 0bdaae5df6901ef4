// drivers/input/serio/libps2.cpp: commands to PS/2 devices. The caller
// sleeps while the protocol driver's interrupt method, running under the
// port's lock, hands the answers to ps2_handle_ack and ps2_handle_response;
// the caller changes the shared state only under that lock too.
#include <orvane/libps2.h>
#include <orvane/serio.h>
#include <orvane/i8042.h>
#include <orvane/sched.h>
#include <orvane/timer.h>
#include <orvane/jiffies.h>
#include <orvane/printk.h>
#include <orvane/export.h>

namespace {

// Sleeps until none of the flags in mask is set or the timeout (jiffies)
// runs out; the jiffies left.
long ps2_wait_clear(struct ps2dev *ps2dev, u32 mask, long timeout)
{
	while (timeout > 0) {
		DEFINE_WAIT(wait);
		prepare_to_wait(&ps2dev->wait, &wait, TASK_UNINTERRUPTIBLE);
		if (!(READ_ONCE(ps2dev->flags) & mask)) {
			finish_wait(&ps2dev->wait, &wait);
			break;
		}
		timeout = schedule_timeout(timeout);
		finish_wait(&ps2dev->wait, &wait);
	}
	return timeout;
}

void ps2_set_flags(struct ps2dev *ps2dev, u32 flags)
{
	spin_lock_irq(&ps2dev->serio->lock);
	ps2dev->flags = flags;
	spin_unlock_irq(&ps2dev->serio->lock);
}

} // namespace

extern "C" {

void ps2_init(struct ps2dev *ps2dev, struct serio *serio)
{
	mutex_init(&ps2dev->cmd_mutex, "&ps2dev->cmd_mutex");
	init_waitqueue_head(&ps2dev->wait);
	ps2dev->serio = serio;
}
EXPORT_SYMBOL(ps2_init);

// Taken here, released by ps2_end_command; the chip lock only for ports of
// the i8042, whose exchanges share one controller.
void ps2_begin_command(struct ps2dev *ps2dev) NO_THREAD_SAFETY_ANALYSIS
{
	mutex_lock(&ps2dev->cmd_mutex);
	if (i8042_check_port_owner(ps2dev->serio))
		i8042_lock_chip();
}
EXPORT_SYMBOL(ps2_begin_command);

// Releases what ps2_begin_command took, in reverse order.
void ps2_end_command(struct ps2dev *ps2dev) NO_THREAD_SAFETY_ANALYSIS
{
	if (i8042_check_port_owner(ps2dev->serio))
		i8042_unlock_chip();
	mutex_unlock(&ps2dev->cmd_mutex);
}
EXPORT_SYMBOL(ps2_end_command);

int ps2_sendbyte(struct ps2dev *ps2dev, unsigned char byte, unsigned int timeout)
{
	struct serio *serio = ps2dev->serio;
	spin_lock_irq(&serio->lock);
	ps2dev->nak = 1;
	ps2dev->flags |= PS2_FLAG_ACK;
	spin_unlock_irq(&serio->lock);

	if (serio->write && serio->write(serio, byte) == 0)
		ps2_wait_clear(ps2dev, PS2_FLAG_ACK, msecs_to_jiffies(timeout));

	spin_lock_irq(&serio->lock);
	ps2dev->flags &= ~PS2_FLAG_ACK;
	int nak = ps2dev->nak;
	spin_unlock_irq(&serio->lock);
	return -nak;
}
EXPORT_SYMBOL(ps2_sendbyte);

void ps2_drain(struct ps2dev *ps2dev, unsigned int maxbytes, unsigned int timeout)
{
	if (maxbytes > PS2_CMDBUF_SIZE) {
		printk(KERN_WARNING "libps2: cannot drain %u bytes, draining %u\n", maxbytes, PS2_CMDBUF_SIZE);
		maxbytes = PS2_CMDBUF_SIZE;
	}
	ps2_begin_command(ps2dev);
	spin_lock_irq(&ps2dev->serio->lock);
	ps2dev->flags = PS2_FLAG_CMD;
	ps2dev->cmdcnt = maxbytes;
	spin_unlock_irq(&ps2dev->serio->lock);
	ps2_wait_clear(ps2dev, PS2_FLAG_CMD, msecs_to_jiffies(timeout));
	// Bytes that come after the timeout are the device's own again.
	spin_lock_irq(&ps2dev->serio->lock);
	ps2dev->flags = 0;
	ps2dev->cmdcnt = 0;
	spin_unlock_irq(&ps2dev->serio->lock);
	ps2_end_command(ps2dev);
}
EXPORT_SYMBOL(ps2_drain);

bool ps2_is_keyboard_id(unsigned char id_byte)
{
	static const unsigned char keyboard_ids[] = {0xab, 0xac, 0x2b, 0x5d, 0x60, 0x47};
	for (unsigned char id : keyboard_ids)
		if (id == id_byte)
			return true;
	return false;
}
EXPORT_SYMBOL(ps2_is_keyboard_id);

int __ps2_command(struct ps2dev *ps2dev, unsigned char *param, unsigned int command)
{
	struct serio *serio = ps2dev->serio;
	unsigned int send = (command >> 12) & 0xf;
	unsigned int receive = (command >> 8) & 0xf;
	int rc = -1;

	if (receive > PS2_CMDBUF_SIZE || (send && !param)) {
		printk(KERN_WARNING "libps2: bad command %#x\n", command);
		return -1;
	}

	spin_lock_irq(&serio->lock);
	ps2dev->flags = command == PS2_CMD_GETID ? PS2_FLAG_WAITID : 0;
	ps2dev->cmdcnt = receive;
	// Bytes that never arrive keep the caller's values.
	if (receive && param)
		for (unsigned int i = 0; i < receive; i++)
			ps2dev->cmdbuf[receive - 1 - i] = param[i];
	spin_unlock_irq(&serio->lock);

	long timeout;
	if (ps2_sendbyte(ps2dev, command & 0xff, command == PS2_CMD_RESET_BAT ? 1000 : 200))
		goto out;
	for (unsigned int i = 0; i < send; i++)
		if (ps2_sendbyte(ps2dev, param[i], 200))
			goto out;

	timeout = ps2_wait_clear(ps2dev, PS2_FLAG_CMD1, msecs_to_jiffies(command == PS2_CMD_RESET_BAT ? 4000 : 500));

	if (READ_ONCE(ps2dev->cmdcnt) && !(READ_ONCE(ps2dev->flags) & PS2_FLAG_CMD1)) {
		if (command == PS2_CMD_RESET_BAT) {
			// After the self-test result the second byte comes at once or not at all.
			long cut = msecs_to_jiffies(100);
			if (timeout > cut)
				timeout = cut;
		} else if (command == PS2_CMD_GETID && !ps2_is_keyboard_id(ps2dev->cmdbuf[1])) {
			// A mouse, or a device that answers 0xaa: one ID byte only.
			spin_lock_irq(&serio->lock);
			ps2dev->flags = 0;
			ps2dev->cmdcnt = 0;
			spin_unlock_irq(&serio->lock);
			timeout = 0;
		}
		ps2_wait_clear(ps2dev, PS2_FLAG_CMD, timeout);
	}

	if (param)
		for (unsigned int i = 0; i < receive; i++)
			param[i] = ps2dev->cmdbuf[receive - 1 - i];

	if (!ps2dev->cmdcnt || (command == PS2_CMD_RESET_BAT && ps2dev->cmdcnt == 1))
		rc = 0;
out:
	ps2_set_flags(ps2dev, 0);
	return rc;
}
EXPORT_SYMBOL(__ps2_command);

int ps2_command(struct ps2dev *ps2dev, unsigned char *param, unsigned int command)
{
	ps2_begin_command(ps2dev);
	int rc = __ps2_command(ps2dev, param, command);
	ps2_end_command(ps2dev);
	return rc;
}
EXPORT_SYMBOL(ps2_command);

int ps2_handle_ack(struct ps2dev *ps2dev, unsigned char data)
{
	switch (data) {
	case PS2_RET_ACK:
		ps2dev->nak = 0;
		break;
	case PS2_RET_NAK:
		ps2dev->flags |= PS2_FLAG_NAK;
		ps2dev->nak = PS2_RET_NAK;
		break;
	case PS2_RET_ERR:
		if (ps2dev->flags & PS2_FLAG_NAK) {
			ps2dev->flags &= ~PS2_FLAG_NAK;
			ps2dev->nak = PS2_RET_ERR;
			break;
		}
		[[fallthrough]];
	// Mice that answer get-ID without an ACK.
	case 0x00:
	case 0x03:
	case 0x04:
		if (ps2dev->flags & PS2_FLAG_WAITID) {
			ps2dev->nak = 0;
			break;
		}
		[[fallthrough]];
	default:
		return 0;
	}

	if (!ps2dev->nak) {
		ps2dev->flags &= ~PS2_FLAG_NAK;
		if (ps2dev->cmdcnt)
			ps2dev->flags |= PS2_FLAG_CMD | PS2_FLAG_CMD1;
	}
	ps2dev->flags &= ~PS2_FLAG_ACK;
	wake_up(&ps2dev->wait);
	if (data != PS2_RET_ACK)
		ps2_handle_response(ps2dev, data);
	return 1;
}
EXPORT_SYMBOL(ps2_handle_ack);

int ps2_handle_response(struct ps2dev *ps2dev, unsigned char data)
{
	if (ps2dev->cmdcnt)
		ps2dev->cmdbuf[--ps2dev->cmdcnt] = data;
	if (ps2dev->flags & PS2_FLAG_CMD1) {
		ps2dev->flags &= ~PS2_FLAG_CMD1;
		if (ps2dev->cmdcnt)
			wake_up(&ps2dev->wait);
	}
	if (!ps2dev->cmdcnt) {
		ps2dev->flags &= ~PS2_FLAG_CMD;
		wake_up(&ps2dev->wait);
	}
	return 1;
}
EXPORT_SYMBOL(ps2_handle_response);

void ps2_cmd_aborted(struct ps2dev *ps2dev)
{
	if (ps2dev->flags & PS2_FLAG_ACK)
		ps2dev->nak = 1;
	if (ps2dev->flags & (PS2_FLAG_ACK | PS2_FLAG_CMD))
		wake_up(&ps2dev->wait);
	ps2dev->flags &= PS2_FLAG_NAK;
}
EXPORT_SYMBOL(ps2_cmd_aborted);

}
