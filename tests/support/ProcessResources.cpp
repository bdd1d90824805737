// Counting the process's open handles and private bytes, with the fallbacks for
// where Wine reports 0.
#include "tests/support/ProcessResources.h"

#include <psapi.h>

#include <vector>

#include "platform/ProcAddress.h"

namespace {
// SystemHandleInformation (16): one row per open handle in the system.
constexpr ULONG SystemHandleInformationClass = 16;

struct SystemHandleEntry {
    ULONG ownerProcessId;
    BYTE objectType;
    BYTE flags;
    USHORT handleValue;
    PVOID object;
    ACCESS_MASK grantedAccess;
};

// `entries` stands for the first of `count` rows that follow one another in the buffer.
struct SystemHandleTable {
    ULONG count;
    SystemHandleEntry entries[1];
};

using QuerySystemInformation = LONG(NTAPI*)(ULONG, PVOID, ULONG, PULONG);

// Gives 0 when the query cannot be found or does not succeed at the largest buffer size.
DWORD CountHandlesInSystemTable() {
    auto query = ProcAddress<QuerySystemInformation>(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation");
    if (!query) return 0;
    std::vector<BYTE> buffer(1 << 20);
    for (;;) {
        ULONG needed = 0;
        LONG status = query(SystemHandleInformationClass, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status >= 0) break;
        // The buffer starts at 1 MiB and doubles after each failed query, whatever the failure
        // was. Once a query with 64 MiB has failed too, the seventh in all, the count is given up.
        if (buffer.size() >= (64u << 20)) return 0;
        buffer.resize(buffer.size() * 2);
    }
    const auto* table = reinterpret_cast<const SystemHandleTable*>(buffer.data());
    const DWORD self = GetCurrentProcessId();
    DWORD count = 0;
    for (ULONG i = 0; i < table->count; ++i) {
        if (table->entries[i].ownerProcessId == self) ++count;
    }
    return count;
}

// Walks the address space from address 0, one region at a time. VirtualQuery returns 0 past the
// last address it can describe, which ends the loop. Reserved memory, mapped files and images are
// left out.
size_t SumCommittedPrivateRegions() {
    size_t total = 0;
    MEMORY_BASIC_INFORMATION region;
    const BYTE* address = nullptr;
    while (VirtualQuery(address, &region, sizeof region) == sizeof region) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
        const BYTE* next = static_cast<const BYTE*>(region.BaseAddress) + region.RegionSize;
        // A region that ends at the top of the address space could wrap the sum round, so a step
        // that does not move forward ends the walk.
        if (next <= address) break;
        address = next;
    }
    return total;
}
}  // namespace

DWORD ProcessOpenHandles() {
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count != 0) return count;
    return CountHandlesInSystemTable();
}

size_t ProcessPrivateBytes() {
    // Zeroed first, so that a PrivateUsage the platform leaves unfilled reads as 0 and selects the
    // fallback.
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof counters) &&
        counters.PrivateUsage != 0) {
        return counters.PrivateUsage;
    }
    return SumCommittedPrivateRegions();
}
