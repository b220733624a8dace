// Reader of Vis5D v5d weather files: header parsing, validation, grid reading and decompression.
#include "viewer/weather/v5d.h"

#include "protocol/ByteOrder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr std::uint32_t TAGGED_ID = 0x5635440A; // "V5D\n"
// Four compressed kinds. 0x80808080 and 0x80808081 have one scale pair per grid and fixed-size
// tables. 0x80808082 and 0x80808083 have a pair per level and tables sized by the file. Only
// 0x80808083 adds two code ints per record.
constexpr std::uint32_t COMP5D_FIRST = 0x80808080;
constexpr std::uint32_t COMP5D_LAST = 0x80808083;

// Header tags of the tagged format.
enum Tag {
    // Every header item is a tag, a byte length and a payload; unknown tags are skipped by their
    // length.
    TAG_VERSION = 1000,
    TAG_NUMTIMES = 1001,
    TAG_NUMVARS = 1002,
    TAG_VARNAME = 1003,
    TAG_NR = 1004,
    TAG_NC = 1005,
    TAG_NL = 1006,
    TAG_NL_VAR = 1007,
    TAG_LOWLEV_VAR = 1008,
    TAG_TIME = 1010,
    TAG_DATE = 1011,
    TAG_MINVAL = 1012,
    TAG_MAXVAL = 1013,
    TAG_COMPRESS = 1014,
    TAG_UNITS = 1015,
    TAG_VERTICAL_SYSTEM = 2000,
    TAG_VERT_ARGS = 2100,
    TAG_BOTTOMBOUND = 2001,
    TAG_LEVINC = 2002,
    TAG_HEIGHT = 2003,
    TAG_PROJECTION = 3000,
    TAG_PROJ_ARGS = 3100,
    TAG_NORTHBOUND = 3001,
    TAG_WESTBOUND = 3002,
    TAG_ROWINC = 3003,
    TAG_COLINC = 3004,
    TAG_LAT1 = 3005,
    TAG_LAT2 = 3006,
    TAG_POLE_ROW = 3007,
    TAG_POLE_COL = 3008,
    TAG_CENTLON = 3009,
    TAG_CENTLAT = 3010,
    TAG_CENTROW = 3011,
    TAG_CENTCOL = 3012,
    TAG_ROTATION = 3013,
    TAG_END = 9999
};

int clampedVars(const v5dstruct *v)
{
    // Limits NumVars to the variable tables' size, so loops stay inside them even before the
    // header is verified.
    return v->NumVars < 0 ? 0 : (v->NumVars > MaxVariables ? MaxVariables : v->NumVars);
}

int clampedTimes(const v5dstruct *v)
{
    return v->NumTimes < 0 ? 0 : (v->NumTimes > MaxTimeSteps ? MaxTimeSteps : v->NumTimes);
}

