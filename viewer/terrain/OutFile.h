// Mesh writer: collects a mesh's points and triangles straight into an Inventor subgraph.
#pragma once

#include <cstdint>

class SoSeparator;
class SoCoordinate3;
class SoIndexedFaceSet;
class SbVec3f;

// Keeps the shape of a file writer (header, list of nodes, list of faces) so that the
// simplifier and the triangulation do not know where their output goes. Call order:
// writeInitialParams, startListOfNodes, writeNode..., finishListOfNodes, startListOfFaces,
// writeFace..., finishListOfFaces, finishFile. `root` is handed to the caller, who adds it
// to a scene; deleting the writer does not delete it.
class OutFile {
public:
    OutFile();
    virtual ~OutFile();
    OutFile(const OutFile &) = delete;
    OutFile &operator=(const OutFile &) = delete;

    virtual void writeHeader() = 0;

    // Adds shape hints that shade smoothly across every edge.
    void writeInitialParams();
    void startListOfNodes();
    // Stores the point (x, y, z) as the next coordinate and widens the height range by y.
    void writeNode(int x, int z, float y);
    void finishListOfNodes();
    void startListOfFaces();
    // Appends the triangle a, b, c and the terminating -1 to the face index list.
    void writeFace(int a, int b, int c);
    void finishListOfFaces();
    void finishFile() {}

    SoSeparator *getRoot() const { return root; }
    SoCoordinate3 *getCoords() const { return coords; }
    SoIndexedFaceSet *getFaces() const { return faces; }
    int getLastNode() const { return lastNode; }
    int getLastIndex() const { return lastIndex; }
    float getMinHeight() const { return minHeight; }
    float getMaxHeight() const { return maxHeight; }

protected:
    SoSeparator *root;
    SoCoordinate3 *coords = nullptr;
    SoIndexedFaceSet *faces = nullptr;
    int lastNode = -1;
    int lastIndex = -1;
    float minHeight = 1.0e31f;
    float maxHeight = -1.0e31f;

private:
    // The fields are written in place while a list is open; they grow by doubling and are
    // trimmed to the written length when the list is finished.
    SbVec3f *pointSlots = nullptr;
    int pointCapacity = 0;
    std::int32_t *indexSlots = nullptr;
    int indexCapacity = 0;
};
