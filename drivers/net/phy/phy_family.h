// drivers/net/phy/phy_family.h: a vendor's PHY drivers registered as one
// family, all or none.
#pragma once
#include <orvane/types.h>
#include <orvane/phy.h>

// Registers the count drivers in order; when one fails, those before it
// are unregistered again and its error is returned.
static inline int phy_family_register(struct phy_driver *drivers, size_t count)
{
	for (size_t i = 0; i < count; i++) {
		int ret = phy_driver_register(&drivers[i]);
		if (ret) {
			while (i-- > 0)
				phy_driver_unregister(&drivers[i]);
			return ret;
		}
	}
	return 0;
}
