// include/orvane/libps2.h: sending commands to PS/2 devices behind a serio
// port and collecting their acknowledgements and responses, together with
// the protocol driver's interrupt method that hands over the bytes.
#pragma once
#include <orvane/types.h>
#include <orvane/mutex.h>
#include <orvane/wait.h>

extern "C" {
struct serio;

// ps2dev.flags
#define PS2_FLAG_ACK 0x01u     // waiting for ACK/NAK
#define PS2_FLAG_CMD 0x02u     // waiting for the command to finish
#define PS2_FLAG_CMD1 0x04u    // waiting for the first response byte
#define PS2_FLAG_WAITID 0x08u  // the command is a get-ID
#define PS2_FLAG_NAK 0x10u     // the last byte was NAKed

// Device replies.
#define PS2_RET_ID 0x00
#define PS2_RET_BAT 0xaa
#define PS2_RET_ACK 0xfa
#define PS2_RET_NAK 0xfe
#define PS2_RET_ERR 0xfc

// Command words: bits 0..7 the byte, 8..11 response bytes, 12..15
// parameter bytes.
#define PS2_CMD_GETID 0x02f2
#define PS2_CMD_RESET_BAT 0x02ff

#define PS2_CMDBUF_SIZE 6

struct ps2dev {
	struct serio *serio;
	struct mutex cmd_mutex; // one command at a time
	struct waitqueue_head wait;
	u32 flags;
	u8 cmdbuf[PS2_CMDBUF_SIZE]; // fills from its end
	u8 cmdcnt;                  // response bytes still expected
	u8 nak;                     // 1 no answer yet, 0 ACK, 0xfe NAK, 0xfc error after NAK
};

void ps2_init(struct ps2dev *ps2dev, struct serio *serio);
void ps2_begin_command(struct ps2dev *ps2dev);
void ps2_end_command(struct ps2dev *ps2dev);
// 0 acknowledged, -1 no answer or no write, -0xfe NAK, -0xfc error.
int ps2_sendbyte(struct ps2dev *ps2dev, unsigned char byte, unsigned int timeout);
// The caller holds the command lock; 0 or -1.
int __ps2_command(struct ps2dev *ps2dev, unsigned char *param, unsigned int command);
int ps2_command(struct ps2dev *ps2dev, unsigned char *param, unsigned int command);
void ps2_drain(struct ps2dev *ps2dev, unsigned int maxbytes, unsigned int timeout);
bool ps2_is_keyboard_id(unsigned char id_byte);
// Called from the driver's interrupt method, under the port's lock.
int ps2_handle_ack(struct ps2dev *ps2dev, unsigned char data);
int ps2_handle_response(struct ps2dev *ps2dev, unsigned char data);
void ps2_cmd_aborted(struct ps2dev *ps2dev);
}
