// drivers/usb/storage/initializers.h: the device initialisers that rows of
// the unusual-device table name. Each runs once in the second probe stage,
// before the command thread exists; a non-zero answer fails the probe.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

extern "C" {

struct usb_stor_data;

int usb_stor_bridge_init(struct usb_stor_data *us);
int usb_stor_modem_wake_init(struct usb_stor_data *us);
int usb_stor_card_reader_init(struct usb_stor_data *us);
int usb_stor_tru_install_init(struct usb_stor_data *us);
int usb_stor_zero_cd_init(struct usb_stor_data *us);

// "usb_storage.swi_tru_install": 1 ask the device, 2 force mass storage,
// 3 force modem mode.
#define SWI_TRU_INSTALL_NORMAL  1
#define SWI_TRU_INSTALL_STORAGE 2
#define SWI_TRU_INSTALL_MODEM   3
extern unsigned swi_tru_install;
// "usb_storage.option_zero_cd": 1 switches Option devices to modem mode.
#define OPTION_ZERO_CD_MODEM 1
extern unsigned option_zero_cd;

// The TRU-Install information block, as the device sends it.
struct swi_tru_install_info {
	u8 revision;
	u8 reserved1[8];
	le16 sku;
	le16 version;
	u8 reserved2[47];
} __packed;
static_assert(sizeof(struct swi_tru_install_info) == 60);
static_assert(__builtin_offsetof(struct swi_tru_install_info, sku) == 9);
static_assert(__builtin_offsetof(struct swi_tru_install_info, version) == 11);

}
