// gfar_probe_fakes.h: what the DMA model of gfar_probe_fakes.cpp counts.
#pragma once
extern int fake_dma_areas; // coherent areas allocated
extern int fake_dma_maps;  // single and page mappings held
