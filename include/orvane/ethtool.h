// include/orvane/ethtool.h: the driver control interface (net/core/
// ethtool.cpp): a driver's ethtool_methods, the dispatcher of
// SIOCETHTOOL and the default methods drivers put into their tables.
#pragma once
#include <orvane/types.h>
#include <orvane/abi/ethtool.h>

extern "C" {
struct net_device;
struct net_namespace;
struct ifreq;

// A driver's table: each takes the device first; set methods answer 0 or
// a negative error.
struct ethtool_methods {
	int (*get_settings)(struct net_device *dev, struct ethtool_cmd *cmd);
	int (*set_settings)(struct net_device *dev, struct ethtool_cmd *cmd);
	void (*get_drvinfo)(struct net_device *dev, struct ethtool_drvinfo *info);
	int (*get_regs_len)(struct net_device *dev);
	void (*get_regs)(struct net_device *dev, struct ethtool_regs *regs, void *p);
	void (*get_wol)(struct net_device *dev, struct ethtool_wolinfo *wol);
	int (*set_wol)(struct net_device *dev, struct ethtool_wolinfo *wol);
	u32 (*get_msglevel)(struct net_device *dev);
	void (*set_msglevel)(struct net_device *dev, u32 level);
	int (*nway_reset)(struct net_device *dev);
	u32 (*get_link)(struct net_device *dev);
	int (*get_eeprom_len)(struct net_device *dev);
	int (*get_eeprom)(struct net_device *dev, struct ethtool_eeprom *ee, u8 *data);
	int (*set_eeprom)(struct net_device *dev, struct ethtool_eeprom *ee, u8 *data);
	int (*get_coalesce)(struct net_device *dev, struct ethtool_coalesce *ec);
	int (*set_coalesce)(struct net_device *dev, struct ethtool_coalesce *ec);
	void (*get_ringparam)(struct net_device *dev, struct ethtool_ringparam *ring);
	int (*set_ringparam)(struct net_device *dev, struct ethtool_ringparam *ring);
	void (*get_pauseparam)(struct net_device *dev, struct ethtool_pauseparam *pause);
	int (*set_pauseparam)(struct net_device *dev, struct ethtool_pauseparam *pause);
	u32 (*get_rx_csum)(struct net_device *dev);
	int (*set_rx_csum)(struct net_device *dev, u32 data);
	u32 (*get_tx_csum)(struct net_device *dev);
	int (*set_tx_csum)(struct net_device *dev, u32 data);
	u32 (*get_sg)(struct net_device *dev);
	int (*set_sg)(struct net_device *dev, u32 data);
	u32 (*get_tso)(struct net_device *dev);
	int (*set_tso)(struct net_device *dev, u32 data);
	void (*self_test)(struct net_device *dev, struct ethtool_test *test, u64 *data);
	void (*get_strings)(struct net_device *dev, u32 stringset, u8 *data);
	int (*phys_id)(struct net_device *dev, u32 seconds);
	void (*get_ethtool_stats)(struct net_device *dev, struct ethtool_stats *stats, u64 *data);
	int (*begin)(struct net_device *dev);
	void (*complete)(struct net_device *dev);
	u32 (*get_ufo)(struct net_device *dev);
	int (*set_ufo)(struct net_device *dev, u32 data);
	u32 (*get_flags)(struct net_device *dev);
	int (*set_flags)(struct net_device *dev, u32 data);
	u32 (*get_priv_flags)(struct net_device *dev);
	int (*set_priv_flags)(struct net_device *dev, u32 data);
	int (*get_sset_count)(struct net_device *dev, int sset);
	int (*self_test_count)(struct net_device *dev);
	int (*get_stats_count)(struct net_device *dev);
	int (*get_rxnfc)(struct net_device *dev, struct ethtool_rxnfc *info, void *rule_locs);
	int (*set_rxnfc)(struct net_device *dev, struct ethtool_rxnfc *info);
	int (*flash_device)(struct net_device *dev, struct ethtool_flash *flash);
	// Fills the 40-byte driver extension of the statistics snapshot.
	int (*get_extra_stats)(struct net_device *dev, u8 *buf);
};

// SIOCETHTOOL, under RTNL: 0 or a negative error.
int dev_ethtool(struct net_namespace *net, struct ifreq *ifr);

u32 ethtool_op_get_link(struct net_device *dev);
u32 ethtool_op_get_rx_csum(struct net_device *dev);
u32 ethtool_op_get_tx_csum(struct net_device *dev);
int ethtool_op_set_tx_csum(struct net_device *dev, u32 data);
int ethtool_op_set_tx_hw_csum(struct net_device *dev, u32 data);
int ethtool_op_set_tx_ipv6_csum(struct net_device *dev, u32 data);
u32 ethtool_op_get_sg(struct net_device *dev);
int ethtool_op_set_sg(struct net_device *dev, u32 data);
u32 ethtool_op_get_tso(struct net_device *dev);
int ethtool_op_set_tso(struct net_device *dev, u32 data);
u32 ethtool_op_get_ufo(struct net_device *dev);
int ethtool_op_set_ufo(struct net_device *dev, u32 data);
u32 ethtool_op_get_flags(struct net_device *dev);
int ethtool_op_set_flags(struct net_device *dev, u32 data);
}
