// gfar_ctl_fakes.h: what the stand-ins of the control surfaces' neighbours
// recorded ("down", "harvest:0,256", "coalesce:255,255").
#pragma once
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include "../../drivers/net/gianfar.h"

extern std::vector<std::string> gfar_fake_log;
extern "C" int gfar_fake_up_result; // what gfar_ctrl_up answers
