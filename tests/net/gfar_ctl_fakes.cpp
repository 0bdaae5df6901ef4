// Stand-in for the SoC MDIO bus driver's record of its last bus, until
// that driver lands.
#include "kheaders_prep.h"
#include "../../drivers/net/fsl_pq_mdio.h"

extern "C" {
struct mii_bus *fsl_pq_mdio_last_bus;
}
