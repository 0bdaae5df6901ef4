// gfar_probe_fakes.h: what the stand-ins of gfar_probe_fakes.cpp count.
#pragma once
extern int fake_gfar_dma_starts, fake_gfar_dma_stops;
extern int fake_gfar_rxbufs;      // receive buffers handed out
extern int fake_gfar_rxbuf_limit; // -1: no limit
extern int fake_phy_starts, fake_phy_stops, fake_phy_forced;
extern int fake_dma_areas, fake_dma_maps; // coherent areas allocated, single mappings held
