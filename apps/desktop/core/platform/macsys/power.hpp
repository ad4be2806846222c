#pragma once

// System power notifications: a registration delivers sleep and wake messages
// to a callback through a notification port whose run-loop source the caller
// adds to a run loop; a sleep waits until the registered client allows it.

#include "platform/macsys/types.hpp"

namespace platform::macsys {

using kern_return_t = std::int32_t;
using IOReturn = kern_return_t;
using io_object_t = UInt32;
using io_connect_t = UInt32;
using io_service_t = UInt32;
using natural_t = std::uint32_t;

struct OpaqueIONotificationPort;
using IONotificationPortRef = OpaqueIONotificationPort*;

inline constexpr IOReturn kIOReturnSuccess = 0;
inline constexpr IOReturn kIOReturnBadArgument = static_cast<IOReturn>(0xE00002C2);
inline constexpr IOReturn kIOReturnNotOpen = static_cast<IOReturn>(0xE00002CD);

inline constexpr natural_t kIOMessageCanSystemSleep = 0xE0000270;
inline constexpr natural_t kIOMessageSystemWillSleep = 0xE0000280;
inline constexpr natural_t kIOMessageSystemHasPoweredOn = 0xE0000300;

using IOServiceInterestCallback = void (*)(void* refcon, io_service_t service,
                                           natural_t message_type, void* message_argument);

// Answers the root power connection, 0 on failure; *port and *notifier are
// set on success.
io_connect_t IORegisterForSystemPower(void* refcon, IONotificationPortRef* port,
                                      IOServiceInterestCallback callback, io_object_t* notifier);
IOReturn IODeregisterForSystemPower(io_object_t* notifier);
// Answers a can-sleep or will-sleep message; notification_id is its argument.
IOReturn IOAllowPowerChange(io_connect_t kernel_port, std::intptr_t notification_id);
kern_return_t IOServiceClose(io_connect_t connect);
// Not owned: belongs to the port.
CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef port);
void IONotificationPortDestroy(IONotificationPortRef port);

}  // namespace platform::macsys
