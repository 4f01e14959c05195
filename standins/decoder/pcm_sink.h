// Where decoded PCM goes, chunk by chunk, in order.
#pragma once

#include <windows.h>

class PcmSink {
public:
    // Returns 0 to go on, or a non-zero value that ends the decoding, which
    // the decoding function then returns.
    virtual int Put(const BYTE* data, DWORD size) = 0;

protected:
    ~PcmSink() = default;
};
