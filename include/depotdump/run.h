// SPDX-License-Identifier: MIT
// run.h: running `p4 -G`, in the headers of its concepts: settings.h
// (Settings), outcome.h (Outcome, FailOn), results.h (RunResult),
// arguments.h (argument ranges), client.h (P4 with Run, Stream and Print,
// RunOptions, the callbacks) and forms.h (FormResult and the form helpers).
// Including it includes them all.
#ifndef DEPOTDUMP_RUN_H
#define DEPOTDUMP_RUN_H

#include <depotdump/arguments.h>
#include <depotdump/client.h>
#include <depotdump/export.h>
#include <depotdump/forms.h>
#include <depotdump/outcome.h>
#include <depotdump/results.h>
#include <depotdump/settings.h>

#endif  // DEPOTDUMP_RUN_H
