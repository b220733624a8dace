// A fixed table of at most 255 slots indexed by an 8-bit message ID.
#pragma once

#include <cstddef>
#include <new>

enum FixedVectorStatus {
    FV_OK = 0,
    FV_RANGE = 1,     // an add with an index not below size
    FV_NOT_FOUND = 2, // a lookup found nothing
    FV_NO_MEMORY = 3, // the slot array could not be allocated
};

template <class T> class FixedVector {
public:
    FixedVector(unsigned char size, const T &defaultValue)
        : defaultValue_(defaultValue), items_(new (std::nothrow) T[size]), status_(FV_OK),
          size_(size)
    {
        if (items_ == nullptr) {
            status_ = FV_NO_MEMORY;
            size_ = 0;
            return;
        }
        for (std::size_t i = 0; i < size_; ++i)
            items_[i] = defaultValue_;
    }
    ~FixedVector() { delete[] items_; }

    FixedVector(const FixedVector &) = delete;
    FixedVector &operator=(const FixedVector &) = delete;

    // Stores value at index when index < size; otherwise sets FV_RANGE and stores nothing.
    void addItem(unsigned char index, const T &value)
    {
        if (index < size_)
            items_[index] = value;
        else
            status_ = FV_RANGE;
    }

    // The slot when it holds something other than the default (status FV_OK); otherwise
    // FV_NOT_FOUND and a reference to the default value.
    T &operator[](unsigned char index)
    {
        if (index < size_ && !(items_[index] == defaultValue_)) {
            status_ = FV_OK;
            return items_[index];
        }
        status_ = FV_NOT_FOUND;
        return defaultValue_;
    }

    operator const void *() const { return status_ == FV_OK ? this : nullptr; }

    int status() const { return status_; }
    unsigned char size() const { return size_; }

private:
    T defaultValue_;
    T *items_;
    int status_;
    unsigned char size_;
};
