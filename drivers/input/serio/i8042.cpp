// The i8042 keyboard controller: probing and configuring it, one serio port
// for the keyboard and one for the auxiliary device (or four behind an
// active multiplexer), the two interrupt lines feeding them, the command
// interface for the drivers on those ports, and the LEDs blinking in a
// panic. Bound only where the firmware tree declares the controller.
#include "i8042.h"
#include <orvane/i8042.h>
#include <orvane/serio.h>
#include <orvane/platform_device.h>
#include <orvane/interrupt.h>
#include <orvane/completion.h>
#include <orvane/moduleparam.h>
#include <orvane/ioport.h>
#include <orvane/jiffies.h>
#include <orvane/timer.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/slab.h>
#include <orvane/atomic.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <asm/setup.h>
#include <asm/time.h>

extern "C" {

DEFINE_SPINLOCK(i8042_lock);

bool i8042_noaux, i8042_nomux, i8042_unlock, i8042_reset, i8042_direct, i8042_dumbkbd;
bool i8042_noloop, i8042_notimeout, i8042_nokbd, i8042_debug;
unsigned int i8042_blink_frequency = 500;

unsigned char i8042_ctr, i8042_initial_ctr;
bool i8042_mux_present;
struct platform_device *i8042_platform_device;
}

module_param_named(noaux, "i8042.noaux", i8042_noaux, bool, 0);
module_param_named(nomux, "i8042.nomux", i8042_nomux, bool, 0);
module_param_named(unlock, "i8042.unlock", i8042_unlock, bool, 0);
module_param_named(reset, "i8042.reset", i8042_reset, bool, 0);
module_param_named(direct, "i8042.direct", i8042_direct, bool, 0);
module_param_named(dumbkbd, "i8042.dumbkbd", i8042_dumbkbd, bool, 0);
module_param_named(noloop, "i8042.noloop", i8042_noloop, bool, 0);
module_param_named(notimeout, "i8042.notimeout", i8042_notimeout, bool, 0);
module_param_named(nokbd, "i8042.nokbd", i8042_nokbd, bool, 0);
module_param_named(debug, "i8042.debug", i8042_debug, bool, 0600);
module_param_named(panicblink, "i8042.panicblink", i8042_blink_frequency, uint, 0600);

namespace {

bool kbd_irq_registered, aux_irq_registered;
// Set once the start-up has found a controller: until then (and on boards
// without one) commands from other drivers touch no port.
bool controller_present;
bool irq_being_tested;
struct completion aux_irq_delivered;
unsigned char suppress_kbd_ack; // acknowledgements of the panic blink's LED writes
unsigned char last_mux_str;
u32 last_mux_transmit;
u32 start_time;
struct platform_device *created_device; // the start-up's own, id -1

// Panic blink state.
long last_blink;
unsigned char blink_led;

} // namespace

#define dbg(fmt, ...)                                                                             \
	do {                                                                                      \
		if (i8042_debug)                                                                  \
			printk(KERN_DEBUG "drivers/input/serio/i8042: " fmt " [%d]\n", ##__VA_ARGS__, \
			       (int)(jiffies - start_time));                                      \
	} while (0)

namespace {

// Waits are bounded polls: a dead or absent controller ends in -1.
int wait_read(void)
{
	int i = 0;
	while ((~i8042_read_status() & I8042_STR_OBF) && i < I8042_CTL_TIMEOUT) {
		udelay(50);
		i++;
	}
	return i == I8042_CTL_TIMEOUT ? -1 : 0;
}

int wait_write(void)
{
	int i = 0;
	while ((i8042_read_status() & I8042_STR_IBF) && i < I8042_CTL_TIMEOUT) {
		udelay(50);
		i++;
	}
	return i == I8042_CTL_TIMEOUT ? -1 : 0;
}

// Drops what the controller holds; a buffer that never drains stops after
// I8042_BUFFER_SIZE bytes.
int flush(void)
{
	spin_irqsave_guard guard(&i8042_lock);
	int i = 0;
	unsigned char str;
	while (((str = i8042_read_status()) & I8042_STR_OBF) && i < I8042_BUFFER_SIZE) {
		udelay(50);
		unsigned char data = i8042_read_data();
		i++;
		dbg("%02x <- i8042 (flush, %s)", data, str & I8042_STR_AUXDATA ? "aux" : "kbd");
	}
	return i;
}

int command_locked(unsigned char *param, int command) REQUIRES(i8042_lock)
{
	if (i8042_noloop && command == I8042_CMD_AUX_LOOP)
		return -1;
	if (wait_write())
		return -1;
	dbg("%02x -> i8042 (command)", command & 0xff);
	i8042_write_command((u8)(command & 0xff));

	for (int i = 0; i < ((command >> 12) & 0xf); i++) {
		if (wait_write())
			return -1;
		dbg("%02x -> i8042 (parameter)", param[i]);
		i8042_write_data(param[i]);
	}
	for (int i = 0; i < ((command >> 8) & 0xf); i++) {
		if (wait_read()) {
			dbg("     -- i8042 (timeout)");
			return -1;
		}
		// A loop-back answered from the keyboard side is not the echo.
		if (command == I8042_CMD_AUX_LOOP && !(i8042_read_status() & I8042_STR_AUXDATA)) {
			dbg("     -- i8042 (auxerr)");
			return -1;
		}
		param[i] = i8042_read_data();
		dbg("%02x <- i8042 (return)", param[i]);
	}
	return 0;
}

} // namespace

