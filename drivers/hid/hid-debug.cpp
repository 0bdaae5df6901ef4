// drivers/hid/hid-debug.cpp: the debug files of HID devices: "rdesc" shows
// the descriptor, the parsed reports and the input mapping, "events" streams
// the reports and usage values as they are processed. Usages, units and
// input codes are shown by name.
#include "hid-internal.h"
#include <orvane/debugfs.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/fcntl.h>
#include <orvane/fs.h>
#include <orvane/io_buf.h>
#include <orvane/kernel.h>
#include <orvane/poll.h>
#include <orvane/sched.h>
#include <orvane/seq_file.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/abi/input.h>

namespace {

// ---- usage names ----

struct hid_usage_name {
	u16 usage;
	const char *name;
};

struct hid_page_name {
	u16 page;
	const char *name;
	const struct hid_usage_name *usages;
	unsigned count;
};

constinit const hid_usage_name gendesk_usages[] = {
	{0x01, "Pointer"}, {0x02, "Mouse"}, {0x04, "Joystick"}, {0x05, "GamePad"}, {0x06, "Keyboard"},
	{0x07, "Keypad"}, {0x08, "MultiAxis"}, {0x30, "X"}, {0x31, "Y"}, {0x32, "Z"}, {0x33, "Rx"},
	{0x34, "Ry"}, {0x35, "Rz"}, {0x36, "Slider"}, {0x37, "Dial"}, {0x38, "Wheel"}, {0x39, "HatSwitch"},
	{0x3a, "CountedBuffer"}, {0x3b, "ByteCount"}, {0x3c, "MotionWakeup"}, {0x3d, "Start"},
	{0x3e, "Select"}, {0x40, "Vx"}, {0x41, "Vy"}, {0x42, "Vz"}, {0x43, "Vbrx"}, {0x44, "Vbry"},
	{0x45, "Vbrz"}, {0x46, "Vno"}, {0x80, "SystemControl"}, {0x81, "SystemPowerDown"},
	{0x82, "SystemSleep"}, {0x83, "SystemWakeUp"}, {0x84, "SystemContextMenu"}, {0x85, "SystemMainMenu"},
	{0x86, "SystemAppMenu"}, {0x87, "SystemMenuHelp"}, {0x88, "SystemMenuExit"}, {0x89, "SystemMenuSelect"},
	{0x8a, "SystemMenuRight"}, {0x8b, "SystemMenuLeft"}, {0x8c, "SystemMenuUp"}, {0x8d, "SystemMenuDown"},
	{0x90, "D-PadUp"}, {0x91, "D-PadDown"}, {0x92, "D-PadRight"}, {0x93, "D-PadLeft"},
};

constinit const hid_usage_name simulation_usages[] = {
	{0x09, "Throttle"}, {0xb0, "Aileron"}, {0xb1, "AileronTrim"}, {0xb2, "AntiTorque"}, {0xb3, "Autopilot"},
	{0xb4, "Chaff"}, {0xb5, "Collective"}, {0xb6, "DiveBrake"}, {0xb7, "ElectronicCountermeasures"},
	{0xb8, "Elevator"}, {0xb9, "ElevatorTrim"}, {0xba, "Rudder"}, {0xbb, "Throttle"},
	{0xbc, "FlightCommunications"}, {0xbd, "FlareRelease"}, {0xbe, "LandingGear"}, {0xbf, "ToeBrake"},
	{0xc0, "Trigger"}, {0xc1, "WeaponsArm"}, {0xc2, "Weapons"}, {0xc3, "WingFlaps"}, {0xc4, "Accelerator"},
	{0xc5, "Brake"}, {0xc6, "Clutch"}, {0xc7, "Shifter"}, {0xc8, "Steering"}, {0xc9, "TurretDirection"},
	{0xca, "BarrelElevation"}, {0xcb, "DivePlane"}, {0xcc, "Ballast"}, {0xcd, "BicycleCrank"},
	{0xce, "HandleBars"}, {0xcf, "FrontBrake"}, {0xd0, "RearBrake"},
};

constinit const hid_usage_name keyboard_usages[] = {
	{0x01, "ErrorRollOver"}, {0x02, "POSTFail"}, {0x03, "ErrorUndefined"}, {0xe0, "LeftControl"},
	{0xe1, "LeftShift"}, {0xe2, "LeftAlt"}, {0xe3, "LeftGUI"}, {0xe4, "RightControl"}, {0xe5, "RightShift"},
	{0xe6, "RightAlt"}, {0xe7, "RightGUI"},
};

constinit const hid_usage_name led_usages[] = {
	{0x01, "NumLock"}, {0x02, "CapsLock"}, {0x03, "ScrollLock"}, {0x04, "Compose"}, {0x05, "Kana"},
	{0x09, "Mute"}, {0x19, "MessageWaiting"}, {0x27, "StandBy"}, {0x4b, "GenericIndicator"},
	{0x4c, "SystemSuspend"}, {0x4d, "ExternalPowerConnected"},
};

constinit const hid_usage_name consumer_usages[] = {
	{0x01, "ConsumerControl"}, {0x02, "NumericKeyPad"}, {0x03, "ProgrammableButtons"}, {0x30, "Power"},
	{0x32, "Sleep"}, {0x34, "SleepMode"}, {0x36, "FunctionButtons"}, {0x40, "Menu"}, {0x45, "MenuRight"},
	{0x80, "Selection"}, {0x83, "RecallLast"}, {0x88, "MediaSelectComputer"}, {0x89, "MediaSelectTV"},
	{0x8a, "MediaSelectWWW"}, {0x8b, "MediaSelectDVD"}, {0x8c, "MediaSelectTelephone"},
	{0x8d, "MediaSelectProgramGuide"}, {0x8e, "MediaSelectVideoPhone"}, {0x8f, "MediaSelectGames"},
	{0x90, "MediaSelectMessages"}, {0x91, "MediaSelectCD"}, {0x92, "MediaSelectCalculator"},
	{0x93, "MediaSelectTape"}, {0x94, "Quit"}, {0x95, "Help"}, {0x96, "MediaSelectTapeRecorder"},
	{0x97, "MediaSelectTV"}, {0x98, "MediaSelectSAP"}, {0x9a, "MediaSelectVCR"}, {0x9c, "ChannelIncrement"},
	{0x9d, "ChannelDecrement"}, {0xa0, "VCRPlus"}, {0xb0, "Play"}, {0xb1, "Pause"}, {0xb2, "Record"},
	{0xb3, "FastForward"}, {0xb4, "Rewind"}, {0xb5, "ScanNextTrack"}, {0xb6, "ScanPreviousTrack"},
	{0xb7, "Stop"}, {0xb8, "Eject"}, {0xbc, "RepeatTrack"}, {0xcd, "PlayPause"}, {0xe0, "Volume"},
	{0xe2, "Mute"}, {0xe5, "BassBoost"}, {0xe9, "VolumeUp"}, {0xea, "VolumeDown"},
	{0x182, "ALBookmarks"}, {0x183, "ALConsumerControlConfig"}, {0x18a, "ALEmail"}, {0x18e, "ALCalendar"},
	{0x191, "ALFinance"}, {0x192, "ALCalculator"}, {0x194, "ALLocalBrowser"}, {0x196, "ALInternetBrowser"},
	{0x19c, "ALLogoff"}, {0x19e, "ALTerminalLock"}, {0x1a6, "ALIntegratedHelpCenter"}, {0x1a7, "ALDocuments"},
	{0x1ab, "ALSpellCheck"}, {0x1b6, "ALImageBrowser"}, {0x1b7, "ALAudioBrowser"}, {0x201, "ACNew"},
	{0x202, "ACOpen"}, {0x203, "ACClose"}, {0x204, "ACExit"}, {0x207, "ACSave"}, {0x208, "ACPrint"},
	{0x209, "ACProperties"}, {0x21a, "ACUndo"}, {0x21b, "ACCopy"}, {0x21c, "ACCut"}, {0x21d, "ACPaste"},
	{0x21f, "ACFind"}, {0x221, "ACSearch"}, {0x222, "ACGoTo"}, {0x223, "ACHome"}, {0x224, "ACBack"},
	{0x225, "ACForward"}, {0x226, "ACStop"}, {0x227, "ACRefresh"}, {0x22a, "ACBookmarks"},
	{0x22d, "ACZoomIn"}, {0x22e, "ACZoomOut"}, {0x22f, "ACZoom"}, {0x233, "ACScrollUp"},
	{0x234, "ACScrollDown"}, {0x238, "ACPan"}, {0x279, "ACRedoRepeat"}, {0x289, "ACReply"},
	{0x28b, "ACForwardMsg"}, {0x28c, "ACSend"},
};

constinit const hid_usage_name digitizer_usages[] = {
	{0x01, "Digitizer"}, {0x02, "Pen"}, {0x03, "LightPen"}, {0x04, "TouchScreen"}, {0x05, "TouchPad"},
	{0x20, "Stylus"}, {0x21, "Puck"}, {0x22, "Finger"}, {0x30, "TipPressure"}, {0x31, "BarrelPressure"},
	{0x32, "InRange"}, {0x33, "Touch"}, {0x34, "UnTouch"}, {0x35, "Tap"}, {0x39, "TabletFunctionKey"},
	{0x3a, "ProgramChangeKey"}, {0x3c, "Invert"}, {0x42, "TipSwitch"}, {0x43, "SecondaryTipSwitch"},
	{0x44, "BarrelSwitch"}, {0x45, "Eraser"}, {0x46, "TabletPick"},
};

constinit const hid_usage_name pid_usages[] = {
	{0x01, "PhysicalInterfaceDevice"}, {0x20, "Normal"}, {0x21, "SetEffectReport"},
	{0x22, "EffectBlockIndex"}, {0x23, "ParamBlockOffset"}, {0x24, "ROM_Flag"}, {0x25, "EffectType"},
	{0x26, "ET-ConstantForce"}, {0x27, "ET-Ramp"}, {0x28, "ET-CustomForceData"}, {0x30, "ET-Square"},
	{0x31, "ET-Sine"}, {0x32, "ET-Triangle"}, {0x33, "ET-SawtoothUp"}, {0x34, "ET-SawtoothDown"},
	{0x40, "ET-Spring"}, {0x41, "ET-Damper"}, {0x42, "ET-Inertia"}, {0x43, "ET-Friction"},
	{0x50, "Duration"}, {0x51, "SamplePeriod"}, {0x52, "Gain"}, {0x53, "TriggerButton"},
	{0x54, "TriggerRepeatInterval"}, {0x55, "AxesEnable"}, {0x56, "DirectionEnable"}, {0x57, "Direction"},
	{0x58, "TypeSpecificBlockOffset"}, {0x59, "BlockType"}, {0x5a, "SetEnvelopeReport"},
	{0x5b, "AttackLevel"}, {0x5c, "AttackTime"}, {0x5d, "FadeLevel"}, {0x5e, "FadeTime"},
	{0x5f, "SetConditionReport"}, {0x60, "CP-Offset"}, {0x61, "PositiveCoefficient"},
	{0x62, "NegativeCoefficient"}, {0x63, "PositiveSaturation"}, {0x64, "NegativeSaturation"},
	{0x65, "DeadBand"}, {0x66, "DownloadForceSample"}, {0x67, "IsochCustomForceEnable"},
	{0x68, "CustomForceDataReport"}, {0x69, "CustomForceData"}, {0x6a, "CustomForceVendorDefinedData"},
	{0x6b, "SetCustomForceReport"}, {0x6c, "CustomForceDataOffset"}, {0x6d, "SampleCount"},
	{0x6e, "SetPeriodicReport"}, {0x6f, "Offset"}, {0x70, "Magnitude"}, {0x71, "Phase"}, {0x72, "Period"},
	{0x73, "SetConstantForceReport"}, {0x74, "SetRampForceReport"}, {0x75, "RampStart"},
	{0x76, "RampEnd"}, {0x77, "EffectOperationReport"}, {0x78, "EffectOperation"}, {0x79, "OpEffectStart"},
	{0x7a, "OpEffectStartSolo"}, {0x7b, "OpEffectStop"}, {0x7c, "LoopCount"}, {0x7d, "DeviceGainReport"},
	{0x7e, "DeviceGain"}, {0x7f, "PIDPoolReport"}, {0x80, "RAM-PoolSize"}, {0x81, "ROM-PoolSize"},
	{0x82, "ROM-EffectBlockCount"}, {0x83, "SimultaneousEffectsMax"}, {0x84, "PoolAlignment"},
	{0x85, "PIDPoolMoveReport"}, {0x86, "MoveSource"}, {0x87, "MoveDestination"}, {0x88, "MoveLength"},
	{0x89, "PIDBlockLoadReport"}, {0x8b, "BlockLoadStatus"}, {0x8c, "BlockLoadSuccess"},
	{0x8d, "BlockLoadFull"}, {0x8e, "BlockLoadError"}, {0x8f, "BlockHandle"},
	{0x90, "PIDBlockFreeReport"}, {0x91, "TypeSpecificBlockHandle"}, {0x92, "PIDStateReport"},
	{0x94, "EffectPlaying"}, {0x95, "PIDDeviceControlReport"}, {0x96, "PIDDeviceControl"},
	{0x97, "DC-EnableActuators"}, {0x98, "DC-DisableActuators"}, {0x99, "DC-StopAllEffects"},
	{0x9a, "DC-DeviceReset"}, {0x9b, "DC-DevicePause"}, {0x9c, "DC-DeviceContinue"},
	{0x9f, "DevicePaused"}, {0xa0, "ActuatorsEnabled"}, {0xa4, "SafetySwitch"}, {0xa5, "ActuatorOverrideSwitch"},
	{0xa6, "ActuatorPower"}, {0xa7, "StartDelay"}, {0xa8, "ParameterBlockSize"},
	{0xa9, "DeviceManagedPool"}, {0xaa, "SharedParameterBlocks"}, {0xab, "CreateNewEffectReport"},
	{0xac, "RAM-PoolAvailable"},
};

constinit const hid_usage_name power_usages[] = {
	{0x01, "iName"}, {0x02, "PresentStatus"}, {0x03, "ChangedStatus"}, {0x04, "UPS"},
	{0x05, "PowerSupply"}, {0x10, "BatterySystem"}, {0x11, "BatterySystemID"}, {0x12, "Battery"},
	{0x13, "BatteryID"}, {0x14, "Charger"}, {0x15, "ChargerID"}, {0x16, "PowerConverter"},
	{0x17, "PowerConverterID"}, {0x18, "OutletSystem"}, {0x19, "OutletSystemID"}, {0x1a, "Input"},
	{0x1b, "InputID"}, {0x1c, "Output"}, {0x1d, "OutputID"}, {0x1e, "Flow"}, {0x1f, "FlowID"},
	{0x20, "Outlet"}, {0x21, "OutletID"}, {0x22, "Gang"}, {0x24, "PowerSummary"}, {0x25, "PowerSummaryID"},
	{0x30, "Voltage"}, {0x31, "Current"}, {0x32, "Frequency"}, {0x33, "ApparentPower"},
	{0x35, "PercentLoad"}, {0x40, "ConfigVoltage"}, {0x41, "ConfigCurrent"}, {0x43, "ConfigApparentPower"},
	{0x53, "LowVoltageTransfer"}, {0x54, "HighVoltageTransfer"}, {0x56, "DelayBeforeStartup"},
	{0x57, "DelayBeforeShutdown"}, {0x58, "Test"}, {0x5a, "AudibleAlarmControl"}, {0x60, "Present"},
	{0x61, "Good"}, {0x62, "InternalFailure"}, {0x65, "Overload"}, {0x66, "OverCharged"},
	{0x67, "OverTemperature"}, {0x68, "ShutdownRequested"}, {0x69, "ShutdownImminent"},
	{0x6b, "SwitchOn/Off"}, {0x6c, "Switchable"}, {0x6d, "Used"}, {0x6e, "Boost"}, {0x73, "CommunicationLost"},
	{0xfd, "iManufacturer"}, {0xfe, "iProduct"}, {0xff, "iSerialNumber"},
};

constinit const hid_usage_name battery_usages[] = {
	{0x01, "SMBBatteryMode"}, {0x02, "SMBBatteryStatus"}, {0x03, "SMBAlarmWarning"},
	{0x04, "SMBChargerMode"}, {0x05, "SMBChargerStatus"}, {0x06, "SMBChargerSpecInfo"},
	{0x07, "SMBSelectorState"}, {0x08, "SMBSelectorPresets"}, {0x09, "SMBSelectorInfo"},
	{0x29, "RemainingCapacityLimit"}, {0x2a, "RemainingTimeLimit"}, {0x2c, "CapacityMode"},
	{0x42, "BelowRemainingCapacityLimit"}, {0x43, "RemainingTimeLimitExpired"}, {0x44, "Charging"},
	{0x45, "Discharging"}, {0x4b, "NeedReplacement"}, {0x65, "AbsoluteStateOfCharge"},
	{0x66, "RemainingCapacity"}, {0x67, "FullChargeCapacity"}, {0x68, "RunTimeToEmpty"},
	{0x69, "AverageTimeToEmpty"}, {0x6a, "AverageTimeToFull"}, {0x6b, "CycleCount"},
	{0x80, "BattPackModelLevel"}, {0x83, "DesignCapacity"}, {0x85, "ManufacturerDate"},
	{0x89, "DeviceChemistry"}, {0x8b, "Rechargable"}, {0x8c, "WarningCapacityLimit"},
	{0x8d, "CapacityGranularity1"}, {0x8e, "CapacityGranularity2"}, {0x8f, "iOEMInformation"},
	{0xd0, "ACPresent"}, {0xd1, "BatteryPresent"}, {0xd2, "PowerFail"}, {0xd3, "AlarmInhibited"},
};

#define HID_PAGE(p, n, u) {p, n, u, ARRAY_SIZE(u)}

constinit const hid_page_name hid_pages[] = {
	{0x0000, "Undefined", nullptr, 0},
	HID_PAGE(0x0001, "GenericDesktop", gendesk_usages),
	HID_PAGE(0x0002, "Simulation", simulation_usages),
	HID_PAGE(0x0007, "Keyboard", keyboard_usages),
	HID_PAGE(0x0008, "LED", led_usages),
	{0x0009, "Button", nullptr, 0},
	{0x000a, "Ordinal", nullptr, 0},
	HID_PAGE(0x000c, "Consumer", consumer_usages),
	HID_PAGE(0x000d, "Digitizers", digitizer_usages),
	HID_PAGE(0x000f, "PhysicalInterfaceDevice", pid_usages),
	HID_PAGE(0x0084, "Power Device", power_usages),
	HID_PAGE(0x0085, "Battery System", battery_usages),
	{0xffff, "Vendor-specific-FF", nullptr, 0},
};

// ---- event type and code names ----

struct code_name {
	u16 code;
	const char *name;
};

struct type_names {
	u16 type;
	const char *name;
	const struct code_name *codes;
	unsigned count;
};

constinit const code_name syncs[] = {{0, "Report"}, {1, "Config"}, {2, "MTReport"}};

constinit const code_name keys[] = {
	{0, "Reserved"}, {1, "Esc"}, {2, "1"}, {3, "2"}, {4, "3"}, {5, "4"}, {6, "5"}, {7, "6"}, {8, "7"},
	{9, "8"}, {10, "9"}, {11, "0"}, {12, "Minus"}, {13, "Equal"}, {14, "Backspace"}, {15, "Tab"}, {16, "Q"},
	{17, "W"}, {18, "E"}, {19, "R"}, {20, "T"}, {21, "Y"}, {22, "U"}, {23, "I"}, {24, "O"}, {25, "P"},
	{26, "LeftBrace"}, {27, "RightBrace"}, {28, "Enter"}, {29, "LeftControl"}, {30, "A"}, {31, "S"},
	{32, "D"}, {33, "F"}, {34, "G"}, {35, "H"}, {36, "J"}, {37, "K"}, {38, "L"}, {39, "Semicolon"},
	{40, "Apostrophe"}, {41, "Grave"}, {42, "LeftShift"}, {43, "BackSlash"}, {44, "Z"}, {45, "X"},
	{46, "C"}, {47, "V"}, {48, "B"}, {49, "N"}, {50, "M"}, {51, "Comma"}, {52, "Dot"}, {53, "Slash"},
	{54, "RightShift"}, {55, "KPAsterisk"}, {56, "LeftAlt"}, {57, "Space"}, {58, "CapsLock"}, {59, "F1"},
	{60, "F2"}, {61, "F3"}, {62, "F4"}, {63, "F5"}, {64, "F6"}, {65, "F7"}, {66, "F8"}, {67, "F9"},
	{68, "F10"}, {69, "NumLock"}, {70, "ScrollLock"}, {71, "KP7"}, {72, "KP8"}, {73, "KP9"},
	{74, "KPMinus"}, {75, "KP4"}, {76, "KP5"}, {77, "KP6"}, {78, "KPPlus"}, {79, "KP1"}, {80, "KP2"},
	{81, "KP3"}, {82, "KP0"}, {83, "KPDot"}, {85, "Zenkaku/Hankaku"}, {86, "102nd"}, {87, "F11"},
	{88, "F12"}, {89, "RO"}, {90, "Katakana"}, {91, "HIRAGANA"}, {92, "Henkan"},
	{93, "Katakana/Hiragana"}, {94, "Muhenkan"}, {95, "KPJpComma"}, {96, "KPEnter"},
	{97, "RightCtrl"}, {98, "KPSlash"}, {99, "SysRq"}, {100, "RightAlt"}, {101, "LineFeed"},
	{102, "Home"}, {103, "Up"}, {104, "PageUp"}, {105, "Left"}, {106, "Right"}, {107, "End"},
	{108, "Down"}, {109, "PageDown"}, {110, "Insert"}, {111, "Delete"}, {112, "Macro"}, {113, "Mute"},
	{114, "VolumeDown"}, {115, "VolumeUp"}, {116, "Power"}, {117, "KPEqual"}, {118, "KPPlusMinus"},
	{119, "Pause"}, {121, "KPComma"}, {122, "Hanguel"}, {123, "Hanja"}, {124, "Yen"}, {125, "LeftMeta"},
	{126, "RightMeta"}, {127, "Compose"}, {128, "Stop"}, {129, "Again"}, {130, "Props"}, {131, "Undo"},
	{132, "Front"}, {133, "Copy"}, {134, "Open"}, {135, "Paste"}, {136, "Find"}, {137, "Cut"},
	{138, "Help"}, {139, "Menu"}, {140, "Calc"}, {141, "Setup"}, {142, "Sleep"}, {143, "WakeUp"},
	{144, "File"}, {145, "SendFile"}, {146, "DeleteFile"}, {147, "X-fer"}, {148, "Prog1"}, {149, "Prog2"},
	{150, "WWW"}, {151, "MSDOS"}, {152, "Coffee"}, {153, "Direction"}, {154, "CycleWindows"},
	{155, "Mail"}, {156, "Bookmarks"}, {157, "Computer"}, {158, "Back"}, {159, "Forward"},
	{160, "CloseCD"}, {161, "EjectCD"}, {162, "EjectCloseCD"}, {163, "NextSong"}, {164, "PlayPause"},
	{165, "PreviousSong"}, {166, "StopCD"}, {167, "Record"}, {168, "Rewind"}, {169, "Phone"},
	{170, "ISOKey"}, {171, "Config"}, {172, "Home"}, {173, "Refresh"}, {174, "Exit"}, {175, "Move"},
	{176, "Edit"}, {177, "ScrollUp"}, {178, "ScrollDown"}, {179, "KPLeftParenthesis"},
	{180, "KPRightParenthesis"}, {181, "New"}, {182, "Redo"}, {183, "F13"}, {184, "F14"}, {185, "F15"},
	{186, "F16"}, {187, "F17"}, {188, "F18"}, {189, "F19"}, {190, "F20"}, {191, "F21"}, {192, "F22"},
	{193, "F23"}, {194, "F24"}, {200, "PlayCD"}, {201, "PauseCD"}, {202, "Prog3"}, {203, "Prog4"},
	{204, "Dashboard"}, {205, "Suspend"}, {206, "Close"}, {207, "Play"}, {208, "FastForward"},
	{209, "BassBoost"}, {210, "Print"}, {211, "HP"}, {212, "Camera"}, {213, "Sound"}, {214, "Question"},
	{215, "Email"}, {216, "Chat"}, {217, "Search"}, {218, "Connect"}, {219, "Finance"}, {220, "Sport"},
	{221, "Shop"}, {222, "AltErase"}, {223, "Cancel"}, {224, "BrightnessDown"}, {225, "BrightnessUp"},
	{226, "Media"}, {227, "SwitchVideoMode"}, {228, "KBDIllumToggle"}, {229, "KBDIllumDown"},
	{230, "KBDIllumUp"}, {231, "Send"}, {232, "Reply"}, {233, "ForwardMail"}, {234, "Save"},
	{235, "Documents"}, {240, "Unknown"}, {0x100, "Btn0"}, {0x101, "Btn1"}, {0x102, "Btn2"},
	{0x103, "Btn3"}, {0x104, "Btn4"}, {0x105, "Btn5"}, {0x106, "Btn6"}, {0x107, "Btn7"}, {0x108, "Btn8"},
	{0x109, "Btn9"}, {0x110, "LeftBtn"}, {0x111, "RightBtn"}, {0x112, "MiddleBtn"}, {0x113, "SideBtn"},
	{0x114, "ExtraBtn"}, {0x115, "ForwardBtn"}, {0x116, "BackBtn"}, {0x117, "TaskBtn"},
	{0x120, "Trigger"}, {0x121, "ThumbBtn"}, {0x122, "ThumbBtn2"}, {0x123, "TopBtn"}, {0x124, "TopBtn2"},
	{0x125, "PinkieBtn"}, {0x126, "BaseBtn"}, {0x127, "BaseBtn2"}, {0x128, "BaseBtn3"},
	{0x129, "BaseBtn4"}, {0x12a, "BaseBtn5"}, {0x12b, "BaseBtn6"}, {0x12f, "BtnDead"}, {0x130, "BtnA"},
	{0x131, "BtnB"}, {0x132, "BtnC"}, {0x133, "BtnX"}, {0x134, "BtnY"}, {0x135, "BtnZ"},
	{0x136, "BtnTL"}, {0x137, "BtnTR"}, {0x138, "BtnTL2"}, {0x139, "BtnTR2"}, {0x13a, "BtnSelect"},
	{0x13b, "BtnStart"}, {0x13c, "BtnMode"}, {0x13d, "BtnThumbL"}, {0x13e, "BtnThumbR"},
	{0x140, "ToolPen"}, {0x141, "ToolRubber"}, {0x142, "ToolBrush"}, {0x143, "ToolPencil"},
	{0x144, "ToolAirbrush"}, {0x145, "ToolFinger"}, {0x146, "ToolMouse"}, {0x147, "ToolLens"},
	{0x14a, "Touch"}, {0x14b, "Stylus"}, {0x14c, "Stylus2"}, {0x14d, "ToolDoubleTap"},
	{0x14e, "ToolTripleTap"}, {0x150, "WheelBtn"}, {0x151, "Gear up"}, {0x160, "Ok"}, {0x161, "Select"},
	{0x162, "Goto"}, {0x163, "Clear"}, {0x164, "Power2"}, {0x165, "Option"}, {0x166, "Info"},
	{0x167, "Time"}, {0x168, "Vendor"}, {0x169, "Archive"}, {0x16a, "Program"}, {0x16b, "Channel"},
	{0x16c, "Favorites"}, {0x16d, "EPG"}, {0x16e, "PVR"}, {0x16f, "MHP"}, {0x170, "Language"},
	{0x171, "Title"}, {0x172, "Subtitle"}, {0x173, "Angle"}, {0x174, "Zoom"}, {0x175, "Mode"},
	{0x176, "Keyboard"}, {0x177, "Screen"}, {0x178, "PC"}, {0x179, "TV"}, {0x17a, "TV2"}, {0x17b, "VCR"},
	{0x17c, "VCR2"}, {0x17d, "Sat"}, {0x17e, "Sat2"}, {0x17f, "CD"}, {0x180, "Tape"}, {0x181, "Radio"},
	{0x182, "Tuner"}, {0x183, "Player"}, {0x184, "Text"}, {0x185, "DVD"}, {0x186, "Aux"}, {0x187, "MP3"},
	{0x188, "Audio"}, {0x189, "Video"}, {0x18a, "Directory"}, {0x18b, "List"}, {0x18c, "Memo"},
	{0x18d, "Calendar"}, {0x18e, "Red"}, {0x18f, "Green"}, {0x190, "Yellow"}, {0x191, "Blue"},
	{0x192, "ChannelUp"}, {0x193, "ChannelDown"}, {0x194, "First"}, {0x195, "Last"}, {0x196, "AB"},
	{0x197, "Next"}, {0x198, "Restart"}, {0x199, "Slow"}, {0x19a, "Shuffle"}, {0x19b, "Break"},
	{0x19c, "Previous"}, {0x19d, "Digits"}, {0x19e, "TEEN"}, {0x19f, "TWEN"}, {0x1a0, "VideoPhone"},
	{0x1a1, "Games"}, {0x1a2, "ZoomIn"}, {0x1a3, "ZoomOut"}, {0x1a4, "ZoomReset"}, {0x1a5, "WordProcessor"},
	{0x1a6, "Editor"}, {0x1a7, "Spreadsheet"}, {0x1a8, "GraphicsEditor"}, {0x1a9, "Presentation"},
	{0x1aa, "Database"}, {0x1ab, "News"}, {0x1ac, "Voicemail"}, {0x1ad, "AddressBook"},
	{0x1ae, "Messenger"}, {0x1af, "DisplayToggle"}, {0x1b0, "SpellCheck"}, {0x1b1, "LogOff"},
	{0x1b2, "$"}, {0x1b3, "Euro"}, {0x1b4, "FrameBack"}, {0x1b5, "FrameForward"},
	{0x1b6, "ContextMenu"}, {0x1b7, "MediaRepeat"}, {0x1c0, "DelEOL"}, {0x1c1, "DelEOS"},
	{0x1c2, "InsLine"}, {0x1c3, "DelLine"}, {0x1d0, "Fn"}, {0x1d1, "FnEsc"},
};

constinit const code_name relatives[] = {
	{0, "X"}, {1, "Y"}, {2, "Z"}, {3, "Rx"}, {4, "Ry"}, {5, "Rz"}, {6, "HWheel"}, {7, "Dial"},
	{8, "Wheel"}, {9, "Misc"},
};

constinit const code_name absolutes[] = {
	{0, "X"}, {1, "Y"}, {2, "Z"}, {3, "Rx"}, {4, "Ry"}, {5, "Rz"}, {6, "Throttle"}, {7, "Rudder"},
	{8, "Wheel"}, {9, "Gas"}, {10, "Brake"}, {16, "Hat0X"}, {17, "Hat0Y"}, {18, "Hat1X"}, {19, "Hat1Y"},
	{20, "Hat2X"}, {21, "Hat2Y"}, {22, "Hat3X"}, {23, "Hat 3Y"}, {24, "Pressure"}, {25, "Distance"},
	{26, "XTilt"}, {27, "YTilt"}, {28, "ToolWidth"}, {32, "Volume"}, {40, "Misc"},
};

constinit const code_name miscs[] = {
	{0, "Serial"}, {1, "Pulseled"}, {2, "Gesture"}, {3, "RawData"}, {4, "ScanCode"},
};

constinit const code_name leds[] = {
	{0, "NumLock"}, {1, "CapsLock"}, {2, "ScrollLock"}, {3, "Compose"}, {4, "Kana"}, {5, "Sleep"},
	{6, "Suspend"}, {7, "Mute"}, {8, "Misc"},
};

constinit const code_name sounds[] = {{0, "Click"}, {1, "Bell"}, {2, "Tone"}};

constinit const code_name repeats[] = {{0, "Delay"}, {1, "Period"}};

constinit const code_name forcefeedbacks[] = {
	{0x50, "Rumble"}, {0x51, "Periodic"}, {0x52, "Constant"}, {0x53, "Spring"}, {0x54, "Friction"},
	{0x55, "Damper"}, {0x56, "Inertia"}, {0x57, "Ramp"}, {0x58, "Square"}, {0x59, "Triangle"},
	{0x5a, "Sine"}, {0x5b, "SawUp"}, {0x5c, "SawDown"}, {0x5d, "Custom"}, {0x60, "Gain"},
	{0x61, "AutoCenter"},
};

#define TYPE_NAMES(t, n, c) {t, n, c, ARRAY_SIZE(c)}

constinit const type_names event_types[] = {
	TYPE_NAMES(EV_SYN, "Sync", syncs),
	TYPE_NAMES(EV_KEY, "Key", keys),
	TYPE_NAMES(EV_REL, "Relative", relatives),
	TYPE_NAMES(EV_ABS, "Absolute", absolutes),
	TYPE_NAMES(EV_MSC, "Misc", miscs),
	TYPE_NAMES(EV_LED, "LED", leds),
	TYPE_NAMES(EV_SND, "Sound", sounds),
	TYPE_NAMES(EV_REP, "Repeat", repeats),
	TYPE_NAMES(EV_FF, "ForceFeedback", forcefeedbacks),
	{EV_PWR, "Power", nullptr, 0},
	{0x17, "ForceFeedbackStatus", nullptr, 0}, // no code of its own in the ABI
};

const struct type_names *type_of(unsigned type)
{
	for (const auto &t : event_types)
		if (t.type == type)
			return &t;
	return nullptr;
}

const char *code_of(const struct type_names *t, unsigned code)
{
	for (unsigned i = 0; t && i < t->count; i++)
		if (t->codes[i].code == code)
			return t->codes[i].name;
	return nullptr;
}

// ---- units ----

constinit const char *const unit_systems[5] = {"None", "SI Linear", "SI Rotation", "English Linear",
					       "English Rotation"};

// Quantities of nibbles 1-6 per system.
constinit const char *const unit_quantities[5][6] = {
	{"None", "None", "None", "None", "None", "None"},
	{"Centimeter", "Gram", "Seconds", "Kelvin", "Ampere", "Candela"},
	{"Radians", "Gram", "Seconds", "Kelvin", "Ampere", "Candela"},
	{"Inch", "Slug", "Seconds", "Fahrenheit", "Ampere", "Candela"},
	{"Degrees", "Slug", "Seconds", "Fahrenheit", "Ampere", "Candela"},
};

constinit const char *const report_kinds[HID_REPORT_TYPES] = {"INPUT", "OUTPUT", "FEATURE"};

struct dentry *hid_debug_root;

// Guards the reader lists: the event path appends from interrupt context
// while readers open and close.
DEFINE_SPINLOCK(hid_debug_list_lock);

constexpr int RING = HID_DEBUG_BUFSIZE - 1; // positions of a reader's ring

void tab(int n, struct seq_file *f) { seq_printf(f, "%*s", n, ""); }

void dump_unit(struct hid_field *field, int n, struct seq_file *f)
{
	u32 data = field->unit;
	unsigned sys = data & 0xf;
	tab(n, f);
	if (sys > 4) {
		seq_printf(f, "Unit(Invalid)\n");
		return;
	}
	seq_printf(f, "Unit(%s : ", unit_systems[sys]);
	bool earlier = false;
	for (unsigned i = 1; i < 8; i++) {
		unsigned nibble = (data >> (4 * i)) & 0xf;
		if (!nibble)
			continue;
		if (earlier)
			seq_printf(f, "*");
		seq_printf(f, "%s", i == 7 || sys == 0 ? "None" : unit_quantities[sys][i - 1]);
		if (nibble != 1) {
			// A signed 4-bit exponent.
			int e = nibble < 8 ? (int)nibble : (int)nibble - 16;
			seq_printf(f, "^%d", e);
		}
		earlier = true;
	}
	seq_printf(f, ")\n");
}

void dump_device_fields(struct hid_device *hdev, struct seq_file *f)
{
	for (unsigned k = 0; k < HID_REPORT_TYPES; k++) {
		struct hid_report *report;
		list_for_each_entry(report, &hdev->reports[k].list, list) {
			tab(2, f);
			seq_printf(f, "%s", report_kinds[k]);
			if (report->id)
				seq_printf(f, "(%d)", report->id);
			seq_printf(f, "[%s]", report_kinds[report->type]);
			seq_printf(f, "\n");
			for (unsigned i = 0; i < report->field_count; i++) {
				tab(4, f);
				seq_printf(f, "Field(%d)\n", i);
				hid_dump_field(report->field[i], 6, f);
			}
		}
	}
}

void dump_mapping(struct hid_device *hdev, struct seq_file *f)
{
	static const unsigned kinds[] = {HID_INPUT_REPORT, HID_OUTPUT_REPORT};
	for (unsigned k : kinds) {
		struct hid_report *report;
		list_for_each_entry(report, &hdev->reports[k].list, list) {
			for (unsigned i = 0; i < report->field_count; i++) {
				struct hid_field *field = report->field[i];
				for (unsigned j = 0; j < field->usage_count; j++) {
					struct hid_usage *usage = field->usage + j;
					hid_resolv_usage(usage->hid, f);
					const struct type_names *t = type_of(usage->type);
					const char *code = code_of(t, usage->code);
					seq_printf(f, " ---> %s.%s\n", t ? t->name : "?", code ? code : "?");
				}
			}
		}
	}
}

int hid_debug_rdesc_show(struct seq_file *f, void *p)
{
	auto *hdev = (struct hid_device *)f->private_data;
	for (u32 i = 0; i < hdev->rdesc_size; i++)
		seq_printf(f, "%02x ", hdev->rdesc[i]);
	seq_printf(f, "\n\n");
	hid_dump_device(hdev, f);
	seq_printf(f, "\n");
	dump_mapping(hdev, f);
	return 0;
}

// Each open file holds the device: its records outlive the entries.
int hid_debug_rdesc_open(struct inode *inode, struct file *file)
{
	auto *hdev = (struct hid_device *)inode->i_private;
	get_device(&hdev->dev);
	int ret = single_open(file, hid_debug_rdesc_show, hdev);
	if (ret)
		put_device(&hdev->dev);
	return ret;
}

int hid_debug_rdesc_release(struct inode *inode, struct file *file)
{
	auto *hdev = (struct hid_device *)((struct seq_file *)file->private_data)->private_data;
	int ret = single_release(inode, file);
	put_device(&hdev->dev);
	return ret;
}

int hid_debug_events_open(struct inode *inode, struct file *file)
{
	auto *hdev = (struct hid_device *)inode->i_private;
	auto *list = (struct hid_debug_list *)kzalloc(sizeof(struct hid_debug_list), GFP_KERNEL);
	if (!list)
		return -ENOMEM;
	list->hid_debug_buf = (char *)kzalloc(HID_DEBUG_BUFSIZE, GFP_KERNEL);
	if (!list->hid_debug_buf) {
		kfree(list);
		return -ENOMEM;
	}
	mutex_init(&list->read_mutex, "&list->read_mutex");
	get_device(&hdev->dev);
	list->hdev = hdev;
	file->private_data = list;
	spin_irqsave_guard guard(&hid_debug_list_lock);
	list_add_tail(&list->node, &hdev->debug_list);
	return 0;
}

ssize_t hid_debug_events_read(struct file *file, io_buf buffer, size_t count, loff_t *ppos)
{
	auto *list = (struct hid_debug_list *)file->private_data;
	struct hid_device *hdev = list->hdev;
	mutex_guard guard(&list->read_mutex);
	int tail;
	{
		spin_irqsave_guard g(&hid_debug_list_lock);
		tail = list->tail;
	}
	if (list->head == tail) {
		int ret = 0;
		DEFINE_WAIT(wait);
		for (;;) {
			prepare_to_wait(&hdev->debug_wait, &wait, TASK_INTERRUPTIBLE);
			{
				spin_irqsave_guard g(&hid_debug_list_lock);
				tail = list->tail;
			}
			if (list->head != tail)
				break;
			if (file->f_flags & O_NONBLOCK) {
				ret = -EAGAIN;
				break;
			}
			if (signal_pending(current)) {
				ret = -ERESTARTSYS;
				break;
			}
			if (!hdev->debug) {
				ret = -EIO;
				break;
			}
			mutex_unlock(&list->read_mutex);
			schedule();
			mutex_lock(&list->read_mutex);
		}
		finish_wait(&hdev->debug_wait, &wait);
		if (ret)
			return ret;
	}

	// Copied out under the lock first: the writer may wrap over what is read.
	auto *bounce = (char *)kmalloc(RING, GFP_KERNEL);
	if (!bounce)
		return -ENOMEM;
	size_t len = 0;
	{
		spin_irqsave_guard g(&hid_debug_list_lock);
		int head = list->head;
		tail = list->tail;
		while (head != tail && len < count) {
			bounce[len++] = list->hid_debug_buf[head];
			head = (head + 1) % RING;
		}
	}
	ssize_t ret;
	if (copy_to_iobuf(buffer, bounce, len)) {
		ret = -EFAULT;
	} else {
		list->head = (int)((list->head + len) % RING);
		*ppos += (loff_t)len;
		ret = (ssize_t)len;
	}
	kfree(bounce);
	return ret;
}

unsigned int hid_debug_events_poll(struct file *file, struct poll_hook *wait)
{
	auto *list = (struct hid_debug_list *)file->private_data;
	poll_wait(file, &list->hdev->debug_wait, wait);
	int tail;
	{
		spin_irqsave_guard g(&hid_debug_list_lock);
		tail = list->tail;
	}
	if (list->head != tail)
		return POLLIN | POLLRDNORM;
	if (!list->hdev->debug)
		return POLLERR | POLLHUP;
	return 0;
}

int hid_debug_events_release(struct inode *inode, struct file *file)
{
	auto *list = (struct hid_debug_list *)file->private_data;
	{
		spin_irqsave_guard guard(&hid_debug_list_lock);
		list_del(&list->node);
	}
	put_device(&list->hdev->dev);
	kfree(list->hid_debug_buf);
	kfree(list);
	return 0;
}

constinit const struct file_operations hid_debug_rdesc_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = hid_debug_rdesc_open,
	.release = hid_debug_rdesc_release,
};

