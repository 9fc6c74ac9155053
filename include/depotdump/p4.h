// SPDX-License-Identifier: MIT
// p4.h: run `p4 -G` and decode its marshal output into records.
//
// The library starts the version-control client `p4` with the global option
// "-G", under which `p4` writes every result record to standard output as a
// marshal-serialised dictionary, captures both output streams, and decodes
// the captured stream into `Dict` records.
//
//     p4::P4 client = p4::NewP4({.port = "ssl:perforce:1666", .user = "ana"});
//     auto [records, err] = client.Run({"fstat", "//depot/main/..."});
//     if (err) std::cerr << err.text() << '\n';
//     if (records)
//       for (const p4::Dict& record : *records)
//         for (const p4::Dict::Entry& e : record)
//           use(e.key.asString(), e.value);
//
// Records also go the other way: Marshal encodes a Dict for commands that
// read one on standard input (`change -i`), and the record helpers look up
// fields, sort messages by severity and gather numbered fields into lists
// and write them back. The form helpers (FetchForm, SaveForm, DeleteForm,
// free functions taking the client first, as every command helper is) fetch,
// save and delete forms (changes, clients, labels, ...) in one call each.
//
// Errors are values returned beside results; nothing in this library throws
// except std::bad_alloc when memory runs out. Sentinel errors (EndOfStream,
// UnexpectedEnd, ErrParse, ErrUnknownCode, ErrMarshal, ErrCanceled,
// ErrTimeout, ErrNoForm, ErrNoTicket) are single shared values: compare them
// with ==, which compares identity. Every error tells its kind
// (Error::kind()), and a run gives, beside its error, an Outcome: whether
// `p4` started, how it ended and what became of its output, and whether the
// command failed, counting warnings as success (RunResult::failed()).
//
// Threads: the library keeps no mutable state of its own; its one
// process-wide value, the random key of the Dict hash, is drawn once and
// never changes. Distinct objects may be used from distinct threads freely;
// const member functions (Run among them) may be called on one object from
// several threads at once. Concurrent calls of Run, on one P4 or on several,
// are independent of each other.
//
// This header includes all of the library's headers, one per concept:
// error.h (Error, ErrorKind and the sentinels of decoding), value.h (Value,
// List, Dict, Results), marshal.h (InputBuffer, Unmarshal, Marshal),
// records.h (messages and numbered fields), settings.h (Settings),
// outcome.h (Outcome and FailOn), results.h (RunResult), arguments.h (the
// ranges of arguments a run takes), client.h (P4, Run, Stream, RunOptions),
// forms.h (FormResult: fetching, saving and deleting forms), contents.h
// (Print: file contents as they arrive), readable.h (names of the
// enumerations, and values, errors and outcomes written for people),
// login.h (signing in), trust.h (trusting a server), where.h (Where: where
// a client's view puts paths), map.h (Map: view maps without a server) and
// version.h; run.h includes the six headers of runs, from settings.h to
// forms.h.
#ifndef DEPOTDUMP_P4_H
#define DEPOTDUMP_P4_H

#include <depotdump/arguments.h>
#include <depotdump/client.h>
#include <depotdump/contents.h>
#include <depotdump/error.h>
#include <depotdump/export.h>
#include <depotdump/forms.h>
#include <depotdump/login.h>
#include <depotdump/map.h>
#include <depotdump/marshal.h>
#include <depotdump/outcome.h>
#include <depotdump/readable.h>
#include <depotdump/records.h>
#include <depotdump/results.h>
#include <depotdump/run.h>
#include <depotdump/settings.h>
#include <depotdump/trust.h>
#include <depotdump/value.h>
#include <depotdump/version.h>
#include <depotdump/where.h>

#endif  // DEPOTDUMP_P4_H
