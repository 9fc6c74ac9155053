// SPDX-License-Identifier: MIT
// Helpers the benchmark programs share: heap in use, and the decode loop.
#ifndef DEPOTDUMP_BENCH_MEASURE_H
#define DEPOTDUMP_BENCH_MEASURE_H

#include <depotdump/p4.h>
#include <malloc.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace bench {

// Defined where heap_count.cpp is linked in: the large Dict indexes the
// library maps on its own, which malloc does not see.
[[gnu::weak]] std::size_t countedMappedBytes() noexcept;

// Bytes handed out by malloc, both from the arena and as mmap'd blocks (large
// strings and the Results array go there; operator new allocates through
// malloc), plus the large Dict indexes the library maps on its own where
// the program counts them (heap_count.cpp), which covers every allocation
// of the library.
inline std::size_t heapInUse() {
  std::size_t mapped = &countedMappedBytes != nullptr ? countedMappedBytes() : 0;
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 33)
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd + mapped;
#else
  return mapped;
#endif
}

// Resident memory of this process, from /proc/self/status: now (VmRSS) and
// the peak since the last resetPeakResident (VmHWM). 0 when unreadable.
inline std::size_t residentField(const char* name) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  std::size_t kib = 0;
  std::size_t nameLength = std::strlen(name);
  while (std::fgets(line, sizeof line, status) != nullptr)
    if (std::strncmp(line, name, nameLength) == 0 && line[nameLength] == ':')
      kib = std::strtoull(line + nameLength + 1, nullptr, 10);
  std::fclose(status);
  return kib * 1024;
}
inline std::size_t residentBytes() { return residentField("VmRSS"); }
inline std::size_t peakResidentBytes() { return residentField("VmHWM"); }
// Starts a new peak at the current resident size (Linux 4.0 and later).
inline bool resetPeakResident() {
  std::FILE* refs = std::fopen("/proc/self/clear_refs", "w");
  if (refs == nullptr) return false;
  bool written = std::fputs("5", refs) >= 0;
  return std::fclose(refs) == 0 && written;
}

struct Decoded {
  p4::Results records;
  std::size_t pairs = 0;
  p4::Error err;
};

// The loop Run uses: records until the buffer is exhausted or an error.
inline Decoded decodeAll(p4::InputBuffer& buffer) {
  Decoded out;
  for (;;) {
    auto [value, err] = p4::Unmarshal(buffer);
    if (err) {
      out.err = err;
      return out;
    }
    if (!value.isDict()) return out;
    out.pairs += value.asDict().size();
    out.records.push_back(std::move(value.asDict()));
  }
}

}  // namespace bench

#endif
