// include/orvane/abi/scsi_ioctl.h: control requests of every SCSI device
// node. These numbers predate the direction-and-size encoding of the other
// requests and are kept as user space knows them.
#pragma once
#include <orvane/abi/types.h>

#define SCSI_REQ_SEND_COMMAND 0x1
#define SCSI_REQ_TEST_UNIT_READY 0x2
#define SCSI_REQ_START_UNIT 0x5
#define SCSI_REQ_STOP_UNIT 0x6
#define SCSI_REQ_DOOR_LOCK 0x5380
#define SCSI_REQ_DOOR_UNLOCK 0x5381
#define SCSI_REQ_GET_IDLUN 0x5382
#define SCSI_REQ_PROBE_HOST 0x5385
#define SCSI_REQ_GET_BUS_NUMBER 0x5386
#define SCSI_REQ_GET_PCI 0x5387
// Reset request of the generic and block nodes; its argument picks the kind.
#define SGREQ_SCSI_RESET 0x2284
#define SG_SCSI_RESET_NOTHING 0
#define SG_SCSI_RESET_DEVICE 1
#define SG_SCSI_RESET_BUS 2
#define SG_SCSI_RESET_HOST 3
#define SG_SCSI_RESET_TARGET 4

// Bytes of the host parent's name SCSI_REQ_GET_PCI returns, unterminated.
#define SCSI_PCI_NAME_LEN 20
// Medium-removal states of scsi_set_medium_removal.
#define SCSI_REMOVAL_PREVENT 1
#define SCSI_REMOVAL_ALLOW 0

// The record of SCSI_REQ_SEND_COMMAND: the lengths, then the command bytes
// followed by the data sent; the answer is written over the command bytes.
struct scsi_ioctl_command {
	unsigned int inlen;
	unsigned int outlen;
	unsigned char data[];
};
ABI_ASSERT(sizeof(struct scsi_ioctl_command) == 8);
