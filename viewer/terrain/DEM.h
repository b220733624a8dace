// Square grid of elevation samples and the reader of the elevation tile format.
#pragma once

#include <cstddef>

// A square N x N grid of raw height samples: `data` holds N row pointers into one
// contiguous row-major block. Rows run from north to south, columns from east to west.
class DEM {
public:
    // The largest grid side accepted from outside (tile bodies, tile sizes): two degrees
    // of 3-arc-second samples. Keeps a forged size from asking for gigabytes.
    static constexpr int maxSize = 2401;

    // Copies `name` (file name or URL). A name longer than 255 characters is refused:
    // the name stays empty and `read()` of a subclass fails.
    explicit DEM(const char *name);
    // Takes N = n and a copy of the n x n samples of `grid`.
    DEM(float **grid, int n);
    virtual ~DEM();
    DEM(const DEM &) = delete;
    DEM &operator=(const DEM &) = delete;

    // Fills the grid from the source named by `name`; 0 on success. The base does nothing.
    virtual int read();
    // The sample in row i, column j.
    virtual float &operator()(int i, int j);

    // Frees the present grid and adopts `grid`, which must come from `allocGrid` (or be null).
    void setData(float **grid);
    // Allocates the grid for the current N; on failure prints "Cannot allocate memory\n"
    // and exits with status 1.
    void allocMem();
    // Frees the grid (if any); `data` becomes null.
    void freeMem();
    // Hands the grid (to be freed with `freeGrid`) over to the caller; `data` becomes null.
    float **takeData();

    // Fills the grid from an elevation tile body of `length` bytes (big-endian N, four
    // ignored bytes, N x N 16-bit samples in file order). Returns 0 on success; 1 when the
    // body is shorter than its N announces or N is outside 2..maxSize (the grid is then
    // left as it was).
    int readTile(const unsigned char *body, std::size_t length);

    const char *getName() const { return name; }
    float **getData() const { return data; }
    int getSize() const { return size; }
    // Sets N for a following `allocMem` or `setData`.
    void setSize(int n) { size = n; }

    // An n x n grid in the layout above, or null for n <= 0. On allocation failure prints
    // "Cannot allocate memory\n" and exits with status 1.
    static float **allocGrid(int n);
    // Frees a grid made by `allocGrid`; null is ignored.
    static void freeGrid(float **grid);

protected:
    char name[256];
    float **data = nullptr;
    int size = 0;
};