constinit const struct file_operations hid_debug_events_fops = {
	.owner = nullptr,
	.llseek = no_llseek,
	.read = hid_debug_events_read,
	.poll = hid_debug_events_poll,
	.open = hid_debug_events_open,
	.release = hid_debug_events_release,
};

bool dentry_missing(struct dentry *d) { return !d || IS_ERR(d); }

} // namespace

extern "C" {

char *hid_resolv_usage(unsigned usage, struct seq_file *f)
{
	char *buf = nullptr;
	int len = 0;
	if (!f) {
		buf = (char *)kmalloc(HID_DEBUG_BUFSIZE, GFP_ATOMIC);
		if (!buf) {
			printk(KERN_ERR "error allocating HID debug buffer\n");
			return nullptr;
		}
		buf[0] = 0;
	}
	auto put = [&](const char *fmt, auto... args) {
		if (f)
			seq_printf(f, fmt, args...);
		else
			len += scnprintf(buf + len, HID_DEBUG_BUFSIZE - len, fmt, args...);
	};
	unsigned page = usage >> 16;
	unsigned id = usage & 0xffff;
	const struct hid_page_name *p = nullptr;
	for (const auto &pg : hid_pages)
		if (pg.page == page)
			p = &pg;
	if (usage < 0x10000)
		put("%s", "Undefined");
	else if (p)
		put("%s", p->name);
	else
		put("%04x", page);
	put("%s", ".");
	const char *name = nullptr;
	for (unsigned i = 0; p && i < p->count; i++)
		if (p->usages[i].usage == id)
			name = p->usages[i].name;
	if (name)
		put("%s", name);
	else
		put("%04x", id);
	return buf;
}
EXPORT_SYMBOL(hid_resolv_usage);

void hid_dump_field(struct hid_field *field, int n, struct seq_file *f)
{
	if (field->physical) {
		tab(n, f);
		seq_printf(f, "Physical(");
		hid_resolv_usage(field->physical, f);
		seq_printf(f, ")\n");
	}
	if (field->logical) {
		tab(n, f);
		seq_printf(f, "Logical(");
		hid_resolv_usage(field->logical, f);
		seq_printf(f, ")\n");
	}
	tab(n, f);
	seq_printf(f, "Usage(%d)\n", field->usage_count);
	for (unsigned j = 0; j < field->usage_count; j++) {
		tab(n + 2, f);
		hid_resolv_usage(field->usage[j].hid, f);
		seq_printf(f, "\n");
	}
	if (field->logical_minimum != field->logical_maximum) {
		tab(n, f);
		seq_printf(f, "Logical Minimum(%d)\n", field->logical_minimum);
		tab(n, f);
		seq_printf(f, "Logical Maximum(%d)\n", field->logical_maximum);
	}
	if (field->physical_minimum != field->physical_maximum) {
		tab(n, f);
		seq_printf(f, "Physical Minimum(%d)\n", field->physical_minimum);
		tab(n, f);
		seq_printf(f, "Physical Maximum(%d)\n", field->physical_maximum);
	}
	if (field->unit_exponent) {
		tab(n, f);
		seq_printf(f, "Unit Exponent(%d)\n", field->unit_exponent);
	}
	if (field->unit)
		dump_unit(field, n, f);
	tab(n, f);
	seq_printf(f, "Report Size(%u)\n", field->report_size);
	tab(n, f);
	seq_printf(f, "Report Count(%u)\n", field->report_count);
	tab(n, f);
	seq_printf(f, "Report Offset(%u)\n", field->bit_offset);
	tab(n, f);
	seq_printf(f, "Flags( ");
	u32 j = field->flags;
	seq_printf(f, "%s", HID_MAIN_ITEM_CONSTANT & j ? "Constant " : "");
	seq_printf(f, "%s", HID_MAIN_ITEM_VARIABLE & j ? "Variable " : "Array ");
	seq_printf(f, "%s", HID_MAIN_ITEM_RELATIVE & j ? "Relative " : "Absolute ");
	seq_printf(f, "%s", HID_MAIN_ITEM_WRAP & j ? "Wrap " : "");
	seq_printf(f, "%s", HID_MAIN_ITEM_NONLINEAR & j ? "NonLinear " : "");
	seq_printf(f, "%s", HID_MAIN_ITEM_NO_PREFERRED & j ? "NoPreferredState " : "");
	seq_printf(f, "%s", HID_MAIN_ITEM_NULL_STATE & j ? "NullState " : "");
	seq_printf(f, "%s", HID_MAIN_ITEM_VOLATILE & j ? "Volatile " : "");
	seq_printf(f, "%s", HID_MAIN_ITEM_BUFFERED_BYTE & j ? "BufferedByte " : "");
	seq_printf(f, ")\n");
}
EXPORT_SYMBOL(hid_dump_field);

void hid_dump_device(struct hid_device *hdev, struct seq_file *f) { dump_device_fields(hdev, f); }
EXPORT_SYMBOL(hid_dump_device);

void hid_debug_event(struct hid_device *hdev, const char *buf)
{
	size_t n = strlen(buf) + 1; // with the zero byte
	{
		spin_irqsave_guard guard(&hid_debug_list_lock);
		struct hid_debug_list *list;
		list_for_each_entry(list, &hdev->debug_list, node) {
			for (size_t i = 0; i < n; i++) {
				list->hid_debug_buf[list->tail] = buf[i];
				list->tail = (list->tail + 1) % RING;
			}
		}
	}
	// Readers sleep until text arrives, whoever wrote it.
	wake_up_interruptible(&hdev->debug_wait);
}
EXPORT_SYMBOL(hid_debug_event);

void hid_dump_input(struct hid_device *hdev, struct hid_usage *usage, s32 value)
{
	char *buf = hid_resolv_usage(usage->hid, nullptr);
	if (!buf)
		return;
	size_t len = strlen(buf);
	snprintf(buf + len, HID_DEBUG_BUFSIZE - len - 1, " = %d\n", value);
	hid_debug_event(hdev, buf);
	kfree(buf);
	wake_up_interruptible(&hdev->debug_wait);
}
EXPORT_SYMBOL(hid_dump_input);

void hid_debug_register(struct hid_device *hdev, const char *name)
{
	if (!hid_debug_root)
		return;
	hdev->debug_dir = debugfs_create_dir(name, hid_debug_root);
	if (dentry_missing(hdev->debug_dir)) {
		hdev->debug_dir = nullptr;
		return;
	}
	hdev->debug_rdesc = debugfs_create_file("rdesc", 0400, hdev->debug_dir, hdev, &hid_debug_rdesc_fops);
	hdev->debug_events = debugfs_create_file("events", 0400, hdev->debug_dir, hdev, &hid_debug_events_fops);
	if (dentry_missing(hdev->debug_rdesc))
		hdev->debug_rdesc = nullptr;
	if (dentry_missing(hdev->debug_events))
		hdev->debug_events = nullptr;
	hdev->debug = 1;
}

void hid_debug_unregister(struct hid_device *hdev)
{
	hdev->debug = 0;
	wake_up_interruptible(&hdev->debug_wait);
	if (hdev->debug_rdesc)
		debugfs_remove(hdev->debug_rdesc);
	if (hdev->debug_events)
		debugfs_remove(hdev->debug_events);
	if (hdev->debug_dir)
		debugfs_remove(hdev->debug_dir);
	hdev->debug_rdesc = hdev->debug_events = hdev->debug_dir = nullptr;
}


void hid_debug_init(void)
{
	hid_debug_root = debugfs_create_dir("hid", nullptr);
	if (dentry_missing(hid_debug_root))
		hid_debug_root = nullptr;
}

void hid_debug_exit(void)
{
	if (hid_debug_root)
		debugfs_remove_recursive(hid_debug_root);
	hid_debug_root = nullptr;
}

}
