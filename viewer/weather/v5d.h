// Reader of Vis5D v5d weather files (tagged "V5D\n" header and the older comp5d headers).
#pragma once

#include <cstdint>

constexpr int MaxVariables = 30;
constexpr int MaxTimeSteps = 400;
constexpr int MaxRows = 200;
constexpr int MaxColumns = 200;
constexpr int MaxLevels = 100;
constexpr int MAXVERTARGS = MaxLevels + 1;
constexpr int MAXPROJARGS = 100;

// Marks a missing grid value.
constexpr float V5D_MISSING = 1.0e35f;

// The description of one open weather file.
struct v5dstruct {
    int NumTimes;                                // number of time steps
    int NumVars;                                 // number of variables
    int NumRows;                                 // rows of every grid
    int NumColumns;                              // columns of every grid
    int NumLevels[MaxVariables];                 // levels of each variable's grid
    int LowLevel[MaxVariables];                  // index of each variable's lowest level
    char VarName[MaxVariables][10];              // NUL-terminated, at most 9 characters
    char Units[MaxVariables][20];                // NUL-terminated, at most 19 characters
    int StepTime[MaxTimeSteps];                  // HHMMSS
    int StepDate[MaxTimeSteps];                  // YYDDD
    float MinValue[MaxVariables];                // smallest value of each variable
    float MaxValue[MaxVariables];                // largest value of each variable
    short GridCodeA[MaxTimeSteps][MaxVariables]; // carried by comp5d 0x80808083 grid records
    short GridCodeB[MaxTimeSteps][MaxVariables];
    int VerticalSystem;               // 0..3
    float VerticalArgs[MAXVERTARGS];  // arguments of the vertical system
    int Projection;                   // 0..4
    float ProjArgs[MAXPROJARGS];      // arguments of the projection
    int CompressMode;                 // bytes per stored value: 1, 2 or 4
    char VersionText[10];             // version text from the file
    int HeaderKind;                   // 0 tagged, else the comp5d identifier
    int FileDescriptor;               // -1 when none
    char OpenMode;                    // 'r' while open for reading, 0 when closed
    int FirstGridOffset;              // file offset of the first grid record
    int GridRecordSize[MaxVariables]; // bytes of one grid record of each variable
    int TimeStepSize;                 // bytes of one time step
};

// Opens path read-only and reads its header into v (re-initialised) or, when v is null, into
// a new description from v5dNewStruct. Returns the description, or null when the file cannot
// be opened or its header cannot be read (a description allocated here is then freed, and the
// descriptor is closed).
v5dstruct *v5dOpenFile(const char *path, v5dstruct *v);

// A new, initialised description, or null when out of memory. Free with v5dFreeStruct.
v5dstruct *v5dNewStruct();
// Closes a description's file if open and frees a description from v5dNewStruct.
void v5dFreeStruct(v5dstruct *v);
void v5dInitStruct(v5dstruct *v);

// Reads grid (time, var) into data (NumRows x NumColumns x NumLevels[var] floats, row fastest,
// then column, then level). Returns 1, or 0 with a message and data untouched.
int v5dReadGrid(v5dstruct *v, int time, int var, float data[]);

// Reads one grid record: NumLevels[var] scales ga and offsets gb and the stored values (as
// native unsigned char, std::uint16_t or float according to CompressMode). Returns 1 or 0.
int v5dReadCompressedGrid(v5dstruct *v, int time, int var, float ga[], float gb[], void *compdata);

// Turns stored values (native order, as v5dReadCompressedGrid delivers them) into floats.
void v5dDecompressGrid(int nr, int nc, int nl, int compressmode, const void *compdata,
                       const float ga[], const float gb[], float data[]);

// Bytes of the stored values of one grid; 0 when var or the grid's dimensions lie outside the
// reader's limits (such a grid cannot be read).
int v5dSizeofGrid(const v5dstruct *v, int time, int var);

// 1 when the description is valid; else prints one line per violation and returns 0.
int v5dVerifyStruct(const v5dstruct *v);

// Closes a description opened for reading: 1, else prints a message and returns 0.
int v5dCloseFile(v5dstruct *v);

int v5dYYDDDtoDays(int yyddd);
int v5dHHMMSStoSeconds(int hhmmss);
int v5dDaysToYYDDD(int days);
int v5dSecondsToHHMMSS(int seconds);

// Pressure (hPa) shown for a stored level height (km).
float height_to_pressure(float height);

// Big-endian binary input. The single-value forms return true when 4 bytes were read; the
// array forms return the number of whole values read.
bool read_int4(int fd, int *value);
bool read_float4(int fd, float *value);
int read_int4_array(int fd, int *values, int n);
int read_float4_array(int fd, float *values, int n);
int read_int2_array(int fd, short *values, int n);
int read_uint2_array(int fd, unsigned short *values, int n);
int read_bytes(int fd, void *buffer, int n);
// n elements of elsize (1, 2 or 4) bytes, converted to native order; whole elements read.
int read_block(int fd, void *buffer, int n, int elsize);
