#pragma once

// Runs one case: the tree of the last sync on the real test server, in a
// local folder and in the journal; the changes of both sides; then the real
// engine with the real propagator, run after run, until nothing is left to do
// or the cap is reached; then the checks.

#include "convergencecase.h"

#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace TWC::Convergence {

struct RunnerOptions
{
    int maxRuns = 8;
    // The program that carries out a crashed run: this test program, which
    // runs childMain() when started with the variables childEnvironment sets.
    QString childProgram;
    // Hidden local files left alone, as the desktop client may set it; the command line syncs them.
    bool ignoreHiddenFiles = false;
};

struct Outcome
{
    QStringList violations; // empty: the case passed
    int runs = 0;
    bool crashed = false; // a run was killed
    QStringList log; // what each run did, for the report
    bool passed() const { return violations.isEmpty(); }
};

Outcome runCase(const Case &c, const RunnerOptions &options);

// The account capabilities of every run: the default ones, plus the name the server refuses.
QVariantMap capabilities();

// In a child started for a crash: one sync on the folder, journal and server the
// environment names; answers the exit code.
bool isCrashChild();
int childMain();

// Shrinks a failing case while `fails` holds for the smaller one, within maxTries runs.
Case minimise(const Case &failing, const std::function<bool(const Case &)> &fails, int maxTries);

} // namespace TWC::Convergence
