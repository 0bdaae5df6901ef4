// include/orvane/serio.h: the serio bus: byte-stream ports (i8042 ports, a
// serial line in the serio discipline), the drivers that speak to the
// devices behind them, and the "kseriod" thread that does the slow work of
// registering, rescanning and reconnecting in order.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>
#include <orvane/mutex.h>
#include <orvane/device.h>
#include <orvane/module.h>
#include <orvane/irqreturn.h>

extern "C" {

// Port identity; SERIO_ANY in a driver's table matches any value, and the
// table ends with an entry whose type and proto are both 0.
struct serio_device_id {
	u8 type;
	u8 extra;
	u8 id;
	u8 proto;
};
static_assert(sizeof(struct serio_device_id) == 4);

#define SERIO_ANY 0xff

// Port types.
#define SERIO_8042 1
#define SERIO_RS232 2
#define SERIO_8042_XL 6

// Flags of a received byte.
#define SERIO_TIMEOUT 0x01u
#define SERIO_PARITY 0x02u

struct serio_driver;

struct serio {
	void *port_data;
	char name[32];
	char phys[32];
	bool manual_bind;
	bool registered; // added to the device model
	struct serio_device_id id;
	spinlock_t lock; // guards drv against the interrupt path
	int (*write)(struct serio *serio, unsigned char byte);
	int (*open)(struct serio *serio);
	void (*close)(struct serio *serio);
	int (*start)(struct serio *serio);
	void (*stop)(struct serio *serio);
	struct serio *parent;
	struct serio *child; // a pass-through port hanging off this one
	unsigned int depth;
	struct serio_driver *drv;
	struct mutex drv_mutex; // held around connect, reconnect, disconnect, cleanup
	struct device dev;
	struct list_head node; // on serio_list
};

struct serio_driver {
	void *private_data;
	const char *description;
	const struct serio_device_id *id_table;
	bool manual_bind;
	void (*write_wakeup)(struct serio *serio);
	irqreturn_t (*interrupt)(struct serio *serio, unsigned char data, unsigned int flags);
	int (*connect)(struct serio *serio, struct serio_driver *drv);
	int (*reconnect)(struct serio *serio);
	void (*disconnect)(struct serio *serio);
	void (*cleanup)(struct serio *serio);
	struct driver_desc driver;
};

static inline struct serio *to_serio_port(struct device *dev) { return container_of(dev, struct serio, dev); }
static inline struct serio_driver *to_serio_driver(struct driver_desc *drv)
{
	return container_of(drv, struct serio_driver, driver);
}
static inline void *serio_get_drvdata(struct serio *serio) { return dev_get_drvdata(&serio->dev); }
static inline void serio_set_drvdata(struct serio *serio, void *data) { dev_set_drvdata(&serio->dev, data); }

// --- Port drivers ---

// Queues the port's registration; it shows on the bus once "kseriod" has
// added it.
void __serio_register_port(struct serio *serio, struct module *owner);
#define serio_register_port(serio) __serio_register_port((serio), THIS_MODULE)
void serio_unregister_port(struct serio *serio);
void serio_unregister_child_port(struct serio *serio);
// From the port's interrupt handler: the bound driver's answer, or a
// rescan queued for a registered port without one.
irqreturn_t serio_interrupt(struct serio *serio, unsigned char data, unsigned int flags);
void serio_rescan(struct serio *serio);
void serio_reconnect(struct serio *serio);

// --- Device drivers ---

int __serio_register_driver(struct serio_driver *drv, struct module *owner, const char *mod_name);
#define serio_register_driver(drv) __serio_register_driver((drv), THIS_MODULE, nullptr)
void serio_unregister_driver(struct serio_driver *drv);
// 0, or -1 when the port's open failed.
int serio_open(struct serio *serio, struct serio_driver *drv);
void serio_close(struct serio *serio);

// --- The bus and its thread ---

enum serio_event_type {
	SERIO_RESCAN_PORT = 0,
	SERIO_RECONNECT_PORT = 1,
	SERIO_RECONNECT_CHAIN = 2,
	SERIO_REGISTER_PORT = 3,
	SERIO_ATTACH_DRIVER = 4,
};

struct serio_event {
	enum serio_event_type type;
	void *object; // a port or a driver
	struct module *owner; // referenced while queued; may be null
	struct list_head node;
};

extern struct bus_type serio_bus;
// Serialises event handling, unregistration and "drvctl".
extern struct mutex serio_mutex;
extern spinlock_t serio_event_lock; // interrupt-saving; guards the queue
extern struct list_head serio_list;
extern struct task_struct *serio_task;

// Callable from interrupt context: 0, -ENOMEM or -EINVAL (module going).
int serio_queue_event(void *object, struct module *owner, enum serio_event_type event_type);
// One pass of "kseriod": the oldest event and its queued duplicates.
void serio_handle_event(void);

int serio_init(void);
void serio_exit(void);

// The serial-port discipline (N_MOUSE, "input").
int serport_init(void);
void serport_exit(void);
}
