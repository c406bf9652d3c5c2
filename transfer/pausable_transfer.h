#pragma once
// A running multi-connection transfer that a worker forwards the window's pause, resume, cancel
// and measured rate to while it runs one (the FTP transfer job implements it).
class PausableTransfer {
public:
    virtual ~PausableTransfer() = default;
    // Holds every connection at its next check point; returns once the gate is taken.
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    // Stops the run and waits until its connections have ended. Idempotent; may come before the
    // run starts (the run then ends at once). Never called from the connections.
    virtual void Abort() = 0;
    // Abort without the wait: the connections end on their own (each request of theirs honours
    // the stop), and the run then returns as aborted. From any thread.
    virtual void RequestAbort() = 0;
    virtual void SetTransferRate(int kilobytesPerSecond) = 0;
};
