// Copies into fixed-size buffers, always bounded and terminated.
#pragma once

#include <cstddef>

// Copies at most size-1 characters and always terminates; returns false when
// the source was cut.
bool CopyBounded(char* destination, size_t size, const char* source);
