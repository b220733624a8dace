// Deterministic fractal terrain with realistic relief, for the sample data, tests and benchmarks.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace fractal {

inline float latticeValue(std::int32_t x, std::int32_t y, std::uint32_t seed)
{
    std::uint32_t h = static_cast<std::uint32_t>(x) * 0x8da6b343u ^
                      static_cast<std::uint32_t>(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return static_cast<float>(h & 0xffffffu) / static_cast<float>(0x1000000);
}

// Smoothly interpolated lattice noise in [0, 1).
inline float valueNoise(double x, double y, std::uint32_t seed)
{
    const double fx = std::floor(x), fy = std::floor(y);
    const auto ix = static_cast<std::int32_t>(fx), iy = static_cast<std::int32_t>(fy);
    const double tx = x - fx, ty = y - fy;
    const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    const double a = latticeValue(ix, iy, seed), b = latticeValue(ix + 1, iy, seed);
    const double c = latticeValue(ix, iy + 1, seed), d = latticeValue(ix + 1, iy + 1, seed);
    return static_cast<float>((a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy);
}

// The height in metres (a whole number, as 16-bit elevation tiles hold it) at sample
// position (r, c), which may be fractional: rolling hills and ridged mountains, roughly
// 200 m to 1600 m, with detail down to the sample spacing. Octave amplitudes fall by
// 2^-0.8, the roughness (Hurst exponent 0.8) usually measured on real relief.
inline float heightAt(double r, double c, std::uint32_t seed)
{
    double height = 0, amplitude = 1, frequency = 1.0 / 96.0, total = 0;
    for (int octave = 0; octave < 8; ++octave) {
        const double v = valueNoise(r * frequency, c * frequency, seed + octave);
        // Ridges in the low octaves, plain noise in the fine ones.
        const double shaped = octave < 3 ? 1 - std::fabs(2 * v - 1) : v;
        height += shaped * amplitude;
        total += amplitude;
        amplitude *= 0.57;
        frequency *= 2;
    }
    height /= total;
    const double metres = 200 + 1400 * height * height;
    return static_cast<float>(std::clamp(std::floor(metres + 0.5), 0.0, 65535.0));
}

// Fills an n x n grid with heightAt(r, c) for the grid's rows r and columns c.
inline void fill(float **grid, int n, std::uint32_t seed)
{
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c)
            grid[r][c] = heightAt(r, c, seed);
    }
}

} // namespace fractal
