// The bounded string repository.
#include "StringRepos.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// A negative capacity is clamped to 0, and add() then always returns 0.
StringRep::StringRep(int cap) : items(nullptr), capacity(cap < 0 ? 0 : cap), count(0)
{
    items = new (std::nothrow) char *[static_cast<std::size_t>(capacity) + 1];
    if (items == nullptr) {
        std::fputs("StringRep: No memory for rep\n", stderr);
        std::exit(1);
    }
}

StringRep::~StringRep()
{
    for (int i = 0; i < count; ++i)
        delete[] items[i];
    delete[] items;
}

int StringRep::add(const char *s)
{
    // A null string is refused the way a full table is: 0 is returned and nothing is stored.
    if (count >= capacity || s == nullptr)
        return 0;
    const std::size_t n = std::strlen(s);
    char *copy = new (std::nothrow) char[n + 1];
    if (copy == nullptr) {
        std::fputs("StringRep::add: No memory for new str\n", stderr);
        std::exit(1);
    }
    std::memcpy(copy, s, n + 1);
    // There is no duplicate check, so a string already present is stored again and uses up
    // capacity. The count returned is at least 1, which keeps a success distinct from 0.
    items[count++] = copy;
    return count;
}

int StringRep::search(const char *s) const
{
    if (s == nullptr)
        return 0;
    for (int i = count - 1; i >= 0; --i)
        if (std::strcmp(items[i], s) == 0)
            return 1;
    return 0;
}