// Reads exactly n bytes unless the file ends or fails first; returns the bytes read.
long readFully(int fd, void *buffer, long n)
{
    auto *p = static_cast<unsigned char *>(buffer);
    long done = 0;
    // read may return fewer bytes than asked for. Reading continues until n bytes arrive, retries
    // calls interrupted by a signal, and stops at end of file (0) or any other error, so callers
    // compare the count with n.
    while (done < n) {
        const ssize_t r = ::read(fd, p + done, static_cast<size_t>(n - done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        done += r;
    }
    return done;
}

bool skipBytes(int fd, int n)
{
    // Moves relative to the current offset. Seeking past the end succeeds, so a short file only
    // shows up at the next read.
    return ::lseek(fd, n, SEEK_CUR) != static_cast<off_t>(-1);
}

// The whole grid layout lies within the reader's tables and limits, so that record sizes,
// positions and buffer sizes derived from it are bounded.
bool layoutReadable(const v5dstruct *v)
{
    // Every grid read calls this check. With counts, levels and mode in range, the record sizes
    // and buffer sizes derived from them stay bounded.
    if (v->NumVars < 0 || v->NumVars > MaxVariables || v->NumTimes < 0 ||
        v->NumTimes > MaxTimeSteps)
        return false;
    if (v->NumRows < 1 || v->NumRows > MaxRows || v->NumColumns < 1 || v->NumColumns > MaxColumns)
        return false;
    if (v->CompressMode != 1 && v->CompressMode != 2 && v->CompressMode != 4)
        return false;
    for (int i = 0; i < v->NumVars; i++)
        if (v->NumLevels[i] < 1 || v->NumLevels[i] > MaxLevels)
            return false;
    return true;
}

// Byte offset of the record of (time, var); the layout must be readable.
std::int64_t grid_position(const v5dstruct *v, int time, int var)
{
    // 64-bit because time * TimeStepSize can exceed int. Example: FirstGridOffset 100,
    // TimeStepSize 1000, time 2 and var 1 with GridRecordSize[0] 300 give 100 + 2000 + 300 = 2400.
    std::int64_t pos = std::int64_t(v->FirstGridOffset) + std::int64_t(time) * v->TimeStepSize;
    for (int i = 0; i < var; i++)
        pos += v->GridRecordSize[i];
    return pos;
}

void computeRecordSizes(v5dstruct *v)
{
    v->TimeStepSize = 0;
    // Sizes are zeroed first, so an unreadable layout leaves no stale sizes behind.
    for (int i = 0; i < MaxVariables; i++)
        v->GridRecordSize[i] = 0;
    if (!layoutReadable(v))
        return; // grid reads refuse such a file
    std::int64_t total = 0;
    for (int i = 0; i < v->NumVars; i++) {
        // A record holds nl ga floats and nl gb floats (8 bytes per level), then the grid. 10
        // rows, 20 columns and 5 levels in mode 1 give 40 + 1000 = 1040 bytes.
        v->GridRecordSize[i] = 8 * v->NumLevels[i] + v5dSizeofGrid(v, 0, i);
        total += v->GridRecordSize[i];
    }
    v->TimeStepSize = static_cast<int>(total); // at most 30 * (800 + 16 MB)
}

bool formatViolation(int tag, const char *condition)
{
    // Returns false so a caller can end the header read with return formatViolation(...).
    std::printf("Error while reading header, tag %d: %s is false\n", tag, condition);
    return false;
}

bool prematureEof()
{
    std::printf("Error while reading header, premature EOF\n");
    return false;
}

// Copies a fixed-size text field and terminates it inside the destination.
void copyText(char *dest, int destSize, const char *src, int srcSize)
{
    // Copies at most destSize - 1 bytes and always leaves a NUL inside dest, so a 10-byte field
    // copied into 10 bytes keeps 9 characters.
    const int n = srcSize < destSize ? srcSize : destSize - 1;
    std::memcpy(dest, src, static_cast<size_t>(n));
    dest[n] = 0;
    dest[destSize - 1] = 0;
}

// Reads the tagged items after the 8-byte identifier, up to and including tag 9999.
bool readTaggedItems(v5dstruct *v)
{
    const int fd = v->FileDescriptor;
    for (;;) {
        int tag, length;
        // Running out of file before tag 9999 fails the whole header.
        if (!read_int4(fd, &tag) || !read_int4(fd, &length))
            return prematureEof();
        if (length < 0)
            return formatViolation(tag, "length>=0");

        int var = 0, n = 0;
        float f = 0;
        // fixed checks the length a tag requires before its payload is read. varOk and timeOk drop
        // items whose index falls outside the tables, but only after the payload has been read, so
        // the stream stays aligned.
        auto fixed = [&](int want, const char *cond) {
            return length == want ? true : formatViolation(tag, cond);
        };
        auto readIndexAndInt = [&]() { return read_int4(fd, &var) && read_int4(fd, &n); };
        auto readIndexAndFloat = [&]() { return read_int4(fd, &var) && read_float4(fd, &f); };
        auto varOk = [&]() { return var >= 0 && var < MaxVariables; };
        auto timeOk = [&]() { return var >= 0 && var < MaxTimeSteps; };
        // Projection-dependent single floats: slot for the current projection, or -1 to skip.
        auto projFloat = [&](int slot) {
            if (!fixed(4, "length==4"))
                return false;
            if (!read_float4(fd, &f))
                return prematureEof();
            if (slot >= 0)
                v->ProjArgs[slot] = f;
            return true;
        };
        // The projection is read again for every item. Projection-dependent tags only land in
        // ProjArgs when TAG_PROJECTION came earlier; before that p is the initial -1, and they are
        // read and dropped.
        const int p = v->Projection;

        switch (tag) {
        case TAG_VERSION: {
            if (!fixed(10, "length==10"))
                return false;
            char text[10];
            if (read_bytes(fd, text, 10) != 10)
                return prematureEof();
            copyText(v->VersionText, 10, text, 10);
            break;
        }
        case TAG_NUMTIMES:
        case TAG_NUMVARS:
        case TAG_NR:
        case TAG_NC:
        case TAG_NL:
        case TAG_COMPRESS:
        case TAG_VERTICAL_SYSTEM:
        case TAG_PROJECTION:
            if (!fixed(4, "length==4"))
                return false;
            if (!read_int4(fd, &n))
                return prematureEof();
            if (tag == TAG_NUMTIMES)
                v->NumTimes = n;
            else if (tag == TAG_NUMVARS)
                v->NumVars = n;
            else if (tag == TAG_NR)
                v->NumRows = n;
            else if (tag == TAG_NC)
                v->NumColumns = n;
            else if (tag == TAG_NL) {
                // Sets the level count of the variables known so far, so the result depends on
                // TAG_NUMVARS having come first.
                for (int i = 0; i < clampedVars(v); i++)
                    v->NumLevels[i] = n;
            } else if (tag == TAG_COMPRESS)
                v->CompressMode = n;
            else if (tag == TAG_VERTICAL_SYSTEM) {
                v->VerticalSystem = n;
                // A bad vertical system is only reported here, and v5dVerifyStruct reports it
                // again later. Unlike a bad projection, it does not stop the read.
                if (n < 0 || n > 3)
                    std::printf("Error: bad vertical coordinate system: %d\n", n);
            } else {
                v->Projection = n;
                // A projection outside 0..4 is fatal because it chooses the ProjArgs slots of
                // later tags.
                if (n < 0 || n > 4) {
                    std::printf("Error while reading header, bad projection (%d)\n", n);
                    return false;
                }
            }
            break;
        case TAG_VARNAME: {
            if (!fixed(14, "length==14"))
                return false;
            char name[10];
            if (!read_int4(fd, &var) || read_bytes(fd, name, 10) != 10)
                return prematureEof();
            if (varOk())
                copyText(v->VarName[var], 10, name, 10);
            break;
        }
        case TAG_UNITS: {
            if (!fixed(24, "length==24"))
                return false;
            char units[20];
            if (!read_int4(fd, &var) || read_bytes(fd, units, 20) != 20)
                return prematureEof();
            if (varOk())
                copyText(v->Units[var], 20, units, 20);
            break;
        }
        case TAG_NL_VAR:
        case TAG_LOWLEV_VAR:
            if (!fixed(8, "length==8"))
                return false;
            if (!readIndexAndInt())
                return prematureEof();
            if (varOk())
                (tag == TAG_NL_VAR ? v->NumLevels : v->LowLevel)[var] = n;
            break;
        case TAG_TIME:
        case TAG_DATE:
            if (!fixed(8, "length==8"))
                return false;
            if (!readIndexAndInt())
                return prematureEof();
            if (timeOk())
                (tag == TAG_TIME ? v->StepTime : v->StepDate)[var] = n;
            break;
        case TAG_MINVAL:
        case TAG_MAXVAL:
            if (!fixed(8, "length==8"))
                return false;
            if (!readIndexAndFloat())
                return prematureEof();
            if (varOk())
                (tag == TAG_MINVAL ? v->MinValue : v->MaxValue)[var] = f;
            break;
        case TAG_VERT_ARGS:
        case TAG_PROJ_ARGS: {
            const bool vert = tag == TAG_VERT_ARGS;
            if (!read_int4(fd, &n))
                return prematureEof();
            // The count is checked against the array size before the length, so read_float4_array
            // stays inside VerticalArgs or ProjArgs. Three arguments need a length of 16, and a
            // count of 0 reads nothing, which read_block's 0 matches.
            if (n < 0 || n > (vert ? MAXVERTARGS : MAXPROJARGS))
                return formatViolation(tag,
                                       vert ? "numargs <= MAXVERTARGS" : "numargs <= MAXPROJARGS");
            if (length != 4 * n + 4)
                return formatViolation(tag, vert ? "length==numargs*4+4" : "length==4*numargs+4");
            if (read_float4_array(fd, vert ? v->VerticalArgs : v->ProjArgs, n) != n)
                return prematureEof();
            break;
        }
        case TAG_BOTTOMBOUND:
        case TAG_LEVINC:
            if (!fixed(4, "length==4"))
                return false;
            if (!read_float4(fd, &f))
                return prematureEof();
            // The bottom bound and the level increment are the first two vertical arguments.
            v->VerticalArgs[tag == TAG_BOTTOMBOUND ? 0 : 1] = f;
            break;
        case TAG_HEIGHT:
            if (!fixed(8, "length==8"))
                return false;
            if (!readIndexAndFloat())
                return prematureEof();
            if (var >= 0 && var < MAXVERTARGS)
                v->VerticalArgs[var] = f;
            break;
        case TAG_NORTHBOUND:
            // The slot depends on the current projection. For example, TAG_COLINC goes to slot 3
            // for projections 0, 1 and 4, slot 5 for 2 and slot 4 for 3, and is dropped otherwise.
            if (!projFloat(p == 0 || p == 1 || p == 4 ? 0 : -1))
                return false;
            break;
        case TAG_WESTBOUND:
            if (!projFloat(p == 0 || p == 1 || p == 4 ? 1 : -1))
                return false;
            break;
        case TAG_ROWINC:
            if (!projFloat(p == 0 || p == 1 || p == 4 ? 2 : -1))
                return false;
            break;
        case TAG_COLINC:
            if (!projFloat(p == 0 || p == 1 || p == 4 ? 3 : p == 2 ? 5 : p == 3 ? 4 : -1))
                return false;
            break;
        case TAG_LAT1:
            if (!projFloat(p == 2 ? 0 : -1))
                return false;
            break;
        case TAG_LAT2:
            if (!projFloat(p == 2 ? 1 : -1))
                return false;
            break;
        case TAG_POLE_ROW:
            if (!projFloat(p == 2 ? 2 : -1))
                return false;
            break;
        case TAG_POLE_COL:
            if (!projFloat(p == 2 ? 3 : -1))
                return false;
            break;
        case TAG_CENTLON:
            if (!projFloat(p == 2 ? 4 : p == 3 ? 1 : p == 4 ? 5 : -1))
                return false;
            break;
        case TAG_CENTLAT:
            if (!projFloat(p == 3 ? 0 : p == 4 ? 4 : -1))
                return false;
            break;
        case TAG_CENTROW:
            if (!projFloat(p == 3 ? 2 : -1))
                return false;
            break;
        case TAG_CENTCOL:
            if (!projFloat(p == 3 ? 3 : -1))
                return false;
            break;
        case TAG_ROTATION:
            if (!projFloat(p == 4 ? 6 : -1))
                return false;
            break;
        case TAG_END:
            // The end item's payload is skipped as well, so the offset afterwards is where the
            // first grid record starts.
            if (!skipBytes(fd, length))
                return prematureEof();
            return true;
        default:
            // Unknown items are reported and skipped by their length rather than failing the read.
            std::printf("Unknown tag: %d  length=%d\n", tag, length);
            if (!skipBytes(fd, length))
                return prematureEof();
            break;
        }
    }
}

// Clears trailing spaces and NULs of a comp5d name field (never the first byte) and copies it.
void trimName(char *dest, char *field, int size)
{
    // dest needs size + 1 bytes. Trailing spaces and NULs become NUL, working back from the end
    // and stopping at the first other byte; index 0 is always kept. For example, T followed by
    // three spaces becomes T.
    for (int i = size - 1; i > 0; i--) {
        if (field[i] != ' ' && field[i] != 0)
            break;
        field[i] = 0;
    }
    std::memcpy(dest, field, static_cast<size_t>(size));
    dest[size] = 0;
}

bool compEof()
{
    std::printf("Error:  Unexpected end of file, ");
    std::printf("file may be corrupted.\n");
    return false;
}

bool compCountsBad()
{
    std::printf("Error while reading header, comp5d counts out of range\n");
    return false;
}

// Reads a comp5d header from offset 0.
bool read_comp_header(v5dstruct *v)
{
    const int fd = v->FileDescriptor;
    // read_v5d_header has already used 8 bytes, so the comp5d layout is read again from the start.
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return prematureEof();
    int id;
    if (!read_int4(fd, &id))
        return prematureEof();
    const auto kind = static_cast<std::uint32_t>(id);
    v->HeaderKind = id;
    // These kinds carry no mode or projection items, so grids are read as one byte per value and
    // projection 1 is assumed.
    v->CompressMode = 1;
    v->Projection = 1;
    v->VersionText[0] = 0;

    int nl = 0;
    int tableSteps = 0;
    int tableVars = 0;
    if (kind == 0x80808080 || kind == 0x80808081) {
        // The tables have a fixed size per kind, whatever NumTimes and NumVars say: 300 steps and
        // 20 names for 0x80808080, and 400 and 30 for 0x80808081.
        tableSteps = kind == 0x80808080 ? 300 : 400;
        tableVars = kind == 0x80808080 ? 20 : 30;
        int counts[5];
        float f[6];
        if (read_int4_array(fd, counts, 5) != 5 || read_float4_array(fd, f, 6) != 6)
            return prematureEof();
        v->NumTimes = counts[0];
        v->NumVars = counts[1];
        v->NumRows = counts[2];
        v->NumColumns = counts[3];
        nl = counts[4];
        if (v->NumTimes < 0 || v->NumTimes > tableSteps || v->NumVars < 0 ||
            v->NumVars > tableVars || nl < 1 || nl > MaxLevels)
            return compCountsBad();
        v->ProjArgs[0] = f[0];
        v->ProjArgs[1] = f[1];
        const float top = f[2];
        v->ProjArgs[2] = f[3];
        v->ProjArgs[3] = f[4];
        const float hinc = f[5];
        v->VerticalSystem = 1;
        v->VerticalArgs[1] = hinc;
        // The file gives the top height and the increment, and the bottom is derived from them.
        // Top 10, increment 0.5 and 5 levels give 10 - 0.5 * 4 = 8.
        v->VerticalArgs[0] = top - hinc * static_cast<float>(nl - 1);

        std::vector<int> dates(static_cast<size_t>(tableSteps)), times(dates.size());
        if (read_int4_array(fd, dates.data(), tableSteps) != tableSteps ||
            read_int4_array(fd, times.data(), tableSteps) != tableSteps)
            return prematureEof();
        for (int i = 0; i < tableSteps; i++) {
            // Stored as day and second counts; the tables keep YYDDD and HHMMSS values.
            v->StepDate[i] = v5dDaysToYYDDD(dates[static_cast<size_t>(i)]);
            v->StepTime[i] = v5dSecondsToHHMMSS(times[static_cast<size_t>(i)]);
        }
        for (int i = 0; i < tableVars; i++) {
            char field[4];
            if (read_bytes(fd, field, 4) != 4)
                return prematureEof();
            trimName(v->VarName[i], field, 4);
        }
        // The header is 4 id bytes, 20 count bytes and 24 float bytes, 48 in all, then 8 bytes per
        // table step and 4 per name. For 0x80808080 that is 48 + 2400 + 80 = 2528.
        v->FirstGridOffset = 48 + 8 * tableSteps + 4 * tableVars;
    } else {
        int counts[6];
        float inc[2];
        if (read_int4_array(fd, counts, 6) != 6 || read_float4_array(fd, inc, 2) != 2)
            return prematureEof();
        // Here the step table has its own length, and it must cover NumTimes.
        tableSteps = counts[0];
        v->NumVars = counts[1];
        v->NumTimes = counts[2];
        v->NumRows = counts[3];
        v->NumColumns = counts[4];
        nl = counts[5];
        if (tableSteps < 0 || tableSteps > MaxTimeSteps || v->NumTimes < 0 ||
            v->NumTimes > tableSteps || v->NumVars < 0 || v->NumVars > MaxVariables || nl < 1 ||
            nl > MaxLevels)
            return compCountsBad();
        v->ProjArgs[2] = inc[0];
        v->ProjArgs[3] = inc[1];
        if (read_float4_array(fd, v->VerticalArgs, nl) != nl)
            return prematureEof();
        v->VerticalSystem = 1;
        // Evenly spaced heights make system 1, with the spacing stored in VerticalArgs[1];
        // otherwise system 2 keeps the list. Heights 5, 6, 7 give system 1 with [0] 5 and [1] 1,
        // while 5, 6, 8 stay as system 2.
        const float first = nl > 1 ? v->VerticalArgs[1] - v->VerticalArgs[0] : 0.0f;
        for (int i = 1; i < nl; i++)
            if (v->VerticalArgs[i] - v->VerticalArgs[i - 1] != first)
                v->VerticalSystem = 2;
        if (nl < 2)
            v->VerticalSystem = 2; // a single listed height, no increment
        if (v->VerticalSystem == 1)
            v->VerticalArgs[1] = first;
        for (int i = 0; i < v->NumVars; i++) {
            char field[8];
            if (read_bytes(fd, field, 8) != 8)
                return prematureEof();
            trimName(v->VarName[i], field, 8);
        }
        if (read_float4_array(fd, v->MinValue, v->NumVars) != v->NumVars ||
            read_float4_array(fd, v->MaxValue, v->NumVars) != v->NumVars)
            return prematureEof();
        std::vector<int> times(static_cast<size_t>(tableSteps)), dates(times.size());
        std::vector<float> a(times.size()), b(times.size());
        if (read_int4_array(fd, times.data(), tableSteps) != tableSteps ||
            read_int4_array(fd, dates.data(), tableSteps) != tableSteps ||
            read_float4_array(fd, a.data(), tableSteps) != tableSteps ||
            read_float4_array(fd, b.data(), tableSteps) != tableSteps)
            return prematureEof();
        for (int i = 0; i < tableSteps; i++) {
            v->StepTime[i] = v5dSecondsToHHMMSS(times[static_cast<size_t>(i)]);
            v->StepDate[i] = v5dDaysToYYDDD(dates[static_cast<size_t>(i)]);
        }
        if (tableSteps > 0) {
            // The projection bounds come from the first step's per-step values.
            v->ProjArgs[0] = a[0];
            v->ProjArgs[1] = b[0];
        }
        // 36 header bytes (id, six counts and two increments), 4 per height, 16 per variable
        // (8-byte name, min and max) and 16 per step (four tables).
        v->FirstGridOffset = 36 + 4 * nl + 16 * v->NumVars + 16 * tableSteps;
    }

    if (v->NumRows < 1 || v->NumRows > MaxRows || v->NumColumns < 1 || v->NumColumns > MaxColumns)
        return compCountsBad();
    for (int i = 0; i < v->NumVars; i++) {
        v->NumLevels[i] = nl;
        v->LowLevel[i] = 0;
    }

    // A record holds an optional 8 code bytes, the scales (one pair, or a pair per level) and one
    // byte per cell, padded to a multiple of 4, so 3 x 3 x 3 = 27 cells take 28 bytes.
    const int cells = v->NumRows * v->NumColumns * nl;
    const int padded = (cells + 3) / 4 * 4;
    const int scales = (kind == 0x80808080 || kind == 0x80808081) ? 8 : 8 * nl;
    const int codes = kind == 0x80808083 ? 8 : 0;
    v->TimeStepSize = 0;
    for (int i = 0; i < v->NumVars; i++) {
        v->GridRecordSize[i] = codes + scales + padded;
        v->TimeStepSize += v->GridRecordSize[i];
    }

    if (kind == 0x80808080 || kind == 0x80808081) {
        // Only the scales tell the value range of these files: walk every record.
        for (int i = 0; i < v->NumVars; i++) {
            // The range starts inverted so the first record's bounds replace it.
            v->MinValue[i] = 999999.9f;
            v->MaxValue[i] = -999999.9f;
        }
        for (int t = 0; t < v->NumTimes; t++) {
            for (int i = 0; i < v->NumVars; i++) {
                float ga, gb;
                if (::lseek(fd, static_cast<off_t>(grid_position(v, t, i)), SEEK_SET) ==
                        static_cast<off_t>(-1) ||
                    !read_float4(fd, &ga) || !read_float4(fd, &gb))
                    return compEof();
                if (ga == 0.0f)
                    continue; // a constant grid; its bounds would be infinite
                // The bounds follow from the record's scale pair: ga 2 and gb 5 give -65 and 60.
                // Min and max then widen over every record.
                const float lo = -(125.0f + gb) / ga;
                const float hi = (125.0f - gb) / ga;
                if (lo < v->MinValue[i])
                    v->MinValue[i] = lo;
                if (hi > v->MaxValue[i])
                    v->MaxValue[i] = hi;
            }
        }
    }
    return true;
}

bool read_v5d_header(v5dstruct *v)
{
    const int fd = v->FileDescriptor;
    // The second int must be 0 for the tagged format. Without it, the id is still checked against
    // the comp5d kinds.
    int id = 0, zero = -1;
    if (!read_int4(fd, &id)) {
        std::printf("Error: not a v5d file\n");
        return false;
    }
    const bool haveSecond = read_int4(fd, &zero);
    const auto uid = static_cast<std::uint32_t>(id);
    if (uid == TAGGED_ID && haveSecond && zero == 0) {
        v->HeaderKind = 0;
        v->CompressMode = 1;
        if (!readTaggedItems(v))
            return false;
        // Problems found here are printed but do not fail the open; grid reads still refuse any
        // layout that layoutReadable rejects.
        v5dVerifyStruct(v);
        const off_t pos = ::lseek(fd, 0, SEEK_CUR);
        // FirstGridOffset is an int, so an offset past INT_MAX is refused.
        if (pos < 0 || pos > INT_MAX)
            return prematureEof();
        v->FirstGridOffset = static_cast<int>(pos);
        computeRecordSizes(v);
        return true;
    }
    if (uid >= COMP5D_FIRST && uid <= COMP5D_LAST)
        return read_comp_header(v);
    std::printf("Error: not a v5d file\n");
    return false;
}

bool readFailed()
{
    std::printf("Error in v5dReadCompressedGrid: read failed, bad file?\n");
    return false;
}

// Reads a comp5d grid record and converts it into a 1-byte v5d grid.
int read_comp_grid(v5dstruct *v, int time, int var, float ga[], float gb[], void *compdata)
{
    const int fd = v->FileDescriptor;
    const auto kind = static_cast<std::uint32_t>(v->HeaderKind);
    const int nl = v->NumLevels[var];
    if (::lseek(fd, static_cast<off_t>(grid_position(v, time, var)), SEEK_SET) ==
        static_cast<off_t>(-1))
        return readFailed();
    // Only 0x80808083 records start with the two code ints.
    if (kind == 0x80808083) {
        int codes[2];
        if (read_int4_array(fd, codes, 2) != 2)
            return readFailed();
        v->GridCodeA[time][var] = static_cast<short>(codes[0]);
        v->GridCodeB[time][var] = static_cast<short>(codes[1]);
    }
    if (kind == 0x80808080 || kind == 0x80808081) {
        float a, b;
        if (!read_float4(fd, &a) || !read_float4(fd, &b))
            return readFailed();
        // The older kinds have one scale pair for every level; it is copied so both paths fill nl
        // entries.
        for (int l = 0; l < nl; l++) {
            ga[l] = a;
            gb[l] = b;
        }
    } else if (read_float4_array(fd, ga, nl) != nl || read_float4_array(fd, gb, nl) != nl) {
        return readFailed();
    }
    const int n = v->NumRows * v->NumColumns * nl;
    if (read_bytes(fd, compdata, n) != n)
        return readFailed();

    // Converts the comp5d scales into the a and b of value = byte * a + b used by
    // v5dDecompressGrid, together with the byte shift below. ga 2 and gb 6 become a 0.5 and b -67.
    // A zero scale gives a and b of 0, so bytes other than 255 decode as 0.
    for (int l = 0; l < nl; l++) {
        if (ga[l] == 0.0f) {
            ga[l] = 0.0f;
            gb[l] = 0.0f;
        } else {
            gb[l] = (gb[l] + 128.0f) / -ga[l];
            ga[l] = 1.0f / ga[l];
        }
    }
    auto *bytes = static_cast<unsigned char *>(compdata);
    // Each byte is shifted by 128 with wrap-around, so 200 becomes 72 and 10 becomes 138.
    for (int i = 0; i < n; i++)
        bytes[i] = static_cast<unsigned char>(bytes[i] - 128);
    return 1;
}

} // namespace

void v5dInitStruct(v5dstruct *v)
{
    std::memset(v, 0, sizeof *v);
    // -1 marks the projection and vertical system as unset. readTaggedItems drops
    // projection-dependent items until TAG_PROJECTION arrives, and v5dVerifyStruct reports either
    // value if it is never set.
    v->Projection = -1;
    v->VerticalSystem = -1;
    for (int i = 0; i < MaxVariables; i++) {
        // Every slot starts with MinValue at V5D_MISSING and MaxValue at its negative, until a
        // header fills them.
        v->MinValue[i] = V5D_MISSING;
        v->MaxValue[i] = -V5D_MISSING;
    }
    v->CompressMode = 1;
    std::strcpy(v->VersionText, "4.2a");
    // -1 means no file is open.
    v->FileDescriptor = -1;
}

v5dstruct *v5dNewStruct()
{
    // With nothrow, a failed allocation returns null instead of throwing, and callers check for
    // it.
    auto *v = new (std::nothrow) v5dstruct;
    if (v)
        v5dInitStruct(v);
    return v;
}

void v5dFreeStruct(v5dstruct *v)
{
    if (!v)
        return;
    // Only a struct opened for reading has a descriptor to close.
    if (v->OpenMode == 'r')
        v5dCloseFile(v);
    delete v;
}

v5dstruct *v5dOpenFile(const char *path, v5dstruct *v)
{
    // O_CLOEXEC keeps the descriptor out of programs started later through exec.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    bool allocated = false;
    if (v) {
        // A caller's struct is reset and reused. Otherwise one is allocated here and freed again
        // if the header fails.
        v5dInitStruct(v);
    } else {
        v = v5dNewStruct();
        if (!v) {
            ::close(fd);
            return nullptr;
        }
        allocated = true;
    }
    v->FileDescriptor = fd;
    v->OpenMode = 'r';
    // On a bad header the descriptor is closed and a caller's struct is left marked closed; null
    // is returned in both cases.
    if (!read_v5d_header(v)) {
        ::close(fd);
        v->FileDescriptor = -1;
        v->OpenMode = 0;
        if (allocated)
            delete v;
        return nullptr;
    }
    return v;
}

int v5dCloseFile(v5dstruct *v)
{
    // Returns 0 for a null or unopened struct, and 1 after closing.
    if (!v || v->OpenMode != 'r') {
        std::printf("Error in v5dCloseFile: bad v5dstruct argument\n");
        return 0;
    }
    ::close(v->FileDescriptor);
    v->FileDescriptor = -1;
    v->OpenMode = 0;
    return 1;
}

int v5dSizeofGrid(const v5dstruct *v, int /*time*/, int var)
{
    // Returns the bytes of one stored grid, or 0 for any out-of-range input; time is unused. 10
    // rows, 20 columns and 5 levels in mode 2 give 2000.
    if (!v || var < 0 || var >= MaxVariables)
        return 0;
    const int nl = v->NumLevels[var];
    if (v->NumRows < 1 || v->NumRows > MaxRows || v->NumColumns < 1 || v->NumColumns > MaxColumns ||
        nl < 1 || nl > MaxLevels)
        return 0;
    if (v->CompressMode != 1 && v->CompressMode != 2 && v->CompressMode != 4)
        return 0;
    return v->NumRows * v->NumColumns * nl * v->CompressMode;
}

int v5dReadCompressedGrid(v5dstruct *v, int time, int var, float ga[], float gb[], void *compdata)
{
    // Checks run in this order: indices, open mode, then the whole layout before any seek. ga and
    // gb need NumLevels[var] floats each, and compdata needs that grid's v5dSizeofGrid bytes.
    if (time < 0 || time >= v->NumTimes) {
        std::printf("Error in v5dReadCompressedGrid: bad timestep argument (%d)\n", time);
        return 0;
    }
    if (var < 0 || var >= v->NumVars) {
        std::printf("Error in v5dReadCompressedGrid: bad var argument (%d)\n", var);
        return 0;
    }
    if (v->OpenMode != 'r') {
        std::printf("Error in v5dReadCompressedGrid: file not open for reading\n");
        return 0;
    }
    if (!layoutReadable(v)) {
        std::printf("Error in v5dReadCompressedGrid: grid layout out of range, bad file?\n");
        return 0;
    }
    // HeaderKind 0 is the tagged format; any other value holds the comp5d id.
    if (v->HeaderKind != 0)
        return read_comp_grid(v, time, var, ga, gb, compdata);

    const int fd = v->FileDescriptor;
    const int nl = v->NumLevels[var];
    if (::lseek(fd, static_cast<off_t>(grid_position(v, time, var)), SEEK_SET) ==
        static_cast<off_t>(-1))
        return readFailed();
    if (read_float4_array(fd, ga, nl) != nl || read_float4_array(fd, gb, nl) != nl)
        return readFailed();
    const int n = v->NumRows * v->NumColumns * nl;
    // read_block counts whole elements only, so a short read of a 2- or 4-byte grid also fails
    // here.
    if (read_block(fd, compdata, n, v->CompressMode) != n)
        return readFailed();
    return 1;
}

void v5dDecompressGrid(int nr, int nc, int nl, int compressmode, const void *compdata,
                       const float ga[], const float gb[], float data[])
{
    const int perLevel = nr * nc;
    if (compressmode == 1) {
        const auto *bytes = static_cast<const unsigned char *>(compdata);
        for (int l = 0; l < nl; l++) {
            const float a = ga[l];
            const float b = gb[l];
            // Values that should be exactly zero may come out as tiny rounding residues;
            // snapping them to a small positive value keeps them on the positive side of 0.
            bool snap = false;
            // Negated, q = b / a is the byte whose value lies nearest 0. Snapping is on when that
            // byte is in 0..254 and reaches 0 within a * 1e-6. For example, a 0.5 and b -10 give q
            // -20, so byte 20 decodes to 0 and is stored as 5e-7.
            if (a > 1e-10f) {
                const float q = b / a;
                const float idf = std::floor(q);
                const float frac = q - idf;
                snap = idf >= -254.0f && idf <= 0.0f && frac < a * 1e-6f;
            }
            const float tiny = a * 1e-6f;
            const unsigned char *s = bytes + static_cast<long>(l) * perLevel;
            float *out = data + static_cast<long>(l) * perLevel;
            for (int i = 0; i < perLevel; i++) {
                // 255 marks a missing value in one-byte grids.
                if (s[i] == 255) {
                    out[i] = V5D_MISSING;
                } else {
                    float value = static_cast<float>(s[i]) * a + b;
                    if (snap && std::fabs(value) < tiny)
                        value = tiny;
                    out[i] = value;
                }
            }
        }
    } else if (compressmode == 2) {
        // In two-byte grids, 65535 marks a missing value.
        const auto *shorts = static_cast<const std::uint16_t *>(compdata);
        for (int l = 0; l < nl; l++) {
            const float a = ga[l];
            const float b = gb[l];
            const std::uint16_t *s = shorts + static_cast<long>(l) * perLevel;
            float *out = data + static_cast<long>(l) * perLevel;
            for (int i = 0; i < perLevel; i++)
                out[i] = s[i] == 65535 ? V5D_MISSING : static_cast<float>(s[i]) * a + b;
        }
    } else if (compressmode == 4) {
        // Four-byte grids were already decoded by read_block and are copied as they are. Any other
        // mode leaves data untouched.
        std::memcpy(data, compdata,
                    sizeof(float) * static_cast<size_t>(perLevel) * static_cast<size_t>(nl));
    }
}

int v5dReadGrid(v5dstruct *v, int time, int var, float data[])
{
    if (time < 0 || time >= v->NumTimes) {
        std::printf("Error in v5dReadGrid: bad timestep argument (%d)\n", time);
        return 0;
    }
    if (var < 0 || var >= v->NumVars) {
        std::printf("Error in v5dReadGrid: bad variable argument (%d)\n", var);
        return 0;
    }
    if (!layoutReadable(v)) {
        std::printf("Error in v5dReadGrid: grid layout out of range, bad file?\n");
        return 0;
    }
    const int nl = v->NumLevels[var];
    // (bytes + 3) / 4 floats cover the stored grid, so 27 bytes take 7 floats, or 28 bytes.
    const size_t bytes = static_cast<size_t>(v->NumRows) * static_cast<size_t>(v->NumColumns) *
                         static_cast<size_t>(nl) * static_cast<size_t>(v->CompressMode);
    // float storage keeps the buffer aligned for every compress mode
    auto *stored = new (std::nothrow) float[(bytes + 3) / 4];
    if (!stored) {
        std::printf("Error in v5dReadGrid: out of memory (needed %d bytes)\n",
                    static_cast<int>(bytes));
        return 0;
    }
    // MaxLevels entries are enough because layoutReadable limits every variable's levels to
    // MaxLevels. data must hold NumRows * NumColumns * levels floats.
    float ga[MaxLevels], gb[MaxLevels];
    if (!v5dReadCompressedGrid(v, time, var, ga, gb, stored)) {
        delete[] stored;
        return 0;
    }
    v5dDecompressGrid(v->NumRows, v->NumColumns, nl, v->CompressMode, stored, ga, gb, data);
    delete[] stored;
    return 1;
}

int v5dYYDDDtoDays(int yyddd)
{
    // Years below 50 count as 100 more. 95032 gives 365 * 95 + 94 / 4 + 32 = 34730, and 49001
    // gives 365 * 149 + 37 + 1 = 54423.
    int y = yyddd / 1000;
    const int d = yyddd % 1000;
    if (y < 50)
        y += 100;
    return 365 * y + (y - 1) / 4 + d;
}

int v5dHHMMSStoSeconds(int hhmmss)
{
    // 123045 gives 12 * 3600 + 30 * 60 + 45 = 45045.
    const std::int64_t s = 3600LL * (hhmmss / 10000) + 60LL * ((hhmmss / 100) % 100) + hhmmss % 100;
    return static_cast<int>(s);
}

int v5dDaysToYYDDD(int days)
{
    // 64-bit so that any day count read from a file stays defined
    std::int64_t y = 4LL * days / 1461;
    // Reverses v5dYYDDDtoDays. 34730 gives y 95 and d 32, hence 95032. 54423 gives y 149, reduced
    // to 49, hence 49001.
    const std::int64_t d = days - (365 * y + (y - 1) / 4);
    if (y > 99)
        y -= 100;
    return static_cast<int>(1000 * y + d);
}

int v5dSecondsToHHMMSS(int seconds)
{
    const std::int64_t s = seconds;
    // 45045 seconds gives 12, 30 and 45, hence 123045.
    return static_cast<int>(10000 * (s / 3600) + 100 * ((s / 60) % 60) + s % 60);
}

float height_to_pressure(float height)
{
    // Gives 1012.5 at height 0 and divides by e every 7.2 height units, so height 7.2 gives about
    // 372.5.
    return static_cast<float>(1012.5 * std::exp(height / -7.2));
}

int v5dVerifyStruct(const v5dstruct *v)
{
    if (!v)
        return 0;
    bool invalid = false;
    // bad prints one message and marks the struct invalid. Checking goes on, so every problem is
    // listed before 0 is returned.
    auto bad = [&](const char *fmt, auto... args) {
        std::printf(fmt, args...);
        std::printf("\n");
        invalid = true;
    };

    if (v->NumVars < 0)
        bad("Invalid number of variables: %d", v->NumVars);
    else if (v->NumVars > MaxVariables)
        bad("Too many variables: %d  (Maximum is %d)", v->NumVars, MaxVariables);
    // Clamped counts keep the per-variable loops inside the tables even when NumVars itself is out
    // of range.
    const int nv = clampedVars(v);
    for (int i = 0; i < nv; i++)
        if (v->VarName[i][0] == 0)
            bad("Missing variable name: VarName[%d]=\"\"", i);

    if (v->NumTimes < 0)
        bad("Invalid number of timesteps: %d", v->NumTimes);
    else if (v->NumTimes > MaxTimeSteps)
        bad("Too many timesteps: %d  (Maximum is %d)", v->NumTimes, MaxTimeSteps);
    const int nt = clampedTimes(v);
    // Each step must be strictly later than the one before, compared as day counts and then
    // seconds.
    for (int i = 1; i < nt; i++) {
        const int date0 = v5dYYDDDtoDays(v->StepDate[i - 1]);
        const int date1 = v5dYYDDDtoDays(v->StepDate[i]);
        const int time0 = v5dHHMMSStoSeconds(v->StepTime[i - 1]);
        const int time1 = v5dHHMMSStoSeconds(v->StepTime[i]);
        if (date1 < date0 || (date1 == date0 && time1 <= time0))
            bad("Timestamp for step %d must be later than step %d", i, i - 1);
    }

    if (v->NumRows < 2)
        bad("Too few rows: %d (2 is minimum)", v->NumRows);
    else if (v->NumRows > MaxRows)
        bad("Too many rows: %d (%d is maximum)", v->NumRows, MaxRows);
    if (v->NumColumns < 2)
        bad("Too few columns: %d (2 is minimum)", v->NumColumns);
    else if (v->NumColumns > MaxColumns)
        bad("Too many columns: %d (%d is maximum)", v->NumColumns, MaxColumns);

    std::int64_t maxTop = 0;
    for (int i = 0; i < nv; i++) {
        const char *name = v->VarName[i];
        if (v->LowLevel[i] < 0)
            bad("Low level cannot be negative for var %.9s: %d", name, v->LowLevel[i]);
        if (v->NumLevels[i] < 1)
            bad("Too few levels for var %.9s: %d (1 is minimum)", name, v->NumLevels[i]);
        // 64-bit so a huge LowLevel plus NumLevels cannot overflow; the printed value is capped at
        // INT_MAX.
        const std::int64_t top = std::int64_t(v->LowLevel[i]) + v->NumLevels[i];
        if (top > MaxLevels)
            bad("Too many levels for var %.9s: %d (%d is maximum)", name,
                static_cast<int>(top > INT_MAX ? INT_MAX : top), MaxLevels);
        if (top > maxTop)
            maxTop = top;
    }

    if (v->CompressMode != 1 && v->CompressMode != 2 && v->CompressMode != 4)
        bad("Bad CompressMode: %d (must be 1, 2 or 4)", v->CompressMode);

    // Only levels up to the highest top are compared, and never more than VerticalArgs holds.
    const int levelsToCheck = static_cast<int>(maxTop > MAXVERTARGS ? MAXVERTARGS : maxTop);
    switch (v->VerticalSystem) {
    case 0:
    case 1:
        if (v->VerticalArgs[1] == 0.0f)
            bad("Vertical level increment is zero, must be non-zero");
        break;
    case 2:
        for (int i = 1; i < levelsToCheck; i++) {
            if (v->VerticalArgs[i] <= v->VerticalArgs[i - 1]) {
                bad("Height[%d]=%f <= Height[%d]=%f, level heights must increase", i,
                    static_cast<double>(v->VerticalArgs[i]), i - 1,
                    static_cast<double>(v->VerticalArgs[i - 1]));
                break;
            }
        }
        break;
    case 3:
        // The stored heights must increase. The message reports their pressures, which
        // height_to_pressure makes fall as height rises.
        for (int i = 1; i < levelsToCheck; i++) {
            if (v->VerticalArgs[i] <= v->VerticalArgs[i - 1]) {
                bad("Pressure[%d]=%f >= Pressure[%d]=%f, level pressures must decrease", i,
                    static_cast<double>(height_to_pressure(v->VerticalArgs[i])), i - 1,
                    static_cast<double>(height_to_pressure(v->VerticalArgs[i - 1])));
                break;
            }
        }
        break;
    default:
        bad("VerticalSystem = %d, must be in 0..3", v->VerticalSystem);
        break;
    }

    const auto *a = v->ProjArgs;
    auto g = [](float f) { return static_cast<double>(f); };
    auto outside = [](float f, float limit) { return f < -limit || f > limit; };
    switch (v->Projection) {
    case 0:
        if (a[2] == 0.0f)
            bad("Row Increment (ProjArgs[2]) can't be zero");
        if (a[3] == 0.0f)
            bad("Column increment (ProjArgs[3]) can't be zero");
        break;
    case 1:
        if (a[2] < 0.0f)
            bad("Row Increment (ProjArgs[2]) = %g  (must be >=0.0)", g(a[2]));
        if (a[3] <= 0.0f)
            bad("Column Increment (ProjArgs[3]) = %g  (must be >=0.0)", g(a[3]));
        break;
    case 2:
        if (outside(a[0], 90.0f))
            bad("Lat1 (ProjArgs[0]) out of range: %g", g(a[0]));
        if (outside(a[1], 90.0f))
            bad("Lat2 (ProjArgs[1] out of range: %g", g(a[1]));
        if (a[5] <= 0.0f)
            bad("ColInc (ProjArgs[5]) = %g  (must be >=0.0)", g(a[5]));
        break;
    case 3:
        if (outside(a[0], 90.0f))
            bad("Central Latitude (ProjArgs[0]) out of range: %g  (must be in +/-90)", g(a[0]));
        if (outside(a[1], 180.0f))
            bad("Central Longitude (ProjArgs[1]) out of range: %g  (must be in +/-180)", g(a[1]));
        if (a[4] < 0.0f)
            bad("Column spacing (ProjArgs[4]) = %g  (must be positive)", g(a[4]));
        break;
    case 4:
        if (a[2] <= 0.0f)
            bad("Row Increment (ProjArgs[2]) = %g  (must be >=0.0)", g(a[2]));
        if (a[3] <= 0.0f)
            bad("Column Increment = (ProjArgs[3]) %g  (must be >=0.0)", g(a[3]));
        if (outside(a[4], 90.0f))
            bad("Central Latitude (ProjArgs[4]) out of range: %g  (must be in +/-90)", g(a[4]));
        if (outside(a[5], 180.0f))
            bad("Central Longitude (ProjArgs[5]) out of range: %g  (must be in +/-180)", g(a[5]));
        if (outside(a[6], 180.0f))
            bad("Central Longitude (ProjArgs[6]) out of range: %g  (must be in +/-180)", g(a[6]));
        break;
    default:
        bad("Projection = %d, must be in 0..4", v->Projection);
        break;
    }
    return invalid ? 0 : 1;
}

bool read_int4(int fd, int *value)
{
    unsigned char b[4];
    // Fails unless all four bytes arrive, leaving *value untouched. Otherwise wire::getI32
    // assembles the value.
    if (readFully(fd, b, 4) != 4)
        return false;
    *value = wire::getI32(b);
    return true;
}

bool read_float4(int fd, float *value)
{
    unsigned char b[4];
    if (readFully(fd, b, 4) != 4)
        return false;
    *value = wire::getF32(b);
    return true;
}

int read_block(int fd, void *buffer, int n, int elsize)
{
    // n <= 0 returns 0, which still equals a caller's request for zero elements.
    if (n <= 0 || (elsize != 1 && elsize != 2 && elsize != 4))
        return 0;
    const long want = static_cast<long>(n) * elsize;
    const long got = readFully(fd, buffer, want);
    // Only whole elements are counted and converted: 7 bytes at size 4 give 1, so a short read
    // shows up as a count below n.
    const int whole = static_cast<int>(got / elsize);
    auto *p = static_cast<unsigned char *>(buffer);
    if (elsize == 2) {
        for (int i = 0; i < whole; i++) {
            // Each element is decoded in place by the wire helpers and written back in host
            // representation.
            const std::uint16_t s = wire::getU16(p + 2 * i);
            std::memcpy(p + 2 * i, &s, 2);
        }
    } else if (elsize == 4) {
        for (int i = 0; i < whole; i++) {
            const std::uint32_t s = wire::getU32(p + 4 * i);
            std::memcpy(p + 4 * i, &s, 4);
        }
    }
    return whole;
}

int read_int4_array(int fd, int *values, int n)
{
    return read_block(fd, values, n, 4);
}
int read_float4_array(int fd, float *values, int n)
{
    return read_block(fd, values, n, 4);
}
int read_int2_array(int fd, short *values, int n)
{
    return read_block(fd, values, n, 2);
}
int read_uint2_array(int fd, unsigned short *values, int n)
{
    return read_block(fd, values, n, 2);
}

int read_bytes(int fd, void *buffer, int n)
{
    // Counts of 0 or less read nothing and return 0.
    if (n <= 0)
        return 0;
    return static_cast<int>(readFully(fd, buffer, n));
}