extern "C" {

int i8042_command(unsigned char *param, int command)
{
	if (!controller_present)
		return -1;
	spin_irqsave_guard guard(&i8042_lock);
	return command_locked(param, command);
}
EXPORT_SYMBOL(i8042_command);

}

// ---- the serio ports' methods ----

namespace {

int kbd_write(struct serio *, unsigned char c)
{
	spin_irqsave_guard guard(&i8042_lock);
	int ret = wait_write();
	if (!ret) {
		dbg("%02x -> i8042 (kbd-data)", c);
		i8042_write_data(c);
	}
	return ret;
}

int aux_write(struct serio *serio, unsigned char c)
{
	auto *port = (struct i8042_port *)serio->port_data;
	return i8042_command(&c, port->mux == -1 ? I8042_CMD_AUX_SEND : I8042_CMD_MUX_SEND + port->mux);
}

int port_start(struct serio *serio)
{
	auto *port = (struct i8042_port *)serio->port_data;
	port->exists = true;
	mb();
	return 0;
}

// After the handlers of both lines have finished nothing reaches the port.
void port_stop(struct serio *serio)
{
	auto *port = (struct i8042_port *)serio->port_data;
	port->exists = false;
	synchronize_irq(I8042_AUX_IRQ);
	synchronize_irq(I8042_KBD_IRQ);
	port->serio = nullptr;
}

// Closing drains the port: a byte that arrived while its interrupt was off
// is picked up by a direct run of the handler. The port stays enabled.
void port_close(struct serio *serio)
{
	unsigned char irq_bit, disable_bit;
	const char *port_name;
	if (serio == i8042_ports[I8042_AUX_PORT_NO].serio) {
		irq_bit = I8042_CTR_AUXINT;
		disable_bit = I8042_CTR_AUXDIS;
		port_name = "AUX";
	} else {
		irq_bit = I8042_CTR_KBDINT;
		disable_bit = I8042_CTR_KBDDIS;
		port_name = "KBD";
	}
	i8042_ctr &= (unsigned char)~irq_bit;
	if (i8042_command(&i8042_ctr, I8042_CMD_CTL_WCTR))
		printk(KERN_WARNING "i8042: Can't write CTR while closing %s port.\n", port_name);
	udelay(50);
	i8042_ctr &= (unsigned char)~disable_bit;
	i8042_ctr |= irq_bit;
	if (i8042_command(&i8042_ctr, I8042_CMD_CTL_WCTR))
		printk(KERN_ERR "i8042: Can't reactivate %s port.\n", port_name);
	(void)i8042_interrupt(0, nullptr);
}

} // namespace

// ---- interrupts ----

namespace {

// The status and the byte it announces, read together against other
// controller users; false when no byte is waiting.
bool read_byte(unsigned char *str, unsigned char *data)
{
	spin_irqsave_guard guard(&i8042_lock);
	*str = i8042_read_status();
	if (!(*str & I8042_STR_OBF))
		return false;
	*data = i8042_read_data();
	return true;
}

} // namespace

