/*
 * Copies a string into a fixed buffer, taking null as empty; size 4 cuts "abcd" to "abc" and
 * returns false.
 */
#include "core/bounded_string.h"

#include <cstring>

bool CopyBounded(char* destination, size_t size, const char* source)
{
    if (size == 0)
        return false;
    if (!source)
        source = "";
    const size_t length = strnlen(source, size);
    const size_t copied = length < size ? length : size - 1;
    memcpy(destination, source, copied);
    destination[copied] = '\0';
    return copied == length;
}
