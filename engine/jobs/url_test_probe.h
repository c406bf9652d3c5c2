#pragma once
// Job 6: the URL test and the server probe.
//
// TestUrl asks the ping script under the web address for "pong" and hands the HTTP status to the
// worker, whose dispatch words a failure (401 becomes "ACCESS"). ProbeServer uploads the encoded
// test script and the configuration script into the work folder, asks the encoded script for the
// loader version, then sends the fixed series of commands to the configuration script, reporting
// one step code each (16 to 50, 23 steps at most) on the context's progress sink. Each reply fills
// a field of a copy of ServerCaps, written back whole at the end. A probe that cannot upload a
// script, or gets no answer to the version request or to "e", or finds the server's "404 Not
// Found" page instead of the script, reports OnError (7, text) and leaves ServerCaps as it was;
// any later command that fails is only logged and leaves its field empty or false.
//
// URLs in the log and in messages never carry the web login. Replies go into the log made
// printable and shortened.
#include <string>

class CInstallerContext;
class CInstallThread;

// The job-6 step bodies, on the worker.
bool TestUrl(CInstallerContext& context, CInstallThread& worker);
bool ProbeServer(CInstallerContext& context, CInstallThread& worker);

// Reads up to `count` integers separated by `separator` from the start of the reply, as a
// "%i<sep>%i" scan does (blanks before a number and a sign allowed, text after the last number
// ignored), but decimal only and without the locale. Returns how many were read; the values not
// read are left as they are.
int ReadNumbers(const std::string& reply, char separator, int* values, int count);