extern "C" irqreturn_t i8042_interrupt(int irq, void *)
{
	unsigned char str, data;
	if (!read_byte(&str, &data)) {
		if (irq)
			dbg("Interrupt %d, without any data", irq);
		return IRQ_NONE;
	}

	unsigned int dfl;
	int port_no;
	if (i8042_mux_present && (str & I8042_STR_AUXDATA)) {
		dfl = 0;
		if (str & I8042_STR_MUXERR) {
			dbg("MUX error, status is %02x, data is %02x", str, data);
			// Some multiplexers flag an ordinary byte shortly after another
			// one: it belongs to the port that sent that one.
			switch (data) {
			default:
				if (time_before(jiffies, last_mux_transmit + msecs_to_jiffies(100))) {
					str = last_mux_str;
					break;
				}
				[[fallthrough]];
			case 0xfc:
			case 0xfd:
			case 0xfe:
				dfl = SERIO_TIMEOUT;
				data = 0xfe;
				break;
			case 0xff:
				dfl = SERIO_PARITY;
				data = 0xfe;
				break;
			}
		}
		port_no = I8042_MUX_PORT_NO + ((str >> 6) & 3);
		last_mux_str = str;
		last_mux_transmit = jiffies;
	} else {
		dfl = ((str & I8042_STR_PARITY) ? SERIO_PARITY : 0) |
		      ((str & I8042_STR_TIMEOUT) && !i8042_notimeout ? SERIO_TIMEOUT : 0);
		port_no = (str & I8042_STR_AUXDATA) ? I8042_AUX_PORT_NO : I8042_KBD_PORT_NO;
	}

	dbg("%02x <- i8042 (interrupt, %d, %d%s%s)", data, port_no, irq, dfl & SERIO_PARITY ? ", bad parity" : "",
	    dfl & SERIO_TIMEOUT ? ", timeout" : "");

	if (suppress_kbd_ack && port_no == I8042_KBD_PORT_NO && (data == 0xfa || data == 0xfe)) {
		suppress_kbd_ack--;
		return IRQ_HANDLED;
	}
	struct i8042_port *port = &i8042_ports[port_no];
	if (port->exists)
		(void)serio_interrupt(port->serio, data, dfl);
	return IRQ_HANDLED;
}

