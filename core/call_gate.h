// The gate for calls that come from any of the host's threads while the
// host's main thread may be shutting down what they use. A call counts
// itself in and then looks at the flag; the closing thread clears the flag
// and then looks at the count. Both are sequentially consistent, so
// whichever comes second sees the other: either the call turns back or the
// closer waits for it.
#pragma once

#include <atomic>

struct CallGate {
    std::atomic<long> inProgress{0};
    std::atomic<bool> admitting{false};
};

// One call through the gate, counted from its start to its end, admitted
// or not.
class GateCall {
public:
    explicit GateCall(CallGate& gate) : gate_(gate)
    {
        gate_.inProgress.fetch_add(1);
        admitted_ = gate_.admitting.load();
    }
    ~GateCall() { gate_.inProgress.fetch_sub(1); }
    GateCall(const GateCall&) = delete;
    GateCall& operator=(const GateCall&) = delete;
    bool Admitted() const { return admitted_; }

private:
    CallGate& gate_;
    bool admitted_ = false;
};
