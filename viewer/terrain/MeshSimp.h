// Mesh simplifiers: choose which grid samples of a tile become mesh points.
#pragma once

#include <vector>

class OutFile;

// Walks a grid, writes each kept sample to the mesh writer and records its grid position
// (row and column of output point k at index k, from 1) for the triangulation.
class BaseMeshSimplifier {
public:
    // Scene units between neighbouring samples.
    static const double sampleDistance;

    // `grid` (N x N samples, not owned) is read; kept points go to `out`; heights are
    // divided by `heightDivisor` on output.
    BaseMeshSimplifier(float **grid, OutFile *out, int size, float heightDivisor);
    virtual ~BaseMeshSimplifier();
    BaseMeshSimplifier(const BaseMeshSimplifier &) = delete;
    BaseMeshSimplifier &operator=(const BaseMeshSimplifier &) = delete;

    // Writes the kept points. The base version ends the process through the fatal routine.
    virtual void simplifyMesh(float threshold);

    // Writes the sample at row r, column c as the next mesh point, records it and returns
    // the new point count.
    int outputPoint(int r, int c);
    int getNotRemovedCounter() const { return notRemoved; }
    // Grid row and column of point k at index k (1 .. getNotRemovedCounter()); index 0
    // is unused.
    int *getRows() { return rows.data(); }
    int *getCols() { return cols.data(); }

protected:
    OutFile *out;
    int notRemoved = 0;
    int size;
    float **grid;
    std::vector<int> rows;
    std::vector<int> cols;
    float heightDivisor;
};

// Drops samples that lie within the threshold of the straight line through their
// neighbours along a column, a row or a diagonal, keeps the rest and adds a fixed pattern
// of points on and near the border, then the simplified border lines and the corners.
class MeshSimplifier : public BaseMeshSimplifier {
public:
    // Steps of the four directions: down a column, the diagonal, along a row, the
    // anti-diagonal.
    static const int dx[4];
    static const int dy[4];

    MeshSimplifier(float **grid, OutFile *out, int size, float heightDivisor);

    // May be called again (with another threshold): the points of each call are appended.
    void simplifyMesh(float threshold) override;

private:
    int &run(int r, int c, int k)
    {
        return runs[(static_cast<std::size_t>(r) * static_cast<std::size_t>(size) +
                     static_cast<std::size_t>(c)) *
                        4 +
                    static_cast<std::size_t>(k)];
    }
    void simplifyInterior(float threshold);
    void outputFixedPattern();
    // Border sample (r, c), its predecessor one step back along (dr, dc), its run in `slot`.
    void simplifyBorderSample(int r, int c, int dr, int dc, int slot, float threshold);

    // runs[(r * N + c) * 4 + k]: consecutive dropped samples along direction k ending at
    // (r, c). Lets each test reach the last retained sample without searching.
    std::vector<int> runs;
    int passes = 0;
};
