#pragma once

// Host figures: processor tick counters, virtual-memory statistics, the page
// size and the physical memory size.

#include "platform/macsys/power.hpp"
#include "platform/macsys/types.hpp"

namespace platform::macsys {

using mach_port_t = UInt32;
using host_t = mach_port_t;
using integer_t = std::int32_t;
using mach_msg_type_number_t = natural_t;
using vm_address_t = std::uintptr_t;
using vm_size_t = std::uintptr_t;
using processor_info_array_t = integer_t*;

inline constexpr kern_return_t KERN_SUCCESS = 0;
inline constexpr kern_return_t KERN_INVALID_ADDRESS = 1;
inline constexpr kern_return_t KERN_INVALID_ARGUMENT = 4;
inline constexpr kern_return_t KERN_FAILURE = 5;

inline constexpr int PROCESSOR_CPU_LOAD_INFO = 2;
// Counters of one processor, in this order.
enum : int { CPU_STATE_USER = 0, CPU_STATE_SYSTEM = 1, CPU_STATE_IDLE = 2, CPU_STATE_NICE = 3, CPU_STATE_MAX = 4 };

inline constexpr int HOST_VM_INFO64 = 4;

// The page counts the memory figure is made of.
struct vm_statistics64 {
  natural_t free_count;
  natural_t wire_count;
  natural_t internal_page_count;
  natural_t external_page_count;
  natural_t purgeable_count;
  natural_t compressor_page_count;
};
inline constexpr mach_msg_type_number_t HOST_VM_INFO64_COUNT =
    sizeof(vm_statistics64) / sizeof(integer_t);

mach_port_t mach_host_self();
mach_port_t mach_task_self();

// Hands out an array of processor_count * CPU_STATE_MAX counters that the
// caller returns with vm_deallocate (size in bytes).
kern_return_t host_processor_info(host_t host, int flavor, natural_t* processor_count,
                                  processor_info_array_t* info, mach_msg_type_number_t* info_count);
kern_return_t vm_deallocate(mach_port_t task, vm_address_t address, vm_size_t size);
// *count holds the room in integer_t units on entry and what was filled on return.
kern_return_t host_statistics64(host_t host, int flavor, integer_t* info,
                                mach_msg_type_number_t* count);
kern_return_t host_page_size(host_t host, vm_size_t* page_size);
// 0 on success, -1 with errno set on failure. "hw.memsize" is a 64-bit byte count.
int sysctlbyname(const char* name, void* old_value, std::size_t* old_size, const void* new_value,
                 std::size_t new_size);

}  // namespace platform::macsys
