// include/orvane/abi/ethtool.h: the driver control ioctl (SIOCETHTOOL):
// command numbers and the command records in user memory. Every record
// starts with its command number; words are in the host's byte order.
#pragma once
#include <orvane/abi/types.h>

#define ETHTOOL_GSET 1
#define ETHTOOL_SSET 2
#define ETHTOOL_GDRVINFO 3
#define ETHTOOL_GREGS 4
#define ETHTOOL_GWOL 5
#define ETHTOOL_SWOL 6
#define ETHTOOL_GMSGLVL 7
#define ETHTOOL_SMSGLVL 8
#define ETHTOOL_NWAY_RST 9
#define ETHTOOL_GLINK 10
#define ETHTOOL_GEEPROM 11
#define ETHTOOL_SEEPROM 12
#define ETHTOOL_GCOALESCE 14
#define ETHTOOL_SCOALESCE 15
#define ETHTOOL_GRINGPARAM 16
#define ETHTOOL_SRINGPARAM 17
#define ETHTOOL_GPAUSEPARAM 18
#define ETHTOOL_SPAUSEPARAM 19
#define ETHTOOL_GRXCSUM 20
#define ETHTOOL_SRXCSUM 21
#define ETHTOOL_GTXCSUM 22
#define ETHTOOL_STXCSUM 23
#define ETHTOOL_GSG 24
#define ETHTOOL_SSG 25
#define ETHTOOL_TEST 26
#define ETHTOOL_GSTRINGS 27
#define ETHTOOL_PHYS_ID 28
#define ETHTOOL_GSTATS 29
#define ETHTOOL_GTSO 30
#define ETHTOOL_STSO 31
#define ETHTOOL_GPERMADDR 32
#define ETHTOOL_GUFO 33
#define ETHTOOL_SUFO 34
#define ETHTOOL_GGSO 35
#define ETHTOOL_SGSO 36
#define ETHTOOL_GFLAGS 37
#define ETHTOOL_SFLAGS 38
#define ETHTOOL_GPFLAGS 39
#define ETHTOOL_SPFLAGS 40
#define ETHTOOL_GRXFH 41
#define ETHTOOL_SRXFH 42
#define ETHTOOL_GGRO 43
#define ETHTOOL_SGRO 44
#define ETHTOOL_GRXRINGS 45
#define ETHTOOL_GRXCLSRLCNT 46
#define ETHTOOL_GRXCLSRULE 47
#define ETHTOOL_GRXCLSRLALL 48
#define ETHTOOL_SRXCLSRLDEL 49
#define ETHTOOL_SRXCLSRLINS 50
#define ETHTOOL_FLASHDEV 51

// The flag bit of ETHTOOL_GFLAGS / ETHTOOL_SFLAGS: large receive offload.
#define ETH_FLAG_LRO 0x8000

// String sets.
#define ETH_SS_TEST 0
#define ETH_SS_STATS 1
#define ETH_SS_PRIV_FLAGS 2

#define ETH_GSTRING_LEN 32
#define ETHTOOL_FWVERS_LEN 32
#define ETHTOOL_BUSINFO_LEN 32
#define ETHTOOL_FLASH_MAX_FILENAME 128
#define SOPASS_MAX 6

// Link mode bits of the settings record.
#define SUPPORTED_10baseT_Half 0x1
#define SUPPORTED_10baseT_Full 0x2
#define SUPPORTED_100baseT_Half 0x4
#define SUPPORTED_100baseT_Full 0x8
#define SUPPORTED_1000baseT_Half 0x10
#define SUPPORTED_1000baseT_Full 0x20
#define SUPPORTED_Autoneg 0x40
#define SUPPORTED_TP 0x80
#define SUPPORTED_AUI 0x100
#define SUPPORTED_MII 0x200
#define SUPPORTED_FIBRE 0x400
#define SUPPORTED_BNC 0x800
#define SUPPORTED_10000baseT_Full 0x1000
#define SUPPORTED_Pause 0x2000
#define SUPPORTED_Asym_Pause 0x4000

#define SPEED_10 10
#define SPEED_100 100
#define SPEED_1000 1000
#define SPEED_10000 10000
#define DUPLEX_HALF 0
#define DUPLEX_FULL 1
#define PORT_MII 2
#define XCVR_INTERNAL 0
#define XCVR_EXTERNAL 1
#define AUTONEG_DISABLE 0
#define AUTONEG_ENABLE 1
// mdio_support: the MDIO frames the PHY answers.
#define ETH_MDIO_SUPPORTS_C22 1

// A command with one 32-bit value.
struct ethtool_value {
	abi_u32 cmd;
	abi_u32 data;
};
ABI_ASSERT(sizeof(struct ethtool_value) == 8);

// Link settings (ETHTOOL_GSET / ETHTOOL_SSET).
struct ethtool_cmd {
	abi_u32 cmd;
	abi_u32 supported;
	abi_u32 advertising;
	abi_u16 speed;
	abi_u8 duplex;
	abi_u8 port;
	abi_u8 phy_address;
	abi_u8 transceiver;
	abi_u8 autoneg;
	abi_u8 mdio_support;
	abi_u32 maxtxpkt;
	abi_u32 maxrxpkt;
	abi_u16 speed_hi;
	abi_u8 eth_tp_mdix;
	abi_u8 reserved2;
	abi_u32 lp_advertising;
	abi_u32 reserved[2];
};
ABI_ASSERT(sizeof(struct ethtool_cmd) == 44);

