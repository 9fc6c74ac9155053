// SPDX-License-Identifier: MIT
// Generates marshal streams shaped like `p4 -G fstat` output, for benchmarks.
#ifndef DEPOTDUMP_BENCH_FSTAT_STREAM_H
#define DEPOTDUMP_BENCH_FSTAT_STREAM_H

#include <cstddef>
#include <string>

namespace bench {

// Concatenated fstat-like records (keys code, depotFile, clientFile,
// isMapped, headAction, headType, headTime, headRev, headChange, headModTime,
// haveRev with realistic value lengths), at least `targetBytes` long.
std::string makeFstatStream(std::size_t targetBytes);

// Concatenated changes-like records (code, change, time, user, client,
// status, changeType, path, desc: short strings, the path and the
// description longer than the inline limit), at least `targetBytes` long.
std::string makeChangesStream(std::size_t targetBytes);

// One record of `keys` distinct string keys, each with a short string value.
std::string makeWideDictStream(std::size_t keys);

// One record shaped like `p4 describe -s` of a change of `files` files: the
// change's fields, then depotFile<i>, action<i>, type<i>, rev<i>,
// fileSize<i> and digest<i> for each file (about 200 bytes a file).
std::string makeDescribeStream(std::size_t files);

// One record of `keys` distinct keys of 8 to 40 random bytes, each with an
// int32 or a string of up to 12 letters, half and half at random: a wide
// record built independently of the describe-like shapes.
std::string makeRandomKeysStream(std::size_t keys);

// One record of `keys` distinct 8-byte string keys with none values, the keys
// built to collide under a fixed unkeyed hash (tests/support/colliding_keys.h).
std::string makeCollidingKeysStream(std::size_t keys);

// One record of the keys `code` and `B<keys - 1>,0` with string values, then
// `keys` float64 keys with int32 values: all NaN (keys that equal no key, so
// the record has two findable keys) or, for the ordinary record of the same
// bytes' shape, 0, 1, 2, ...
enum class FloatKeys { NaN, Distinct };
std::string makeFloatKeysStream(std::size_t keys, FloatKeys kind);

// One record of `pairs` pairs of the one key `k` with none values: every
// key but the first repeats it.
std::string makeRepeatedKeyStream(std::size_t pairs);

// One record whose one value is a List of `nones` nones: one stream byte per
// value, the most values a stream of its size can hold.
std::string makeNonesInDictStream(std::size_t nones);

}  // namespace bench

#endif
