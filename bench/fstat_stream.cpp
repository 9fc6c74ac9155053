#include "fstat_stream.h"

namespace bench {
std::string makeFstatStream(std::size_t) { return {}; }
std::string makeWideDictStream(std::size_t) { return {}; }
}  // namespace bench
