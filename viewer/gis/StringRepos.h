// A small bounded set of strings; the scene loader records the textures it fetched in it.
#pragma once

class StringRep {
public:
    // Exits with status 1 after a message when the table cannot be allocated.
    explicit StringRep(int capacity);
    ~StringRep();
    StringRep(const StringRep &) = delete;
    StringRep &operator=(const StringRep &) = delete;

    // Stores a copy of s and returns the new count; 0 when full (nothing stored).
    int add(const char *s);
    // 1 if a stored string equals s, else 0; the newest strings are compared first.
    int search(const char *s) const;

    int size() const { return count; }

private:
    char **items;
    int capacity;
    int count;
};
