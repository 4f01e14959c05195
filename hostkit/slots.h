// The host's records hold plain C function pointers with no context
// argument, so the object behind a record is found through a slot: each slot
// index has its own instantiation of the record's functions, which forward
// to the object that holds that slot. An object claims a free slot when it is
// made and gives it back when it goes; its record then points at its own
// slot's functions, so several objects can be lent out at once.
#pragma once

#include <atomic>
#include <utility>

namespace hostkit {

constexpr int kSlotCount = 8;

template <class Object>
class SlotTable {
public:
    // The slot now holding object, or -1 when all are taken.
    static int Claim(Object* object)
    {
        for (int i = 0; i < kSlotCount; ++i) {
            Object* expected = nullptr;
            if (slots_[i].compare_exchange_strong(expected, object))
                return i;
        }
        return -1;
    }
    static void Release(int slot)
    {
        if (slot >= 0 && slot < kSlotCount)
            slots_[slot].store(nullptr);
    }
    static Object* At(int slot) { return slots_[slot].load(); }

private:
    static std::atomic<Object*> slots_[kSlotCount];
};

template <class Object>
std::atomic<Object*> SlotTable<Object>::slots_[kSlotCount];

// Runs Fill<slot>::Apply(record) for a slot known only at run time.
template <template <int> class Fill, class Record, int... Slots>
void FillForSlot(int slot, Record& record, std::integer_sequence<int, Slots...>)
{
    using Apply = void (*)(Record&);
    static const Apply table[] = {&Fill<Slots>::Apply...};
    if (slot >= 0 && slot < static_cast<int>(sizeof table / sizeof table[0]))
        table[slot](record);
}

}  // namespace hostkit
