// include/orvane/i2c.h: the I2C bus: adapters (bus masters), clients (the
// chips on a bus) and their drivers, raw message transfers and SMBus
// transactions, and the per-adapter queue of non-blocking operations.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/list.h>
#include <orvane/mutex.h>
#include <orvane/rwsem.h>
#include <orvane/spinlock.h>
#include <orvane/completion.h>
#include <orvane/timer.h>
#include <orvane/device.h>

extern "C" {
struct module;
struct of_node;
struct i2c_adapter;
struct i2c_client;
struct i2c_queued_op;

#define I2C_NAME_SIZE 20
#define I2C_ADAPTER_NAME_SIZE 48

// Message flags.
#define I2C_M_RD 0x0001
#define I2C_M_TEN 0x0010
#define I2C_M_RECV_LEN 0x0400

// Client flags.
#define I2C_CLIENT_PEC 0x0004
#define I2C_CLIENT_TEN 0x0010
#define I2C_CLIENT_WAKE 0x0080

// Adapter capability bits.
#define I2C_FUNC_I2C 0x00000001u
#define I2C_FUNC_SMBUS_PEC 0x00000008u
#define I2C_FUNC_SMBUS_QUICK 0x00010000u
#define I2C_FUNC_SMBUS_READ_BYTE 0x00020000u
#define I2C_FUNC_SMBUS_WRITE_BYTE 0x00040000u
#define I2C_FUNC_SMBUS_READ_BYTE_DATA 0x00080000u
#define I2C_FUNC_SMBUS_WRITE_BYTE_DATA 0x00100000u
#define I2C_FUNC_SMBUS_READ_I2C_BLOCK 0x04000000u
#define I2C_FUNC_SMBUS_WRITE_I2C_BLOCK 0x08000000u
#define I2C_FUNC_SMBUS_BYTE_DATA (I2C_FUNC_SMBUS_READ_BYTE_DATA | I2C_FUNC_SMBUS_WRITE_BYTE_DATA)
#define I2C_FUNC_SMBUS_I2C_BLOCK (I2C_FUNC_SMBUS_READ_I2C_BLOCK | I2C_FUNC_SMBUS_WRITE_I2C_BLOCK)

// SMBus directions and size codes.
#define I2C_SMBUS_WRITE 0
#define I2C_SMBUS_READ 1
#define I2C_SMBUS_QUICK 0
#define I2C_SMBUS_BYTE 1
#define I2C_SMBUS_BYTE_DATA 2
#define I2C_SMBUS_WORD_DATA 3
#define I2C_SMBUS_PROC_CALL 4
#define I2C_SMBUS_BLOCK_DATA 5
#define I2C_SMBUS_I2C_BLOCK_BROKEN 6
#define I2C_SMBUS_BLOCK_PROC_CALL 7
#define I2C_SMBUS_I2C_BLOCK_DATA 8
// Data bytes of one block; block[0] holds the count.
#define I2C_SMBUS_BLOCK_MAX 254

// Ends the address lists of detecting drivers; the bus that means any bus.
#define I2C_CLIENT_END 0xfffeu
#define I2C_ANY_BUS 0xffffu

// Adapter class bit that also selects the probe of address 0x73.
#define I2C_CLASS_HWMON 0x1u

// Operation kinds and states of the queue.
#define I2C_OP_MSGS 0
#define I2C_OP_SMBUS 1
#define I2C_OP_QUEUED 0
#define I2C_OP_STARTED 1
#define I2C_OP_DONE 2

struct i2c_message {
	u16 addr;
	u16 flags;
	u16 len;
	u8 *buf;
};

union i2c_smbus_buffer {
	u8 byte;
	u16 word;
	u8 block[I2C_SMBUS_BLOCK_MAX + 2];
};

struct i2c_algo_ops {
	int (*master_xfer)(struct i2c_adapter *adap, struct i2c_message *msgs, int num);
	int (*smbus_xfer)(struct i2c_adapter *adap, u16 addr, u16 flags, u8 read_write, u8 command, int size,
			  union i2c_smbus_buffer *data);
	int (*start_msgs)(struct i2c_adapter *adap, struct i2c_queued_op *op);
	int (*start_smbus)(struct i2c_adapter *adap, struct i2c_queued_op *op);
	void (*poll)(struct i2c_adapter *adap, struct i2c_queued_op *op, u32 budget_us);
	u32 (*functionality)(struct i2c_adapter *adap);
};

// The poll timer of an adapter's queue.
struct i2c_poll_timer {
	spinlock_t lock;
	u8 stop;
	u8 armed;
	struct timer timer;
	u32 budget;
	struct i2c_adapter *adap;
};

struct i2c_adapter {
	struct module *owner;
	u32 id;
	u32 class_bits;
	const struct i2c_algo_ops *algo;
	void *algo_data;
	struct mutex bus_lock;
	struct list_head op_queue;
	spinlock_t q_lock;
	struct i2c_poll_timer *timer;
	int timeout; // ticks
	int retries;
	struct device dev;
	int nr;
	char name[I2C_ADAPTER_NAME_SIZE];
	struct completion dev_released;
};

struct i2c_client {
	u16 flags;
	u16 addr;
	char name[I2C_NAME_SIZE];
	struct i2c_adapter *adapter;
	struct i2c_driver *driver;
	struct device dev;
	int irq;
	struct list_head detected;
};

struct i2c_device_id {
	char name[I2C_NAME_SIZE];
	u32 driver_data;
};

struct i2c_address_lists {
	const u16 *normal_i2c;
	const u16 *probe;  // bus, address pairs
	const u16 *ignore; // bus, address pairs
	const u16 *const *forces;
};

struct i2c_board_record {
	char type[I2C_NAME_SIZE];
	u16 flags;
	u16 addr;
	void *platform_data;
	const struct dev_archdata *archdata; // copied into the client when set
	struct of_node *of_node;
	int irq;
};

struct i2c_driver {
	u32 class_bits;
	int (*attach_adapter)(struct i2c_adapter *adap);
	int (*detach_adapter)(struct i2c_adapter *adap);
	int (*probe)(struct i2c_client *client, const struct i2c_device_id *id);
	int (*remove)(struct i2c_client *client);
	void (*shutdown)(struct i2c_client *client);
	int (*suspend)(struct i2c_client *client, u32 mesg);
	int (*resume)(struct i2c_client *client);
	int (*command)(struct i2c_client *client, u32 cmd, void *arg);
	struct driver_desc driver;
	const struct i2c_device_id *id_table;
	int (*detect)(struct i2c_client *client, int kind, struct i2c_board_record *info);
	const struct i2c_address_lists *address_data;
	struct list_head clients;
};

// One operation of an adapter's queue, and the record every transfer runs
// through.
struct i2c_queued_op {
	int result;
	u32 kind;
	void (*release)(struct i2c_queued_op *op);
	void *context;
	struct i2c_message *msgs;
	int num;
	u16 addr;
	u16 flags;
	u8 read_write;
	u8 command;
	u32 size;
	union i2c_smbus_buffer *data;
	u32 timeout; // microseconds
	u32 user_word;
	u32 driver_word;
	struct completion *waiter;
	u8 timed;
	u8 state;
	u8 pec;
	u8 partial_pec;
	void (*complete)(struct i2c_adapter *adap, struct i2c_queued_op *op);
	struct list_head queue;
	int refs;
	u8 emu_buf0[I2C_SMBUS_BLOCK_MAX + 3];
	u8 emu_buf1[I2C_SMBUS_BLOCK_MAX + 2];
	struct i2c_message emu_msgs[2];
};

// A board's static client records, by bus number.
struct i2c_board_entry {
	struct list_head list;
	int busnum;
	struct i2c_board_record info;
};

static inline struct i2c_client *to_i2c_client(struct device *d) { return container_of(d, struct i2c_client, dev); }
static inline struct i2c_adapter *to_i2c_adapter(struct device *d) { return container_of(d, struct i2c_adapter, dev); }
static inline struct i2c_driver *to_i2c_driver(struct driver_desc *d) { return container_of(d, struct i2c_driver, driver); }
static inline void *i2c_get_clientdata(const struct i2c_client *c) { return dev_get_drvdata(&c->dev); }
static inline void i2c_set_clientdata(struct i2c_client *c, void *data) { dev_set_drvdata(&c->dev, data); }
static inline void *i2c_get_adapdata(const struct i2c_adapter *a) { return dev_get_drvdata(&a->dev); }
static inline void i2c_set_adapdata(struct i2c_adapter *a, void *data) { dev_set_drvdata(&a->dev, data); }
static inline u32 i2c_get_functionality(struct i2c_adapter *adap)
{
	return adap->algo && adap->algo->functionality ? adap->algo->functionality(adap) : 0;
}
static inline bool i2c_check_functionality(struct i2c_adapter *adap, u32 func)
{
	return (i2c_get_functionality(adap) & func) == func;
}

extern struct bus_type i2c_bus_type;
extern const struct device_kind i2c_adapter_type;
extern const struct device_kind i2c_client_kind;
extern struct mutex i2c_core_mutex;
extern struct list_head __i2c_board_list;
extern struct anon_rwsem __i2c_board_lock;
extern int __i2c_first_dynamic_bus_num;

// Adapters.
int i2c_add_adapter(struct i2c_adapter *adap);
int i2c_add_numbered_adapter(struct i2c_adapter *adap);
int i2c_del_adapter(struct i2c_adapter *adap);
struct i2c_adapter *i2c_get_adapter(int nr);
void i2c_put_adapter(struct i2c_adapter *adap);

// Drivers.
int i2c_register_driver(struct module *owner, struct i2c_driver *driver);
void i2c_del_driver(struct i2c_driver *driver);
#define i2c_add_driver(driver) i2c_register_driver(nullptr, (driver))

// Clients.
struct i2c_client *i2c_new_device(struct i2c_adapter *adap, const struct i2c_board_record *info);
struct i2c_client *i2c_new_dummy(struct i2c_adapter *adap, u16 address);
struct i2c_client *i2c_new_probed_device(struct i2c_adapter *adap, struct i2c_board_record *info,
					 const u16 *addr_list);
void i2c_unregister_device(struct i2c_client *client);
struct i2c_client *i2c_verify_client(struct device *dev);
struct i2c_client *i2c_use_client(struct i2c_client *client);
void i2c_release_client(struct i2c_client *client);
void i2c_clients_command(struct i2c_adapter *adap, u32 cmd, void *arg);
int i2c_add_board_records(int busnum, const struct i2c_board_record *info, unsigned len);

// Transfers.
int i2c_transfer(struct i2c_adapter *adap, struct i2c_message *msgs, int num);
int i2c_master_send(struct i2c_client *client, const char *buf, int count);
int i2c_master_recv(struct i2c_client *client, char *buf, int count);
int i2c_smbus_xfer(struct i2c_adapter *adap, u16 addr, u16 flags, u8 read_write, u8 command, int size,
		   union i2c_smbus_buffer *data);
s32 i2c_smbus_read_byte(struct i2c_client *client);
s32 i2c_smbus_write_byte(struct i2c_client *client, u8 value);
s32 i2c_smbus_read_byte_data(struct i2c_client *client, u8 command);
s32 i2c_smbus_write_byte_data(struct i2c_client *client, u8 command, u8 value);
s32 i2c_smbus_read_word_data(struct i2c_client *client, u8 command);
s32 i2c_smbus_write_word_data(struct i2c_client *client, u8 command, u16 value);
s32 i2c_smbus_process_call(struct i2c_client *client, u8 command, u16 value);
s32 i2c_smbus_read_block_data(struct i2c_client *client, u8 command, u8 *values);
s32 i2c_smbus_write_block_data(struct i2c_client *client, u8 command, u8 length, const u8 *values);
s32 i2c_smbus_read_i2c_block_data(struct i2c_client *client, u8 command, u8 length, u8 *values);
s32 i2c_smbus_write_i2c_block_data(struct i2c_client *client, u8 command, u8 length, const u8 *values);

// The core's shared steps: dispatch of one operation, SMBus emulation over
// messages and its result decoder, and the packet error code.
int i2c_dispatch_op(struct i2c_adapter *adap, struct i2c_queued_op *op);
int i2c_smbus_build_msgs(struct i2c_adapter *adap, struct i2c_queued_op *op);
void i2c_smbus_decode_result(struct i2c_adapter *adap, struct i2c_queued_op *op);
void i2c_smbus_fold_pec(struct i2c_queued_op *op);
u8 i2c_msg_pec(u8 crc, const struct i2c_message *msg);

// The queue.
int i2c_non_blocking_op(struct i2c_client *client, struct i2c_queued_op *op);
void i2c_op_done(struct i2c_adapter *adap, struct i2c_queued_op *op);
void i2c_entry_put(struct i2c_adapter *adap, struct i2c_queued_op *op);
void i2c_poll(struct i2c_client *client, u32 budget_us);
// Used by the core: the adapter's poll timer, and the synchronous wait on
// a queued operation (0 or the operation's error).
int i2c_queue_timer_init(struct i2c_adapter *adap);
void i2c_queue_timer_remove(struct i2c_adapter *adap);
int i2c_queue_sync(struct i2c_adapter *adap, struct i2c_queued_op *op);

// Start-up and exit of the core.
int i2c_core_init(void);
void i2c_core_exit(void);

// Device-tree children of an adapter's node.
void of_i2c_register_devices(struct i2c_adapter *adap);
struct i2c_client *of_find_i2c_device_by_node(struct of_node *node);
}
