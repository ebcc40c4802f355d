#pragma once

#include <QString>

namespace qv::test {

// Outcome of running one test function again under a virtual X server.
struct XvfbRun
{
    bool available = false; // xvfb-run is installed
    QString failure;        // empty when the child ran the function and it passed
};

// Runs `testFunction` of this test executable in a child process under
// xvfb-run with the xcb platform, so windows are drawn by a real X server
// (for the screenshots left in the build folder). A child that skips its
// function counts as a failure: the screenshots would silently be missing.
XvfbRun runTestFunctionUnderXvfb(const QString &testFunction);

} // namespace qv::test
