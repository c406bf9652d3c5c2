#pragma once
// Which body runs for which step of the install jobs: the one place that binds the context's job
// table to the job modules. The jobs never register themselves and never call each other.
class CInstallerContext;

// Registers every step body built so far; the steps without one report themselves as not
// available when a worker reaches them.
void RegisterJobStepBodies(CInstallerContext& context);
