// fake_gfar_ctrl.h: controls of the stand-in for the SoC Ethernet
// controller's bring-up and tear-down, until its probe file is linked.
#pragma once

extern int fake_gfar_ctrl_up_calls;
extern int fake_gfar_ctrl_down_calls;
// What the next bring-ups return.
extern int fake_gfar_ctrl_up_result;
