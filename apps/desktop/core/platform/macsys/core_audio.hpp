/*
 * Declares how callers reach audio hardware: they fill in a property address and pass it with an
 * object id to the get, set or listener functions. Work usually starts at the system object, whose
 * properties give the ids of devices and processes, and those ids are then queried in turn.
 * Selectors and scopes are four-character codes packed into 32 bits, and failures come back as an
 * OSStatus.
 */
#pragma once

// Core Audio hardware objects: properties addressed by selector, scope and
// element on numbered objects, and listeners that the system calls on a
// notification thread of its own.

#include "platform/macsys/types.hpp"

namespace platform::macsys {

using AudioObjectID = UInt32;
using AudioObjectPropertySelector = UInt32;
using AudioObjectPropertyScope = UInt32;
using AudioObjectPropertyElement = UInt32;

// All three fields together pick one property, so the same selector in the input and output scopes
// can give different values.
struct AudioObjectPropertyAddress {
  AudioObjectPropertySelector mSelector;
  AudioObjectPropertyScope mScope;
  AudioObjectPropertyElement mElement;
};

// Stands for no object, so an id read from a property needs a check against it before use.
inline constexpr AudioObjectID kAudioObjectUnknown = 0;
inline constexpr AudioObjectID kAudioObjectSystemObject = 1;

// four_cc puts the first character in the highest byte, so this is 0x676C6F62.
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeGlobal = four_cc("glob");
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeInput = four_cc("inpt");
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeOutput = four_cc("outp");
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeWildcard = four_cc("****");
// Element 0 addresses the object as a whole; the channels of a device are numbered from 1.
inline constexpr AudioObjectPropertyElement kAudioObjectPropertyElementMain = 0;
inline constexpr AudioObjectPropertyElement kAudioObjectPropertyElementWildcard = 0xFFFFFFFF;

// System object.
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyRunLoop = four_cc("rnlp");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultOutputDevice = four_cc("dOut");
// The value is an array of AudioObjectID with no count of its own; the count is the byte size
// divided by sizeof(AudioObjectID), so 12 bytes are 3 devices.
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDevices = four_cc("dev#");
// Lists audio object ids, not process ids; kAudioProcessPropertyPID on each object gives the
// process id.
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyProcessObjectList = four_cc("prs#");
// Devices.
inline constexpr AudioObjectPropertySelector kAudioHardwareServiceDeviceProperty_VirtualMainVolume = four_cc("vmvc");
// A 32-bit float from 0.0 to 1.0. Some devices have it only on their channels and not on the main
// element, so ask AudioObjectHasProperty first.
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyVolumeScalar = four_cc("volm");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyMute = four_cc("mute");
// Depends on the scope: an empty list in the output scope means that the device plays nothing.
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyStreams = four_cc("stm#");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyTransportType = four_cc("tran");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyIsHidden = four_cc("hidn");
inline constexpr AudioObjectPropertySelector kAudioObjectPropertyName = four_cc("lnam");
// Nonzero while any process on the machine is using the device, not just this one.
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsRunningSomewhere = four_cc("gone");
inline constexpr AudioObjectPropertySelector kAudioAggregateDevicePropertyActiveSubDeviceList = four_cc("agrp");
// Process objects.
inline constexpr AudioObjectPropertySelector kAudioProcessPropertyPID = four_cc("ppid");
inline constexpr AudioObjectPropertySelector kAudioProcessPropertyIsRunningInput = four_cc("piri");
inline constexpr AudioObjectPropertySelector kAudioProcessPropertyDevices = four_cc("pdv#");

inline constexpr UInt32 kAudioDeviceTransportTypeBuiltIn = four_cc("bltn");
inline constexpr UInt32 kAudioDeviceTransportTypeAggregate = four_cc("grup");
// The trailing space is needed: four_cc accepts exactly four characters and the NUL, so the three
// letters alone would not compile.
inline constexpr UInt32 kAudioDeviceTransportTypeUSB = four_cc("usb ");

// Status codes the hardware layer answers.
inline constexpr OSStatus kAudioHardwareNoError = 0;
// four_cc gives an unsigned value while OSStatus is signed, hence the cast here and on the codes
// below.
inline constexpr OSStatus kAudioHardwareUnspecifiedError = static_cast<OSStatus>(four_cc("what"));
inline constexpr OSStatus kAudioHardwareUnknownPropertyError = static_cast<OSStatus>(four_cc("who?"));
inline constexpr OSStatus kAudioHardwareBadPropertySizeError = static_cast<OSStatus>(four_cc("!siz"));
inline constexpr OSStatus kAudioHardwareIllegalOperationError = static_cast<OSStatus>(four_cc("nope"));
inline constexpr OSStatus kAudioHardwareBadObjectError = static_cast<OSStatus>(four_cc("!obj"));
inline constexpr OSStatus kAudio_ParamError = -50;

using AudioObjectPropertyListenerProc = OSStatus (*)(AudioObjectID object, UInt32 address_count,
                                                     const AudioObjectPropertyAddress* addresses,
                                                     void* client_data);

// Reads into data; *data_size holds the room on entry and the bytes written on
// return. Lists of object ids are cut to the room given. A string property
// ('lnam') gives an owned CFStringRef.
OSStatus AudioObjectGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    UInt32* data_size, void* data);
// Gives the size in bytes to allocate before reading a list. The list can change between the two
// calls, so go by the size that the read writes back.
OSStatus AudioObjectGetPropertyDataSize(AudioObjectID object,
                                        const AudioObjectPropertyAddress* address, UInt32* data_size);
// Here data_size is passed by value: it is the exact size of the data, and nothing is written
// back.
OSStatus AudioObjectSetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    UInt32 data_size, const void* data);
Boolean AudioObjectHasProperty(AudioObjectID object, const AudioObjectPropertyAddress* address);
// The answer is in *settable and the return value only tells whether the question succeeded, so
// check the status first.
OSStatus AudioObjectIsPropertySettable(AudioObjectID object,
                                       const AudioObjectPropertyAddress* address, Boolean* settable);
// A listener is registered per (object, address, proc, client data); the
// element may be the wildcard to hear every element.
OSStatus AudioObjectAddPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                        AudioObjectPropertyListenerProc proc, void* client_data);
// Takes the same object, address, proc and client data as the registration. client_data is a raw
// pointer handed back to the listener, so what it points to must outlive the registration.
OSStatus AudioObjectRemovePropertyListener(AudioObjectID object,
                                           const AudioObjectPropertyAddress* address,
                                           AudioObjectPropertyListenerProc proc, void* client_data);

}  // namespace platform::macsys
