// The set of viewer IDs in use: one bit per viewer, as wide as T.
#pragma once

#include <climits>

template <class T> class IDrep {
public:
    // Takes the lowest clear bit, stores its value in id and returns 0; 1 when all are in use.
    int newID(T &id)
    {
        for (int bit = 0; bit < space(); ++bit) {
            const T candidate = static_cast<T>(T(1) << bit);
            if ((bits & candidate) == 0) {
                bits = static_cast<T>(bits | candidate);
                id = candidate;
                return 0;
            }
        }
        return 1;
    }

    // 1 when any bit of id is already in use; otherwise marks the bits of id and returns 0.
    int setID(T id)
    {
        if ((bits & id) != 0)
            return 1;
        bits = static_cast<T>(bits | id);
        return 0;
    }

    // 2 when no bit of id is in use; otherwise clears the bits of id and returns 0.
    int deleteID(T id)
    {
        if ((bits & id) == 0)
            return 2;
        bits = static_cast<T>(bits & ~id);
        return 0;
    }

    static constexpr int space() { return static_cast<int>(sizeof(T) * CHAR_BIT); }
    const T *bitvec() const { return &bits; }

private:
    T bits = 0;
};
