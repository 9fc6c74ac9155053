// export.h: the mark of what the depotdump library exports.
#ifndef DEPOTDUMP_EXPORT_H
#define DEPOTDUMP_EXPORT_H

// Marks what the library exports; everything else stays hidden in a shared
// build, which compiles with hidden visibility by default.
#define DEPOTDUMP_API __attribute__((visibility("default")))

#endif  // DEPOTDUMP_EXPORT_H