struct ethtool_drvinfo {
	abi_u32 cmd;
	char driver[32];
	char version[32];
	char fw_version[ETHTOOL_FWVERS_LEN];
	char bus_info[ETHTOOL_BUSINFO_LEN];
	char reserved1[32];
	char reserved2[12];
	abi_u32 n_priv_flags;
	abi_u32 n_stats;
	abi_u32 testinfo_len;
	abi_u32 eedump_len;
	abi_u32 regdump_len;
};
ABI_ASSERT(sizeof(struct ethtool_drvinfo) == 196);

// The register dump header; len bytes of data follow.
struct ethtool_regs {
	abi_u32 cmd;
	abi_u32 version;
	abi_u32 len;
	abi_u8 data[];
};
ABI_ASSERT(sizeof(struct ethtool_regs) == 12);

struct ethtool_wolinfo {
	abi_u32 cmd;
	abi_u32 supported;
	abi_u32 wolopts;
	abi_u8 sopass[SOPASS_MAX];
	abi_u8 pad[2];
};
ABI_ASSERT(sizeof(struct ethtool_wolinfo) == 20);

// The EEPROM header; len bytes of data follow.
struct ethtool_eeprom {
	abi_u32 cmd;
	abi_u32 magic;
	abi_u32 offset;
	abi_u32 len;
	abi_u8 data[];
};
ABI_ASSERT(sizeof(struct ethtool_eeprom) == 16);

// Interrupt coalescing: 22 words the driver interprets.
#define ETHTOOL_COAL_RX_USECS 0
#define ETHTOOL_COAL_RX_FRAMES 1
#define ETHTOOL_COAL_TX_USECS 4
#define ETHTOOL_COAL_TX_FRAMES 5
struct ethtool_coalesce {
	abi_u32 cmd;
	abi_u32 words[22];
};
ABI_ASSERT(sizeof(struct ethtool_coalesce) == 92);

// Ring sizes: 8 words the driver interprets, the four maxima first.
#define ETHTOOL_RING_RX_MAX 0
#define ETHTOOL_RING_RX_MINI_MAX 1
#define ETHTOOL_RING_RX_JUMBO_MAX 2
#define ETHTOOL_RING_TX_MAX 3
#define ETHTOOL_RING_RX 4
#define ETHTOOL_RING_RX_MINI 5
#define ETHTOOL_RING_RX_JUMBO 6
#define ETHTOOL_RING_TX 7
struct ethtool_ringparam {
	abi_u32 cmd;
	abi_u32 words[8];
};
ABI_ASSERT(sizeof(struct ethtool_ringparam) == 36);

struct ethtool_pauseparam {
	abi_u32 cmd;
	abi_u32 autoneg;
	abi_u32 rx_pause;
	abi_u32 tx_pause;
};
ABI_ASSERT(sizeof(struct ethtool_pauseparam) == 16);

// Self-test header; len 64-bit results follow.
struct ethtool_test {
	abi_u32 cmd;
	abi_u32 flags;
	abi_u32 reserved;
	abi_u32 len;
	abi_u64 data[];
};
ABI_ASSERT(sizeof(struct ethtool_test) == 16);

// String header; len strings of ETH_GSTRING_LEN bytes follow.
struct ethtool_gstrings {
	abi_u32 cmd;
	abi_u32 string_set;
	abi_u32 len;
	abi_u8 data[];
};
ABI_ASSERT(sizeof(struct ethtool_gstrings) == 12);

// Statistics header; n_stats 64-bit values follow.
struct ethtool_stats {
	abi_u32 cmd;
	abi_u32 n_stats;
	abi_u64 data[];
};
ABI_ASSERT(sizeof(struct ethtool_stats) == 8);

// Permanent address header; size bytes follow.
struct ethtool_perm_addr {
	abi_u32 cmd;
	abi_u32 size;
	abi_u8 data[];
};
ABI_ASSERT(sizeof(struct ethtool_perm_addr) == 8);

// Receive flow classification: the 16-byte head alone for ETHTOOL_GRXFH
// and ETHTOOL_SRXFH, the whole record otherwise; rule locations follow.
struct ethtool_rxnfc {
	abi_u32 cmd;
	abi_u32 flow_type;
	abi_u64 data;
	abi_u8 fs[168]; // the rule specification
	abi_u32 rule_cnt;
	abi_u32 rule_locs[1]; // ETHTOOL_GRXCLSRLALL: rule_cnt locations from here
};
ABI_ASSERT(sizeof(struct ethtool_rxnfc) == 192);
#define ETHTOOL_RXNFC_HEAD_SIZE 16

// Flow types of ethtool_rxnfc.
#define TCP_V4_FLOW 0x01
#define UDP_V4_FLOW 0x02
#define SCTP_V4_FLOW 0x03
#define AH_ESP_V4_FLOW 0x04
#define TCP_V6_FLOW 0x05
#define UDP_V6_FLOW 0x06
#define SCTP_V6_FLOW 0x07
#define AH_ESP_V6_FLOW 0x08
#define AH_V4_FLOW 0x09
#define ESP_V4_FLOW 0x0a
#define AH_V6_FLOW 0x0b
#define ESP_V6_FLOW 0x0c
// Header fields a flow hash covers (the data word of ETHTOOL_SRXFH).
#define RXH_L2DA 0x02
#define RXH_VLAN 0x04
#define RXH_L3_PROTO 0x08
#define RXH_IP_SRC 0x10
#define RXH_IP_DST 0x20
#define RXH_L4_B_0_1 0x40
#define RXH_L4_B_2_3 0x80

struct ethtool_flash {
	abi_u32 cmd;
	abi_u32 region;
	char data[ETHTOOL_FLASH_MAX_FILENAME];
};
ABI_ASSERT(sizeof(struct ethtool_flash) == 136);