namespace {

// Only for the auxiliary interrupt test: is a loop-back byte arriving on
// line 12?
irqreturn_t aux_test_irq(int, void *)
{
	spin_irqsave_guard guard(&i8042_lock);
	unsigned char str = i8042_read_status();
	if (!(str & I8042_STR_OBF))
		return IRQ_NONE;
	unsigned char data = i8042_read_data();
	dbg("%02x <- i8042 (aux_test_irq, %s)", data, str & I8042_STR_AUXDATA ? "aux" : "kbd");
	if (irq_being_tested && data == 0xa5 && (str & I8042_STR_AUXDATA))
		complete(&aux_irq_delivered);
	return IRQ_HANDLED;
}

// ---- controller set-up ----

// Sets or clears the auxiliary interface and waits until the CTR shows it.
int toggle_aux(bool on)
{
	unsigned char param;
	if (i8042_command(&param, on ? I8042_CMD_AUX_ENABLE : I8042_CMD_AUX_DISABLE))
		return -1;
	// Some chips take a while to show the change.
	for (int i = 0; i < 100; i++) {
		udelay(50);
		if (i8042_command(&param, I8042_CMD_CTL_RCTR))
			return -1;
		if (!(param & I8042_CTR_AUXDIS) == on)
			return 0;
	}
	return -1;
}

int write_ctr(void) { return i8042_command(&i8042_ctr, I8042_CMD_CTL_WCTR); }

int enable_kbd_port(void)
{
	i8042_ctr &= (unsigned char)~I8042_CTR_KBDDIS;
	i8042_ctr |= I8042_CTR_KBDINT;
	if (write_ctr()) {
		i8042_ctr &= (unsigned char)~I8042_CTR_KBDINT;
		i8042_ctr |= I8042_CTR_KBDDIS;
		printk(KERN_ERR "i8042: Failed to enable KBD port.\n");
		return -EIO;
	}
	return 0;
}

int enable_aux_port(void)
{
	i8042_ctr &= (unsigned char)~I8042_CTR_AUXDIS;
	i8042_ctr |= I8042_CTR_AUXINT;
	if (write_ctr()) {
		i8042_ctr &= (unsigned char)~I8042_CTR_AUXINT;
		i8042_ctr |= I8042_CTR_AUXDIS;
		printk(KERN_ERR "i8042: Failed to enable AUX port.\n");
		return -EIO;
	}
	return 0;
}

int enable_mux_ports(void)
{
	unsigned char param;
	for (int i = 0; i < I8042_NUM_MUX_PORTS; i++) {
		(void)i8042_command(&param, I8042_CMD_MUX_PFX + i);
		(void)i8042_command(&param, I8042_CMD_AUX_ENABLE);
	}
	return enable_aux_port();
}

// The loop-back handshake that switches active multiplexing on or off; the
// last echo differs from what was sent and is the multiplexer's version.
int set_mux_mode(bool multiplex, unsigned char *mux_version)
{
	unsigned char param, val;
	(void)flush();
	param = val = 0xf0;
	if (i8042_command(&param, I8042_CMD_AUX_LOOP) || param != val)
		return -1;
	param = val = multiplex ? 0x56 : 0xf6;
	if (i8042_command(&param, I8042_CMD_AUX_LOOP) || param != val)
		return -1;
	param = val = multiplex ? 0xa4 : 0xa5;
	if (i8042_command(&param, I8042_CMD_AUX_LOOP) || param == val)
		return -1;
	// 0xac is what some firmware's emulation of the controller answers.
	if (param == 0xac)
		return -1;
	if (mux_version)
		*mux_version = param;
	return 0;
}

int check_mux(void)
{
	unsigned char mux_version;
	if (set_mux_mode(true, &mux_version))
		return -1;
	printk(KERN_INFO "i8042: Detected active multiplexing controller, rev %d.%d.\n", (mux_version >> 4) & 0xf,
	       mux_version & 0xf);
	// All multiplexed ports stay off until they are enabled together.
	i8042_ctr |= I8042_CTR_AUXDIS;
	i8042_ctr &= (unsigned char)~I8042_CTR_AUXINT;
	if (write_ctr()) {
		printk(KERN_ERR "i8042: Failed to disable AUX port, can't use MUX.\n");
		return -EIO;
	}
	i8042_mux_present = true;
	return 0;
}

// 0 when an auxiliary port answers and its interrupt reaches us.
int check_aux(void)
{
	int retval;
	bool irq_registered = false;
	bool aux_loop_broken = false;
	unsigned char param;

	(void)flush();
	param = 0x5a;
	retval = i8042_command(&param, I8042_CMD_AUX_LOOP);
	if (retval || param != 0x5a) {
		// Without a working loop-back the interface test has the last word.
		if (i8042_command(&param, I8042_CMD_AUX_TEST) || (param && param != 0xfa && param != 0xff))
			return -1;
		if (!retval)
			aux_loop_broken = true;
	}

	if (toggle_aux(false)) {
		printk(KERN_WARNING "Failed to disable AUX port, but continuing anyway... Is this a SiS?\n");
		printk(KERN_WARNING "If AUX port is really absent please use the 'i8042.noaux' option.\n");
	}
	if (toggle_aux(true))
		return -1;

	// Without a loop-back the interrupt cannot be tested: take the port
	// as there.
	if (i8042_noloop || aux_loop_broken) {
		retval = 0;
		goto out;
	}

	if (request_irq(I8042_AUX_IRQ, aux_test_irq, IRQF_SHARED_LINE, "i8042", i8042_platform_device))
		goto out;
	irq_registered = true;
	if (enable_aux_port())
		goto out;

	{
		spin_irqsave_guard guard(&i8042_lock);
		init_completion(&aux_irq_delivered);
		irq_being_tested = true;
		param = 0xa5;
		retval = command_locked(&param, I8042_CMD_AUX_LOOP & 0xf0ff);
	}
	if (retval)
		goto out;
	if (wait_for_completion_timeout(&aux_irq_delivered, msecs_to_jiffies(250)) == 0) {
		// The interrupt went elsewhere (another device on line 12).
		dbg("     -- i8042 (aux irq test timeout)");
		(void)flush();
		retval = -1;
	}

out:
	irq_being_tested = false;
	i8042_ctr |= I8042_CTR_AUXDIS;
	i8042_ctr &= (unsigned char)~I8042_CTR_AUXINT;
	if (write_ctr())
		retval = -1;
	if (irq_registered)
		free_irq(I8042_AUX_IRQ, i8042_platform_device);
	return retval;
}

int controller_check(void)
{
	if (flush() == I8042_BUFFER_SIZE) {
		printk(KERN_ERR "i8042: No controller found.\n");
		return -ENODEV;
	}
	return 0;
}

int controller_selftest(void)
{
	for (int i = 0; i < 6; i++) {
		unsigned char param;
		if (i > 0)
			msleep(50);
		if (i8042_command(&param, I8042_CMD_CTL_TEST)) {
			printk(KERN_ERR "i8042: i8042 controller self test timeout.\n");
			return -ENODEV;
		}
		if (param == I8042_RET_CTL_TEST)
			return 0;
		printk(KERN_ERR "i8042: i8042 controller selftest failed. (%#x != %#x)\n", param, I8042_RET_CTL_TEST);
	}
	return -EIO;
}

int controller_init(void)
{
	unsigned char ctr[2];
	int n = 0;
	// Some controllers answer garbage to the first reads: two equal reads
	// in a row are the value.
	do {
		if (n >= 10) {
			printk(KERN_ERR "i8042: Unable to get stable CTR read.\n");
			return -EIO;
		}
		if (n != 0)
			udelay(50);
		if (i8042_command(&ctr[n++ % 2], I8042_CMD_CTL_RCTR)) {
			printk(KERN_ERR "i8042: Can't read CTR while initializing i8042.\n");
			return -EIO;
		}
	} while (n < 2 || ctr[0] != ctr[1]);

	i8042_initial_ctr = i8042_ctr = ctr[0];
	i8042_ctr |= I8042_CTR_KBDDIS;
	i8042_ctr &= (unsigned char)~I8042_CTR_KBDINT;

	{
		spin_irqsave_guard guard(&i8042_lock);
		if (~i8042_read_status() & I8042_STR_KEYLOCK) {
			if (i8042_unlock)
				i8042_ctr |= I8042_CTR_IGNKEYLOCK;
			else
				printk(KERN_WARNING "i8042: Warning: Keylock active.\n");
		}
	}

	// A controller found untranslated stays so.
	if (~i8042_ctr & I8042_CTR_XLATE)
		i8042_direct = true;
	if (i8042_direct)
		i8042_ctr &= (unsigned char)~I8042_CTR_XLATE;

	if (write_ctr()) {
		printk(KERN_ERR "i8042: Can't write CTR while initializing i8042.\n");
		return -EIO;
	}
	(void)flush();
	return 0;
}

// Leaves the controller as it was found, interfaces off while testing.
void controller_reset(void)
{
	(void)flush();
	i8042_ctr |= I8042_CTR_KBDDIS | I8042_CTR_AUXDIS;
	i8042_ctr &= (unsigned char)~(I8042_CTR_KBDINT | I8042_CTR_AUXINT);
	if (write_ctr())
		printk(KERN_WARNING "i8042: Can't write CTR while resetting.\n");
	if (i8042_mux_present)
		(void)set_mux_mode(false, nullptr);
	(void)controller_selftest();
	if (i8042_command(&i8042_initial_ctr, I8042_CMD_CTL_WCTR))
		printk(KERN_WARNING "i8042: Can't restore CTR.\n");
}

// ---- ports ----

struct serio *new_port(int port_no)
{
	auto *serio = (struct serio *)kzalloc(sizeof(struct serio), GFP_KERNEL);
	if (!serio)
		return nullptr;
	serio->id.type = SERIO_8042;
	serio->start = port_start;
	serio->stop = port_stop;
	serio->port_data = &i8042_ports[port_no];
	serio->dev.parent = &i8042_platform_device->dev;
	return serio;
}

int create_kbd_port(void)
{
	struct serio *serio = new_port(I8042_KBD_PORT_NO);
	if (!serio)
		return -ENOMEM;
	struct i8042_port *port = &i8042_ports[I8042_KBD_PORT_NO];
	serio->id.type = i8042_direct ? SERIO_8042 : SERIO_8042_XL;
	serio->write = i8042_dumbkbd ? nullptr : kbd_write;
	serio->close = port_close;
	strlcpy(serio->name, "i8042 KBD port", sizeof(serio->name));
	strlcpy(serio->phys, "isa0060/serio0", sizeof(serio->phys));
	port->serio = serio;
	port->irq = I8042_KBD_IRQ;
	return 0;
}

// idx -1: the plain auxiliary port; 0..3: a multiplexed one.
int create_aux_port(int idx)
{
	int port_no = idx < 0 ? I8042_AUX_PORT_NO : I8042_MUX_PORT_NO + idx;
	struct serio *serio = new_port(port_no);
	if (!serio)
		return -ENOMEM;
	struct i8042_port *port = &i8042_ports[port_no];
	serio->write = aux_write;
	if (idx < 0) {
		strlcpy(serio->name, "i8042 AUX port", sizeof(serio->name));
		strlcpy(serio->phys, "isa0060/serio1", sizeof(serio->phys));
		serio->close = port_close;
	} else {
		snprintf(serio->name, sizeof(serio->name), "i8042 AUX%d port", idx);
		snprintf(serio->phys, sizeof(serio->phys), "isa0060/serio%d", idx + 1);
	}
	port->serio = serio;
	port->mux = (signed char)idx;
	port->irq = I8042_AUX_IRQ;
	return 0;
}

void free_kbd_port(void)
{
	kfree(i8042_ports[I8042_KBD_PORT_NO].serio);
	i8042_ports[I8042_KBD_PORT_NO].serio = nullptr;
}

void free_aux_ports(void)
{
	for (int i = I8042_AUX_PORT_NO; i < I8042_NUM_PORTS; i++) {
		kfree(i8042_ports[i].serio);
		i8042_ports[i].serio = nullptr;
	}
}

void register_ports(void)
{
	for (int i = 0; i < I8042_NUM_PORTS; i++) {
		struct serio *serio = i8042_ports[i].serio;
		if (!serio)
			continue;
		printk(KERN_INFO "serio: %s at %#lx,%#lx irq %d\n", serio->name, (unsigned long)I8042_DATA_REG,
		       (unsigned long)I8042_COMMAND_REG, i8042_ports[i].irq);
		__serio_register_port(serio, nullptr);
	}
}

// The bus frees a registered port once it is gone.
void unregister_ports(void)
{
	for (int i = 0; i < I8042_NUM_PORTS; i++) {
		struct serio *serio = i8042_ports[i].serio;
		if (!serio)
			continue;
		serio_unregister_port(serio);
		i8042_ports[i].serio = nullptr;
	}
}

void free_irqs(void)
{
	if (aux_irq_registered)
		free_irq(I8042_AUX_IRQ, i8042_platform_device);
	if (kbd_irq_registered)
		free_irq(I8042_KBD_IRQ, i8042_platform_device);
	aux_irq_registered = kbd_irq_registered = false;
}

int setup_aux(void)
{
	int (*aux_enable)(void);
	int error;

	if (check_aux())
		return -ENODEV;

	if (i8042_nomux || check_mux()) {
		error = create_aux_port(-1);
		if (error)
			goto err_free_ports;
		aux_enable = enable_aux_port;
	} else {
		for (int i = 0; i < I8042_NUM_MUX_PORTS; i++) {
			error = create_aux_port(i);
			if (error)
				goto err_free_ports;
		}
		aux_enable = enable_mux_ports;
	}

	error = request_irq(I8042_AUX_IRQ, i8042_interrupt, IRQF_SHARED_LINE, "i8042", i8042_platform_device);
	if (error)
		goto err_free_ports;
	// A port that cannot be enabled is left out; the keyboard goes on.
	if (aux_enable())
		goto err_free_irq;
	aux_irq_registered = true;
	return 0;

err_free_irq:
	free_irq(I8042_AUX_IRQ, i8042_platform_device);
err_free_ports:
	free_aux_ports();
	return error;
}

int setup_kbd(void)
{
	int error = create_kbd_port();
	if (error)
		return error;
	error = request_irq(I8042_KBD_IRQ, i8042_interrupt, IRQF_SHARED_LINE, "i8042", i8042_platform_device);
	if (error)
		goto err_free_port;
	error = enable_kbd_port();
	if (error)
		goto err_free_irq;
	kbd_irq_registered = true;
	return 0;

err_free_irq:
	free_irq(I8042_KBD_IRQ, i8042_platform_device);
err_free_port:
	free_kbd_port();
	return error;
}

// ---- the platform driver ----

int i8042_probe(struct platform_device *dev)
{
	int error;
	i8042_platform_device = dev;

	if (i8042_reset) {
		error = controller_selftest();
		if (error)
			return error;
	}
	error = controller_init();
	if (error)
		return error;

	if (!i8042_noaux) {
		error = setup_aux();
		if (error && error != -ENODEV && error != -EBUSY)
			goto out_fail;
	}
	if (!i8042_nokbd) {
		error = setup_kbd();
		if (error)
			goto out_fail;
	}
	register_ports();
	return 0;

out_fail:
	free_aux_ports(); // the keyboard's failed after the auxiliary ports were made
	free_irqs();
	controller_reset();
	return error;
}

int i8042_remove(struct platform_device *)
{
	unregister_ports();
	free_irqs();
	controller_reset();
	i8042_platform_device = nullptr;
	return 0;
}

void i8042_shutdown(struct platform_device *) { controller_reset(); }

struct platform_driver i8042_driver = {
	.remove = i8042_remove,
	.shutdown = i8042_shutdown,
	.driver = {.name = "i8042"},
};

// Claims the ports only where the firmware tree has a controller.
int platform_init(void)
{
	if (check_legacy_ioport(I8042_DATA_REG))
		return -ENODEV;
	if (i8042_port_window())
		return -ENODEV;
	if (!request_region(I8042_DATA_REG, I8042_REGION_SIZE, "i8042"))
		return -EBUSY;
	i8042_reset = true;
	return 0;
}

void platform_exit(void) { release_region(I8042_DATA_REG, I8042_REGION_SIZE); }

// Every start-up begins from a controller nobody has touched.
void state_reset(void)
{
	for (auto &p : i8042_ports)
		p = {};
	i8042_mux_present = false;
	kbd_irq_registered = aux_irq_registered = false;
	irq_being_tested = false;
	suppress_kbd_ack = 0;
	last_mux_str = 0;
	// No multiplexed byte yet: the first error cannot belong to one.
	last_mux_transmit = jiffies - msecs_to_jiffies(100);
	last_blink = 0;
	blink_led = 0;
	i8042_platform_device = nullptr;
}

} // namespace

