// Helpers the benchmark programs share: heap in use, and the decode loop.
#ifndef DEPOTDUMP_BENCH_MEASURE_H
#define DEPOTDUMP_BENCH_MEASURE_H

#include <depotdump/p4.h>
#include <malloc.h>

#include <cstddef>
#include <utility>

namespace bench {

// Bytes handed out by malloc, both from the arena and as mmap'd blocks (large
// strings, big Dict tables and the Results array go there). operator new
// allocates through malloc, so this covers every allocation of the library.
inline std::size_t heapInUse() {
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 33)
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#else
  return 0;
#endif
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
