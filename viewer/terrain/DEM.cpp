// Elevation grid storage and the elevation tile reader.
#include "viewer/terrain/DEM.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

DEM::DEM(const char *n)
{
    name[0] = '\0';
    if (n && std::strlen(n) < sizeof name)
        std::strcpy(name, n);
}

DEM::DEM(float **grid, int n)
{
    name[0] = '\0';
    size = n;
    // allocMem sizes the grid from size, so N must be set first; for n <= 0 data stays null and
    // the copy is skipped.
    allocMem();
    if (data && grid) {
        for (int i = 0; i < n; ++i)
            std::memcpy(data[i], grid[i], sizeof(float) * static_cast<std::size_t>(n));
    }
}

DEM::~DEM()
{
    freeMem();
}

int DEM::read()
{
    return 0;
}

float &DEM::operator()(int i, int j)
{
    return data[i][j];
}

void DEM::setData(float **grid)
{
    freeMem();
    data = grid;
}

void DEM::allocMem()
{
    freeMem();
    data = allocGrid(size);
}

float **DEM::takeData()
{
    float **grid = data;
    // Nulling data keeps freeMem and the destructor from freeing the grid now owned by the caller.
    data = nullptr;
    return grid;
}

void DEM::freeMem()
{
    freeGrid(data);
    data = nullptr;
}

float **DEM::allocGrid(int n)
{
    if (n <= 0)
        return nullptr;
    const std::size_t side = static_cast<std::size_t>(n);
    float **rows = new (std::nothrow) float *[side];
    float *block = new (std::nothrow) float[side * side];
    if (!rows || !block) {
        std::fputs("Cannot allocate memory\n", stderr);
        std::exit(1);
    }
    for (std::size_t i = 0; i < side; ++i)
        rows[i] = block + i * side;
    return rows;
}

void DEM::freeGrid(float **grid)
{
    if (!grid)
        return;
    delete[] grid[0];
    delete[] grid;
}

int DEM::readTile(const unsigned char *body, std::size_t length)
{
    // Header: N (4 bytes, big-endian) and 4 bytes the reader does not interpret.
    const std::size_t headerSize = 8;
    if (!body || length < headerSize)
        return 1;
    // The first four bytes form a big-endian size, so bytes 0, 0, 9, 97 give N = 2401.
    const std::uint32_t n = (std::uint32_t{body[0]} << 24) | (std::uint32_t{body[1]} << 16) |
                            (std::uint32_t{body[2]} << 8) | std::uint32_t{body[3]};
    if (n < 2 || n > static_cast<std::uint32_t>(maxSize))
        return 1;
    const std::size_t side = n;
    // Dividing instead of multiplying avoids overflow; N = 2401 needs 11529602 sample bytes after
    // the header.
    if ((length - headerSize) / 2 / side < side)
        return 1;

    // The grid is replaced only after every check has passed.
    size = static_cast<int>(n);
    allocMem();
    // File sample s(i, j) is grid sample [N-1-j][N-1-i]: the file holds N south-to-north
    // profiles ordered west to east.
    const unsigned char *p = body + headerSize;
    for (std::size_t i = 0; i < side; ++i) {
        for (std::size_t j = 0; j < side; ++j, p += 2)
            data[side - 1 - j][side - 1 - i] = static_cast<float>(p[0] * 256 + p[1]);
    }
    return 0;
}