// ---- panic blink ----

// Runs with interrupts off and no lock: the system is going down. Each
// step is a millisecond; a controller that does not take the bytes within
// ten gives up until the next call.
extern "C" long i8042_panic_blink(long count)
{
	long delay = 0;
#define BLINK_STEP              \
	do {                    \
		udelay(1000);   \
		if (++delay > 10) \
			return delay; \
	} while (0)

	if (!i8042_blink_frequency)
		return 0;
	if ((unsigned long)(count - last_blink) < i8042_blink_frequency)
		return 0;
	blink_led ^= 0x01 | 0x04;
	while (i8042_read_status() & I8042_STR_IBF)
		BLINK_STEP;
	dbg("%02x -> i8042 (panic blink)", 0xed);
	suppress_kbd_ack = 2;
	i8042_write_data(0xed); // set the LEDs
	BLINK_STEP;
	while (i8042_read_status() & I8042_STR_IBF)
		BLINK_STEP;
	BLINK_STEP;
	dbg("%02x -> i8042 (panic blink)", blink_led);
	i8042_write_data(blink_led);
	BLINK_STEP;
	last_blink = count;
	return delay;
#undef BLINK_STEP
}

// ---- start-up ----

extern "C" int i8042_init(void)
{
	start_time = jiffies;
	state_reset();

	int err = platform_init();
	if (err)
		return err;
	controller_present = true;
	err = controller_check();
	if (err)
		goto err_platform_exit;

	created_device = platform_device_alloc("i8042", -1);
	if (!created_device) {
		err = -ENOMEM;
		goto err_platform_exit;
	}
	err = platform_device_add(created_device);
	if (err)
		goto err_put_device;
	err = platform_driver_probe(&i8042_driver, i8042_probe);
	if (err)
		goto err_del_device;
	panic_blink = i8042_panic_blink;
	return 0;

err_del_device:
	platform_device_del(created_device);
err_put_device:
	platform_device_put(created_device);
	created_device = nullptr;
err_platform_exit:
	controller_present = false;
	platform_exit();
	return err;
}
device_initcall(i8042_init);

extern "C" void i8042_exit(void)
{
	platform_device_unregister(created_device);
	created_device = nullptr;
	platform_driver_unregister(&i8042_driver);
	controller_present = false;
	platform_exit();
	panic_blink = nullptr;
}
